"""The quote stream: decoding into the bounded queues, the dispatcher threads,
the signal channel, the WebSocket handlers and their failures."""
import asyncio
import json
import logging
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from norvane.model import BarData
from norvane.pb.Quotation_pb2 import MarketData
from norvane.quote import QuoteApi, QuoteSpi
from tests.helpers import assert_full_traceback, run_python, wait_until
from tests.platform import FakePlatform
from tests.quote.conftest import (Recorder, connect, future_frame, kline_message, open_conn, reset_live,
                                  signal_message, stock_frame)


@pytest.fixture
def idle(quote_log):
    """A client whose handlers are driven directly; no thread runs."""
    api = QuoteApi()
    api._init_log(logging.DEBUG)
    return api


@pytest.fixture
def shared(live):
    api, conn = live
    reset_live(api, conn)
    return api, conn


# -- decoding (handlers driven directly) -------------------------------------------

def test_binary_frames_become_queue_entries(idle):
    idle._on_ws_data(None, stock_frame("600000", 123), 2, True)
    idle._on_ws_data(None, future_frame("IF2601", 4.5), 2, True)
    (key, stock), = idle._tick_stock_q
    assert key == "600000" and type(stock) is type(MarketData().stock) and stock.nMatch == 123
    (key, future), = idle._tick_future_q
    assert key == "IF2601" and future.last_price == 4.5
    assert type(idle._tick_stock_q[0]) is list


def test_frame_handler_arguments(idle):
    import inspect
    assert list(inspect.signature(QuoteApi._on_ws_data).parameters) == ["self", "ws", "data", "data_type", "flag"]
    idle._on_ws_data(ws=None, data=stock_frame("600036"), data_type=2, flag=True)
    assert idle._tick_stock_q[0][0] == "600036"
    with pytest.raises(TypeError):
        idle._on_ws_data(None, b"", 2)
    with pytest.raises(TypeError):
        idle._on_ws_data(None, b"", 2, True, data=b"")


def test_kline_message_is_keyed_by_its_code(idle):
    record = {"code": 600000, "close": 10.5, "name": "浦发银行"}
    idle._on_ws_data(None, json.dumps(kline_message(record)), 1, True)
    assert list(idle._bar_q) == [["kline(600000)", record]]


@pytest.mark.parametrize("data,opcode", [
    (MarketData(type=MarketData.UNKNOWN).SerializeToString(), 2),
    (b"", 2),                                                   # an empty MarketData: type UNKNOWN
    (json.dumps({"type": "HEARTBEAT"}), 1),
    (json.dumps({"type": "SUB_MESSAGE_REPORT", "body": "{}"}), 1),
    (json.dumps({"type": "SOMETHING_ELSE"}), 1),
    (stock_frame("600000"), 0),                                 # continuation
    (stock_frame("600000"), 9),                                 # ping
])
def test_other_messages_are_dropped_silently(idle, quote_log, capsys, data, opcode):
    idle._signal_cb = None
    idle._on_ws_data(None, data, opcode, True)
    assert not idle._tick_stock_q and not idle._tick_future_q and not idle._bar_q
    assert quote_log.records == [] and capsys.readouterr() == ("", "")


def test_sub_response_is_logged(idle, quote_log):
    idle._on_ws_data(None, json.dumps({"type": "SUB_RESPONSE", "topic": "snapshot:1:protobuf3", "message": "成功"}), 1, True)
    idle._on_ws_data(None, json.dumps({"type": "SUB_RESPONSE", "topic": None, "message": None}), 1, True)
    assert quote_log.lines(logging.INFO) == ["snapshot:1:protobuf3 成功", "None None"]


