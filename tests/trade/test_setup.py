"""norvane.trade: module body, TradeApi construction, init, login and register_spi."""
import inspect
import json
import logging
import socket

import pytest
import requests

import norvane.trade as nt
from norvane.model import RunContext
from norvane.trade import TradeApi, TradeSpi
from tests.helpers import run_python
from tests.platform import Reply

from .conftest import ACCOUNT, OfflineTradeApi

OPERATIONS = [
    "__init__", "_load_A_stock_securities", "get_security_info", "_get_hard_disk_mac",
    "_get_hard_disk_local_ip", "_get_hard_disk", "init", "_connect_ws", "_on_ws_open", "_ws_run",
    "_on_ws_data", "_on_ws_close", "_on_ws_error", "_init_log", "_login", "buy", "sell", "cancel_order",
    "get_orders", "_create_order", "_get_order", "_submit_order", "_cancel_order", "register_spi",
    "run_forever", "run_background", "_run", "_create_web_ui",
]
SLOTS = ["_on_place", "_on_fill", "_on_cancel", "_on_fail", "_on_error", "_on_connected", "_on_disconnected"]
CALLBACKS = ["on_place", "on_fill", "on_cancel", "on_fail", "on_error", "on_connected", "on_disconnected"]


# -- module and class surface ---------------------------------------------------

def test_import_is_quiet_and_builds_the_module_in_order():
    proc = run_python("""
        import logging, threading
        before = set(threading.enumerate())
        import norvane.trade as nt
        # The module's own names; pybind11 2 and 3 add __file__ at different moments.
        print([k for k in vars(nt) if not k.startswith("__")][-9:])
        print(len(logging.getLogger().handlers), set(threading.enumerate()) == before)
        print(list(vars(nt.trade_api)))
    """, no_network=True)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0] == str(["OrderIdGenerator", "Failed", "Cancelled", "Filled", "Placed", "OrderManager",
                            "TradeSpi", "TradeApi", "trade_api"])
    assert lines[1] == "0 True"
    assert lines[2] == str(["_token", "_ctx", "_log", "_gateway_url", "_ws_server", "_config", "_ready",
                            "_stock_account_no", "_order_manager", "_headers"] + SLOTS)


def test_import_fails_without_the_report_messages():
    proc = run_python("""
        import sys
        sys.modules["norvane.pb.type_pb2"] = None
        try:
            import norvane.trade
        except ImportError as e:
            print("ImportError")
    """)
    assert proc.stdout.strip() == "ImportError", proc.stderr


def test_names_bound_by_the_module_body():
    from norvane.pb import api_pb2, type_pb2
    import cachetools
    import websocket
    assert nt.Order is __import__("norvane.model").model.Order and nt.RunContext is RunContext
    assert nt.FillReport is api_pb2.FillReport and nt.ORDER_STATUS_PLACING == type_pb2.ORDER_STATUS_PLACING
    assert nt.TTLCache is cachetools.TTLCache and nt.WebSocketApp is websocket.WebSocketApp
    assert nt.requests is requests and nt.socket is socket


def test_class_surface():
    api = TradeApi()
    assert TradeApi.__bases__ == (object,) and TradeSpi.__bases__ == (object,)
    assert TradeApi.__module__ == "norvane.trade" and TradeApi.__doc__ is None
    assert [k for k in vars(TradeApi) if not k.startswith("__") or k == "__init__"] == OPERATIONS
    assert [k for k in vars(TradeSpi) if not k.startswith("__") or k == "__init__"] == ["__init__"] + CALLBACKS
    assert isinstance(vars(TradeApi)["_login"], staticmethod)
    assert str(inspect.signature(TradeApi._login)) == \
        "(gateway_url, username, password, headers={'Content-Type': 'application/json'})"
    assert str(inspect.signature(TradeApi.init)) == "(self, /, config, ctx=None, log_level=None)"
    assert api._config == {} and api._config is not TradeApi()._config
    assert isinstance(api._order_manager, nt.OrderManager) and not hasattr(api, "_ws_server_url")
    assert api.get_orders() == {} and api.get_orders() is api._order_manager._orders
    spi = TradeSpi()
    assert all(getattr(spi, name)(None, None) is None for name in CALLBACKS)


