"""Fixtures of the security, bar, calendar and factor tests (imported by name
from the test modules that use them)."""
import logging

import pytest

from norvane.data import DataApi


def clear_class_caches():
    vars(DataApi)["_load_A_stock_securities"].cache_clear()
    vars(DataApi)["_load_trade_date"].cache_clear()


@pytest.fixture(autouse=True)
def clean_caches():
    """Both caches are class-wide: every test starts and ends with them empty."""
    clear_class_caches()
    yield
    clear_class_caches()


@pytest.fixture
def data_log(caplog):
    """Records of the "data" logger at INFO and above."""
    caplog.set_level(logging.INFO, logger="data")

    def records(level=None):
        return [(r.levelname, r.getMessage()) for r in caplog.records
                if r.name == "data" and (level is None or r.levelname == level)]
    return records


def requests_to(platform, path):
    """Requests the data service received on the path (without the /ds prefix)."""
    return platform.find("GET", path, service="data")
