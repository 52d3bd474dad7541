import logging

import pytest

from norvane.data import DataApi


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
