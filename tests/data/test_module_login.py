"""norvane.data: module body, DataApi surface, configuration, login and headers."""
import inspect
import json
import logging
import socket
import uuid

import pytest
import requests

import norvane.data as nd
from norvane.data import DataApi
from tests.helpers import run_python
from tests.platform import FakePlatform, Reply

OPERATIONS = [
    "__init__", "init", "assert_param", "do_login", "_get_hard_disk_mac", "_get_hard_disk_local_ip",
    "_get_hard_disk", "get_margin_capital", "get_capital", "get_accounts", "get_margin_positions",
    "get_positions", "get_ticks", "post_signal", "get_position_limit_low_codes",
    "get_position_limit_high_codes", "get_live_tick", "get_live_price", "get_live_price_dict",
    "get_min_buy_share", "_load_A_stock_securities", "get_security_type", "get_security_exchange",
    "get_security_symbol", "get_security_name", "get_security_info", "instruments",
    "calculate_target_position", "_get_data_url", "calculate_order_plan", "get_strategy_positions",
    "get_strategy_trades", "get_strategy_orders", "get_strategy_capital", "get_strategy_tasks",
    "archive_strategy_task", "get_price", "_load_trade_date", "get_trade_date", "get_trading_dates",
    "get_prev_trade_date", "get_last_trade_date", "get_next_trade_date", "get_factor",
    "_load_factor_info", "compare_strategy_position_with_account", "strategy_dashboard",
    "update_strategy_position", "update_strategy_capital",
]

LOGIN_STATE = ["gateway_url", "strategy_url", "username", "password", "user_id", "token", "data_url"]


@pytest.fixture
def api():
    return DataApi()


# -- module and class surface ---------------------------------------------

def test_import_makes_no_network_call():
    proc = run_python("""
        import norvane.data as nd
        names = [k for k in vars(nd) if k in ("FORMAT", "_FINANCE_FACTOR_DICT", "Instrument", "DataApi", "data_api")]
        print(names)
        print(hasattr(nd.data_api, "_headers"), [getattr(nd.data_api, a) for a in
              ("gateway_url", "strategy_url", "username", "password", "user_id", "token", "data_url")])
    """, no_network=True)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0] == "['FORMAT', '_FINANCE_FACTOR_DICT', 'Instrument', 'DataApi', 'data_api']"
    assert lines[1] == "False [None, None, None, None, None, None, None]"


def test_import_installs_log_format_on_root_logger():
    proc = run_python("""
        import logging
        import norvane.data as nd
        h = logging.getLogger().handlers
        print(len(h), h[0].formatter._fmt, nd.FORMAT)
    """)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["1", "[%(asctime)-15s]", "%(message)s", "[%(asctime)-15s]", "%(message)s"]


def test_class_surface(api):
    assert DataApi.__bases__ == (object,)
    assert DataApi.__doc__ is None
    assert DataApi.__module__ == "norvane.data" and DataApi.__qualname__ == "DataApi"
    assert [k for k in vars(DataApi) if not k.startswith("__") or k == "__init__"] == OPERATIONS
    assert list(vars(api)) == LOGIN_STATE + ["log"]
    assert all(getattr(api, a) is None for a in LOGIN_STATE)
    assert api.log is logging.getLogger("data") and DataApi().log is api.log
    assert not hasattr(api, "_headers")
    assert isinstance(nd.data_api, DataApi)
    with pytest.raises(TypeError):
        DataApi(1)


@pytest.mark.parametrize("name, params", [
    ("init", "(config, log_level=None)"),
    ("get_accounts", "(account_no=None)"),
    ("post_signal", "(signal_name, signal_data, algo_header=None)"),
    ("calculate_order_plan", "(target_percent, account_no, total_value=None, total_percent=None, fmt='qmt')"),
    ("get_strategy_tasks", "(state=None, name=None, account_no=None, task_id=None, mode='production')"),
    ("archive_strategy_task", "(archive_path, task_id=None, trade_date=None, arch_order=False, arch_trade=True, "
                              "arch_position=True, arch_capital=False, state=0, name=None, account_no=None)"),
    ("get_price", "(security_codes, start_date=None, end_date=None, frequency='day')"),
    ("get_next_trade_date", "(trade_date=None, market='CN')"),
    ("_load_factor_info", "(security_code, factor, table, start_date=None, end_date=None)"),
    ("compare_strategy_position_with_account", "(task_id, trade_date=None, df=True)"),
    ("update_strategy_capital", "(task_id, init_balance, mode='production')"),
])
def test_operation_signatures(api, name, params):
    assert str(inspect.signature(getattr(api, name))) == params


def test_operations_without_docstring_have_none(api):
    for name in ("init", "do_login", "assert_param", "_get_data_url", "_get_hard_disk", "_get_hard_disk_mac"):
        assert getattr(DataApi, name).__doc__ is None, name


