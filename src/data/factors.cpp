// Financial factors: items of the income statement, balance sheet and
// cash-flow statement, one CSV file per statement table and security on the
// data service, fetched on a pool of three workers and joined into one frame.
#include "data/data.hpp"

namespace norvane {
namespace data {
using namespace text;

namespace {
// All factors of one call are collected within this many seconds.
constexpr int COLLECT_TIMEOUT_SECONDS = 60;
constexpr int WORKERS = 3;

// Cancels each task that has not started (one by one: cancel_futures of
// shutdown is not in every supported Python) and lets the pool's workers end
// once the running ones are done. The error that ended the collection stays
// pending; an error of these steps replaces it, as in Python.
void cancel_pending(const Ref &pool, const Ref &tasks) {
    safe::KeptError kept;
    safe::for_each(tasks, [](const Ref &task) { call_method(task, N.cancel); });
    call_with(attr(pool, N.shutdown), safe::tuple(), keywords("wait", Py_False));
}

// int(pd.to_datetime(str(bound)).strftime("%Y%m%d")), or None.
Ref day_number(const Ref &pd, py::handle bound) {
    if (bound.is_none()) return Ref::borrow(bound.ptr());
    Ref when = call_method(pd, N.to_datetime, as_text(bound));
    Ref text = call_method(when, N.strftime, from_utf8("%Y%m%d"));
    return Ref::steal(PyNumber_Long(text.get()));
}

// The frames of the finished tasks, each as it comes in, within the
// collection's time-out; None results are left out.
Ref collect(const Ref &futures, const Ref &tasks) {
    Ref kept = safe::list();
    Ref completed = call_with(attr(futures, N.as_completed), safe::tuple(tasks),
                              keywords("timeout", safe::integer(COLLECT_TIMEOUT_SECONDS)));
    safe::for_each(completed, [&](const Ref &task) {
        Ref frame = call_method(task, N.result);
        if (!frame.is_none()) safe::append(kept, frame);
    });
    return kept;
}
}  // namespace

obj build_finance_factor_dict() {
    py::dict factors;
    for (const FactorEntry &e : FINANCE_FACTORS) factors[py::str(e.name)] = py::str(e.table);
    return std::move(factors);
}

Ref get_factor(Arg self, Arg security_codes, Arg factor, Arg start_date, Arg end_date) {
    check_param(self.ptr());
    Ref factors = safe::module_attr(the_module.handle().ptr(), "_FINANCE_FACTOR_DICT");
    int known = PySequence_Contains(factors.get(), factor.ptr());
    if (known < 0) throw PyError();
    if (!known) {
        log(self.ptr(), N.info, fill<FACTOR_UNKNOWN>(factor));
        return Ref::none();
    }
    Ref pd = Ref::borrow(O.pandas);
    Ref start = day_number(pd, start_date);
    Ref end = day_number(pd, end_date);
    Ref table = safe::item(factors, factor);
    Ref codes = PyUnicode_CheckExact(security_codes.ptr())
                    ? call_method(security_codes, N.split, from_utf8(","))
                    : Ref::borrow(security_codes.ptr());

    Ref futures = Ref::borrow(O.concurrent_futures);
    Ref pool = call_with(attr(futures, N.ThreadPoolExecutor), safe::tuple(),
                         keywords("max_workers", safe::integer(WORKERS)));
    Ref load = attr(self, N._load_factor_info);
    Ref submit = attr(pool, N.submit);
    Ref tasks = safe::list();
    safe::for_each(codes, [&](const Ref &code) {
        Ref args = safe::tuple(load, code, factor, table);
        safe::append(tasks, call_with(submit, args, keywords("start_date", start, "end_date", end)));
    });

    // The pool is left to finish on its own. When the collection ends early
    // (its time-out, an interrupt), the tasks not yet started are cancelled
    // and only the running downloads finish, within their own time-out, with
    // their results dropped; so the workers soon end, and with them the wait
    // of the interpreter's exit, which joins them.
    Ref kept;
    try {
        kept = collect(futures, tasks);
    } catch (PyError &) {
        cancel_pending(pool, tasks);
        throw;
    }
    if (safe::length(kept) == 0) return Ref::none();
    Ref index = safe::list();
    safe::append(index, from_utf8("order_book_id"));
    safe::append(index, from_utf8("date"));
    Ref joined = call_with(attr(pd, N.concat), safe::tuple(kept), keywords("axis", safe::integer(0)));
    return call_method(joined, N.set_index, index);
}

Ref load_factor_info(Arg self, Arg security_code, Arg factor, Arg table, Arg start_date, Arg end_date) {
    return safe::catch_exception(
        [&]() -> Ref {
            Ref symbol = call_method(self, N.get_security_symbol, security_code);
            Ref date_column = from_utf8(safe::equal(table, from_utf8("bak_basic")) ? "index" : "end_date");
            if (symbol.is_none()) return Ref::none();
            Ref url = plus(as_text(call_method(self, N._get_data_url)), from_utf8("/nas/"), as_text(table),
                             from_utf8("/"), as_text(symbol), from_utf8(".csv"));

            Ref columns = safe::list();
            safe::append(columns, date_column);
            safe::append(columns, factor);
            // Each step replaces the frame, so no earlier frame stays alive for
            // pandas to take the column assignment below as a write to a copy.
            Ref frame = read_csv_url(url, keywords("index_col", safe::integer(0), "usecols", columns));
            frame = call_method(frame, N.reset_index);
            Ref rename = safe::dict();
            safe::set_key(rename, date_column, from_utf8("date"));
            frame = call_with(attr(frame, N.rename), safe::tuple(), keywords("columns", rename));
            Ref subset = safe::list();
            safe::append(subset, from_utf8("date"));
            frame = call_with(attr(frame, N.drop_duplicates), safe::tuple(),
                              keywords("subset", subset, "keep", from_utf8("first")));
            safe::set_key(frame, from_utf8("order_book_id"), symbol);
            Ref date = from_utf8("date");
            if (!start_date.is_none())
                frame = safe::item(frame, safe::rich_compare(safe::item(frame, date), start_date, Py_GE));
            if (!end_date.is_none())
                frame = safe::item(frame, safe::rich_compare(safe::item(frame, date), end_date, Py_LE));
            if (start_date.is_none() && end_date.is_none()) frame = call_method(frame, N.head, safe::integer(1));
            return frame;
        },
        [&]() -> Ref {
            log(self.ptr(), N.error, fill<FACTOR_LOAD_FAILED>(safe::pending_text(), factor, security_code));
            return Ref::none();
        });
}

}  // namespace data
}  // namespace norvane
