// Position comparison: a strategy task's positions beside its account's real
// positions, code by code (differences are account minus strategy).
#include "common/pyutil.hpp"
#include "data/data_api.hpp"
#include "data/fill.hpp"
#include "data/service_helpers.hpp"
#include "data/texts.hpp"

namespace norvane {
namespace data {
using namespace text;

const char *const doc_compare_strategy_position_with_account =
    "\n"
    "        比较策略持仓和账号真实持仓\n"
    "        :param task_id: 策略运行任务id\n"
    "        :param trade_date: 交易日，默认为最近交易日\n"
    "        :param df: 默认 True返回pd.DataFrame，False返回列表\n"
    "        :return:\n"
    "        ";

namespace {

void log_info(obj self, obj message) { svc::log(self, "info", message); }

// The account number of the task's first record into account_no; false (logged)
// when the task is unknown or has no account.
bool task_account(obj self, obj task_id, obj &account_no) {
    obj tasks = self.attr("get_strategy_tasks")(py::arg("task_id") = task_id);
    if (!present_and_nonempty(tasks)) {
        log_info(self, fill<TASK_NOT_FOUND>(task_id));
        return false;
    }
    account_no = tasks[py::int_(0)].attr("get")("account_no");
    if (account_no.is_none()) {
        log_info(self, py::str(TASK_WITHOUT_ACCOUNT));
        return false;
    }
    return true;
}

// The task's positions on the day; an empty list (logged) when it has none.
obj strategy_positions_of(obj self, obj task_id, obj trade_date) {
    obj positions = self.attr("get_strategy_positions")(task_id, py::arg("trade_date") = trade_date);
    if (present_and_nonempty(positions)) return positions;
    log_info(self, fill<TASK_WITHOUT_POSITIONS>(task_id));
    return py::list();
}

// The account's real positions (margin or ordinary, by its type), or None
// (logged) when the account is unknown or its positions cannot be read.
obj account_positions_of(obj self, obj account_no) {
    obj accounts = self.attr("get_accounts")(account_no);
    if (!present_and_nonempty(accounts)) {
        log_info(self, fill<ACCOUNT_NOT_FOUND>(account_no));
        return py::none();
    }
    obj account_type = accounts[py::int_(0)].attr("get")("accountType", "COMMON");
    obj positions = account_type.equal(py::str("MARGIN")) ? self.attr("get_margin_positions")(account_no)
                                                          : self.attr("get_positions")(account_no);
    if (positions.is_none()) log_info(self, fill<ACCOUNT_POSITIONS_FAILED>(account_no));
    return positions;
}

// The account's positions keyed by the text form of their keys: a margin
// account keys them by the code as the gateway sent it (a number stays a
// number), while strategy codes are texts. The first key of a text form wins.
py::dict positions_by_text(obj positions) {
    py::dict by_text;
    for (auto item : positions.attr("items")()) {
        obj text = py::str(item[py::int_(0)]);
        if (!by_text.contains(text)) by_text[text] = item[py::int_(1)];
    }
    return by_text;
}

// Each strategy record with the account's figures and the differences added
// in place, appended to result; the text forms of their codes go to codes.
void add_strategy_rows(py::list &result, py::set &codes, obj strategy_positions, obj positions) {
    py::dict account_by_text = positions_by_text(positions);
    py::int_ zero(0);
    for (auto handle : strategy_positions) {
        obj record = py::reinterpret_borrow<obj>(handle);
        obj get = record.attr("get");
        obj code_text = py::str(get("code"));
        codes.add(code_text);
        obj total_account = zero, closable_account = zero;
        obj position = account_by_text.attr("get")(code_text);
        if (!position.is_none()) {
            total_account = position.attr("get")("balance", zero);
            closable_account = position.attr("get")("availableQuantity", zero);
        }
        record["total_account"] = total_account;
        record["closable_account"] = closable_account;
        record["total_diff"] = py::int_(total_account) - py::int_(get("total", zero));
        record["closable_diff"] = py::int_(closable_account) - py::int_(get("closable", zero));
        record["position_in_strategy"] = py::int_(1);
        result.append(record);
    }
}

// A row for each account position whose code the strategy does not hold,
// with the strategy's figures 0.
void add_account_only_rows(py::list &result, const py::set &strategy_codes, obj positions) {
    py::int_ zero(0);
    for (auto item : positions.attr("items")()) {
        if (strategy_codes.contains(py::str(item[py::int_(0)]))) continue;
        obj get = obj(item[py::int_(1)]).attr("get");
        obj total_account = get("balance", zero);
        obj closable_account = get("availableQuantity", zero);
        py::dict row;
        row["code"] = get("code");
        row["trade_date"] = py::str("");
        row["exchange"] = get("exchange", zero);
        row["total"] = zero;
        row["closable"] = zero;
        row["market_value"] = zero;
        row["frozen"] = zero;
        row["price"] = get("price", zero);
        row["total_account"] = total_account;
        row["closable_account"] = closable_account;
        row["total_diff"] = py::int_(total_account);
        row["closable_diff"] = py::int_(closable_account);
        row["position_in_strategy"] = zero;
        result.append(row);
    }
}

}  // namespace

obj compare_strategy_position_with_account(obj self, obj task_id, obj trade_date, obj df) {
    self.attr("assert_param")();
    py_assert(!task_id.is_none() && py::len(py::str(task_id)) != 0, NO_TASK_ID);

    obj account_no;
    if (!task_account(self, task_id, account_no)) return py::none();
    obj strategy_positions = strategy_positions_of(self, task_id, trade_date);
    obj positions = account_positions_of(self, account_no);
    if (positions.is_none()) return py::none();

    // Codes are matched by their text form in both passes.
    py::list result;
    py::set strategy_codes;
    add_strategy_rows(result, strategy_codes, strategy_positions, positions);
    add_account_only_rows(result, strategy_codes, positions);

    if (truthy(df)) return import_attr("pandas", "DataFrame")(py::arg("data") = result);
    return std::move(result);
}

}  // namespace data
}  // namespace norvane