def test_static_and_cached_members():
    assert isinstance(vars(DataApi)["get_min_buy_share"], staticmethod)
    assert str(inspect.signature(DataApi.get_min_buy_share)) == "(code, /)"
    loader = vars(DataApi)["_load_A_stock_securities"]
    assert (loader.cache.maxsize, loader.cache.ttl) == (1, 18000)
    cal = vars(DataApi)["_load_trade_date"]
    assert (cal.cache.maxsize, cal.cache.ttl) == (20, 18000)


def test_python_subclass_may_skip_base_init(platform, config):
    class Mine(DataApi):
        def __init__(self):
            self.extra = 1
            self.log = logging.getLogger("mine")

    m = Mine()
    assert list(vars(m)) == ["extra", "log"]
    m.init(config)
    assert m.token == "tok-alice-0001"


def test_steps_go_through_the_object(platform, config):
    calls = []

    class Spy(DataApi):
        def do_login(self):
            calls.append("login")
            return {}

    Spy().init(config)
    assert calls == ["login"]
    assert platform.requests == []


# -- init and login ---------------------------------------------------------

@pytest.fixture
def fixed_host(monkeypatch):
    monkeypatch.setattr(uuid, "getnode", lambda: 0x00000A0B0C0D)
    monkeypatch.setattr(socket, "gethostname", lambda: "trader-pc")
    monkeypatch.setattr(socket, "gethostbyname", lambda name: {"trader-pc": "10.1.2.3"}[name])


def test_terminal_information(api, fixed_host):
    assert api._get_hard_disk_mac() == "00:00:0a:0b:0c:0d"
    assert api._get_hard_disk_local_ip() == "10.1.2.3"
    assert api._get_hard_disk() == "PC;IIP=127.0.0.1;IPORT=NA;LIP=10.1.2.3;MAC=00:00:0a:0b:0c:0d;HD=;PCN=;CPU=;PI=;VOL="


def test_mac_text_always_six_pairs(api, monkeypatch):
    for node in (0, 1, 0xFFFFFFFFFFFF, 0x010000000000):
        monkeypatch.setattr(uuid, "getnode", lambda node=node: node)
        mac = api._get_hard_disk_mac()
        assert len(mac) == 17 and mac == ":".join("%012x" % node)[0:0] + ":".join(
            ("%012x" % node)[i:i + 2] for i in range(0, 12, 2))


def test_login_wire_bytes_and_headers(api, platform, config, fixed_host):
    api.init(config)
    (req,) = platform.requests
    assert req.method == "POST" and req.target == "/api/user/token/"
    assert req.body == b'{"userName": "alice", "password": "secret", "macAddress": "00:00:0a:0b:0c:0d"}'
    names = req.header_names()
    ours = [n for n in names if n in ("harddisk", "Host", "ip", "mac", "Content-Type")]
    assert ours == ["harddisk", "Host", "ip", "mac", "Content-Type"]
    assert req.header("Host") == "trader-pc"
    assert req.header("harddisk") == api._get_hard_disk()
    assert req.header("ip") == "10.1.2.3" and req.header("mac") == "00:00:0a:0b:0c:0d"
    assert req.header("Content-Type") == "application/json"
    assert list(api._headers) == ["harddisk", "Host", "ip", "mac", "Content-Type", "userId", "token"]
    assert (api.token, api.user_id) == ("tok-alice-0001", "1001")
    assert (api._headers["userId"], api._headers["token"]) == ("1001", "tok-alice-0001")
    assert (api.gateway_url, api.data_url, api.strategy_url) == (
        config["gateway_url"], config["data_url"], config["strategy_url"])


def test_login_body_escapes_non_ascii(api, platform, config):
    platform.state["users"] = {"张三": {"password": "密码", "token": "t", "userId": "u"}}
    api.init(dict(config, username="张三", password="密码"))
    assert platform.requests[0].body.startswith(b'{"userName": "\\u5f20\\u4e09", "password": "\\u5bc6\\u7801"')


def test_configured_headers_are_used_in_place(api, platform, config):
    headers = {"X-Desk": "7"}
    api.init(dict(config, headers=headers))
    assert api._headers is headers
    assert list(headers) == ["X-Desk", "Content-Type", "userId", "token"]
    assert platform.requests[0].json()["macAddress"] is None
    api.init(dict(config, headers=headers))
    second = platform.requests[1]
    assert second.header("token") == "tok-alice-0001" and second.header("userId") == "1001"


def test_do_login_again_takes_the_new_reply(api, platform, config):
    api.init(config)
    platform.script("POST", "/api/user/token/", Reply.json({"token": "t2", "userId": "u2", "x": 1}))
    assert api.do_login() == {"token": "t2", "userId": "u2", "x": 1}
    assert (api.token, api.user_id, api._headers["token"], api._headers["userId"]) == ("t2", "u2", "t2", "u2")


