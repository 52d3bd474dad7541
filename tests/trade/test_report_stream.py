"""norvane.trade: the trade-report WebSocket end to end against the fake gateway.

One client is initialised for the whole module (each init waits at least 3 s);
the tests push reports from the server side and follow them into the order
book, the callbacks and the log. A placement report for an id that is not in
the book serves as a marker: once its callback ran, every frame pushed before
it has been handled (frames are handled one at a time, in order).
"""
import itertools
import json
import logging
import threading

import pytest

from norvane.model import RunContext
from norvane.pb import api_pb2, type_pb2
from norvane.trade import Cancelled, Failed, Filled, Placed, TradeApi, TradeSpi
from tests.helpers import WAIT, assert_full_traceback, wait_until
from tests.platform import FakePlatform, Reply
from tests.platform.trade_gateway import push_report, report, report_envelope, report_frame

from .conftest import ACCOUNT, records

OK, REFUSED = type_pb2.RESPONSE_CODE_OK, type_pb2.RESPONSE_CODE_FAILED
PLACING, PLACED, FAILED = type_pb2.ORDER_STATUS_PLACING, type_pb2.ORDER_STATUS_PLACED, type_pb2.ORDER_STATUS_FAILED
CANCELLED, UNKNOWN = type_pb2.ORDER_STATUS_CANCELLED, type_pb2.ORDER_STATUS_UNKNOWN
CALLBACKS = ["on_place", "on_fill", "on_cancel", "on_fail", "on_error", "on_connected", "on_disconnected"]
SLOTS = ["_" + c for c in CALLBACKS]


class RecordingSpi(TradeSpi):
    def __init__(self):  # no super().__init__() on purpose
        self.calls = []
        self.cond = threading.Condition()

    def record(self, name, ctx, arg):
        with self.cond:
            self.calls.append((name, ctx, arg, threading.current_thread().name))
            self.cond.notify_all()

    def wait(self, predicate, timeout=WAIT):
        wait_until(lambda: predicate(self.calls), timeout, cond=self.cond, what=lambda: "callbacks %r" % self.calls)


for _name in CALLBACKS:
    setattr(RecordingSpi, _name, (lambda n: lambda self, ctx, arg: self.record(n, ctx, arg))(_name))


class Live(object):
    _markers = itertools.count()

    def __init__(self, platform, api, spi, ctx, config):
        self.platform, self.api, self.spi, self.ctx, self.config = platform, api, spi, ctx, config

    def conn(self):
        return [c for c in self.platform.ws_connections if not c.closed][-1]

    def order(self, quantity=100, code="600000"):
        return self.api._order_manager.__create_order__(code, quantity, 10.5, 1)

    def push(self, kind, **fields):
        push_report(self.conn(), kind, **fields)

    def sync(self):
        """Returns once every frame pushed so far has been handled."""
        marker = "marker-%d" % next(self._markers)
        self.push("placed", order_original_id=marker, order_exchange_id="M", status=PLACED)
        self.spi.wait(lambda calls: any(c[0] == "on_place" and c[2].order_id == marker for c in calls))

    def calls_since(self, start):
        """The callbacks since index start, markers left out."""
        return [c for c in self.spi.calls[start:]
                if not (c[0] == "on_place" and str(c[2].order_id).startswith("marker-"))]


@pytest.fixture(scope="module")
def live_module():
    platform = FakePlatform().start()
    api = TradeApi()
    spi = RecordingSpi()
    api.register_spi(spi)
    config = {"gateway_url": platform.gateway_url, "username": "alice", "password": "secret",
              "stock_account_no": ACCOUNT}
    ctx = RunContext(config)
    api.init(config, ctx, logging.DEBUG)
    yield Live(platform, api, spi, ctx, config)
    api._ws_server.close()
    platform.stop()


@pytest.fixture
def live(live_module):
    p = live_module.platform
    with p._lock:
        p.requests, p._scripted, p.state = [], [], {}
    live_module.api._log.setLevel(logging.DEBUG)
    live_module.api.register_spi(live_module.spi)
    return live_module


