"""norvane.trade: the trade client's cached security list and its lookup."""
import logging
import threading

import pytest

import norvane.trade as nt
from norvane.trade import TradeApi
from tests.helpers import assert_full_traceback
from tests.platform import Reply
from tests.platform.trade_gateway import SECURITIES

from .conftest import OfflineTradeApi, records

PATH = "/api/securities/securities"


def test_loaded_once_with_its_own_request(platform, ready_api):
    info = ready_api.get_security_info("600000")
    assert info == SECURITIES[0]
    [req] = platform.find("GET", PATH)
    assert req.body == b'{"types": "\\u80a1\\u7968,\\u57fa\\u91d1"}'
    assert req.header("Content-Type") == "application/json" and req.header("token") == "tok-alice-0001"
    assert req.header("harddisk") is None and req.header("mac") is None
    # Served from the one cache of the process, also to another object of another gateway.
    other = OfflineTradeApi()
    other._gateway_url, other._token = "http://127.0.0.1:9", "t"
    assert other.get_security_info("600000.SH") is info and ready_api.get_security_info(600000) is info
    assert len(platform.find("GET", PATH)) == 1
    cache = TradeApi._load_A_stock_securities.cache
    assert (cache.maxsize, cache.ttl, list(cache)) == (1, 18000, ["securities_info_dict"])
    assert TradeApi._load_A_stock_securities.cache_lock is not None


@pytest.mark.parametrize("code, symbol", [
    ("600000.SH", "600000"), (600000, "600000"), ("000001", "000001"), (1, None), (None, None),
    ("sh600000", None), ("60000", None),
])
def test_lookup_key_is_the_first_six_characters(platform, ready_api, caplog, code, symbol):
    info = ready_api.get_security_info(code)
    assert (info and info["symbol"]) == symbol
    assert records(caplog, logging.ERROR) == []


def test_later_duplicate_wins(platform, ready_api):
    platform.state["securities"] = [{"symbol": "600000", "exchange": "SH", "n": 1},
                                    {"symbol": "600000", "exchange": "SZ", "n": 2}]
    assert ready_api.get_security_info("600000")["n"] == 2
    assert ready_api._order_manager.get_security_exchange("600000") == 2


@pytest.mark.parametrize("reply, last_line", [
    (Reply.json({"message": "x"}, status=500), "Exception: 获取券信息失败！"),
    (Reply.json([]), "Exception: 获取券信息失败！"),
    (Reply.json(None), "Exception: 获取券信息失败！"),
    (Reply.text("<html>"), "json.decoder.JSONDecodeError"),
    (Reply.json([{"exchange": "SH"}]), "KeyError: 'symbol'"),
])
def test_failed_loads_are_logged_and_not_cached(platform, ready_api, caplog, reply, last_line):
    platform.script("GET", PATH, reply, times=1)
    assert ready_api.get_security_info("600000") is None
    [record] = records(caplog, logging.ERROR)
    text = record.getMessage()
    assert text.startswith("Traceback") and text.rstrip().splitlines()[-1].startswith(last_line)
    assert ready_api._order_manager.get_security_exchange("600000") == 1  # the next lookup loads again
    assert len(platform.find("GET", PATH)) == 2


def test_a_failure_raised_in_the_lookup_is_logged_with_a_traceback(ready_api, caplog):
    ready_api._load_A_stock_securities = None   # the call fails inside the lookup itself
    assert ready_api.get_security_info("600000") is None
    [record] = records(caplog, logging.ERROR)
    assert_full_traceback(record.getMessage(), "TradeApi.get_security_info",
                          "TypeError: 'NoneType' object is not callable")


def test_loader_raises_the_base_exception(platform, ready_api):
    platform.script("GET", PATH, Reply.json([]))
    with pytest.raises(Exception) as err:
        ready_api._load_A_stock_securities()
    assert type(err.value) is Exception and err.value.args == ("获取券信息失败！",)


def test_unreachable_gateway_gives_none(ready_api, caplog):
    ready_api._gateway_url = "http://127.0.0.1:9"
    assert ready_api.get_security_info("600000") is None
    assert "ConnectionError" in records(caplog, logging.ERROR)[0].getMessage()


def test_lookup_before_init(platform, clear_securities, ready_api):
    fresh = TradeApi()
    nt.TradeApi._load_A_stock_securities.cache_clear()
    with pytest.raises(AttributeError):  # no logger yet for the failure
        fresh.get_security_info("600000")
    ready_api.get_security_info("600000")
    assert fresh.get_security_info("600000")["symbol"] == "600000"


def test_an_interrupt_during_the_load_is_not_swallowed(ready_api):
    def interrupted():
        raise KeyboardInterrupt
    ready_api._load_A_stock_securities = interrupted
    with pytest.raises(KeyboardInterrupt):
        ready_api.get_security_info("600000")


def test_concurrent_first_lookups_all_find_the_record(platform, ready_api):
    results = []
    start = threading.Barrier(8)

    def look():
        start.wait(10)
        results.append(ready_api.get_security_info("000001"))

    threads = [threading.Thread(target=look) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert len(results) == 8 and all(r["symbol"] == "000001" for r in results)
    assert list(TradeApi._load_A_stock_securities.cache) == ["securities_info_dict"]