@pytest.mark.parametrize("level, expected", [
    (None, logging.WARNING), (0, logging.WARNING), ("INFO", logging.INFO), (20, logging.INFO),
    (logging.DEBUG, logging.DEBUG),
])
def test_log_level(api, platform, config, level, expected):
    api.init(config, log_level=level)
    assert api.log.level == expected


def test_data_url_choice(api, platform, config):
    api.init({k: config[k] for k in ("gateway_url", "username", "password")})
    assert api.data_url is None and api.strategy_url is None
    assert api._get_data_url() == "https://data.norvane.invalid"
    api.data_url = ""
    assert api._get_data_url() == ""


@pytest.mark.parametrize("reply, error, message", [
    (Reply.json({"message": "x"}, status=401), AssertionError, "请求登录接口失败: {'message': 'x'}"),
    (Reply.json("denied", status=403), AssertionError, "请求登录接口失败: denied"),
    (Reply.text("<html>bad gateway</html>", status=502), requests.exceptions.JSONDecodeError, None),
    (Reply.text("not json", status=200), json.JSONDecodeError, None),
    (Reply.json(["token", "userId"]), TypeError, None),
    (Reply.json({"userId": "u"}), KeyError, None),
])
def test_refused_or_broken_login(api, platform, config, reply, error, message):
    platform.script("POST", "/api/user/token/", reply)
    with pytest.raises(error) as exc:
        api.init(config)
    if message is not None:
        assert str(exc.value) == message
    assert api.token is None and api.user_id is None
    assert "token" not in api._headers and "userId" not in api._headers


def test_reply_without_user_id_stores_token_only(api, platform, config):
    platform.script("POST", "/api/user/token/", Reply.json({"token": "t9"}))
    with pytest.raises(KeyError):
        api.init(config)
    assert api.token == "t9" and api.user_id is None
    assert "token" not in api._headers


def test_refused_login_keeps_previous_state(api, platform, config):
    api.init(config)
    platform.script("POST", "/api/user/token/", Reply.json({"message": "x"}, status=401))
    with pytest.raises(AssertionError):
        api.init(config)
    assert (api.token, api.user_id) == ("tok-alice-0001", "1001")
    assert list(api._headers) == ["harddisk", "Host", "ip", "mac", "Content-Type"]


def test_missing_gateway_url_fails_before_any_request(api, platform):
    with pytest.raises(TypeError):
        api.init({"username": "alice", "password": "secret"})
    assert platform.requests == []


def test_headers_key_present_with_none(api, platform, config):
    with pytest.raises(TypeError):
        api.init(dict(config, headers=None))
    assert platform.requests == []


def test_connection_refused_reaches_caller(api):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    with pytest.raises(requests.exceptions.ConnectionError):
        api.init({"gateway_url": "http://127.0.0.1:%d" % port, "username": "a", "password": "b"})


@pytest.mark.parametrize("token, user_id, error, message", [
    (None, None, AssertionError, "token无效"),
    ("", "1", AssertionError, "token无效"),
    ("t", None, AssertionError, "userId无效"),
    ("t", "", AssertionError, "userId无效"),
    (5, "1", TypeError, None),
])
def test_assert_param(api, token, user_id, error, message):
    api.token, api.user_id = token, user_id
    with pytest.raises(error) as exc:
        api.assert_param()
    if message:
        assert str(exc.value) == message


def test_assert_param_passes_when_logged_in(api):
    api.token, api.user_id = "t", "1"
    assert api.assert_param() is None


def test_assertions_are_skipped_under_python_O(platform, config):
    proc = run_python("""
        import sys, json
        from norvane.data import DataApi
        api = DataApi()
        print(api.assert_param())
        api.token = 5
        print(api.assert_param())
        cfg = json.loads(sys.argv[1])
        cfg["password"] = "wrong"
        try:
            api.init(cfg)
        except KeyError as e:
            print("KeyError", e)
    """, json.dumps(config), flags=("-O",))
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["None", "None", "KeyError 'token'"]


# -- HTTPS ---------------------------------------------------------------

@pytest.fixture(scope="module")
def https_platform():
    p = FakePlatform(https=True).start()
    yield p
    p.stop()


def test_https_login_verifies_the_certificate(https_platform, monkeypatch, tmp_path):
    cfg = {"gateway_url": https_platform.url, "username": "alice", "password": "secret"}
    monkeypatch.delenv("REQUESTS_CA_BUNDLE", raising=False)
    monkeypatch.delenv("CURL_CA_BUNDLE", raising=False)
    with pytest.raises(requests.exceptions.SSLError):
        DataApi().init(cfg)
    assert https_platform.requests == []
    ca_file = tmp_path / "ca.pem"
    https_platform.ca.cert_pem.write_to_path(str(ca_file))
    monkeypatch.setenv("REQUESTS_CA_BUNDLE", str(ca_file))
    api = DataApi()
    api.init(cfg)
    assert api.token == "tok-alice-0001"
