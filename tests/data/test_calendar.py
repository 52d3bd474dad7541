"""norvane.data: the trading calendar and its queries."""
import datetime
from datetime import date

import cachetools.keys
import numpy as np
import pandas as pd
import pytest

from norvane.data import DataApi
from tests.data.market_fixtures import clean_caches, data_log, requests_to  # noqa: F401
from tests.platform import Reply
from tests.platform.data_service import calendar_text, weekdays

CAL = "/nas/trade_dates.SSE.csv"

# Weekdays of January and February 2024 without a holiday week in February.
HOLIDAYS = {date(2024, 2, 12), date(2024, 2, 13), date(2024, 2, 14), date(2024, 2, 15), date(2024, 2, 16)}
DAYS = weekdays(date(2024, 1, 2), date(2024, 2, 29), HOLIDAYS)


@pytest.fixture
def fixed(platform):
    platform.state["calendar"] = calendar_text(DAYS)
    return DAYS


def today_calendar(platform):
    """Weekdays from 20 days before today to 20 days after it."""
    today = date.today()
    days = weekdays(today - datetime.timedelta(days=20), today + datetime.timedelta(days=20))
    platform.state["calendar"] = calendar_text(days)
    return today, days


def as_list(dates):
    assert isinstance(dates, np.ndarray)
    return list(dates)


# -- range query ---------------------------------------------------------------

@pytest.mark.parametrize("start, end, expected", [
    (20240105, 20240105, [date(2024, 1, 5)]),
    ("2024-01-06", "2024-01-06", []),  # a Saturday
    (20240108, 20240105, []),  # start after end
    (None, 20240103, [date(2024, 1, 2), date(2024, 1, 3)]),
    ("2024-01-05 15:30", "2024-01-08", [date(2024, 1, 8)]),  # a start after midnight leaves its day out
    ("2024-01-05", "2024-01-08 15:30", [date(2024, 1, 5), date(2024, 1, 8)]),  # an end keeps its day
    ("2024-02-09", "2024-02-19", [date(2024, 2, 9), date(2024, 2, 19)]),  # across the holiday week
    ("2023-12-01", "2024-01-02", [date(2024, 1, 2)]),  # the first day of the file
    ("2024-02-29", "2024-03-31", [date(2024, 2, 29)]),  # the last day of the file
    ("2024-03-01", "2024-03-31", []),  # after the file
    ("2024-02-27", None, [date(2024, 2, 27), date(2024, 2, 28), date(2024, 2, 29)]),  # up to now
])
def test_range_table(api, fixed, start, end, expected):
    assert as_list(api.get_trading_dates(start, end)) == expected
    assert as_list(api.get_trade_date(start, end)) == expected


def test_whole_calendar_without_bounds(api, platform):
    today, days = today_calendar(platform)
    assert as_list(api.get_trading_dates()) == days  # future days included


def test_only_start_ends_now(api, platform):
    today, days = today_calendar(platform)
    start = today - datetime.timedelta(days=7)
    assert as_list(api.get_trading_dates(start_date=start)) == [d for d in days if start <= d <= today]


@pytest.mark.parametrize("form", [
    lambda d: d, lambda d: d.strftime("%Y-%m-%d"), lambda d: d.strftime("%Y%m%d"), lambda d: int(d.strftime("%Y%m%d")),
    lambda d: datetime.datetime(d.year, d.month, d.day), lambda d: pd.Timestamp(d),
], ids=["date", "hyphenated", "digits", "int", "datetime", "timestamp"])
def test_date_forms_agree(api, fixed, form):
    a, b, sat = date(2024, 1, 5), date(2024, 1, 10), date(2024, 1, 6)
    assert as_list(api.get_trading_dates(form(a), form(b))) == DAYS[3:7]
    assert api.get_last_trade_date(form(b)) == date(2024, 1, 9)
    assert api.get_next_trade_date(form(sat)) == date(2024, 1, 8)


# -- previous and next trading day ----------------------------------------------

@pytest.mark.parametrize("day, last, next_", [
    ("2024-01-05", date(2024, 1, 4), date(2024, 1, 8)),  # Friday
    ("2024-01-06", date(2024, 1, 5), date(2024, 1, 8)),  # Saturday
    ("2024-01-08", date(2024, 1, 5), date(2024, 1, 9)),  # Monday
    ("2024-02-14", date(2024, 2, 9), date(2024, 2, 19)),  # inside the holiday week
    ("2024-01-03", date(2024, 1, 2), date(2024, 1, 4)),
    ("2024-01-02", None, date(2024, 1, 3)),  # the first day of the file
    ("2024-01-01", None, date(2024, 1, 2)),  # before the file
    ("2024-02-28", date(2024, 2, 27), date(2024, 2, 29)),
    ("2024-02-29", date(2024, 2, 28), None),  # the last day of the file
    ("2024-03-02", date(2024, 2, 29), None),  # after the file
])
def test_previous_and_next_table(api, fixed, day, last, next_):
    assert api.get_last_trade_date(day) == last
    assert api.get_prev_trade_date(day) == last
    assert api.get_prev_trade_date(trade_date=day, market="CN") == last
    assert api.get_next_trade_date(day) == next_


def test_previous_needs_two_days_up_to_the_date(api, platform):
    # A calendar that starts on a Friday: on the Saturday only that Friday lies
    # at or before the date, and the query answers None.
    platform.state["calendar"] = calendar_text([date(2024, 1, 5), date(2024, 1, 8)])
    assert api.get_last_trade_date("2024-01-06") is None
    assert api.get_last_trade_date("2024-01-09") == date(2024, 1, 8)