def test_init_opens_and_subscribes(live):
    api, spi = live.api, live.spi
    assert api._ready is True
    assert api._ws_server_url == "ws://127.0.0.1:%d/ws?channel=sdk&token=tok-alice-0001" % live.platform.port
    assert isinstance(api._ws_server, __import__("websocket").WebSocketApp)
    conn = live.conn()
    assert conn.target == "/ws?channel=sdk&token=tok-alice-0001"
    assert conn.received == ['{"type": "SUB", "body": {"topic": "report:%s"}}' % ACCOUNT]
    [connected] = [c for c in spi.calls if c[0] == "on_connected"]
    assert connected == ("on_connected", live.ctx, "连接交易服务成功，账号:" + ACCOUNT, "ws_server")
    [thread] = [t for t in threading.enumerate() if t.name == "ws_server"]
    assert thread.daemon


def test_buy_placed_filled_and_cancelled(live):
    api, platform = live.api, live.platform
    order = api.buy("600000", 100, 10.5)
    [submitted] = platform.state["submitted"]
    assert submitted["originalId"] == order.order_original_id
    live.push("placed", order_original_id=order.order_original_id, order_exchange_id="X1", status=PLACED,
              placed_time="09:30:00")
    live.push("fill", order_original_id=order.order_original_id, code="600000", quantity=40)
    live.sync()
    assert (order.status, order.order_exchange_id, order.fill_quantity) == ("部分成交", "X1", 40)
    live.push("fill", order_original_id=order.order_original_id, code="600000", quantity=60)
    live.sync()
    assert (order.status, order.fill_quantity) == ("全部成交", 100)

    second = api.buy("000001", 200, 9)
    live.push("placed", order_original_id=second.order_original_id, order_exchange_id="X2", status=PLACED)
    live.sync()
    platform.state["order_rows"] = {"X2": {"quantity": 200, "code": "000001", "exchange": 2,
                                           "originalId": second.order_original_id}}
    api.cancel_order("X2")
    [cancel] = platform.find("POST", "/api/entrust-free/accounts/%s/order_cancellations" % ACCOUNT)
    assert json.loads(cancel.body) == {"originalId": second.order_original_id, "code": "000001", "exchange": 2,
                                       "cancelOrderExchangeId": "X2", "tag": "sdk"}
    live.push("cancellation", order_original_id=second.order_original_id, status=CANCELLED, quantity=200,
              cancelled_quantity=200)
    live.sync()
    assert second.status == "已撤" and order.status == "全部成交"


# Report kind, header code, report status, quantities
#   -> callback, book status after (of an order of 100, "未知" before), log line (level, text) or None.
DISPATCH = [
    ("placed", OK, PLACED, None, "on_place", "已报", None),
    ("margin_placed", OK, PLACED, None, "on_place", "已报", None),
    ("placed", REFUSED, PLACED, None, "on_fail", "废单", None),
    ("margin_placed", REFUSED, PLACING, None, "on_fail", "废单", None),
    ("placed", OK, PLACING, None, None, "未知", None),
    ("placed", OK, FAILED, None, "on_fail", "废单", None),
    ("margin_placed", OK, FAILED, None, "on_fail", "废单", None),
    ("placed", OK, CANCELLED, None, None, "未知", (logging.INFO, "report status not process: ")),
    ("fill", REFUSED, None, (100, None), "on_fill", "全部成交", None),
    ("margin_fill", OK, None, (40, None), "on_fill", "部分成交", None),
    ("cancellation", OK, FAILED, (100, 100), None, "未知", (logging.WARNING, "cancel failure: failed(%s),why")),
    ("margin_cancellation", OK, FAILED, (100, 100), "on_fail", "未知",
     (logging.WARNING, "cancel failure: failed(%s),why")),
    ("cancellation", OK, CANCELLED, (100, 100), "on_cancel", "已撤", None),
    ("margin_cancellation", OK, UNKNOWN, (100, 40), "on_cancel", "部分成交其余已撤", None),
]


