"""Fixtures of the quote client tests: frames, log capture, a fake platform of
this folder's own (so a connected client can outlive one test), connected
clients and a gate that holds a WebSocket connection back."""
import json
import logging
import socket
import threading

import pytest

from norvane.pb.Quotation_pb2 import MarketData
from norvane.quote import QuoteApi
from tests.helpers import WAIT, wait_until
from tests.platform import FakePlatform


# -- frames -----------------------------------------------------------------

def stock_frame(code, match=0):
    md = MarketData(type=MarketData.STOCK)
    md.stock.szCode = code
    md.stock.nMatch = match
    return md.SerializeToString()


def future_frame(code, price=0.0):
    md = MarketData(type=MarketData.FUTURE)
    md.future.code = code
    md.future.last_price = price
    return md.SerializeToString()


def kline_message(record):
    return {"type": "SUB_MESSAGE_KLINE", "body": {"body": json.dumps(record)}}


def signal_message(body, topic="signal:alpha"):
    return {"type": "SIGNAL", "topic": topic, "body": body}


# -- waiting and recording -----------------------------------------------------

class Recorder(object):
    """Callbacks that record (name, thread name, args) and can be held."""

    def __init__(self):
        self.calls = []
        self.lock = threading.Lock()
        self.arrived = threading.Condition(self.lock)

    def cb(self, name, raises=None, hold=None):
        def callback(*args):
            with self.arrived:
                self.calls.append((name, threading.current_thread().name, args))
                self.arrived.notify_all()
            if hold is not None:
                assert hold.wait(WAIT), "held callback never released"
            if raises is not None:
                raise raises
        return callback

    def named(self, name):
        with self.lock:
            return [c for c in self.calls if c[0] == name]

    def wait(self, name, count=1):
        wait_until(lambda: len([c for c in self.calls if c[0] == name]) >= count, cond=self.arrived,
                   what=lambda: "%s: %d calls expected, got %d" % (name, count, len(self.named(name))))
        return self.named(name)


class LogCapture(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append(record)

    def lines(self, level=None):
        return [r.getMessage() for r in self.records if level is None or r.levelno == level]


@pytest.fixture
def quote_log():
    """Records every line of the logger "quote" at every level the logger lets through."""
    handler = LogCapture()
    log = logging.getLogger("quote")
    level = log.level
    log.addHandler(handler)
    yield handler
    log.removeHandler(handler)
    log.setLevel(level)


# -- platforms and clients ------------------------------------------------------

@pytest.fixture(scope="module")
def quote_platform():
    """A fake platform of this test module alone: resetting the session's
    platform between tests would close the connections shared here."""
    p = FakePlatform().start()
    yield p
    p.reset()  # closes the connections still open, so that the server stops at once
    p.stop()


def open_conn(platform, token):
    """The server side of the open connection that uses this token (waits for it)."""
    def find():
        conns = [c for c in platform.ws_connections if not c.closed and c.target.endswith("token=" + token)]
        return conns[-1] if conns else None
    wait_until(lambda: find() is not None, what="connection with token %s" % token)
    return find()


def connect(platform, api=None, **config):
    api = api or QuoteApi()
    cfg = {"gateway_url": platform.gateway_url, "username": "alice", "password": "secret"}
    cfg.update(config)
    api.init(cfg, log_level=logging.INFO)
    return api


@pytest.fixture(scope="module")
def live(quote_platform):
    """One connected client and its server-side connection, shared by a module.
    Use reset_live() at the start of each test."""
    api = connect(quote_platform, token="tok-live")
    conn = open_conn(quote_platform, "tok-live")
    yield api, conn


CALLBACKS = ["_on_quote_connected", "_on_quote_disconnected", "_on_tick", "_on_error", "_on_tick_stock",
             "_on_tick_future", "_on_minute_bar", "_on_signal", "_on_init"]


def reset_live(api, conn):
    assert api._ready and not conn.closed, "the shared connection was lost by an earlier test"
    for name in CALLBACKS:
        setattr(api, name, None)
    for q in (api._tick_stock_q, api._tick_future_q, api._bar_q):
        q.clear()
    del conn.received[:]


# -- a gate in front of the platform ----------------------------------------------

class Gate(object):
    """A TCP relay to the platform that holds each connection until open() is
    called (or a bound passes, then drops it)."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.opened = threading.Event()
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        threading.Thread(target=self._accept, name="gate", daemon=True).start()

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def open(self):
        self.opened.set()

    def _accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._relay, args=(client,), daemon=True).start()

    def _relay(self, client):
        if not self.opened.wait(30):
            client.close()
            return
        upstream = socket.create_connection(("127.0.0.1", self.target_port), timeout=30)
        for a, b in ((client, upstream), (upstream, client)):
            threading.Thread(target=self._pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def _pipe(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def close(self):
        self.server.close()