@pytest.mark.parametrize("data,opcode,error", [
    ("not json", 1, "JSONDecodeError"),
    (json.dumps({"no": "type"}), 1, "KeyError"),
    (json.dumps({"type": "SUB_MESSAGE_KLINE", "body": {"body": "{oops"}}), 1, "JSONDecodeError"),
    (b"\xff\xff\xff", 2, "DecodeError"),
])
def test_broken_frames_print_a_traceback_and_the_next_frame_works(idle, capsys, data, opcode, error):
    assert idle._on_ws_data(None, data, opcode, True) is None
    err = capsys.readouterr().err
    assert error in err.splitlines()[-1] or error in err
    idle._on_ws_data(None, stock_frame("000001"), 2, True)
    assert len(idle._tick_stock_q) == 1


def test_queue_keeps_the_2048_newest_entries(idle, quote_log):
    for i in range(2049 + 10):
        idle._on_ws_data(None, stock_frame("%06d" % i), 2, True)
    q = idle._tick_stock_q
    assert len(q) == 2048 and q[0][0] == "%06d" % 11 and q[-1][0] == "%06d" % 2058
    assert quote_log.records == []


def test_signal_without_callback_prints_and_pushes_nothing(idle, capsys):
    idle._on_ws_data(None, json.dumps(signal_message({"x": 1})), 1, True)
    assert capsys.readouterr() == ("", "")


# -- handlers: open, close, error -------------------------------------------------

def test_close_is_logged_and_clears_the_flag_even_when_the_callback_fails(idle, quote_log, capsys):
    rec = Recorder()
    idle._ready = True
    idle._on_quote_disconnected = rec.cb("down", raises=ValueError("callback broke"))
    idle._on_ws_close(None, 1006, "gone")
    assert quote_log.lines(logging.INFO) == ["行情服务断开: [1006] gone"]
    assert "ValueError: callback broke" in capsys.readouterr().err
    assert idle._ready is False and len(rec.named("down")) == 1
    idle._ready = True
    idle._on_quote_disconnected = None
    idle._on_ws_close(None, None, None)
    assert quote_log.lines(logging.INFO)[-1] == "行情服务断开: [None] None" and idle._ready is False


def test_open_sets_the_flag_before_a_failing_callback(idle, capsys):
    idle._on_quote_connected = Recorder().cb("up", raises=RuntimeError("nope"))
    idle._on_ws_open(None)
    assert idle._ready is True and "RuntimeError: nope" in capsys.readouterr().err


def test_error_is_logged_and_handed_over_as_the_object(idle, quote_log):
    rec = Recorder()
    idle._on_error = rec.cb("error")
    idle._ctx = ctx = object()
    error = ConnectionResetError(104, "reset")
    idle._on_ws_error(None, error)
    assert quote_log.lines(logging.ERROR) == ["行情服务异常: [Errno 104] reset"]
    assert rec.named("error")[0][2][0] is ctx and rec.named("error")[0][2][1] is error


@pytest.mark.parametrize("with_callback", [True, False])
def test_a_registered_on_error_is_never_called(quote_log, with_callback):
    class Spi(QuoteSpi):
        def __init__(self):
            self.errors = []

        def on_error(self, ctx, error):
            self.errors.append(error)

    rec = Recorder()
    api = QuoteApi(on_error=rec.cb("error") if with_callback else None)
    api._init_log(logging.DEBUG)
    spi = Spi()
    api.register_spi(spi)
    error = OSError("lost")
    api._on_ws_error(None, error)
    assert spi.errors == []
    assert [c[2][1] for c in rec.named("error")] == ([error] if with_callback else [])
    assert quote_log.lines(logging.ERROR) == ["行情服务异常: lost"]


def test_ws_run_needs_init():
    with pytest.raises(AssertionError) as info:
        QuoteApi()._ws_run()
    assert info.value.args == ("行情服务尚未初始化[init]!",)


# -- dispatchers (a connected client, frames pushed by the server) -------------------