@pytest.mark.parametrize("kind, code, status, quantities, callback, status_after, log", DISPATCH)
def test_dispatch_table(live, caplog, kind, code, status, quantities, callback, status_after, log):
    order = live.order()
    oid = order.order_original_id
    fields = {"order_original_id": oid}
    if kind.endswith("placed"):
        fields.update(order_exchange_id="EX9", status=status, placed_time="09:31:00")
    elif kind.endswith("fill"):
        fields.update(code="600000", quantity=quantities[0])
    else:
        fields.update(status=status, quantity=quantities[0], cancelled_quantity=quantities[1])
    start = len(live.spi.calls)
    caplog.clear()
    live.push(kind, header_code=code, header_message="why", **fields)
    live.sync()
    assert order.status == status_after
    calls = live.calls_since(start)
    assert [c[0] for c in calls] == ([callback] if callback else [])
    if callback:
        name, ctx, event, thread = calls[0]
        assert ctx is live.ctx and thread == "ws_server" and event.order_id == oid
        assert isinstance(event, {"on_place": Placed, "on_fill": Filled, "on_cancel": Cancelled,
                                  "on_fail": Failed}[callback])
        assert type(event.report).__name__ == {"placed": "PlacedReport", "margin_placed": "MarginPlacedReport",
                                               "fill": "FillReport", "margin_fill": "MarginFillReport",
                                               "cancellation": "CancellationReport",
                                               "margin_cancellation": "MarginCancellationReport"}[kind]
        if callback == "on_fail":
            assert event.reason == "why" and repr(event) == "failed(%s),why" % oid
        if callback == "on_place":
            assert order.order_exchange_id == "EX9" and event.placed_time == "09:31:00"
    lines = [(r.levelno, r.getMessage()) for r in records(caplog) if r.levelno > logging.DEBUG
             and "marker-" not in r.getMessage()]
    if log is None:
        assert lines == []
    else:
        [(level, text)] = lines
        assert level == log[0] and text.startswith(log[1].replace("%s", oid) if "%s" in log[1] else log[1])
        if "%s" in log[1]:
            assert text == log[1] % oid


def test_other_frames(live, caplog):
    api = live.api
    order = live.order()
    caplog.clear()
    start = len(live.spi.calls)
    conn = live.conn()
    placed = report_frame("placed", report("placed", order_original_id=order.order_original_id, status=PLACED))
    conn.send_binary(placed.encode())                                  # a binary frame is not read
    conn.send_json({"type": "HEARTBEAT"})
    conn.send_json({"type": "SUB_RESPONSE", "topic": "report:1", "message": "ok"})
    conn.send_json({"type": "SIGNAL", "body": {"a": 1}})
    conn.send_json({"type": "SUB_MESSAGE_REPORT", "body": report_envelope(
        "fill", report("fill", order_original_id=order.order_original_id, code="600000", quantity=1),
        api_id=99)})                                                   # no such report kind
    bad_frames = [
        "not json",
        json.dumps({"body": "x"}),                                     # no type
        json.dumps({"type": "SUB_MESSAGE_REPORT", "body": {"header": "", "body": ""}}),  # envelope not a string
        json.dumps({"type": "SUB_MESSAGE_REPORT", "body": json.dumps({"body": ""})}),     # no header
        json.dumps({"type": "SUB_MESSAGE_REPORT", "body": json.dumps({"header": "YQ", "body": ""})}),  # padding
        json.dumps({"type": "SUB_MESSAGE_REPORT", "body": json.dumps({"header": "//8=", "body": ""})}),  # not a header
    ]
    for frame in bad_frames:
        conn.send_text(frame)
    live.sync()
    assert (order.status, order.fill_quantity) == ("未知", 0)
    assert live.calls_since(start) == []
    assert conn.received[-1].startswith('{"type": "SUB"')               # nothing answered
    debug = [r.getMessage() for r in records(caplog, logging.DEBUG)]
    assert debug == ["report:1 ok"]
    errors = [r.getMessage() for r in records(caplog, logging.ERROR)]
    assert len(errors) == len(bad_frames)
    assert [e.rstrip().splitlines()[-1].split(":")[0] for e in errors] == [
        "json.decoder.JSONDecodeError", "KeyError", "TypeError", "KeyError", "binascii.Error",
        "google.protobuf.message.DecodeError"]
    # Frames handed over directly: text (1) and continuation (0) are read, others not.
    fill = report_frame("fill", report("fill", order_original_id=order.order_original_id, code="600000",
                                       quantity=10))
    for opcode in (2, 9, 1, 0):
        assert api._on_ws_data(api._ws_server, fill, opcode, True) is None
    assert order.fill_quantity == 20


