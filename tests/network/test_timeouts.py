"""Every network wait of the package gives up: REST requests of the four
clients, the data service's files and the WebSocket handshake.

The time-outs are shortened through norvane._timeouts; the fake platform
answers only after a delay well beyond them."""
import logging
import socket
import threading
import time

import pytest
import requests
import websocket

import norvane
from norvane.quote import QuoteApi
from norvane.trade import TradeApi
from tests.platform import Reply
from tests.trade.conftest import ACCOUNT

real_sleep = time.sleep
SHORT = 0.3
LATE = 3.0  # the fake platform's delay: ten times the shortened time-out


def test_the_time_outs():
    t = norvane._timeouts
    assert (t.connect, t.read, t.bulk_read, t.websocket, t.console) == (10, 30, 60, 30, 10)


# -- REST requests ---------------------------------------------------------------
# (service, method, path, call(apis), the time-out that applies, what the call gives)
READ_TIMEOUT = requests.exceptions.ReadTimeout
CASES = {
    "quote login": ("gateway", "POST", "/api/user/token/",
                    lambda a: QuoteApi._login(a.url, "alice", "secret"), "read", READ_TIMEOUT),
    "quote live tick": ("gateway", "GET", "/api/securities/level2",
                        lambda a: a.quote.get_live_tick("600000"), "read", READ_TIMEOUT),
    "quote minute bars": ("gateway", "POST", "/api/securities/klines/",
                          lambda a: a.quote.get_minute_bar("600000"), "read", READ_TIMEOUT),
    "data login": ("gateway", "POST", "/api/user/token/",
                   lambda a: a.data.do_login(), "read", READ_TIMEOUT),
    "data ticks": ("gateway", "GET", "/api/securities/level2",
                   lambda a: a.data.get_ticks("600000"), "read", READ_TIMEOUT),
    "data positions": ("gateway", "GET", "/api/counter-cache/query/positions/10086",
                       lambda a: a.data.get_positions("10086"), "read", READ_TIMEOUT),
    "data signal": ("gateway", "POST", "/api/websocket/signal/",
                    lambda a: a.data.post_signal("s", {"k": 1}), "read", READ_TIMEOUT),
    "strategy read": ("strategy", "GET", "/production/T1/position",
                      lambda a: a.data.get_strategy_positions("T1"), "read", READ_TIMEOUT),
    "strategy update": ("strategy", "POST", "/position/update/T1",
                        lambda a: a.data.update_strategy_position("T1", {"600000": 100}), "read",
                        READ_TIMEOUT),
    "data-service securities": ("data", "GET", "/api/securities/securities",
                                lambda a: a.data._load_A_stock_securities(), "bulk_read", READ_TIMEOUT),
    "data-service calendar": ("data", "GET", "/nas/trade_dates.SSE.csv",
                              lambda a: a.data._load_trade_date("CN"), "bulk_read", READ_TIMEOUT),
    "data-service bars": ("data", "GET", "/kline_server/kline",
                          lambda a: a.data.get_price("600000"), "bulk_read", socket.timeout),
    "trade login": ("gateway", "POST", "/api/user/token/",
                    lambda a: TradeApi._login(a.url, "alice", "secret"), "read", READ_TIMEOUT),
    "trade order": ("gateway", "POST", "/api/entrust-free/accounts/%s/orders" % ACCOUNT,
                    lambda a: a.trade.buy("600000", 100, 10.0), "read", READ_TIMEOUT),
}


@pytest.mark.parametrize("case", list(CASES))
def test_rest_requests_give_up(case, apis, platform, timeouts):
    service, method, path, call, setting, error = CASES[case]
    # Only the time-out that should apply is shortened: the other one would wait the delay out.
    timeouts(**{setting: SHORT})
    platform.script(method, path, Reply.json([], delay=LATE), service=service)
    with pytest.raises(error):
        call(apis)
    assert [r.method for r in platform.find(path=path, service=service)] == [method]


def test_a_factor_file_that_never_comes_is_given_up(apis, platform, timeouts, caplog):
    timeouts(bulk_read=SHORT)
    data_api = apis.data
    data_api._load_A_stock_securities()
    platform.script("GET", "/nas/income/600000.SH.csv", Reply.text("end_date,basic_eps\n", delay=LATE),
                    service="data")
    assert data_api._load_factor_info("600000", "basic_eps", "income", None, None) is None
    errors = [r.getMessage() for r in caplog.records if r.name == "data" and r.levelno == logging.ERROR]
    assert errors == ["加载因子数据失败,timed out,factor:basic_eps,security:600000"]


# -- the WebSocket handshake -------------------------------------------------------

@pytest.fixture
def silent_gateway():
    """A listening socket that never answers: connections complete in the
    system's backlog and then hear nothing. Yields (gateway URL, socket)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        s.listen(16)
        yield "http://127.0.0.1:%d" % s.getsockname()[1], s


@pytest.fixture
def no_waiting(monkeypatch):
    """time.sleep returns at once on the test's own thread: init's connection polls pass in no time."""
    real, me = time.sleep, threading.get_ident()
    monkeypatch.setattr(time, "sleep", lambda s: None if threading.get_ident() == me else real(s))


def alive_new_threads(before, name):
    return [t for t in threading.enumerate() if t.name == name and t not in before and t.is_alive()]


@pytest.mark.parametrize("client", ["quote", "trade"])
def test_a_handshake_that_never_completes_ends_its_thread(client, silent_gateway, no_waiting, timeouts,
                                                          client_log_levels):
    url, listener = silent_gateway
    timeouts(websocket=SHORT)
    thread_name = {"quote": "quote_server", "trade": "ws_server"}[client]
    before = set(threading.enumerate())
    if client == "quote":
        with pytest.raises(RuntimeError):
            QuoteApi().init({"gateway_url": url, "token": "t"}, logging.WARNING)
    else:
        api = TradeApi()
        api._init_log(logging.CRITICAL)
        api._gateway_url, api._token = url, "t"
        with pytest.raises(RuntimeError):
            api._connect_ws()
    listener.settimeout(10)
    conn, _ = listener.accept()  # the connection thread did connect; it is held open, silent
    with conn:
        deadline = time.monotonic() + 10
        while alive_new_threads(before, thread_name) and time.monotonic() < deadline:
            real_sleep(0.05)
        assert alive_new_threads(before, thread_name) == []
    assert websocket.getdefaulttimeout() is None  # the user's default stays as it was


@pytest.mark.parametrize("default", [None, 7.0], ids=["no default", "the user's default"])
@pytest.mark.parametrize("client", ["quote", "trade"])
def test_an_open_connection_reads_without_the_handshake_time_out(client, default, platform,
                                                                 client_log_levels, monkeypatch):
    # The bound is for the handshake; kept on the open socket it would poll before every read.
    monkeypatch.setattr(websocket._socket, "_default_timeout", default)
    me = threading.get_ident()
    monkeypatch.setattr(time, "sleep", lambda s: real_sleep(min(s, 0.1) if threading.get_ident() == me else s))
    if client == "quote":
        api = QuoteApi()
        api.init({"gateway_url": platform.gateway_url, "token": "tok-alice-0001"}, logging.WARNING)
        app = api._quote_server
    else:
        api = TradeApi()
        api._init_log(logging.CRITICAL)
        api._gateway_url, api._token = platform.gateway_url, "tok-alice-0001"
        api._connect_ws()
        app = api._ws_server
    try:
        assert app.sock.sock.gettimeout() == default
    finally:
        app.close()
