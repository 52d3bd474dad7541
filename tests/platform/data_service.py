"""Data-service routes (under /ds): the security list, daily bars, the
trading calendar and the financial-factor files under /nas/.

Tests shape the replies through p.state:
  "securities"     the list of security records served (default SECURITIES)
  "kline_csv"      the daily-bar CSV text (default KLINE_CSV)
  "calendar"       the calendar file text (default: weekdays around today, CRLF)
  "factor_files"   {"income/600000.SH.csv": csv text, ...}; other files are 404
  "delays"         {service path: seconds} added before the reply
  "gates"          {service path: threading.Event}: the reply waits until it is set
A service path is the path without the "/ds" prefix, e.g. "/api/securities/securities";
"/nas/*" in "delays" or "gates" applies to every factor file.
"""
import datetime

from .core import Reply, SERVICES, route
from .gateway import token_user

SECURITIES = [
    {"securityId": 1, "symbol": "600000", "exchange": "SH", "type": "股票", "name": "甲银行", "pinyin": "jyh"},
    {"securityId": 2, "symbol": "000001", "exchange": "SZ", "type": "股票", "name": "乙银行", "pinyin": "yyh"},
    {"securityId": 3, "symbol": "510300", "exchange": "sh", "type": "基金", "name": "丙指数基金", "pinyin": "bzsjj"},
    {"securityId": 4, "symbol": "159915", "exchange": "SZ", "type": "基金", "name": "丁基金", "pinyin": "djj"},
    {"securityId": 5, "symbol": "688001", "type": "股票", "name": "戊科技", "pinyin": "wkj"},
]

KLINE_CSV = ("code,date,open,high,low,close,volume\n"
             "600000.SH,20230103,7.20,7.31,7.18,7.30,1200300\n"
             "600000.SH,20230104,7.30,7.42,7.28,7.40,1500000\n")


def service_path(req):
    return req.path[len(SERVICES["data"]):]


def weekdays(first, last, holidays=()):
    """The weekdays from first to last (datetime.date), without the holidays."""
    days, d = [], first
    while d <= last:
        if d.weekday() < 5 and d not in holidays:
            days.append(d)
        d += datetime.timedelta(days=1)
    return days


def calendar_text(days, newline="\r\n", fmt="%Y%m%d"):
    """A calendar file: a header line, then one line per day with the date as its second field."""
    lines = ["exchange,cal_date,is_open"] + ["SSE,%s,1" % d.strftime(fmt) for d in days]
    return newline.join(lines) + newline


def default_calendar():
    today = datetime.date.today()
    return calendar_text(weekdays(today - datetime.timedelta(days=60), today + datetime.timedelta(days=60)))


def factor_csv(columns, rows):
    """CSV text with a header line; rows are sequences of values."""
    return "\n".join([",".join(columns)] + [",".join(str(v) for v in r) for r in rows]) + "\n"


def _reply(p, req, reply):
    """Adds the delay and the gate that the test set for this path."""
    path = service_path(req)
    wildcard = "/nas/*" if path.count("/") == 3 and path.startswith("/nas/") else None
    for key in (path, wildcard):
        if key is None:
            continue
        reply.delay = reply.delay or p.state.get("delays", {}).get(key, 0.0)
        if reply.gate is None:
            reply.gate = p.state.get("gates", {}).get(key)
    return reply


@route("GET", "/api/securities/securities", service="data")
def security_list(p, req):
    if token_user(p, req.header("token")) is None:
        return Reply.json({"message": "token无效"}, status=401)
    return _reply(p, req, Reply.json(p.state.get("securities", SECURITIES)))


@route("GET", "/kline_server/kline", service="data")
def kline(p, req):
    return _reply(p, req, Reply.text(p.state.get("kline_csv", KLINE_CSV), content_type="text/csv"))


@route("GET", "/nas/trade_dates.SSE.csv", service="data")
def trade_dates(p, req):
    text = p.state.get("calendar")
    if text is None:
        text = default_calendar()
    return _reply(p, req, Reply.text(text, content_type="text/csv"))


@route("GET", "/nas/{table}/{file}", service="data")
def factor_file(p, req):
    key = "%s/%s" % (req.params["table"], req.params["file"])
    text = p.state.get("factor_files", {}).get(key)
    if text is None:
        return _reply(p, req, Reply.text("not found", status=404))
    return _reply(p, req, Reply.text(text, content_type="text/csv"))