def test_failing_callback_and_no_spi(live, caplog):
    api = live.api
    order = live.order()

    class Failing(RecordingSpi):
        def on_fill(self, ctx, report):
            raise ValueError("boom")

    failing = Failing()
    api.register_spi(failing)
    caplog.clear()
    live.push("fill", order_original_id=order.order_original_id, code="600000", quantity=30)
    live.push("placed", order_original_id="marker-x", status=PLACED)
    failing.wait(lambda calls: calls and calls[-1][2].order_id == "marker-x")
    assert order.fill_quantity == 30 and order.status == "部分成交"
    [error] = records(caplog, logging.ERROR)
    assert error.getMessage().rstrip().endswith("ValueError: boom")

    for slot in SLOTS:
        setattr(api, slot, None)
    live.push("fill", order_original_id=order.order_original_id, code="600000", quantity=70)
    wait_until(lambda: order.status == "全部成交")
    assert order.fill_quantity == 100


def test_report_racing_its_submission(live):
    api, platform = live.api, live.platform
    events = []
    conn = live.conn()

    def accept_after_report(p, req):
        body = req.json()
        import asyncio
        frame = report_frame("placed", report("placed", order_original_id=body["originalId"],
                                              order_exchange_id="R1", status=PLACED))
        asyncio.ensure_future(conn.ws.send_str(frame))
        return Reply.json({"code": 200}, delay=1.0)

    class Spi(RecordingSpi):
        def on_place(self, ctx, report):
            events.append(("placed", report.order_id))

    api.register_spi(Spi())
    platform.script("POST", "/api/entrust-free/accounts/%s/orders" % ACCOUNT, accept_after_report)
    order = api.buy("600000", 100, 10.5)
    events.append(("returned", order.order_original_id))
    assert events == [("placed", order.order_original_id), ("returned", order.order_original_id)]
    assert order.status == "已报" and order.order_exchange_id == "R1"


def test_errors_and_stale_connections_directly(live, caplog):
    api = live.api
    caplog.clear()
    start = len(live.spi.calls)
    error = ConnectionError("lost")
    assert api._on_ws_error(api._ws_server, error) is None
    assert [r.getMessage() for r in records(caplog, logging.ERROR)] == ["交易服务异常: lost"]
    assert live.spi.calls[start][0:3] == ("on_error", live.ctx, error)
    # Events of a connection that is not the client's own change nothing.
    other = object()
    order = live.order()
    fill = report_frame("fill", report("fill", order_original_id=order.order_original_id, code="600000",
                                       quantity=100))
    api._on_ws_data(other, fill, 1, True)
    api._on_ws_close(other, 1000, "old")
    api._on_ws_open(other)
    api._on_ws_error(other, error)
    assert order.fill_quantity == 0 and api._ready is True and len(live.spi.calls) == start + 1
    assert len(live.conn().received) == 1


