"""Gateway routes of the trade client: the security list, order submission,
cancellation and the order query; and the encoder of the order reports that
the gateway pushes on /ws (topic "report:<account>").

State a test may set (p.state):
    "securities": the list the security-list route answers (default SECURITIES)
    "order_rows": {exchange id: query row} for the order query (default empty)
Every submission, cancellation and query is recorded like any request; the
submitted bodies are also kept, decoded, in p.state["submitted"].
"""
import base64
import json

from norvane.pb import api_pb2, type_pb2

from .core import Reply, route

SECURITIES = [
    {"symbol": "600000", "exchange": "SH", "name": "甲银行", "type": "股票", "pinyin": "jyh"},
    {"symbol": "000001", "exchange": "SZ", "name": "乙银行", "type": "股票", "pinyin": "yyh"},
    {"symbol": "510300", "exchange": "sh", "name": "丙基金", "type": "基金", "pinyin": "bjj"},
    {"symbol": "159915", "exchange": "sz", "name": "丁基金", "type": "基金", "pinyin": "djj"},
    {"symbol": "830799", "exchange": "BJ", "name": "戊股份", "type": "股票", "pinyin": "wgf"},
    {"symbol": "000002", "name": "己地产", "type": "股票", "pinyin": "jdc"},
]

ACCOUNT_PATH = "/api/entrust-free/accounts/{account}"


@route("GET", "/api/securities/securities")
def securities(p, req):
    return Reply.json(p.state.get("securities", SECURITIES))


@route("POST", ACCOUNT_PATH + "/orders")
def submit_order(p, req):
    body = req.json()
    p.state.setdefault("submitted", []).append(body)
    return {"code": 200, "message": "success", "originalId": body.get("originalId")}


@route("POST", ACCOUNT_PATH + "/order_cancellations")
def cancel_order(p, req):
    body = req.json()
    return {"code": 200, "message": "success", "cancelOrderExchangeId": body.get("cancelOrderExchangeId")}


@route("GET", "/api/counter-cache/query/orders/{account}")
def query_orders(p, req):
    exchange_id = req.json().get("exchange_id") if req.body else None
    row = p.state.get("order_rows", {}).get(exchange_id)
    return [row] if row is not None else []


# -- order reports -----------------------------------------------------------

KINDS = {
    # kind: (api_id, message class)
    "placed": (type_pb2.APP_ID_REPORT_PLACED, api_pb2.PlacedReport),
    "margin_placed": (type_pb2.APP_ID_REPORT_MARGIN_PLACED, api_pb2.MarginPlacedReport),
    "fill": (type_pb2.APP_ID_REPORT_FILL, api_pb2.FillReport),
    "margin_fill": (type_pb2.APP_ID_REPORT_MARGIN_FILL, api_pb2.MarginFillReport),
    "cancellation": (type_pb2.APP_ID_REPORT_CANCELLATION, api_pb2.CancellationReport),
    "margin_cancellation": (type_pb2.APP_ID_REPORT_MARGIN_CANCELLATION, api_pb2.MarginCancellationReport),
}


def report(kind, **fields):
    """The report message of a kind ("placed", "fill", "margin_cancellation", ...)."""
    return KINDS[kind][1](**fields)


def report_envelope(kind, message, header_code=type_pb2.RESPONSE_CODE_OK, header_message="", api_id=None):
    """The JSON text of the envelope: header and body, URL-safe Base64."""
    header = api_pb2.ReportHeader(api_id=KINDS[kind][0] if api_id is None else api_id, code=header_code,
                                  message=header_message)
    return json.dumps({
        "header": base64.urlsafe_b64encode(header.SerializeToString()).decode("ascii"),
        "body": base64.urlsafe_b64encode(message.SerializeToString()).decode("ascii"),
    })


def report_frame(kind, message, **kw):
    """The text frame of one report message, as the gateway pushes it."""
    return json.dumps({"type": "SUB_MESSAGE_REPORT", "body": report_envelope(kind, message, **kw)})


def push_report(conn, kind, **fields):
    """Pushes one report on an open connection; header keywords: header_code,
    header_message, api_id; the others are fields of the report message."""
    header = {k: fields.pop(k) for k in ("header_code", "header_message", "api_id") if k in fields}
    conn.send_text(report_frame(kind, report(kind, **fields), **header))