def test_stock_and_future_snapshots_reach_the_callbacks_on_their_threads(shared):
    api, conn = shared
    rec = Recorder()
    api._on_tick_stock, api._on_tick_future, api._on_tick = rec.cb("stock"), rec.cb("future"), rec.cb("tick")
    conn.send_binary(stock_frame("600000", 7))
    conn.send_binary(future_frame("IF2601", 3.5))
    (stock_call,) = rec.wait("stock")
    (future_call,) = rec.wait("future")
    ticks = rec.wait("tick", 2)
    assert stock_call[1] == "stock_q_dispatcher" and stock_call[2][0] is api._ctx
    assert stock_call[2][1].szCode == "600000" and stock_call[2][1].nMatch == 7
    assert future_call[1] == "future_q_dispatcher" and future_call[2][1].code == "IF2601"
    by_thread = {c[1]: c[2][1] for c in ticks}
    assert by_thread["stock_q_dispatcher"] is stock_call[2][1]   # the very same message object
    assert by_thread["future_q_dispatcher"] is future_call[2][1]


def test_backlog_is_delivered_newest_first(shared):
    api, conn = shared
    rec = Recorder()
    release = threading.Event()
    api._on_tick_stock = rec.cb("stock", hold=release)
    conn.send_binary(stock_frame("X"))
    rec.wait("stock")
    for code in "ABC":
        conn.send_binary(stock_frame(code))
    wait_until(lambda: len(api._tick_stock_q) == 3, what="three queued")
    release.set()
    assert [c[2][1].szCode for c in rec.wait("stock", 4)] == ["X", "C", "B", "A"]


def push_burst(conn, frames, timeout=30):
    """Sends the frames back to back from the platform's own loop, as fast as
    the connection takes them."""
    async def send():
        for data in frames:
            await conn.ws.send_bytes(data)
    asyncio.run_coroutine_threadsafe(send(), conn.platform._loop).result(timeout)


class Ticks(object):
    """A stock callback that records nMatch and the thread of each call."""

    def __init__(self):
        self.matches = []
        self.threads = set()
        self.changed = threading.Condition()

    def __call__(self, ctx, stock):
        with self.changed:
            self.matches.append(stock.nMatch)
            self.threads.add(threading.current_thread().name)
            self.changed.notify_all()

    def wait(self, count):
        wait_until(lambda: len(self.matches) >= count, timeout=30, cond=self.changed,
                   what=lambda: "%d ticks (got %d)" % (count, len(self.matches)))
        return self.matches


def test_a_burst_reaches_the_callback_whole_and_newest_first(shared):
    api, conn = shared
    ticks = Ticks()
    api._on_tick_stock = ticks
    count = 5000
    push_burst(conn, [stock_frame("600000", i) for i in range(count)])
    got = ticks.wait(count)
    assert sorted(got) == list(range(count))  # none dropped, none twice
    assert ticks.threads == {"stock_q_dispatcher"}
    # Newest first: after an older tick, a newer one can only be one that
    # arrived since, the newest so far (an older tick never goes before a
    # newer one that was waiting).
    highest = -1
    for before, tick in zip([-1] + got, got):
        assert tick < before or tick > highest, "tick %d handed on after %d" % (tick, before)
        highest = max(highest, tick)


# While a callback computes, every other thread of this process that wants
# the interpreter lock gets it only when the interpreter switches threads, a
# switch interval (5 ms by default) at a time: the socket thread for each of
# its reads (a few per frame), the platform's loop for its sends, and the
# dispatchers of the clients that earlier tests left behind, each of which
# wakes ten times a second (some eighty of them by the time this module runs
# in the whole suite). At 5 ms, 2,148 frames took over 30 s on a 2-core
# machine; the test switches every 0.5 ms, a tenth of that, and allows each
# of its waits HELD_BURST_LIMIT.
HELD_SWITCH_INTERVAL = 0.0005
HELD_BURST_LIMIT = 60.0