@pytest.mark.parametrize("frame, error_line", [
    (json.dumps({"body": "x"}), "KeyError: 'type'"),
    (json.dumps({"type": "SUB_RESPONSE", "topic": "report:1"}), "KeyError: 'message'"),
    (json.dumps({"type": "SUB_MESSAGE_REPORT", "body": json.dumps({"body": ""})}), "KeyError: 'header'"),
])
def test_frame_errors_raised_in_the_handler_are_logged_with_a_traceback(live, caplog, frame, error_line):
    caplog.clear()
    live.conn().send_text(frame)
    live.sync()
    [error] = records(caplog, logging.ERROR)
    assert_full_traceback(error.getMessage(), "TradeApi._on_ws_data", error_line)


def test_handler_errors_raised_in_the_handler_are_logged_with_a_traceback(live, caplog):
    api = live.api
    caplog.clear()
    api._on_error = 5   # set, but not callable: the call fails inside the handler
    api._on_ws_error(api._ws_server, ConnectionError("lost"))
    [line, error] = records(caplog, logging.ERROR)
    assert line.getMessage() == "交易服务异常: lost"
    assert_full_traceback(error.getMessage(), "TradeApi._on_ws_error", "TypeError: 'int' object is not callable")


def test_second_init_replaces_the_connection(live):
    api, platform = live.api, live.platform
    old_app, old_conn = api._ws_server, live.conn()
    api.init(live.config, live.ctx, logging.DEBUG)
    assert api._ws_server is not old_app and api._ready is True
    wait_until(lambda: old_conn.closed)
    assert len([c for c in platform.ws_connections if not c.closed]) == 1
    order = live.order()
    start = len(live.spi.calls)
    live.push("fill", order_original_id=order.order_original_id, code="600000", quantity=50)
    live.sync()
    assert order.fill_quantity == 50 and order.status == "部分成交"
    assert [c[0] for c in live.calls_since(start)] == ["on_fill"]
    # The old connection's events are ignored, also if they came late.
    fill = report_frame("fill", report("fill", order_original_id=order.order_original_id, code="600000",
                                       quantity=50))
    api._on_ws_data(old_app, fill, 1, True)
    api._on_ws_close(old_app, 1000, "late")
    assert order.fill_quantity == 50 and api._ready is True
    assert not any(c[0] == "on_disconnected" for c in live.calls_since(start))


def test_zz_close_by_the_gateway(live, caplog):
    """Runs last in this module: it ends the shared connection."""
    api = live.api
    caplog.clear()
    start = len(live.spi.calls)
    live.conn().close(code=1000, message=b"bye")
    live.spi.wait(lambda calls: any(c[0] == "on_disconnected" for c in calls[start:]))
    wait_until(lambda: api._ready is False)
    [call] = [c for c in live.calls_since(start) if c[0] == "on_disconnected"]
    assert call == ("on_disconnected", live.ctx, "交易服务断开: [1000] bye", "ws_server")
    assert "交易服务断开: [1000] bye" in [r.getMessage() for r in records(caplog, logging.INFO)]
    api._on_ws_close(api._ws_server, None, None)
    assert live.spi.calls[-1][2] == "交易服务断开: [None] None"


def test_init_fails_when_the_connection_never_opens(monkeypatch, caplog):
    import socket
    import time
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    api = TradeApi()
    spi = RecordingSpi()
    api.register_spi(spi)
    # The ten one-second waits take no real time; the refused connection is
    # reported during the first.
    real_sleep, me = time.sleep, threading.get_ident()

    def sleep(seconds):
        if threading.get_ident() != me:   # other threads of the process sleep as usual
            return real_sleep(seconds)
        spi.wait(lambda calls: any(c[0] == "on_error" for c in calls))

    monkeypatch.setattr(time, "sleep", sleep)
    config = {"gateway_url": "http://127.0.0.1:%d" % port, "token": "t", "stock_account_no": ACCOUNT}
    with pytest.raises(RuntimeError) as err:
        api.init(config, log_level=logging.INFO)
    assert err.value.args == ("连接交易服务失败！",)
    assert [r.getMessage() for r in records(caplog, logging.INFO)].count("连接交易服务，请稍后...") == 10
    assert api._ready is False and api._ws_server_url.endswith(":%d/ws?channel=sdk&token=t" % port)
    errors = [r.getMessage() for r in records(caplog, logging.ERROR)]
    assert errors and errors[0].startswith("交易服务异常: ")
    assert any(c[0] == "on_error" for c in spi.calls)


