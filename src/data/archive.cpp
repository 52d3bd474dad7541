// Archive of strategy records: each selected task's positions, trades, orders
// and capital of one day as CSV files, in one folder per trade date.
#include "data/data.hpp"

namespace norvane {
namespace data {
using namespace text;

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
Ref stem_part(const Ref &value) {
    Ref text = as_text(value);
    Ref separators = safe::list();
    safe::append(separators, from_utf8("/"));
    safe::append(separators, safe::module_attr(O.os, "sep"));
    Ref altsep = safe::module_attr(O.os, "altsep");
    if (!altsep.is_none()) safe::append(separators, altsep);
    safe::append(separators, Ref::steal(PyUnicode_FromStringAndSize("\0", 1)));
    Ref underscore = from_utf8("_");
    safe::for_each(separators, [&](const Ref &sep) { text = call_method(text, N.replace, sep, underscore); });
    return text;
}

// Creates one folder level unless it exists; a folder that appears meanwhile
// (another call archiving the same day) is no error.
void ensure_folder(const Ref &path) {
    Ref os = Ref::borrow(O.os);
    Ref os_path = attr(os, N.path);
    if (safe::is_true(call_method(os_path, N.exists, path))) return;
    safe::catch_error([&] { call_method(os, N.mkdir, path); },
                      [&] {
                          if (!PyErr_ExceptionMatches(PyExc_FileExistsError)) throw PyError();
                          // the folder's own error stays pending while isdir is asked
                          bool isdir;
                          {
                              safe::KeptError kept;
                              isdir = safe::is_true(call_method(os_path, N.isdir, path));
                              if (isdir) kept.forget();  // the folder is there: no error
                          }
                          if (!isdir) throw PyError();
                      });
}

// The archive file's path; it must lie directly in the day folder.
Ref file_path(const Ref &day_folder, const Ref &stem, const char *ending) {
    Ref os_path = safe::module_attr(O.os, "path");
    Ref path = call_method(os_path, N.join, day_folder, safe::add(stem, from_utf8(ending)));
    if (!safe::equal(call_method(os_path, N.dirname, path), day_folder))
        fail(PyExc_ValueError, fill<ARCHIVE_OUTSIDE>(path));
    return path;
}

// One task's part of the archive, as the task's strings name it.
struct TaskFiles {
    Ref tid, acct, day_folder, stem, date_text;
};

void run_block(PyObject *self, const Block &block, const TaskFiles &task) {
    safe::catch_exception(
        [&]() -> Ref {
            Ref start = call_method(from_utf8(ARCHIVE_START), N.format, task.tid, task.acct, task.day_folder);
            log(self, N.info, safe::add(from_utf8(block.start), start));
            Ref read = attr(self, from_utf8(block.read).get());
            Ref records = call_with(read, safe::tuple(task.tid), keywords("trade_date", task.date_text));
            if (records.is_none()) return Ref::none();
            if (block.single_record) {
                Ref one = safe::list();
                safe::append(one, records);
                records = std::move(one);
            }
            Ref path = file_path(task.day_folder, task.stem, block.ending);
            Ref frame = call_method(safe::module_attr(O.pandas, "DataFrame"), N.from_dict, records);
            call_method(frame, N.to_csv, path);
            return Ref::none();
        },
        [&]() -> Ref {
            Ref text = safe::pending_text();
            Ref failed = call_method(from_utf8(ARCHIVE_FAILED), N.format, task.tid, text);
            log(self, N.error, safe::add(from_utf8(block.failure), failed));
            return Ref::none();
        });
}

// The trade date as eight digits: today's local date when none is given.
Ref trade_date_text(py::handle trade_date) {
    Ref when = trade_date.is_none()
                   ? call_method(safe::module_attr(modules().datetime, "datetime"), N.now)
                   : call(safe::module_attr(O.pandas, "to_datetime"), as_text(trade_date));
    return call_method(when, N.strftime, from_utf8("%Y%m%d"));
}

}  // namespace

Ref archive_strategy_task(Arg self, Arg archive_path, Arg task_id, Arg trade_date, Arg arch_order, Arg arch_trade,
                          Arg arch_position, Arg arch_capital, Arg state, Arg name, Arg account_no) {
    Ref tasks = call_with(attr(self, N.get_strategy_tasks), safe::tuple(),
                          keywords("state", state, "name", name, "account_no", account_no, "task_id", task_id));
    Ref join = attr(safe::module_attr(O.os, "path"), N.join);
    Ref date_text = Ref::none();
    Ref dash = from_utf8("-");
    safe::for_each(tasks, [&](const Ref &task) {
        Ref get = attr(task, N.get);
        Ref task_name = call(get, from_utf8("name"));
        TaskFiles files;
        files.tid = call(get, from_utf8("task_id"));
        files.acct = call(get, from_utf8("account_no"));
        if (files.acct.is_none()) files.acct = from_utf8("");
        if (date_text.is_none()) date_text = trade_date_text(trade_date);
        files.date_text = Ref::borrow(date_text.get());

        files.day_folder = call(join, archive_path, date_text);
        files.stem = plus(stem_part(files.acct), dash, stem_part(task_name), dash, stem_part(files.tid));
        ensure_folder(Ref::borrow(archive_path.ptr()));
        ensure_folder(files.day_folder);

        if (safe::is_true(arch_position)) run_block(self.ptr(), POSITIONS, files);
        if (safe::is_true(arch_trade)) run_block(self.ptr(), TRADES, files);
        if (safe::is_true(arch_order)) run_block(self.ptr(), ORDERS, files);
        if (safe::is_true(arch_capital)) run_block(self.ptr(), CAPITAL, files);
    });
    return Ref::none();
}

}  // namespace data
}  // namespace norvane
