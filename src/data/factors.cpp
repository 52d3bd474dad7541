// Financial factors: items of the income statement, balance sheet and
// cash-flow statement, one CSV file per statement table and security on the
// data service, fetched on a pool of three workers and joined into one frame.
#include "common/pyutil.hpp"
#include "data/csv_files.hpp"
#include "data/data_api.hpp"
#include "data/factor_table.hpp"
#include "data/fill.hpp"
#include "data/guard.hpp"
#include "data/texts.hpp"

namespace norvane {
namespace data {
using namespace text;

const char *const doc_get_factor =
    "\n"
    "        获取财务因子\n"
    "            默认返回证券的最新一条数据，通过start_date、end_date获取更多数据\n"
    "\n"
    "        :param security_codes: 证券代码，字符串（多个逗号分隔）或者集合\n"
    "        :param factor: 因子名称\n"
    "        :param start_date: 开始日期 示例 20220101\n"
    "        :param end_date:  结束日期 示例 20220101\n"
    "        :return: DateFrame | None\n"
    "        ";
const char *const doc_load_factor_info = nullptr;

namespace {
// All factors of one call are collected within this many seconds.
constexpr int COLLECT_TIMEOUT_SECONDS = 60;
constexpr int WORKERS = 3;

// Python's "a op b", e.g. a Series compared with a number.
obj compare(obj a, obj b, int op) {
    PyObject *r = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<obj>(r);
}

// Cancels each task that has not started (one by one: cancel_futures of
// shutdown is not in every supported Python) and lets the pool's workers end
// once the running ones are done.
void cancel_pending(obj pool, py::list tasks) {
    for (py::handle task : tasks) task.attr("cancel")();
    pool.attr("shutdown")(py::arg("wait") = false);
}

// int(pd.to_datetime(str(bound)).strftime("%Y%m%d")), or None.
obj day_number(obj pd, obj bound) {
    if (bound.is_none()) return bound;
    return py::int_(pd.attr("to_datetime")(py::str(bound)).attr("strftime")("%Y%m%d"));
}
}  // namespace

obj build_finance_factor_dict() {
    py::dict factors;
    for (const FactorEntry &e : FINANCE_FACTORS) factors[py::str(e.name)] = py::str(e.table);
    return std::move(factors);
}

obj get_factor(obj self, obj security_codes, obj factor, obj start_date, obj end_date) {
    self.attr("assert_param")();
    obj factors = import_attr("norvane.data", "_FINANCE_FACTOR_DICT");
    if (!factors.contains(factor)) {
        self.attr("log").attr("info")(fill<FACTOR_UNKNOWN>(factor));
        return py::none();
    }
    obj pd = py::module_::import("pandas");
    obj start = day_number(pd, start_date);
    obj end = day_number(pd, end_date);
    obj table = factors[factor];
    obj codes = PyUnicode_CheckExact(security_codes.ptr()) ? obj(security_codes.attr("split")(",")) : security_codes;

    py::module_ futures = py::module_::import("concurrent.futures");
    obj pool = futures.attr("ThreadPoolExecutor")(py::arg("max_workers") = WORKERS);
    obj load = self.attr("_load_factor_info");
    py::list tasks;
    for (py::handle code : codes)
        tasks.append(pool.attr("submit")(load, code, factor, table, py::arg("start_date") = start,
                                         py::arg("end_date") = end));

    // The pool is left to finish on its own. When the collection ends early
    // (its time-out, an interrupt), the tasks not yet started are cancelled
    // and only the running downloads finish, within their own time-out, with
    // their results dropped; so the workers soon end, and with them the wait
    // of the interpreter's exit, which joins them.
    py::list kept;
    try {
        for (py::handle task : futures.attr("as_completed")(tasks, py::arg("timeout") = COLLECT_TIMEOUT_SECONDS)) {
            obj frame = task.attr("result")();
            if (!frame.is_none()) kept.append(frame);
        }
    } catch (py::error_already_set &) {
        cancel_pending(pool, tasks);
        throw;
    }
    if (kept.empty()) return py::none();
    py::list index;
    index.append("order_book_id");
    index.append("date");
    return pd.attr("concat")(kept, py::arg("axis") = 0).attr("set_index")(index);
}

obj load_factor_info(obj self, obj security_code, obj factor, obj table, obj start_date, obj end_date) {
    return catch_exception(
        [&]() -> obj {
            obj symbol = self.attr("get_security_symbol")(security_code);
            obj date_column = table.equal(py::str("bak_basic")) ? py::str("index") : py::str("end_date");
            if (symbol.is_none()) return py::none();
            obj url = py::str(self.attr("_get_data_url")()) + py::str("/nas/") + py::str(table) + py::str("/") +
                      py::str(symbol) + py::str(".csv");

            py::list columns;
            columns.append(date_column);
            columns.append(factor);
            // Each step replaces the frame, so no earlier frame stays alive for
            // pandas to take the column assignment below as a write to a copy.
            obj frame = read_csv_url(url, py::dict(py::arg("index_col") = 0, py::arg("usecols") = columns));
            frame = frame.attr("reset_index")();
            py::dict rename;
            rename[date_column] = py::str("date");
            frame = frame.attr("rename")(py::arg("columns") = rename);
            py::list subset;
            subset.append("date");
            frame = frame.attr("drop_duplicates")(py::arg("subset") = subset, py::arg("keep") = "first");
            frame[py::str("order_book_id")] = symbol;
            if (!start_date.is_none())
                frame = frame[compare(frame[py::str("date")], start_date, Py_GE)];
            if (!end_date.is_none())
                frame = frame[compare(frame[py::str("date")], end_date, Py_LE)];
            if (start_date.is_none() && end_date.is_none()) frame = frame.attr("head")(1);
            return frame;
        },
        [&](obj text) -> obj {
            self.attr("log").attr("error")(fill<FACTOR_LOAD_FAILED>(text, factor, security_code));
            return py::none();
        });
}

}  // namespace data
}  // namespace norvane
