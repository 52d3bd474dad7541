import logging

import pytest

import norvane.trade as nt

ACCOUNT = "880001"


@pytest.fixture
def trade_config(config):
    """A trade configuration that logs in to the fake platform as alice."""
    return dict(config, stock_account_no=ACCOUNT)


@pytest.fixture
def clear_securities():
    """An empty security-list cache before and after the test."""
    nt.TradeApi._load_A_stock_securities.cache_clear()
    yield
    nt.TradeApi._load_A_stock_securities.cache_clear()


class OfflineTradeApi(nt.TradeApi):
    """A TradeApi whose init stops before the report connection."""

    def _connect_ws(self):
        self.connect_calls = getattr(self, "connect_calls", 0) + 1


@pytest.fixture
def offline_api():
    return OfflineTradeApi()


@pytest.fixture
def ready_api(offline_api, trade_config, clear_securities):
    """Initialised (logged in at the fake platform) without the report connection."""
    offline_api.init(trade_config, log_level=logging.DEBUG)
    return offline_api


def records(caplog, level=None):
    return [r for r in caplog.records if r.name == "trade" and (level is None or r.levelno == level)]
