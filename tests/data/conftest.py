import pytest

from norvane.data import DataApi


@pytest.fixture
def api(platform, config):
    """A DataApi logged in to the fake platform; the login request is forgotten."""
    a = DataApi()
    a.init(config)
    platform.requests.clear()
    return a