@pytest.mark.parametrize("gateway_url, token, expected", [
    ("https://gw.example:8443", "T", "wss://gw.example:8443/ws?channel=sdk&token=T"),
    ("http://gw.example", "T", "ws://gw.example/ws?channel=sdk&token=T"),
    ("http://gw.example:8080/base/path?q=1", "T", "ws://gw.example:8080/ws?channel=sdk&token=T"),
    ("https://gw.example:443", "T", "wss://gw.example:443/ws?channel=sdk&token=T"),
    ("HTTPS://gw.example", "T", "wss://gw.example/ws?channel=sdk&token=T"),
    ("wss://gw.example", "T", "wss://gw.example/ws?channel=sdk&token=T"),
    ("WsS://gw.example:9", "T", "wss://gw.example:9/ws?channel=sdk&token=T"),
    ("ws://gw.example", "T", "ws://gw.example/ws?channel=sdk&token=T"),
    ("https://gw.example", "a&b=c", "wss://gw.example/ws?channel=sdk&token=a&b=c"),
    ("https://gw.example", 12, "wss://gw.example/ws?channel=sdk&token=12"),
])
def test_websocket_url(monkeypatch, gateway_url, token, expected):
    import time
    api = TradeApi()
    api._init_log(logging.WARNING)
    api._gateway_url, api._token = gateway_url, token
    api._ws_run = lambda: None            # nothing connects
    monkeypatch.setattr(time, "sleep", lambda seconds: None)
    with pytest.raises(RuntimeError):
        api._connect_ws()
    assert api._ws_server_url == expected and api._ws_server.url == expected


@pytest.mark.parametrize("opens_after", [1, 4, 9])
def test_connection_wait_counts_its_looks(monkeypatch, caplog, opens_after):
    """The socket opens during the k-th one-second sleep: k waiting lines, then the 3-second settle."""
    import time
    api = TradeApi()
    api._init_log(logging.INFO)
    api._gateway_url, api._token = "http://127.0.0.1:9", "t"
    api._ws_run = lambda: None            # the test opens the "connection" itself
    sleeps, real_sleep, me = [], time.sleep, threading.get_ident()

    def sleep(seconds):
        if threading.get_ident() != me:   # other threads of the process sleep as usual
            return real_sleep(seconds)
        sleeps.append(seconds)
        if len(sleeps) == opens_after:
            api._ready = True

    monkeypatch.setattr(time, "sleep", sleep)
    assert api._connect_ws() is None
    assert sleeps == [1] * opens_after + [3]
    assert [r.getMessage() for r in records(caplog, logging.INFO)] == ["连接交易服务，请稍后..."] * opens_after


def test_secure_gateway_is_verified(monkeypatch, tmp_path):
    platform = FakePlatform(https=True).start()
    try:
        config = {"gateway_url": platform.gateway_url, "username": "alice", "password": "secret",
                  "stock_account_no": ACCOUNT}
        import requests
        with pytest.raises(requests.exceptions.SSLError):  # an unknown certificate is refused
            TradeApi().init(config)
        ca = tmp_path / "ca.pem"
        platform.ca.cert_pem.write_to_path(str(ca))
        monkeypatch.setenv("REQUESTS_CA_BUNDLE", str(ca))
        monkeypatch.setenv("WEBSOCKET_CLIENT_CA_BUNDLE", str(ca))
        api = TradeApi()
        api.init(config)
        assert api._ws_server_url.startswith("wss://127.0.0.1:") and api._ready is True
        assert platform.wait_ws().received == ['{"type": "SUB", "body": {"topic": "report:%s"}}' % ACCOUNT]
        api._ws_server.close()
    finally:
        platform.stop()