@pytest.fixture
def often_switching():
    interval = sys.getswitchinterval()
    sys.setswitchinterval(HELD_SWITCH_INTERVAL)
    yield
    sys.setswitchinterval(interval)


@pytest.mark.usefixtures("often_switching")
@pytest.mark.parametrize("hold, count", [("waits", 3000), ("computes", 2148)])
def test_a_burst_behind_a_held_callback_is_read_on_and_then_handed_on_newest_first(shared, hold, count):
    """The callback of a tick that came alone holds its dispatcher: waiting
    (the interpreter lock let go) or computing (the lock kept but for the
    interpreter's own switching, so the socket thread reads a few frames per
    switch: fewer frames)."""
    api, conn = shared
    ticks = Ticks()
    release = threading.Event()

    def held(ctx, stock):
        ticks(ctx, stock)
        if stock.szCode != "HOLD":
            return
        if hold == "waits":
            assert release.wait(HELD_BURST_LIMIT), "held callback never released"
            return
        deadline = time.monotonic() + HELD_BURST_LIMIT
        while not release.is_set():
            assert time.monotonic() < deadline, "held callback never released"

    api._on_tick_stock = held
    conn.send_binary(stock_frame("HOLD", -1))
    ticks.wait(1)
    push_burst(conn, [stock_frame("600000", i) for i in range(count)], timeout=HELD_BURST_LIMIT)
    # the socket thread reads on while the callback is held: the queue keeps the newest
    q = api._tick_stock_q
    wait_until(lambda: len(q) == 2048 and q[-1][1].nMatch == count - 1, timeout=HELD_BURST_LIMIT,
               what=lambda: "the burst queued (%d entries, the newest %s)" % (len(q), q[-1][1].nMatch if q else None))
    release.set()
    assert ticks.wait(1 + 2048) == [-1] + list(range(count - 1, count - 1 - 2048, -1))


def test_a_handed_on_tick_is_let_go_when_the_stream_stops(shared):
    api, conn = shared
    kept = []
    got = threading.Event()

    def keep(ctx, stock):
        kept.append(stock)
        got.set()

    api._on_tick_stock = keep
    push_burst(conn, [stock_frame("600000", i) for i in range(3)])
    assert got.wait(10)
    wait_until(lambda: len(kept) == 3, what="three ticks")
    # nothing but this list (and getrefcount's argument) holds them any more
    wait_until(lambda: [sys.getrefcount(s) for s in kept] == [3, 3, 3], what="the queue entries let go")


BURST_EXIT_SCRIPT = r'''
import random, sys, threading, time
from norvane.quote import QuoteApi

ticks = [0]
enough = threading.Event()


def on_tick_stock(ctx, tick):
    ticks[0] += 1
    if ticks[0] == 2000:
        enough.set()


api = QuoteApi(on_tick_stock=on_tick_stock)
api.init({"gateway_url": sys.argv[1], "username": "alice", "password": "secret"})
api.subscribe_stock("BURST")
if not enough.wait(20):
    sys.exit(9)
time.sleep(random.uniform(0, 0.02))
sys.exit(3)
'''


def test_the_interpreter_exits_cleanly_in_the_middle_of_a_burst():
    # The socket thread and the dispatcher hand the GIL to each other many
    # times a second in a burst; the interpreter ends wherever they are.
    p = FakePlatform().start()

    def on_text(conn, text):
        if json.loads(text).get("type") != "SUB":
            return
        frame = stock_frame("600000", 1)

        async def burst():
            for _ in range(200000):
                if conn.closed:
                    return
                await conn.ws.send_bytes(frame)
        asyncio.run_coroutine_threadsafe(burst(), p._loop)

    p.ws_on_text = on_text
    try:
        with ThreadPoolExecutor(max_workers=6) as pool:
            runs = list(pool.map(lambda _: run_python(BURST_EXIT_SCRIPT, p.gateway_url, timeout=60), range(6)))
    finally:
        p.reset()
        p.stop()
    for run in runs:
        assert run.returncode == 3, run.stderr[-2000:]