# -- register_spi ------------------------------------------------------------------

class Recorder(TradeSpi):
    def __init__(self, name):  # no super().__init__() on purpose
        self.name = name

    def on_fill(self, ctx, report):
        return self.name


def test_register_spi_binds_the_seven_callbacks():
    api = TradeApi()
    spi = Recorder("a")
    assert api.register_spi(spi) is None
    assert [getattr(api, s) for s in SLOTS] == [getattr(spi, c) for c in CALLBACKS]
    assert api._on_fill(None, None) == "a"
    spi.on_fill = lambda ctx, report: "replaced"  # read once, at registration
    assert api._on_fill(None, None) == "a"
    api.register_spi(None)
    assert api._on_fill(None, None) == "a"


def test_register_spi_takes_any_object_and_stops_at_a_missing_callback():
    api = TradeApi()
    api.register_spi(Recorder("old"))
    old = {s: getattr(api, s) for s in SLOTS}

    class Duck(object):
        pass

    duck = Duck()
    for name in ("on_fail", "on_place", "on_fill"):
        setattr(duck, name, name)
    with pytest.raises(AttributeError):
        api.register_spi(duck)  # no on_cancel
    assert (api._on_fail, api._on_place, api._on_fill) == ("on_fail", "on_place", "on_fill")
    assert all(getattr(api, s) == old[s] for s in ["_on_cancel", "_on_error", "_on_connected", "_on_disconnected"])
    for name in CALLBACKS:
        setattr(duck, name, name)
    api.register_spi(duck)
    assert [getattr(api, s) for s in SLOTS] == CALLBACKS


# -- init ---------------------------------------------------------------------------

class RecordingConfig(dict):
    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        self.read = []

    def get(self, key, *default):
        self.read.append(key)
        return super().get(key, *default)


def test_init_logs_in_and_builds_the_default_headers(platform, trade_config, offline_api, clear_securities):
    ctx = RunContext(trade_config)
    assert offline_api.init(trade_config, ctx, logging.INFO) is None
    api = offline_api
    assert api._config is trade_config and api._ctx is ctx and api._stock_account_no == ACCOUNT
    assert api._gateway_url == platform.gateway_url and api._token == "tok-alice-0001"
    assert api._log is logging.getLogger("trade") and api._log.level == logging.INFO
    assert api.connect_calls == 1
    assert api._order_manager._ctx is ctx
    assert api._order_manager._get_security_info == api.get_security_info
    headers = api._headers
    assert list(headers) == ["harddisk", "Host", "ip", "mac", "Content-Type", "token"]
    assert headers["Host"] == socket.gethostname() and headers["Content-Type"] == "application/json"
    assert headers["harddisk"] == "PC;IIP=127.0.0.1;IPORT=NA;LIP=%s;MAC=%s;HD=;PCN=;CPU=;PI=;VOL=" % (
        headers["ip"], headers["mac"])
    assert headers["token"] == "tok-alice-0001"
    [login] = platform.find("POST", "/api/user/token/")
    assert login.body == json.dumps({"userName": "alice", "password": "secret",
                                     "macAddress": headers["mac"]}).encode()
    assert login.header("harddisk") == headers["harddisk"] and login.header("Host") == socket.gethostname()
    assert login.header("token") is None
    # A second init repeats the steps on the same object and keeps the book.
    order_book = api._order_manager
    api.init(dict(trade_config, token="again"))
    assert api._order_manager is order_book and api._headers["token"] == "again" and api.connect_calls == 2
    assert api._log.level == logging.WARN


def test_init_with_configured_headers_and_token(platform, trade_config, offline_api):
    headers = {"Content-Type": "text/plain", "X-Mine": "1"}
    config = RecordingConfig(trade_config, headers=headers, token="")
    offline_api.init(config)
    assert offline_api._headers is headers
    assert headers == {"Content-Type": "application/json", "X-Mine": "1", "token": ""}
    assert platform.find("POST", "/api/user/token/") == []
    assert "username" not in config.read and "password" not in config.read
    assert isinstance(offline_api._ctx, RunContext) and offline_api._ctx.config is config


