"""norvane.data: daily bars (get_price)."""
import datetime
import io
import urllib.error

import pandas as pd
import pytest

from norvane.data import DataApi
from tests.data.market_fixtures import clean_caches, data_log, requests_to  # noqa: F401
from tests.platform import Reply
from tests.platform.data_service import KLINE_CSV

KLINE = "/kline_server/kline"


def sent_target(platform):
    (req,) = requests_to(platform, KLINE)
    return req.target[len("/ds"):]


@pytest.mark.parametrize("codes, start, end, query", [
    (["600000", "000001"], None, None, "codes=600000,000001"),
    ("600000,000001", None, None, "codes=600000,000001"),
    ("600000", None, None, "codes=600000"),
    (600000, None, None, "codes=600000"),
    ({"000001.SZ"}, None, None, "codes=000001.SZ"),
    (("600000.SH", "000001.SZ"), None, None, "codes=600000.SH,000001.SZ"),
    ([], None, None, "codes="),
    ("600000", datetime.date(2023, 1, 1), None, "codes=600000&start_date=20230101"),
    ("600000", "2023-01-01", None, "codes=600000&start_date=20230101"),
    ("600000", "20230101", None, "codes=600000&start_date=20230101"),
    ("600000", 20230101, None, "codes=600000&start_date=20230101"),
    ("600000", datetime.datetime(2023, 1, 1, 15, 30), None, "codes=600000&start_date=20230101"),
    ("600000", pd.Timestamp("2023-01-01 09:30"), None, "codes=600000&start_date=20230101"),
    ("600000", None, "2023-02-01", "codes=600000&end_date=20230201"),
    ("600000", 20230301, 20230101, "codes=600000&start_date=20230301&end_date=20230101"),  # not compared
    # Codes cannot reach into the query: anything but a code's own characters is percent-encoded.
    ("600000&start_date=19000101", None, None, "codes=600000%26start_date%3D19000101"),
    (["600000#x", "a b", "甲"], None, None, "codes=600000%23x,a%20b,%E7%94%B2"),
    ("ab-c_d.e~f", None, None, "codes=ab-c_d.e~f"),
])
def test_url_forms(api, platform, codes, start, end, query):
    api.get_price(codes, start, end)
    assert sent_target(platform) == KLINE + "?" + query


def test_result_is_the_served_csv_and_no_client_headers(api, platform):
    got = api.get_price(security_codes="600000", start_date="2023-01-03", end_date="2023-01-04", frequency="day")
    pd.testing.assert_frame_equal(got, pd.read_csv(io.StringIO(KLINE_CSV)))
    (req,) = requests_to(platform, KLINE)
    names = {n.lower() for n in req.header_names()}
    assert not names & {"token", "userid", "harddisk", "ip", "mac", "content-type"}


def test_info_line(api, platform, data_log):
    api.get_price("600000", end_date=20230105)
    assert data_log() == [("INFO", "get_price: %s%s?codes=600000&end_date=20230105" % (platform.data_url, KLINE))]


def test_info_line_hidden_at_default_level(api, platform, caplog):
    api.get_price("600000")
    assert [r for r in caplog.records if r.name == "data"] == []


def test_unserved_frequency(api, platform, data_log):
    assert api.get_price("600000", frequency="DAY") is None
    assert api.get_price("600000", None, None, "week") is None
    assert data_log() == [("WARNING", "frequency值不支持：DAY"), ("WARNING", "frequency值不支持：week")]
    assert platform.requests == []


@pytest.mark.parametrize("logged_in, kwargs, error", [
    (False, {"frequency": "DAY"}, AssertionError),  # the login check comes first
    (False, {}, AssertionError),
    (True, {"security_codes": ["600000", 1]}, TypeError),
    (True, {"start_date": "not a date"}, ValueError),
    (True, {"end_date": "2023-13-45"}, ValueError),
])
def test_errors_before_any_request(api, platform, logged_in, kwargs, error):
    client = api if logged_in else DataApi()
    kwargs.setdefault("security_codes", "600000")
    with pytest.raises(error):
        client.get_price(**kwargs)
    assert platform.requests == []


def test_http_error_reaches_the_caller(api, platform):
    platform.script("GET", KLINE, Reply.text("no such codes", status=404), service="data")
    with pytest.raises(urllib.error.HTTPError) as info:
        api.get_price("600000")
    assert info.value.code == 404


def test_docstring():
    assert DataApi.get_price.__doc__ == (
        "\n        获取历史日线行情\n"
        "        :param security_codes: 证券代码 str(多个逗号分隔）| 集合\n"
        "        :param start_date: 开始日期\n"
        "        :param end_date: 接收日期\n"
        "        :param frequency: 频率 目前只支持day 日线\n"
        "        :return:\n        ")