def test_minute_bars_become_bar_data_only_for_a_callback(shared, monkeypatch):
    api, conn = shared
    import norvane.model
    made = []

    class CountingBar(BarData):
        def __init__(self, kline):
            made.append(kline)
            super().__init__(kline)

    monkeypatch.setattr(norvane.model, "BarData", CountingBar)
    consulted = threading.Event()

    class Unset(object):
        """A callback attribute that is not set, and tells when it is looked at."""
        def __bool__(self):
            consulted.set()
            return False

    api._on_minute_bar = Unset()
    conn.send_json(kline_message({"code": "000001", "close": 1.0}))
    assert consulted.wait(10)
    assert made == []
    rec = Recorder()
    api._on_minute_bar = rec.cb("bar")
    conn.send_json(kline_message({"code": "600000", "close": 10.1}))
    ((_, thread, (ctx, bar)),) = rec.wait("bar")
    assert thread == "bar_q_dispatcher" and isinstance(bar, CountingBar) and bar.code == "600000"
    assert made == [{"code": "600000", "close": 10.1}]


@pytest.mark.parametrize("error", [ValueError("bad tick"), IndexError("list index out of range in user code")])
def test_a_failing_tick_callback_is_logged_and_the_next_entry_goes_on(shared, quote_log, error):
    api, conn = shared
    rec = Recorder()
    api._on_tick_stock = rec.cb("stock", raises=error)
    api._on_tick = rec.cb("tick")
    conn.send_binary(stock_frame("000001"))
    rec.wait("stock")
    wait_until(lambda: quote_log.lines(logging.ERROR), what="error line")
    (line,) = quote_log.lines(logging.ERROR)
    assert line.startswith("Traceback (most recent call last):") and line.endswith(
        "%s: %s\n" % (type(error).__name__, error))
    api._on_tick_stock = rec.cb("stock")
    conn.send_binary(stock_frame("000002"))
    rec.wait("tick")
    assert [c[2][1].szCode for c in rec.named("tick")] == ["000002"]   # none for the failed one


def test_heartbeat_gets_no_answer(shared, quote_log):
    api, conn = shared
    rec = Recorder()
    api._on_signal = rec.cb("signal")
    conn.send_json({"type": "HEARTBEAT"})
    conn.send_json({"type": "HEARTBEAT", "ts": 1})
    conn.send_json(signal_message("after the heartbeats"))  # handled in order, on the same thread
    rec.wait("signal")
    assert conn.received == [] and not api._tick_stock_q and not api._bar_q
    assert quote_log.records == []


# -- signals -------------------------------------------------------------------

def test_signal_is_printed_and_delivered_on_the_signal_thread(shared, capfd):
    api, conn = shared
    rec = Recorder()
    api._on_signal = rec.cb("signal")
    body = {"code": "600000", "w": 0.5, "ok": True, "none": None}
    conn.send_json(signal_message(body))
    ((_, thread, (ctx, value)),) = rec.wait("signal")
    assert thread == "signal_dispatcher" and ctx is api._ctx and value == body
    printed = capfd.readouterr().out
    assert printed == str(signal_message(body)) + "\n"


def test_signal_thread_survives_failing_callbacks(shared, quote_log):
    api, conn = shared
    rec = Recorder()
    api._on_signal = rec.cb("signal", raises=KeyError("boom"))
    api._on_error = rec.cb("error")
    conn.send_json(signal_message(1))
    ((_, thread, (ctx, text)),) = rec.wait("error")
    assert thread == "signal_dispatcher" and text.startswith("Traceback") and "KeyError: 'boom'" in text
    # a failing error callback is logged, and the thread goes on
    api._on_error = rec.cb("error2", raises=RuntimeError("error callback broke"))
    conn.send_json(signal_message(2))
    rec.wait("error2")
    wait_until(lambda: any("error callback broke" in l for l in quote_log.lines(logging.ERROR)), what="logged")
    api._on_signal, api._on_error = rec.cb("ok"), None
    for i in range(3):
        conn.send_json(signal_message({"n": i}))
    assert [c[2][1] for c in rec.wait("ok", 3)] == [{"n": 0}, {"n": 1}, {"n": 2}]


