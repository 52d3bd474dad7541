"""REST requests over kept connections: the requests of a thread to one origin
reuse one connection, no cookie travels from one request to the next, no
request is sent twice, and a connection the server has closed costs no call."""
import http.server
import json
import logging
import socketserver
import threading
import time

import pytest

from norvane.data import DataApi
from tests.helpers import wait_until
from tests.platform import FakePlatform, Reply, trade_gateway
from tests.trade.conftest import ACCOUNT, OfflineTradeApi

ORDERS = "/api/entrust-free/accounts/%s/orders" % ACCOUNT


def peers(platform, path=None):
    return [r.peer for r in platform.requests if path is None or r.path == path]


class CheckedTradeApi(OfflineTradeApi):
    """Records each order's reply beside the order it answers."""

    def _submit_order(self, order):
        reply = OfflineTradeApi._submit_order(self, order)
        self.replies.append((order.order_original_id, reply))
        return reply


@pytest.fixture
def trade(platform, config):
    CheckedTradeApi._load_A_stock_securities.cache_clear()
    api = CheckedTradeApi()
    api.replies = []
    api.init(dict(config, stock_account_no=ACCOUNT), log_level=logging.WARNING)
    api.get_security_info("600000")
    yield api
    CheckedTradeApi._load_A_stock_securities.cache_clear()


@pytest.mark.parametrize("calls", [
    lambda trade, data: [trade.buy("600000", 100, 10.0) for _ in range(5)],
    lambda trade, data: [data.get_positions("A1") for _ in range(5)],
    lambda trade, data: [trade.buy("600000", 100, 10.0), trade.sell("600000", 100, 10.0),
                         trade.cancel_order("X1")],
], ids=["buy", "get_positions", "orders_and_cancellation"])
def test_requests_of_one_thread_share_a_connection(platform, config, trade, calls):
    data = DataApi()
    data.init(config)
    platform.requests.clear()
    calls(trade, data)
    assert len(platform.requests) >= 3
    assert len(set(peers(platform))) == 1


def test_no_cookie_goes_from_one_request_to_the_next(platform, trade):
    platform.script("POST", ORDERS, Reply.json({"code": 200}, headers={"Set-Cookie": "session=abc; Path=/"}),
                    times=1)
    trade.buy("600000", 100, 10.0)
    trade.buy("600000", 100, 10.0)
    first, second = platform.find("POST", ORDERS)
    assert first.peer == second.peer  # the connection is kept, the cookie is not
    assert second.header("Cookie") is None


def at_once(threads, calls, call, pause=0.0):
    """Runs call() calls times on each of threads threads started together
    (pause seconds after each); the errors they met."""
    start = threading.Barrier(threads)
    errors = []

    def run():
        try:
            start.wait(10)
            for _ in range(calls):
                call()
                time.sleep(pause)
        except Exception as exc:  # reported by the caller
            errors.append(exc)

    started = [threading.Thread(target=run) for _ in range(threads)]
    for t in started:
        t.start()
    for t in started:
        t.join(120)
    return errors


def test_threads_at_once_each_get_their_own_reply(platform, trade):
    assert at_once(16, 100, lambda: trade.buy("600000", 100, 10.0)) == []
    assert len(trade.replies) == 1600
    assert all(reply["originalId"] == order_id for order_id, reply in trade.replies)
    submitted = [b["originalId"] for b in platform.state["submitted"]]
    assert sorted(submitted) == sorted(order_id for order_id, _ in trade.replies)  # each sent once
    assert len(set(peers(platform, ORDERS))) <= 16


@pytest.fixture(scope="module")
def impatient():
    """A platform that closes a connection after one second without a request."""
    p = FakePlatform(keepalive_timeout=1.0).start()
    yield p
    p.stop()


def test_a_connection_closed_while_idle_costs_no_call(impatient):
    impatient.reset()
    api = CheckedTradeApi()
    api.replies = []
    api.init({"gateway_url": impatient.gateway_url, "username": "alice", "password": "secret",
              "stock_account_no": ACCOUNT}, log_level=logging.WARNING)
    # after each call the server closes the connection before the next
    assert at_once(20, 5, lambda: api.buy("600000", 100, 10.0), pause=1.5) == []
    assert len(api.replies) == 100
    assert len(impatient.state["submitted"]) == 100


class _GatewayHandler(http.server.BaseHTTPRequestHandler):
    """A plain trade gateway: the login, the security list, and an order reply
    that names the order's originalId."""
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        self.received(body)
        if self.path.startswith("/api/user/token/"):
            self._reply({"token": "tok-alice-0001", "userId": "1001"})
        else:
            self._reply({"code": 200, "message": "success", "originalId": body.get("originalId")})

    def do_GET(self):
        self._reply(trade_gateway.SECURITIES if self.path.startswith("/api/securities/") else [])

    def _reply(self, reply):
        data = json.dumps(reply).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.more_headers()
        self.end_headers()
        self.wfile.write(data)
        self.replied()

    def received(self, body):
        pass

    def more_headers(self):
        pass

    def replied(self):
        pass

    def log_message(self, *args):
        pass


