// Trading calendar: the data service's list of trading days as a pandas
// DatetimeIndex (cached per client object and market, see data_api.cpp) and
// the range, previous-day and next-day queries on it.
#include "common/net.hpp"
#include "common/pyutil.hpp"
#include "data/data_api.hpp"
#include "data/fill.hpp"
#include "data/texts.hpp"

namespace norvane {
namespace data {
using namespace text;

const char *const doc_load_trade_date = nullptr;
const char *const doc_get_trade_date =
    "\n"
    "        alias for #get_trading_dates\n"
    "        ";
const char *const doc_get_trading_dates =
    "\n"
    "        获取交易日历\n"
    "        alias: get_trade_date\n"
    "        :param start_date: 开始日期 包含\n"
    "        :param end_date:  结束日期 包含\n"
    "        :param market: 市场 默认 CN 中国市场\n"
    "        :return:\n"
    "        ";
const char *const doc_get_prev_trade_date = nullptr;
const char *const doc_get_last_trade_date =
    "\n"
    "        获取上一个交易日\n"
    "        alias: get_prev_trade_date\n"
    "        :param trade_date: 当前日期，默认今天\n"
    "        :param market: 默认 CN 中国市场\n"
    "        :return:\n"
    "        ";
const char *const doc_get_next_trade_date =
    "\n"
    "        获取下一个交易日\n"
    "        :param trade_date: 当前日期，默认今天\n"
    "        :param market: 默认 CN 中国市场\n"
    "        :return:\n"
    "        ";

namespace {
const char *const CALENDAR_PATH = "/nas/trade_dates.SSE.csv";

[[noreturn]] void calendar_failed(obj market) {
    raise(PyExc_ValueError, fill<CALENDAR_FAILED>(market));
}

// pd.to_datetime(str(value))
obj to_datetime(obj value) { return import_attr("pandas", "to_datetime")(py::str(value)); }

// Today for None, else the date part of the value as pandas reads its text.
obj day_of(obj trade_date) {
    if (trade_date.is_none()) return import_attr("datetime", "date").attr("today")();
    return to_datetime(trade_date).attr("date")();
}

}  // namespace

obj load_trade_date(obj self, obj market) {
    obj base = self.attr("_get_data_url")();
    if (market.not_equal(py::str("CN"))) calendar_failed(market);

    py::dict headers;
    headers["userId"] = self.attr("user_id");
    obj resp = http_get_bulk(py::str(base) + py::str(CALENDAR_PATH), py::arg("headers") = headers);
    if (!status_ok(resp)) calendar_failed(market);

    // Lines end in "\n" or "\r\n": both read the same.
    py::list lines = obj(resp.attr("text")).attr("split")("\n");
    py::list dates;
    for (size_t i = 1; i < lines.size(); ++i) {
        obj line = lines[i];
        if (line.attr("endswith")("\r").cast<bool>()) line = line[py::slice(0, -1, 1)];
        if (py::len(line) == 0) continue;
        dates.append(obj(line.attr("split")(","))[py::int_(1)]);
    }
    if (dates.empty()) calendar_failed(market);

    obj first = dates[0], last = dates[dates.size() - 1];
    self.attr("log").attr("info")(fill<CALENDAR_LOADED>(py::int_(dates.size()), first, last));
    return import_attr("pandas", "DatetimeIndex")(dates);
}

obj get_trade_date(obj self, obj start_date, obj end_date, obj market) {
    return self.attr("get_trading_dates")(py::arg("start_date") = start_date, py::arg("end_date") = end_date,
                                          py::arg("market") = market);
}

obj get_trading_dates(obj self, obj start_date, obj end_date, obj market) {
    self.attr("assert_param")();
    obj calendar = self.attr("_load_trade_date")(py::arg("market") = market);
    if (start_date.is_none() && end_date.is_none()) return calendar.attr("date");

    obj start = start_date.is_none() ? obj(py::none()) : to_datetime(start_date);
    obj end = end_date.is_none() ? import_attr("datetime", "datetime").attr("now")() : to_datetime(end_date);
    obj left = start.is_none() ? obj(py::int_(0)) : calendar.attr("searchsorted")(start);
    obj right = calendar.attr("searchsorted")(end, py::arg("side") = "right");
    return calendar[py::slice(left, right, py::none())].attr("date");
}

obj get_prev_trade_date(obj self, obj trade_date, obj market) {
    return self.attr("get_last_trade_date")(trade_date, py::arg("market") = market);
}

obj get_last_trade_date(obj self, obj trade_date, obj market) {
    obj day = day_of(trade_date);
    obj days = self.attr("get_trading_dates")(py::arg("end_date") = day, py::arg("market") = market);
    Py_ssize_t n = py::len(days);
    if (n < 2) return py::none();
    obj last = days[py::int_(n - 1)];
    if (py::str(last).not_equal(py::str(day))) return last;
    return days[py::int_(n - 2)];
}

obj get_next_trade_date(obj self, obj trade_date, obj market) {
    obj day = day_of(trade_date);
    // The window runs from the day to the last day the calendar lists, so the
    // trading day after today (or after any listed day) is found.
    self.attr("assert_param")();
    obj calendar = self.attr("_load_trade_date")(py::arg("market") = market);
    obj last_listed = calendar[py::int_(-1)];
    obj days = self.attr("get_trading_dates")(py::arg("start_date") = day, py::arg("end_date") = last_listed,
                                              py::arg("market") = market);
    if (py::len(days) < 2) return py::none();
    obj first = days[py::int_(0)];
    if (py::str(first).not_equal(py::str(day))) return first;
    return days[py::int_(1)];
}

}  // namespace data
}  // namespace norvane