def test_failing_signal_callback_without_error_callback_leaves_no_trace(shared, quote_log, capfd):
    api, conn = shared
    rec = Recorder()
    api._on_signal = rec.cb("signal", raises=ValueError("dropped signal"))
    conn.send_json(signal_message(1))
    rec.wait("signal")
    api._on_signal = rec.cb("next")
    conn.send_json(signal_message(2))
    assert [c[2][1] for c in rec.wait("next")] == [2]
    assert quote_log.lines(logging.ERROR) == []
    assert "dropped signal" not in capfd.readouterr().err


def test_signal_channels_of_two_clients_stay_apart(quote_platform, shared):
    api, conn = shared
    rec = Recorder()
    api._on_signal = rec.cb("first")
    connect(quote_platform, QuoteApi(on_signal=rec.cb("second")), token="tok-2")
    other_conn = open_conn(quote_platform, "tok-2")
    other_conn.send_json(signal_message("for the second"))
    conn.send_json(signal_message("for the first"))
    assert [c[2][1] for c in rec.wait("second")] == ["for the second"]
    assert [c[2][1] for c in rec.wait("first")] == ["for the first"]
    other_conn.close()


# -- the end of a connection --------------------------------------------------------

def test_after_the_server_closes_nothing_reconnects(quote_platform, quote_log):
    rec = Recorder()
    before = set(threading.enumerate())
    api = connect(quote_platform, QuoteApi(on_quote_disconnected=rec.cb("down"), on_error=rec.cb("error")),
                  token="tok-close")
    conn = open_conn(quote_platform, "tok-close")
    started = [t for t in threading.enumerate() if t not in before]
    (server_thread,) = [t for t in started if t.name == "quote_server"]
    connections_before = len(quote_platform.ws_connections)
    conn.close(4001, b"maintenance")
    ((_, thread, _),) = rec.wait("down")
    wait_until(lambda: not api._ready, what="flag cleared")
    assert thread == "quote_server"
    assert "行情服务断开: [4001] maintenance" in quote_log.lines(logging.INFO)
    server_thread.join(10)
    assert not server_thread.is_alive()
    assert all(t.is_alive() for t in started if t is not server_thread)   # the dispatchers idle on
    # the library reports the close as an error too; it reaches the error callback on the socket thread
    assert all(c[1] == "quote_server" for c in rec.named("error"))
    assert api.subscribe_stock("600000") is None
    assert quote_log.lines(logging.INFO)[-1] == "订阅失败: 行情服务尚未初始化[init]"
    with pytest.raises(AssertionError):
        api.run_forever()
    assert len(quote_platform.ws_connections) == connections_before


# -- a slow signal callback ---------------------------------------------------------

