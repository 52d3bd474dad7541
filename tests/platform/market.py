"""A small live market on the fake platform: stock snapshots pushed to
whoever subscribes to them on /ws, and order reports pushed back for every
order submitted (placed, then filled).

    market = Market(p, prices={"600000": 10.5}, count=5, interval=0.2).install()
    ...
    market.orders      # submitted order bodies, decoded
    market.pushed      # (code, monotonic time) of every snapshot pushed

Used by the strategy tests, the example and the benchmark.
"""
import json
import threading
import time

from norvane.pb import Quotation_pb2, type_pb2

from .core import Reply
from .trade_gateway import push_report


def snapshot(code, price, volume=1000):
    """The bytes of one MarketData frame holding a stock snapshot (price in yuan)."""
    md = Quotation_pb2.MarketData(type=Quotation_pb2.MarketData.STOCK)
    tick = int(round(price * 10000))
    md.stock.szCode = code
    md.stock.nMatch = tick
    md.stock.nPreClose = tick
    md.stock.nHighLimited = int(round(tick * 1.1))
    md.stock.nLowLimited = int(round(tick * 0.9))
    md.stock.iVolume = volume
    return md.SerializeToString()


def topics(conn):
    """The topics a WebSocket client has subscribed to."""
    out = []
    for frame in list(conn.received):
        if isinstance(frame, str):
            try:
                msg = json.loads(frame)
            except ValueError:
                continue
            if isinstance(msg, dict) and msg.get("type") == "SUB":
                out.append((msg.get("body") or {}).get("topic"))
    return out


def report_connection(p):
    """The open WebSocket connection that subscribed to order reports, or None."""
    for conn in reversed(p.ws_connections):
        if not conn.closed and any(t and t.startswith("report:") for t in topics(conn)):
            return conn
    return None


class Market(object):
    def __init__(self, p, prices, count=5, interval=0.2, account="880001", auto_push=True):
        self.p = p
        self.prices = dict(prices)
        self.count = count
        self.interval = interval
        self.account = account
        self.auto_push = auto_push
        self.orders = []
        self.pushed = []
        self._exchange_ids = 0
        self._lock = threading.Lock()

    def install(self):
        self.p.ws_on_text = self._on_text
        self.p.script("POST", "/api/entrust-free/accounts/%s/orders" % self.account, self._on_order)
        return self

    # -- quotes -------------------------------------------------------------
    def _on_text(self, conn, text):
        try:
            msg = json.loads(text)
        except ValueError:
            return
        if not isinstance(msg, dict) or msg.get("type") != "SUB":
            return
        topic = (msg.get("body") or {}).get("topic") or ""
        conn.send_json({"type": "SUB_RESPONSE", "topic": topic, "message": "success"})
        if topic.startswith("snapshot:") and self.auto_push:
            code = topic.split(":")[1]
            threading.Thread(target=self._stream, args=(conn, code), name="market_" + code, daemon=True).start()

    def _stream(self, conn, code):
        for _ in range(self.count):
            time.sleep(self.interval)
            if conn.closed:
                return
            self.push(conn, code)

    def push(self, conn, code, price=None):
        frame = snapshot(code, self.prices.get(code, 10.0) if price is None else price)
        self.pushed.append((code, time.monotonic()))
        conn.send_binary(frame)

    # -- orders -------------------------------------------------------------
    def _on_order(self, p, req):
        body = req.json()
        with self._lock:
            self.orders.append((body, time.monotonic()))
            self._exchange_ids += 1
            exchange_id = "X%06d" % self._exchange_ids
        threading.Thread(target=self._report, args=(body, exchange_id), name="market_reports", daemon=True).start()
        return Reply.json({"code": 200, "message": "success", "originalId": body.get("originalId")})

    def _report(self, body, exchange_id):
        conn = report_connection(self.p)
        if conn is None:
            return
        oid = str(body.get("originalId"))
        time.sleep(0.05)
        push_report(conn, "placed", order_original_id=oid, order_exchange_id=exchange_id,
                    status=type_pb2.ORDER_STATUS_PLACED, placed_time=time.strftime("%H:%M:%S"), code=str(body.get("code")),
                    quantity=int(body.get("quantity") or 0))
        time.sleep(0.05)
        push_report(conn, "fill", order_original_id=oid, order_exchange_id=exchange_id,
                    code=str(body.get("code")), quantity=int(body.get("quantity") or 0),
                    price=float(body.get("price") or 0))
