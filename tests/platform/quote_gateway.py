"""Gateway routes that the quote client uses besides the login: level-2 ticks
and minute bars. The quote WebSocket itself (SUB envelopes, SUB_RESPONSE,
pushes and closes) is served by core.py.

State a test may set:
    p.state["level2"]   {code: tick record} served instead of the made-up record
    p.state["klines"]   {six-digit code: [kline record, ...]}
"""
from .core import Reply, route
from .gateway import token_user


def level2_record(code):
    """A made-up level-2 tick: prices in units of 1/10000."""
    return {"szCode": code, "nMatch": 100000, "nHighLimited": 110000, "nLowLimited": 90000}


@route("GET", "/api/securities/level2")
def level2(p, req):
    codes = req.query_params().get("securities", [""])[0]
    known = p.state.get("level2", {})
    return [known.get(code, level2_record(code)) for code in codes.split(",") if code]


def kline_record(code, minute="0931"):
    return {"code": code, "time": "20261217" + minute, "open": 10.0, "high": 10.2, "low": 9.9,
            "close": 10.1, "volume": 1200, "amount": 12120.0}


@route("POST", "/api/securities/klines/")
def klines(p, req):
    params = req.query_params()
    if token_user(p, params.get("token", [None])[0]) is None:
        return Reply.json({"message": "token无效"}, status=401)
    try:
        codes = req.json()
    except ValueError:
        return Reply.json({"message": "请求格式错误"}, status=400)
    known = p.state.get("klines", {})
    return {code: known.get(code, [kline_record(code)]) for code in codes}