def test_a_slow_signal_callback_does_not_hold_up_the_quotes(quote_platform, quote_log, capfd):
    """The signal channel holds about 2000 signals; past that, signals are
    dropped with a warning instead of stopping the socket thread."""
    busy, release = threading.Event(), threading.Event()
    seen = []

    def slow_signal(ctx, signal):
        seen.append(signal)
        busy.set()
        release.wait(60)

    rec = Recorder()
    api = connect(quote_platform, QuoteApi(on_signal=slow_signal, on_tick_stock=rec.cb("stock")),
                  token="tok-slow-signal")
    conn = open_conn(quote_platform, "tok-slow-signal")
    try:
        conn.send_json(signal_message({"n": 0}, topic="signal:slow"))
        assert busy.wait(10), "first signal never delivered"
        for i in range(1, 3001):
            conn.send_json(signal_message({"n": i}, topic="signal:slow"))
        conn.send_binary(stock_frame("600000", 1))
        conn.send_binary(stock_frame("600036", 2))
        stocks = rec.wait("stock", 2)   # while the signal callback still waits
        assert sorted(c[2][1].szCode for c in stocks) == ["600000", "600036"]
        assert not release.is_set() and len(seen) == 1
        warnings = quote_log.lines(logging.WARNING)
        assert warnings, "no dropped signal was logged"
        assert all(line.startswith("信号通道已满，丢弃信号: signal:slow {'n': ") for line in warnings)
        dropped = [int(line.rsplit(" ", 1)[1].rstrip("}")) for line in warnings]
        assert dropped == sorted(dropped) and dropped[-1] == 3000 and len(dropped) < 3000
        # every signal is still printed, the dropped ones too
        assert capfd.readouterr().out.count("'topic': 'signal:slow'") == 3001
    finally:
        release.set()
        conn.close()
    # once the callback returns, the signals kept in the channel follow in order
    wait_until(lambda: len(seen) == 3001 - len(dropped), what="kept signals delivered")
    kept = [s["n"] for s in seen]
    assert kept == sorted(kept) and not set(kept) & set(dropped)


# -- tracebacks of errors raised in the client's own code ---------------------------

@pytest.mark.parametrize("data,opcode,error_line", [
    (json.dumps({"no": "type"}), 1, "KeyError: 'type'"),
    (json.dumps({"type": "SUB_RESPONSE", "topic": "t"}), 1, "KeyError: 'message'"),
    (json.dumps({"type": "SUB_MESSAGE_KLINE", "body": {"body": json.dumps({"close": 1})}}), 1, "KeyError: 'code'"),
])
def test_frame_errors_raised_in_the_handler_print_a_traceback(idle, capsys, data, opcode, error_line):
    idle._on_ws_data(None, data, opcode, True)
    assert_full_traceback(capsys.readouterr().err, "QuoteApi._on_ws_data", error_line)


@pytest.mark.parametrize("attr,handler,args", [
    ("_on_quote_connected", "_on_ws_open", (None,)),
    ("_on_quote_disconnected", "_on_ws_close", (None, 1000, "bye")),
    ("_on_error", "_on_ws_error", (None, OSError("lost"))),
])
def test_handler_errors_raised_in_the_handler_print_a_traceback(idle, capsys, attr, handler, args):
    setattr(idle, attr, 5)   # set, but not callable: the call fails inside the handler
    getattr(idle, handler)(*args)
    assert_full_traceback(capsys.readouterr().err, "QuoteApi." + handler, "TypeError: 'int' object is not callable")


def test_dispatcher_logs_a_traceback_of_an_error_raised_in_the_dispatcher(shared, quote_log):
    api, conn = shared
    rec = Recorder()
    api._on_tick_stock = 5
    conn.send_binary(stock_frame("000001"))
    wait_until(lambda: quote_log.lines(logging.ERROR), what="error line")
    (line,) = quote_log.lines(logging.ERROR)
    assert_full_traceback(line, "QuoteApi._tick_stock_q_dispatcher", "TypeError: 'int' object is not callable")
    api._on_tick_stock = rec.cb("stock")
    conn.send_binary(stock_frame("000002"))
    assert rec.wait("stock")[0][2][1].szCode == "000002"


def test_signal_thread_hands_a_full_traceback_to_the_error_callback(shared):
    api, conn = shared
    rec = Recorder()
    api._on_signal, api._on_error = 5, rec.cb("error")
    conn.send_json(signal_message(1))
    ((_, thread, (ctx, text)),) = rec.wait("error")
    assert thread == "signal_dispatcher"
    assert_full_traceback(text, "QuoteApi._signal_dispatcher", "TypeError: 'int' object is not callable")