def test_defaults_are_today(api, platform):
    today, days = today_calendar(platform)
    before = [d for d in days if d < today]
    after = [d for d in days if d > today]
    assert api.get_last_trade_date() == before[-1]
    assert api.get_prev_trade_date() == before[-1]
    assert api.get_next_trade_date() == after[0]  # the next day after today is found
    assert api.get_next_trade_date(today + datetime.timedelta(days=3)) == [
        d for d in days if d > today + datetime.timedelta(days=3)][0]


def test_results_are_dates(api, fixed):
    assert type(api.get_last_trade_date("2024-01-08")) is date
    assert type(api.get_next_trade_date("2024-01-08")) is date
    assert all(type(d) is date for d in api.get_trading_dates())


# -- loading and the cache --------------------------------------------------------

def test_one_download_per_object(api, platform, config, fixed):
    api.get_trading_dates()
    api.get_last_trade_date("2024-01-08")
    api.get_next_trade_date("2024-01-08")
    assert len(requests_to(platform, CAL)) == 1
    cache = DataApi._load_trade_date.cache
    assert list(cache) == [cachetools.keys.hashkey(api, market="CN")]
    other = DataApi()
    other.init(config)
    other.get_trading_dates()
    assert len(requests_to(platform, CAL)) == 2
    assert len(cache) == 2


def test_only_user_id_header(api, platform, fixed):
    api.get_trading_dates()
    (req,) = requests_to(platform, CAL)
    assert req.target == "/ds" + CAL and req.body == b""
    assert req.header("userId") == "1001"
    names = {n.lower() for n in req.header_names()}
    assert names <= {"host", "user-agent", "accept-encoding", "accept", "connection", "userid"}


def test_info_line(api, fixed, data_log):
    api.get_trading_dates()
    assert data_log() == [("INFO", "加载交易日历, total: %d, range: [20240102,20240229]" % len(DAYS))]


@pytest.mark.parametrize("newline", ["\r\n", "\n"])
def test_line_ends(api, platform, data_log, newline):
    platform.state["calendar"] = calendar_text(DAYS, newline=newline, fmt="%Y-%m-%d")
    assert as_list(api.get_trading_dates()) == DAYS
    assert data_log() == [("INFO", "加载交易日历, total: %d, range: [2024-01-02,2024-02-29]" % len(DAYS))]


def test_blank_lines_and_header_are_skipped(api, platform):
    platform.state["calendar"] = "date only header\r\n\r\nSSE,20240102\r\n\r\nSSE,20240103,1,x\r\n"
    assert as_list(api.get_trading_dates()) == [date(2024, 1, 2), date(2024, 1, 3)]


@pytest.mark.parametrize("market", ["US", None, "cn"])
def test_unknown_market(api, platform, market):
    with pytest.raises(ValueError) as info:
        api.get_trading_dates(market=market)
    assert str(info.value) == "获取交易日历失败：market=%s" % market
    assert platform.requests == []


@pytest.mark.parametrize("reply", [
    Reply.text("oops", status=500),
    Reply.text("exchange,cal_date\r\n"),  # no date line
    Reply.text(""),
])
def test_failed_download_is_not_cached(api, platform, fixed, reply):
    platform.script("GET", CAL, reply, times=1, service="data")
    with pytest.raises(ValueError) as info:
        api.get_next_trade_date("2024-01-05")
    assert str(info.value) == "获取交易日历失败：market=CN"
    assert api.get_next_trade_date("2024-01-05") == date(2024, 1, 8)
    assert len(requests_to(platform, CAL)) == 2


@pytest.mark.parametrize("text, error", [
    ("h\r\nSSE,20240102\r\n20240103\r\n", IndexError),  # a data line without a comma
    ("h\r\nSSE,not-a-date\r\n", ValueError),  # pandas cannot read the date
])
def test_unreadable_file(api, platform, text, error):
    platform.state["calendar"] = text
    with pytest.raises(error):
        api.get_trading_dates()


def test_not_logged_in(platform, config, fixed):
    fresh = DataApi()
    fresh.data_url = config["data_url"]
    for call in (fresh.get_trading_dates, fresh.get_trade_date, fresh.get_last_trade_date,
                 fresh.get_prev_trade_date, fresh.get_next_trade_date):
        with pytest.raises(AssertionError, match="token无效"):
            call()
    with pytest.raises(AssertionError, match="token无效"):
        fresh.get_trading_dates(market="US")  # the login check comes before the market's
    assert platform.requests == []


def test_docstrings():
    assert DataApi.get_trading_dates.__doc__ == (
        "\n        获取交易日历\n"
        "        alias: get_trade_date\n"
        "        :param start_date: 开始日期 包含\n"
        "        :param end_date:  结束日期 包含\n"
        "        :param market: 市场 默认 CN 中国市场\n"
        "        :return:\n        ")
    assert DataApi.get_trade_date.__doc__ == "\n        alias for #get_trading_dates\n        "
    assert DataApi.get_last_trade_date.__doc__ == (
        "\n        获取上一个交易日\n"
        "        alias: get_prev_trade_date\n"
        "        :param trade_date: 当前日期，默认今天\n"
        "        :param market: 默认 CN 中国市场\n"
        "        :return:\n        ")
    assert DataApi.get_next_trade_date.__doc__ == (
        "\n        获取下一个交易日\n"
        "        :param trade_date: 当前日期，默认今天\n"
        "        :param market: 默认 CN 中国市场\n"
        "        :return:\n        ")
    assert DataApi.get_prev_trade_date.__doc__ is None
    assert vars(DataApi)["_load_trade_date"].__doc__ is None
