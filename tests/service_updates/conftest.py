import logging

import pytest

from norvane.data import DataApi
from tests.platform.strategy_service import strategy_data


@pytest.fixture
def api(platform, config):
    """A DataApi logged in to the fake platform, logging at INFO."""
    log = logging.getLogger("data")
    level = log.level
    a = DataApi()
    a.init(config, log_level=logging.INFO)
    yield a
    log.setLevel(level)


@pytest.fixture
def lines(caplog):
    """The data logger's lines as (level name, message), in order."""
    caplog.set_level(logging.DEBUG, logger="data")

    def get():
        return [(r.levelname, r.getMessage()) for r in caplog.records if r.name == "data"]
    return get


# -- the strategy service and gateway account of the comparison, the
#    dashboard and the archive ---------------------------------------------
@pytest.fixture
def service(platform):
    """The fake strategy service's records for this test."""
    return strategy_data(platform)


@pytest.fixture
def account(platform):
    """One ordinary account 10086 of alice; tests fill platform.state["positions"]["10086"]."""
    platform.state["accounts"] = [{"cashAccountNo": "10086", "accountType": "STOCK", "name": "普通账户"}]
    platform.state["positions"] = {"10086": []}
    platform.state["margin_positions"] = {}
    return platform.state
