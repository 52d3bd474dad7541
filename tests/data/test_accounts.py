"""norvane.data: accounts, capital and positions against the fake gateway."""
import json
import logging
import socket

import pytest
import requests

from norvane.data import DataApi
from tests.helpers import run_python
from tests.platform import Reply

CAPITALS = "/api/counter-cache/query/capitals/"
MARGIN_CAPITALS = "/api/counter-cache/query/margin/capitals/"
POSITIONS = "/api/counter-cache/query/positions/"
MARGIN_POSITIONS = "/api/counter-cache/query/margin/positions/"

PER_ACCOUNT = ["get_capital", "get_margin_capital", "get_positions", "get_margin_positions"]
PATH_OF = {"get_capital": CAPITALS, "get_margin_capital": MARGIN_CAPITALS,
           "get_positions": POSITIONS, "get_margin_positions": MARGIN_POSITIONS}


def only_request(platform):
    (req,) = platform.requests
    return req


# -- requests on the wire ---------------------------------------------------

@pytest.mark.parametrize("call, target", [
    (lambda a: a.get_accounts(), "/api/entrust-free/accounts?accountType=ALL&userId=1001"),
    (lambda a: a.get_accounts(account_no="10086"), "/api/entrust-free/accounts?accountType=ALL&userId=1001"),
    (lambda a: a.get_capital("10086"), CAPITALS + "10086?userId=1001"),
    (lambda a: a.get_margin_capital(account_no="20086"), MARGIN_CAPITALS + "20086?userId=1001"),
    (lambda a: a.get_positions("10086"), POSITIONS + "10086?userId=1001&size=99999999"),
    (lambda a: a.get_margin_positions(account_no="20086"), MARGIN_POSITIONS + "20086?userId=1001&size=99999999"),
])
def test_request_target_and_headers(api, platform, call, target):
    call(api)
    req = only_request(platform)
    assert (req.method, req.target, req.body) == ("GET", target, b"")
    assert req.header("token") == "tok-alice-0001" and req.header("userId") == "1001"
    assert req.header("Host") == api._headers["Host"]
    assert req.header("Content-Type") == "application/json"


def test_results_from_the_gateway(api):
    assert [a["cashAccountNo"] for a in api.get_accounts()] == ["10086", "20086"]
    assert api.get_capital("10086")["total"] == 1000000.0
    assert api.get_margin_capital("20086")["marketValue"] == 300000.0
    positions = api.get_positions("10086")
    assert list(positions) == ["600000", "000001", "688001"]
    assert positions["000001"] == {"code": "000001", "balance": 500, "availableQuantity": 500,
                                   "exchange": "SZ", "price": 12.1}
    assert list(api.get_margin_positions("20086")) == ["601318"]


@pytest.fixture
def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.parametrize("op", ["get_accounts"] + PER_ACCOUNT)
def test_network_errors_reach_the_caller(api, closed_port, op):
    # Also for the position queries: the request itself is outside their guard.
    api.gateway_url = "http://127.0.0.1:%d" % closed_port
    with pytest.raises(requests.exceptions.ConnectionError):
        getattr(api, op)("10086")


# -- get_accounts ---------------------------------------------------------

ACCOUNTS = [{"cashAccountNo": "10086", "name": "a"}, {"cashAccountNo": 10086, "name": "b"},
            {"cashAccountNo": "", "name": "c"}, {"cashAccountNo": "10086", "name": "d"}]


@pytest.mark.parametrize("account_no, names", [
    ("10086", ["a", "d"]),
    (10086, ["b"]),          # plain equality: text and number differ
    ("", ["c"]),             # the empty text filters, it does not mean "all"
    ("99999", []),
])
def test_get_accounts_filters_by_equality(api, platform, account_no, names):
    platform.state["accounts"] = ACCOUNTS
    assert [a["name"] for a in api.get_accounts(account_no)] == names


def test_get_accounts_returns_a_non_list_reply_whole(api, platform):
    platform.script("GET", "/api/entrust-free/accounts", Reply.json({"rows": []}))
    assert api.get_accounts() == {"rows": []}


@pytest.mark.parametrize("status", [500, 201, 404])
def test_get_accounts_refused(api, platform, caplog, status):
    caplog.set_level(logging.INFO, logger="data")
    platform.script("GET", "/api/entrust-free/accounts", Reply.json(ACCOUNTS, status=status))
    assert api.get_accounts("10086") is None
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [
        ("data", logging.INFO, "查询账户失败：%d" % status)]


