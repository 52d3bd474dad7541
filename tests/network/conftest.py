import logging

import pytest

import norvane
from norvane.data import DataApi
from norvane.quote import QuoteApi
from tests.platform import FakePlatform
from tests.trade.conftest import ACCOUNT, OfflineTradeApi


@pytest.fixture
def timeouts(monkeypatch):
    """Sets time-outs of the package for one test: timeouts(read=0.3, ...)."""
    def set_(**values):
        for name, seconds in values.items():
            assert hasattr(norvane._timeouts, name), name
            monkeypatch.setattr(norvane._timeouts, name, seconds)
    return set_


@pytest.fixture(scope="module")
def _elsewhere_server():
    p = FakePlatform().start()
    yield p
    p.stop()


@pytest.fixture
def elsewhere(_elsewhere_server, platform):
    """A second fake platform, on another port than `platform`."""
    assert _elsewhere_server.port != platform.port
    _elsewhere_server.reset()
    yield _elsewhere_server
    _elsewhere_server.reset()


@pytest.fixture
def data_api(platform, config):
    """A DataApi logged in to the fake platform; its login is forgotten."""
    api = DataApi()
    api.init(config)
    platform.requests.clear()
    return api


@pytest.fixture
def trade_api(platform, config):
    """A TradeApi logged in without the report connection, its security list loaded."""
    OfflineTradeApi._load_A_stock_securities.cache_clear()
    api = OfflineTradeApi()
    api.init(dict(config, stock_account_no=ACCOUNT), log_level=logging.WARNING)
    api.get_security_info("600000")
    platform.requests.clear()
    yield api
    OfflineTradeApi._load_A_stock_securities.cache_clear()


@pytest.fixture(scope="module")
def _quote_client():
    return QuoteApi()


class Apis(object):
    """The clients of one test: url, config, data, trade and quote (a QuoteApi
    with a gateway and a token, never connected)."""

    def __init__(self, platform, config, data, trade, quote):
        self.url = platform.gateway_url
        self.config = config
        self.data = data
        self.trade = trade
        self.quote = quote
        quote._gateway_url, quote._token = platform.gateway_url, "tok-alice-0001"


@pytest.fixture
def apis(platform, config, data_api, trade_api, _quote_client):
    vars(DataApi)["_load_A_stock_securities"].cache_clear()
    vars(DataApi)["_load_trade_date"].cache_clear()
    yield Apis(platform, config, data_api, trade_api, _quote_client)
    vars(DataApi)["_load_A_stock_securities"].cache_clear()
    vars(DataApi)["_load_trade_date"].cache_clear()


@pytest.fixture
def client_log_levels():
    """The levels of the "quote" and "trade" loggers, put back after the test."""
    loggers = [logging.getLogger(name) for name in ("quote", "trade")]
    levels = [log.level for log in loggers]
    yield
    for log, level in zip(loggers, levels):
        log.setLevel(level)