class _OneReplyHandler(_GatewayHandler):
    """Answers each request, then closes the connection, saying so in a
    "Connection: close" header only if its server's `says_close` is set."""

    def received(self, body):
        self.server.received.append(body)

    def more_headers(self):
        if self.server.says_close:
            self.send_header("Connection", "close")

    def replied(self):
        self.wfile.flush()
        self.close_connection = True


class _ClosingServer(socketserver.ThreadingTCPServer):
    daemon_threads = True

    def __init__(self, says_close):
        socketserver.ThreadingTCPServer.__init__(self, ("127.0.0.1", 0), _OneReplyHandler)
        self.says_close = says_close
        self.received = []
        self.closed = 0
        self.changed = threading.Condition()

    def shutdown_request(self, request):
        socketserver.ThreadingTCPServer.shutdown_request(self, request)
        with self.changed:
            self.closed += 1
            self.changed.notify_all()


@pytest.mark.parametrize("says_close", [True, False], ids=["says_so", "silently"])
def test_a_server_that_closes_after_each_reply_gets_every_call(says_close):
    server = _ClosingServer(says_close)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        CheckedTradeApi._load_A_stock_securities.cache_clear()
        api = CheckedTradeApi()
        api.replies = []

        # A server that says it closes is never sent another request on that
        # connection: the calls follow each other at once. One that closes
        # silently gets each request after its close of the one before has
        # arrived: a close that crosses a request on the wire fails that
        # request (no request is sent twice).
        def after_close(call, closed):
            call()
            if not says_close:
                wait_until(lambda: server.closed >= closed, cond=server.changed, what="the server's close")

        after_close(lambda: api.init({"gateway_url": "http://127.0.0.1:%d" % server.server_address[1],
                                      "username": "alice", "password": "secret",
                                      "stock_account_no": ACCOUNT}, log_level=logging.WARNING), 1)
        after_close(lambda: api.get_security_info("600000"), 2)
        for n in range(100):
            after_close(lambda: api.buy("600000", 100, 10.0), n + 3)
        assert len(api.replies) == 100
        assert len([b for b in server.received if "originalId" in b]) == 100
    finally:
        CheckedTradeApi._load_A_stock_securities.cache_clear()
        server.shutdown()
        server.server_close()


class _IdleLimitHandler(_GatewayHandler):
    """Keeps connections open, but drops without a reply a request that
    arrives on a connection idle for longer than its server's `idle_limit`:
    what a server that closes idle connections does when its close crosses the
    request, every time."""

    def handle_one_request(self):
        self.raw_requestline = self.rfile.readline(65537)
        last = getattr(self, "replied_at", None)
        if not self.raw_requestline or (last is not None and time.monotonic() - last > self.server.idle_limit):
            self.server.dropped += bool(self.raw_requestline)
            self.close_connection = True
            return
        if not self.parse_request():
            return
        getattr(self, "do_" + self.command)()
        self.wfile.flush()
        self.replied_at = time.monotonic()

    def received(self, body):
        self.server.peers.append(self.client_address)


def test_the_idle_limit_counts_per_server(platform, config):
    """A thread's requests to a second server do not keep the connection to
    the first in use: once idle for longer than 4 s it is not used again."""
    strict = socketserver.ThreadingTCPServer(("127.0.0.1", 0), _IdleLimitHandler)
    strict.daemon_threads = True
    strict.idle_limit, strict.dropped, strict.peers = 5.0, 0, []
    threading.Thread(target=strict.serve_forever, daemon=True).start()
    try:
        CheckedTradeApi._load_A_stock_securities.cache_clear()
        here, there = CheckedTradeApi(), CheckedTradeApi()  # one module: one kept session
        for api, url in [(here, platform.gateway_url), (there, "http://127.0.0.1:%d" % strict.server_address[1])]:
            api.replies = []
            api.init(dict(config, gateway_url=url, stock_account_no=ACCOUNT), log_level=logging.WARNING)
        here.get_security_info("600000")
        there.buy("600000", 100, 10.0)
        last_there = time.monotonic()
        # Calls to the other server, a second apart, until the strict server's
        # limit has passed; then the strict server again.
        while time.monotonic() - last_there <= strict.idle_limit + 0.2:
            here.buy("600000", 100, 10.0)
            time.sleep(1.0)
        there.buy("600000", 100, 10.0)
        assert strict.dropped == 0
        assert len(there.replies) == 2 and len(set(strict.peers[-2:])) == 2  # a new connection
        assert len(here.replies) >= 6 and len(set(peers(platform, ORDERS))) == 1  # kept meanwhile
    finally:
        CheckedTradeApi._load_A_stock_securities.cache_clear()
        strict.shutdown()
        strict.server_close()