@pytest.mark.parametrize("reply, error", [
    (Reply.text("oops"), requests.exceptions.JSONDecodeError),
    (Reply.json([{"name": "no number"}]), KeyError),
])
def test_get_accounts_errors_reach_the_caller(api, platform, reply, error):
    platform.script("GET", "/api/entrust-free/accounts", reply)
    with pytest.raises(error):
        api.get_accounts("10086")


# -- capital ---------------------------------------------------------------

@pytest.mark.parametrize("op", ["get_capital", "get_margin_capital"])
@pytest.mark.parametrize("reply, expected", [
    (Reply.json([{"total": 1}, {"total": 2}]), {"total": 1}),
    (Reply.json([{"total": 3}], status=404), {"total": 3}),   # the status is not looked at
    (Reply.json([], status=200), IndexError),
    (Reply.json({"message": "账号不存在"}, status=404), KeyError),
    (Reply.text("<html>502</html>", status=502), json.JSONDecodeError),
])
def test_capital_reply_reading(api, platform, op, reply, expected):
    platform.script("GET", PATH_OF[op] + "10086", reply)
    if isinstance(expected, type):
        with pytest.raises(expected):
            getattr(api, op)("10086")
    else:
        assert getattr(api, op)("10086") == expected


# -- positions ----------------------------------------------------------------

def test_position_key_types(api, platform):
    rows = [{"code": 600000, "balance": 1}, {"code": "000001", "balance": 2}]
    platform.state["positions"] = {"10086": rows}
    platform.state["margin_positions"] = {"10086": rows}
    plain = api.get_positions("10086")
    margin = api.get_margin_positions("10086")
    assert [(k, type(k)) for k in plain] == [("600000", str), ("000001", str)]
    assert [(k, type(k)) for k in margin] == [(600000, int), ("000001", str)]
    assert plain["600000"] == margin[600000] == rows[0]


@pytest.mark.parametrize("op", ["get_positions", "get_margin_positions"])
def test_positions_duplicates_and_empty(api, platform, op):
    key = "positions" if op == "get_positions" else "margin_positions"
    platform.state[key] = {"1": [{"code": "600000", "balance": 1}, {"code": "000001", "balance": 2},
                                 {"code": "600000", "balance": 3}],
                           "2": []}
    result = getattr(api, op)("1")
    assert list(result) == ["600000", "000001"] and result["600000"]["balance"] == 3
    assert getattr(api, op)("2") == {}


UNREADABLE = [
    Reply.text("gateway busy", status=503),
    Reply.json({"code": "600000"}),                       # an object, not a list
    Reply.json([["600000", 1]]),                          # not a list of objects
    Reply.json([{"code": "600000"}, {"balance": 2}]),     # a record without code
    Reply.json(None),
]


@pytest.mark.parametrize("reply", UNREADABLE)
def test_unreadable_positions_log_and_give_none(api, platform, caplog, reply):
    caplog.set_level(logging.INFO, logger="data")
    platform.script("GET", POSITIONS + "10086", reply)
    platform.script("GET", MARGIN_POSITIONS + "20086", reply)
    body = reply.body.decode("utf-8")
    assert api.get_positions("10086") is None
    assert api.get_margin_positions("20086") is None
    assert [(r.levelno, r.getMessage()) for r in caplog.records] == [
        (logging.INFO, "查询持仓失败10086,%d, %s" % (reply.status, body)),
        (logging.ERROR, "查询持仓失败,%d, %s" % (reply.status, body)),
    ]


def test_margin_position_failure_is_logged_at_the_default_level(api, platform, caplog):
    # init left the level at WARNING: the ERROR line shows, the INFO line does not.
    assert api.log.level == logging.WARNING
    platform.script("GET", POSITIONS + "1", Reply.text("x"))
    platform.script("GET", MARGIN_POSITIONS + "1", Reply.text("x"))
    with caplog.at_level(logging.DEBUG):          # the root logger lets everything through
        api.get_positions("1")
        api.get_margin_positions("1")
    assert [r.getMessage() for r in caplog.records if r.name == "data"] == ["查询持仓失败,200, x"]


