import logging

import pytest

from norvane.data import DataApi
from tests.platform.strategy_service import strategy_data


@pytest.fixture
def api(config):
    """A data client logged in to the fake platform, logging at INFO."""
    a = DataApi()
    a.init(config, log_level=logging.INFO)
    yield a
    a.log.setLevel(logging.WARNING)


@pytest.fixture
def service(platform):
    """The fake strategy service's records for this test."""
    return strategy_data(platform)


@pytest.fixture
def data_logs(caplog):
    """The messages logged on "data" (at the level the client set), as (level name, text) pairs."""
    def lines():
        return [(r.levelname, r.getMessage()) for r in caplog.records if r.name == "data"]
    return lines