def test_login_body_without_mac_and_non_ascii_password(platform, trade_config, offline_api):
    platform.state["users"] = {"alice": {"password": "密码", "token": "t-1", "userId": "1"}}
    offline_api.init(dict(trade_config, password="密码", headers={}))
    [login] = platform.find("POST", "/api/user/token/")
    assert login.body == b'{"userName": "alice", "password": "\\u5bc6\\u7801", "macAddress": null}'
    assert offline_api._token == "t-1"


def test_login_called_directly(platform):
    reply = TradeApi._login(platform.gateway_url, "alice", "secret")
    assert reply == {"token": "tok-alice-0001", "userId": "1001"}
    [login] = platform.find("POST", "/api/user/token/")
    assert login.header("Content-Type") == "application/json" and login.header("harddisk") is None
    assert json.loads(login.body) == {"userName": "alice", "password": "secret", "macAddress": None}
    assert TradeApi()._login(platform.gateway_url, "alice", "secret") == reply


@pytest.mark.parametrize("level, expected", [(None, logging.WARN), (0, 0), ("INFO", logging.INFO), (10, 10)])
def test_init_log_levels(level, expected):
    api = TradeApi()
    assert api._init_log(level) is None
    assert api._log is logging.getLogger("trade") and api._log.level == expected


def closed_port_url():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return "http://127.0.0.1:%d" % s.getsockname()[1]


@pytest.mark.parametrize("case, exc_type, message", [
    ("no account", AssertionError, "配置错误：交易账号<stock_account_no>不能为空"),
    ("account None", AssertionError, "配置错误：交易账号<stock_account_no>不能为空"),
    ("no gateway", AssertionError, "配置项：Norvane网关地址[gateway_url]不能为空"),
    ("status 401", RuntimeError, "认证失败：检查用户名和密码是否正确?"),
    ("status 201", RuntimeError, "认证失败：检查用户名和密码是否正确?"),
    ("no token", AssertionError, "账号验证失败！"),
    ("token null", AssertionError, "账号验证失败！"),
    ("not json", json.JSONDecodeError, None),
    ("closed port", requests.ConnectionError, None),
])
def test_init_refusals(platform, trade_config, case, exc_type, message):
    config = dict(trade_config)
    if case == "no account":
        del config["stock_account_no"]
    elif case == "account None":
        config["stock_account_no"] = None
    elif case == "no gateway":
        del config["gateway_url"]
    elif case == "status 401":
        config["password"] = "wrong"
    elif case == "closed port":
        config["gateway_url"] = closed_port_url()
    else:
        reply = {"status 201": Reply.json({"token": "x"}, status=201), "no token": Reply.json({"userId": "1"}),
                 "token null": Reply.json({"token": None}), "not json": Reply.text("<html>")}[case]
        platform.script("POST", "/api/user/token/", reply)
    api = OfflineTradeApi()
    api._token = "before"
    with pytest.raises(exc_type) as err:
        api.init(config)
    assert type(err.value) is exc_type or exc_type is requests.ConnectionError
    if message is not None:
        assert err.value.args == (message,)
    assert api._config is config and not hasattr(api, "connect_calls")
    if case in ("no account", "account None"):
        assert (api._stock_account_no, api._ctx, api._log, api._headers) == (None, None, None, None)
    elif case == "no gateway":
        assert isinstance(api._ctx, RunContext) and api._log is logging.getLogger("trade")
        assert api._gateway_url is None and api._headers is None
    else:
        assert api._headers["Content-Type"] == "application/json" and "token" not in api._headers
        assert api._token == (None if case in ("no token", "token null") else "before")


def test_init_checks_are_skipped_without_assertions(platform):
    proc = run_python("""
        import sys
        import norvane.trade as nt
        class Api(nt.TradeApi):
            def _connect_ws(self):
                pass
        api = Api()
        api.init({"gateway_url": sys.argv[1], "token": None, "headers": {}})  # login refused: no user
    """, platform.gateway_url, flags=["-O"])
    assert "RuntimeError: 认证失败：检查用户名和密码是否正确?" in proc.stderr
