// Archive of strategy records: each selected task's positions, trades, orders
// and capital of one day as CSV files, in one folder per trade date.
#include "common/pyutil.hpp"
#include "data/data_api.hpp"
#include "data/guard.hpp"
#include "data/fill.hpp"
#include "data/service_helpers.hpp"
#include "data/texts.hpp"

namespace norvane {
namespace data {
using namespace text;

const char *const doc_archive_strategy_task =
    "\n"
    "        数据归档\n"
    "        :param archive_path: 归档路径\n"
    "        :param task_id: 任务id，归档指定任务，不填归档全部\n"
    "        :param trade_date: 交易日，归档指定交易日，默认当前\n"
    "        :param arch_order:  是否归档委托数据 默认否\n"
    "        :param arch_trade:  是否归档成交数据 默认是\n"
    "        :param arch_position:   是否归档持仓数据 默认是\n"
    "        :param arch_capital:   是否归档资金数据 默认否\n"
    "        :param account_no 交易账号\n"
    "        :param name 任务名称\n"
    "        :param state 任务状态 0运行中 1已完成 2暂停中\n"
    "        :return:\n"
    "        ";

namespace {

struct Block {
    const char *read;        // the strategy-service read
    const char *ending;      // file name ending
    const char *start;       // start line, before ARCHIVE_START
    const char *failure;     // failure line, before ARCHIVE_FAILED
    bool single_record;      // capital: one record, not a list
};

const Block POSITIONS{"get_strategy_positions", "-positions.csv", ARCHIVE_POSITIONS, ARCHIVE_POSITIONS_FAILED, false};
const Block TRADES{"get_strategy_trades", "-trades.csv", ARCHIVE_TRADES, ARCHIVE_TRADES_FAILED, false};
const Block ORDERS{"get_strategy_orders", "-orders.csv", ARCHIVE_ORDERS, ARCHIVE_ORDERS_FAILED, false};
const Block CAPITAL{"get_strategy_capital", "-capital.csv", ARCHIVE_CAPITAL, ARCHIVE_CAPITAL_FAILED, true};

// One part of a file stem, as text, with path separators and NUL replaced by
// "_": the parts come from the strategy service and must not steer the path.
obj stem_part(obj value) {
    obj text = py::str(value);
    py::list separators;
    separators.append(py::str("/"));
    separators.append(import_attr("os", "sep"));
    obj altsep = import_attr("os", "altsep");
    if (!altsep.is_none()) separators.append(altsep);
    separators.append(py::str(std::string(1, '\0')));
    for (auto sep : separators) text = text.attr("replace")(sep, "_");
    return text;
}

// Creates one folder level unless it exists; a folder that appears meanwhile
// (another call archiving the same day) is no error.
void ensure_folder(obj path) {
    obj os = py::module_::import("os");
    if (truthy(os.attr("path").attr("exists")(path))) return;
    try {
        os.attr("mkdir")(path);
    } catch (py::error_already_set &err) {
        if (!err.matches(PyExc_FileExistsError) || !truthy(os.attr("path").attr("isdir")(path))) throw;
    }
}

// The archive file's path; it must lie directly in the day folder.
obj file_path(obj day_folder, obj stem, const char *ending) {
    obj os_path = import_attr("os", "path");
    obj path = os_path.attr("join")(day_folder, stem + py::str(ending));
    if (!obj(os_path.attr("dirname")(path)).equal(day_folder))
        raise(PyExc_ValueError, fill<ARCHIVE_OUTSIDE>(path));
    return path;
}

void run_block(obj self, const Block &block, obj task_id, obj account_no, obj day_folder, obj stem,
               obj trade_date) {
    catch_exception(
        [&]() -> obj {
            svc::log(self, "info",
                     py::str(block.start) + py::str(ARCHIVE_START).format(task_id, account_no, day_folder));
            obj records = self.attr(block.read)(task_id, py::arg("trade_date") = trade_date);
            if (records.is_none()) return py::none();
            if (block.single_record) {
                py::list one;
                one.append(records);
                records = one;
            }
            obj path = file_path(day_folder, stem, block.ending);
            import_attr("pandas", "DataFrame").attr("from_dict")(records).attr("to_csv")(path);
            return py::none();
        },
        [&](obj text) -> obj {
            svc::log(self, "error", py::str(block.failure) + py::str(ARCHIVE_FAILED).format(task_id, text));
            return py::none();
        });
}

// The trade date as eight digits: today's local date when none is given.
obj trade_date_text(obj trade_date) {
    if (trade_date.is_none())
        return import_attr("datetime", "datetime").attr("now")().attr("strftime")("%Y%m%d");
    return import_attr("pandas", "to_datetime")(py::str(trade_date)).attr("strftime")("%Y%m%d");
}

}  // namespace

obj archive_strategy_task(obj self, obj archive_path, obj task_id, obj trade_date, obj arch_order,
                          obj arch_trade, obj arch_position, obj arch_capital, obj state, obj name,
                          obj account_no) {
    obj tasks = self.attr("get_strategy_tasks")(py::arg("state") = state, py::arg("name") = name,
                                                py::arg("account_no") = account_no,
                                                py::arg("task_id") = task_id);
    obj join = import_attr("os", "path").attr("join");
    obj date_text = py::none();
    for (auto handle : tasks) {
        obj get = py::reinterpret_borrow<obj>(handle).attr("get");
        obj task_name = get("name");
        obj tid = get("task_id");
        obj acct = get("account_no");
        if (acct.is_none()) acct = py::str("");
        if (date_text.is_none()) date_text = trade_date_text(trade_date);

        obj day_folder = join(archive_path, date_text);
        obj stem = stem_part(acct) + py::str("-") + stem_part(task_name) + py::str("-") + stem_part(tid);
        ensure_folder(archive_path);
        ensure_folder(day_folder);

        if (truthy(arch_position)) run_block(self, POSITIONS, tid, acct, day_folder, stem, date_text);
        if (truthy(arch_trade)) run_block(self, TRADES, tid, acct, day_folder, stem, date_text);
        if (truthy(arch_order)) run_block(self, ORDERS, tid, acct, day_folder, stem, date_text);
        if (truthy(arch_capital)) run_block(self, CAPITAL, tid, acct, day_folder, stem, date_text);
    }
    return py::none();
}

}  // namespace data
}  // namespace norvane
