"""Gateway REST routes of the data client's account side: accounts, capital,
positions (ordinary and margin), level-2 ticks and signal publication.

Every route but the level-2 query wants a token that the login handed out
(header "token"); the account routes also want the matching "userId" query
parameter. Level-2 ticks for codes the gateway does not know are left out of
the reply. The data comes from p.state when a test puts it there, else from
the defaults below:

    p.state["accounts"]          [account record, ...]
    p.state["capitals"]          {account_no: capital record}
    p.state["margin_capitals"]   {account_no: capital record}
    p.state["positions"]         {account_no: [position record, ...]}
    p.state["margin_positions"]  {account_no: [position record, ...]}
    p.state["ticks"]             {code: level-2 tick}

Account numbers in paths are percent-decoded before the look-up. Posted
signals are kept, decoded, in p.state["signals"].
"""
import copy
import json
import urllib.parse

from .core import Reply, route
from .gateway import token_user

DEFAULT_ACCOUNTS = [
    {"cashAccountNo": "10086", "accountType": "STOCK", "name": "普通账户", "userId": "1001"},
    {"cashAccountNo": "20086", "accountType": "MARGIN", "name": "信用账户", "userId": "1001"},
]

DEFAULT_CAPITALS = {
    "10086": {"accountNo": "10086", "total": 1000000.0, "marketValue": 250000.0, "available": 750000.0},
}

DEFAULT_MARGIN_CAPITALS = {
    "20086": {"accountNo": "20086", "total": 500000.0, "marketValue": 300000.0, "available": 200000.0},
}

DEFAULT_POSITIONS = {
    "10086": [
        {"code": "600000", "balance": 1000, "availableQuantity": 800, "exchange": "SH", "price": 10.5},
        {"code": "000001", "balance": 500, "availableQuantity": 500, "exchange": "SZ", "price": 12.1},
        {"code": "688001", "balance": 200, "availableQuantity": 200, "exchange": "SH", "price": 45.0},
    ],
}

DEFAULT_MARGIN_POSITIONS = {
    "20086": [
        {"code": "601318", "balance": 300, "availableQuantity": 300, "exchange": "SH", "price": 48.2},
    ],
}

# 600000 trades inside its limits, 000001 at its upper limit, 688001 at its lower one.
DEFAULT_TICKS = {
    "600000": {"szCode": "600000", "nMatch": 105000, "nHighLimited": 115500, "nLowLimited": 94500},
    "000001": {"szCode": "000001", "nMatch": 133100, "nHighLimited": 133100, "nLowLimited": 108900},
    "688001": {"szCode": "688001", "nMatch": 360000, "nHighLimited": 540000, "nLowLimited": 360000},
    "601318": {"szCode": "601318", "nMatch": 482000, "nHighLimited": 530200, "nLowLimited": 433800},
}


def _data(p, key, default):
    if key in p.state:
        return p.state[key]
    return copy.deepcopy(default)


def _refusal(p, req, check_user):
    u = token_user(p, req.header("token"))
    if u is None:
        return Reply.json({"message": "token无效"}, status=401)
    if check_user and req.query_params().get("userId") != [u["userId"]]:
        return Reply.json({"message": "userId无效"}, status=403)
    return None


def _account(req):
    return urllib.parse.unquote(req.params["account_no"])


@route("GET", "/api/entrust-free/accounts")
def accounts(p, req):
    refused = _refusal(p, req, True)
    if refused:
        return refused
    return _data(p, "accounts", DEFAULT_ACCOUNTS)


def _capital(p, req, key, default):
    refused = _refusal(p, req, True)
    if refused:
        return refused
    record = _data(p, key, default).get(_account(req))
    if record is None:
        return Reply.json({"message": "账号不存在"}, status=404)
    return [record]


@route("GET", "/api/counter-cache/query/capitals/{account_no}")
def capitals(p, req):
    return _capital(p, req, "capitals", DEFAULT_CAPITALS)


@route("GET", "/api/counter-cache/query/margin/capitals/{account_no}")
def margin_capitals(p, req):
    return _capital(p, req, "margin_capitals", DEFAULT_MARGIN_CAPITALS)


def _positions(p, req, key, default):
    refused = _refusal(p, req, True)
    if refused:
        return refused
    size = req.query_params().get("size", ["20"])[0]
    rows = _data(p, key, default).get(_account(req), [])
    return rows[:int(size)]


@route("GET", "/api/counter-cache/query/positions/{account_no}")
def positions(p, req):
    return _positions(p, req, "positions", DEFAULT_POSITIONS)


@route("GET", "/api/counter-cache/query/margin/positions/{account_no}")
def margin_positions(p, req):
    return _positions(p, req, "margin_positions", DEFAULT_MARGIN_POSITIONS)


@route("GET", "/api/securities/level2")
def level2(p, req):
    # Open to callers without a token: the quote client asks without headers.
    wanted = req.query_params().get("securities", [""])[0].split(",")
    ticks = _data(p, "ticks", DEFAULT_TICKS)
    return [ticks[code] for code in wanted if code in ticks]


@route("POST", "/api/websocket/signal/")
def signal(p, req):
    refused = _refusal(p, req, False)
    if refused:
        return refused
    try:
        pub = req.json()
        decoded = {
            "topic": pub["topic"],
            "type": pub["type"],
            "header": json.loads(pub["header"]),
            "body": json.loads(pub["body"]),
        }
    except (ValueError, KeyError, TypeError):
        return Reply.json({"message": "信号格式错误"}, status=400)
    if not decoded["topic"].startswith("signal:") or decoded["type"] != "signal":
        return Reply.json({"message": "信号格式错误"}, status=400)
    p.state.setdefault("signals", []).append(decoded)
    return {"message": "success"}
