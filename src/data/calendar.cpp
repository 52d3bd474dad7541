// Trading calendar: the data service's list of trading days as a pandas
// DatetimeIndex (cached per client object and market, see data_api.cpp) and
// the range, previous-day and next-day queries on it.
#include "data/data.hpp"

namespace norvane {
namespace data {
using namespace text;

namespace {
const char *const CALENDAR_PATH = "/nas/trade_dates.SSE.csv";

template <typename M>
[[noreturn]] void calendar_failed(const M &market) {
    fail(PyExc_ValueError, fill<CALENDAR_FAILED>(market));
}

// pd.to_datetime(str(value))
template <typename V>
Ref to_datetime(const V &value) {
    return call(safe::module_attr(O.pandas, "to_datetime"), as_text(value));
}

// Today for None, else the date part of the value as pandas reads its text.
Ref day_of(py::handle trade_date) {
    if (trade_date.is_none()) return call_method(safe::module_attr(modules().datetime, "date"), N.today);
    return call_method(to_datetime(trade_date), N.date);
}

// The second field of each line after the header; lines end in "\n" or
// "\r\n" (both read the same), empty ones are left out.
Ref calendar_dates(const Ref &text) {
    Ref lines = call_method(text, N.split, from_utf8("\n"));
    Ref dates = safe::list();
    Ref cr = from_utf8("\r"), comma = from_utf8(",");
    Py_ssize_t n = safe::length(lines);
    for (Py_ssize_t i = 1; i < n; ++i) {
        Ref line = safe::item_at(lines, static_cast<long>(i));
        if (safe::is_true(call_method(line, N.endswith, cr))) {
            Ref minus_one = safe::integer(-1);
            line = safe::slice(line, safe::integer(0).get(), minus_one.get());
        }
        if (safe::length(line) == 0) continue;
        safe::append(dates, safe::item_at(call_method(line, N.split, comma), 1));
    }
    return dates;
}

}  // namespace

Ref load_trade_date(Arg, Arg self, Arg market) {
    Ref base = call_method(self, N._get_data_url);
    if (safe::compare(market, from_utf8("CN"), Py_NE)) calendar_failed(market);

    Ref headers = keywords("userId", attr(self, N.user_id));
    Ref url = safe::add(as_text(base), from_utf8(CALENDAR_PATH));
    Ref resp = http_get_bulk(url, keywords("headers", headers));
    if (!safe::status_ok(resp)) calendar_failed(market);

    Ref dates = calendar_dates(reply_text(resp));
    Py_ssize_t n = safe::length(dates);
    if (n == 0) calendar_failed(market);

    Ref first = safe::item_at(dates, 0), last = safe::item_at(dates, static_cast<long>(n - 1));
    log(self.ptr(), N.info, fill<CALENDAR_LOADED>(safe::integer(static_cast<long>(n)), first, last));
    return call(safe::module_attr(O.pandas, "DatetimeIndex"), dates);
}

Ref get_trade_date(Arg self, Arg start_date, Arg end_date, Arg market) {
    return call_with(attr(self, N.get_trading_dates), safe::tuple(),
                     keywords("start_date", start_date, "end_date", end_date, "market", market));
}

Ref get_trading_dates(Arg self, Arg start_date, Arg end_date, Arg market) {
    check_param(self.ptr());
    Ref calendar = call_with(attr(self, N._load_trade_date), safe::tuple(), keywords("market", market));
    if (start_date.is_none() && end_date.is_none()) return attr(calendar, N.date);

    Ref start = start_date.is_none() ? Ref::none() : to_datetime(start_date);
    Ref end = end_date.is_none() ? call_method(safe::module_attr(modules().datetime, "datetime"), N.now)
                                 : to_datetime(end_date);
    Ref left = start.is_none() ? safe::integer(0) : call_method(calendar, N.searchsorted, start);
    Ref right =
        call_with(attr(calendar, N.searchsorted), safe::tuple(end), keywords("side", from_utf8("right")));
    return attr(safe::slice(calendar, left.get(), right.get()), N.date);
}

Ref get_prev_trade_date(Arg self, Arg trade_date, Arg market) {
    return call_with(attr(self, N.get_last_trade_date), safe::tuple(trade_date), keywords("market", market));
}

Ref get_last_trade_date(Arg self, Arg trade_date, Arg market) {
    Ref day = day_of(trade_date);
    Ref days =
        call_with(attr(self, N.get_trading_dates), safe::tuple(), keywords("end_date", day, "market", market));
    Py_ssize_t n = safe::length(days);
    if (n < 2) return Ref::none();
    Ref last = safe::item_at(days, static_cast<long>(n - 1));
    if (safe::compare(as_text(last), as_text(day), Py_NE)) return last;
    return safe::item_at(days, static_cast<long>(n - 2));
}

Ref get_next_trade_date(Arg self, Arg trade_date, Arg market) {
    Ref day = day_of(trade_date);
    // The window runs from the day to the last day the calendar lists, so the
    // trading day after today (or after any listed day) is found.
    check_param(self.ptr());
    Ref calendar = call_with(attr(self, N._load_trade_date), safe::tuple(), keywords("market", market));
    Ref last_listed = safe::item_at(calendar, -1);
    Ref days = call_with(attr(self, N.get_trading_dates), safe::tuple(),
                         keywords("start_date", day, "end_date", last_listed, "market", market));
    if (safe::length(days) < 2) return Ref::none();
    Ref first = safe::item_at(days, 0);
    if (safe::compare(as_text(first), as_text(day), Py_NE)) return first;
    return safe::item_at(days, 1);
}

}  // namespace data
}  // namespace norvane
