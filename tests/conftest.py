import pytest

from tests.platform import FakePlatform


@pytest.fixture(scope="session")
def _platform_server():
    p = FakePlatform().start()
    yield p
    p.stop()


@pytest.fixture
def platform(_platform_server):
    """The fake platform over plain HTTP, reset for each test."""
    _platform_server.reset()
    yield _platform_server
    _platform_server.reset()


@pytest.fixture
def config(platform):
    """A configuration that logs in to the fake platform as alice."""
    return {
        "gateway_url": platform.gateway_url,
        "data_url": platform.data_url,
        "strategy_url": platform.strategy_url,
        "username": "alice",
        "password": "secret",
    }


