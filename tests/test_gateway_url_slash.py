"""A base URL that ends in "/" is joined with the path as plain text, and the
request goes out with the doubled slash as written, whatever the requests
release (2.32 and 2.33 would send "//api/..." as "/api/..." on their own)."""
import datetime
import logging

import pytest

from norvane.data import DataApi
from norvane.quote import QuoteApi
from norvane.trade import TradeApi
from tests.data.market_fixtures import clean_caches  # noqa: F401
from tests.platform import Reply
from tests.platform.data_service import calendar_text, weekdays

LOGIN = {"token": "tok-alice-0001", "userId": "1001"}


@pytest.fixture
def slashed(platform):
    """The gateway's address with a trailing "/"; the doubled paths answer as the plain ones."""
    platform.script("POST", "//api/user/token/", Reply.json(LOGIN))
    platform.script("POST", "//api/websocket/signal/", Reply.json({}))
    platform.script("GET", "//api/securities/securities", Reply.json([]))
    return platform.gateway_url + "/"


def targets(platform):
    return [(r.method, r.target) for r in platform.requests]


def test_data_login_and_query(platform, slashed, config):
    api = DataApi()
    api.init(dict(config, gateway_url=slashed))
    assert (api.token, api.user_id) == ("tok-alice-0001", "1001")
    assert api.post_signal("alpha", {"x": 1}) is True
    assert targets(platform) == [("POST", "//api/user/token/"), ("POST", "//api/websocket/signal/")]


def test_data_service_base_with_a_trailing_slash(platform, config):
    days = weekdays(datetime.date(2024, 1, 2), datetime.date(2024, 1, 12))
    platform.script("GET", "//nas/trade_dates.SSE.csv", Reply.text(calendar_text(days), content_type="text/csv"))
    api = DataApi()
    api.init(dict(config, data_url=platform.url + "/"))
    platform.requests.clear()
    assert list(api.get_trade_date(20240108, 20240109)) == [datetime.date(2024, 1, 8), datetime.date(2024, 1, 9)]
    assert targets(platform) == [("GET", "//nas/trade_dates.SSE.csv")]


@pytest.mark.parametrize("login, args", [
    (QuoteApi._login, ("alice", "secret")),
    (TradeApi._login, ("alice", "secret")),
], ids=["quote", "trade"])
def test_logins(platform, slashed, login, args):
    assert login(slashed, *args) == LOGIN
    assert targets(platform) == [("POST", "//api/user/token/")]


def test_trade_security_list(platform, slashed):
    api = TradeApi()
    api._gateway_url, api._token, api._log = slashed, "tok-alice-0001", logging.getLogger("trade")
    TradeApi._load_A_stock_securities.cache_clear()
    try:
        api.get_security_info("600000")
    finally:
        TradeApi._load_A_stock_securities.cache_clear()
    assert targets(platform) == [("GET", "//api/securities/securities")]


@pytest.mark.parametrize("base", ["", "/"], ids=["plain", "slashed"])
def test_query_strings_and_one_slash_stay_as_written(platform, base):
    api = QuoteApi()
    api._gateway_url, api._token = platform.gateway_url + base, "tok"
    platform.script("GET", base + "/api/securities/level2", Reply.json([1]))
    assert api.get_live_tick(["600000", "000001"]) == [1]
    (req,) = platform.requests
    assert req.target == base + "/api/securities/level2?securities=600000,000001"