@pytest.mark.parametrize("raised, passes", [
    (ValueError, False), (RuntimeError, False), (KeyboardInterrupt, True), (SystemExit, True),
])
def test_position_guard_catches_exceptions_only(api, platform, monkeypatch, raised, passes):
    def broken(text, *a, **k):
        raise raised("inside the guard")

    monkeypatch.setattr(json, "loads", broken)
    for op in ("get_positions", "get_margin_positions"):
        if passes:
            with pytest.raises(raised):
                getattr(api, op)("10086")
        else:
            assert getattr(api, op)("10086") is None


# -- argument checks ------------------------------------------------------------

@pytest.mark.parametrize("op", PER_ACCOUNT)
@pytest.mark.parametrize("account_no, error, message", [
    (None, AssertionError, "账号无效"),
    ("", AssertionError, "账号无效"),
    (0, AssertionError, "账号无效"),
    (10086, TypeError, None),                # a number has no length
    ("10086", AssertionError, "token无效"),  # the account is fine, the client is not logged in
])
def test_account_check_before_login_check(platform, op, account_no, error, message):
    api = DataApi()
    with pytest.raises(error) as exc:
        getattr(api, op)(account_no)
    if message:
        assert str(exc.value) == message
    assert platform.requests == []


def test_get_accounts_needs_a_login(platform):
    with pytest.raises(AssertionError, match="token无效"):
        DataApi().get_accounts()
    assert platform.requests == []


# -- account numbers in paths ---------------------------------------------------

@pytest.mark.parametrize("op", PER_ACCOUNT)
@pytest.mark.parametrize("account_no, segment", [
    ("10086", "10086"),
    ("A-1_b.2~", "A-1_b.2~"),
    ("1/2", "1%2F2"),
    ("x?userId=y#", "x%3FuserId%3Dy%23"),
    ("../../x", "..%2F..%2Fx"),
    ("12%41", "12%2541"),
    ("账户 1", "%E8%B4%A6%E6%88%B7%201"),
])
def test_account_number_is_one_path_segment(api, platform, op, account_no, segment):
    try:
        getattr(api, op)(account_no)
    except (IndexError, KeyError):
        pass                                     # no such account at the fake gateway
    req = only_request(platform)
    query = "userId=1001" + ("&size=99999999" if "positions" in op else "")
    assert req.target == PATH_OF[op] + segment + "?" + query


def test_account_number_reaches_the_right_account(api, platform):
    platform.state["positions"] = {"1/2": [{"code": "600000", "balance": 7}]}
    platform.state["capitals"] = {"x?userId=y#": {"total": 5}}
    assert api.get_positions("1/2")["600000"]["balance"] == 7
    assert api.get_capital("x?userId=y#") == {"total": 5}


@pytest.mark.parametrize("op", PER_ACCOUNT)
@pytest.mark.parametrize("account_no", [".", ".."])
def test_dot_segments_are_refused(api, platform, op, account_no):
    with pytest.raises(ValueError, match="账号无效"):
        getattr(api, op)(account_no)
    assert platform.requests == []


def test_checks_under_python_O(platform):
    proc = run_python("""
        import sys
        from norvane.data import DataApi
        api = DataApi()
        api.gateway_url, api._headers = sys.argv[1], {"token": "tok-alice-0001"}
        try:
            api.get_capital(None)
        except KeyError:
            pass
        try:
            api.get_capital("..")
        except ValueError as e:
            print("ValueError", e)
    """, platform.gateway_url, flags=("-O",))
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["ValueError 账号无效"]
    # No userId parameter: requests leaves out a None value.
    assert [r.target for r in platform.requests] == [CAPITALS + "None"]


# -- docstrings ---------------------------------------------------------------

@pytest.mark.parametrize("name, lines", [
    ("get_margin_capital", ["两融账号资金", ":param account_no: 交易账号", ":return:"]),
    ("get_capital", ["账号资金查询", ":param account_no: 交易账号", ":return:"]),
    ("get_accounts", ["查询Norvane交易账户", ":param account_no: Norvane账号 筛选条件", ":return:"]),
    ("get_margin_positions", ["两融账号持仓", ":param account_no: 交易账号", ":return:"]),
    ("get_positions", ["普通交易账号持仓", ":param account_no:", ":return:"]),
])
def test_docstrings(name, lines):
    assert getattr(DataApi, name).__doc__ == "\n" + "".join(" " * 8 + l + "\n" for l in lines) + " " * 8
