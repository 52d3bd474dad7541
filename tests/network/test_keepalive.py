"""REST requests over kept connections: the requests of a thread to one origin
reuse one connection, no cookie travels from one request to the next, no
order is sent twice, a connection the server has closed costs no call, and
one that the server closes as a query goes out costs no query."""
import http.server
import json
import logging
import socketserver
import threading
import time

import pytest
import requests

from norvane.data import DataApi
from tests.helpers import wait_until
from tests.network.delaying_proxy import DelayingProxy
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


class _DroppingHandler(_GatewayHandler):
    """Answers as the gateway, except that a request its server's
    drops(handler) picks gets no reply: the connection is closed instead, as
    by a server whose close of an idle connection crosses the request. The
    handler tells the connection's replies so far (served) and its seconds
    idle since the last (idle). Replies carry the server's `headers`."""
    served = 0
    idle = None

    def handle_one_request(self):
        self.raw_requestline = self.rfile.readline(65537)
        if not self.raw_requestline or not self.parse_request():
            self.close_connection = True
            return
        self.idle = time.monotonic() - self.replied_at if self.served else None
        if self.path.startswith("/api/user/token/") or not self.server.drops(self):
            self.server.answered.append((self.command, self.path, self.client_address))
            getattr(self, "do_" + self.command)()
            self.wfile.flush()
            self.served += 1
            self.replied_at = time.monotonic()
        else:
            self.server.dropped.append(self.command)
            self.close_connection = True

    def do_GET(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))  # a query may carry a body
        _GatewayHandler.do_GET(self)

    def more_headers(self):
        for name, value in self.server.headers.items():
            self.send_header(name, value)


class _DroppingServer(socketserver.ThreadingTCPServer):
    daemon_threads = True

    def __init__(self, drops=lambda handler: False, headers=None):
        socketserver.ThreadingTCPServer.__init__(self, ("127.0.0.1", 0), _DroppingHandler)
        self.drops = drops
        self.headers = headers or {}
        self.answered, self.dropped = [], []

    def __enter__(self):
        threading.Thread(target=self.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.shutdown()
        self.server_close()

    def trade_api(self):
        CheckedTradeApi._load_A_stock_securities.cache_clear()
        api = CheckedTradeApi()
        api.replies = []
        api.init({"gateway_url": "http://127.0.0.1:%d" % self.server_address[1], "username": "alice",
                  "password": "secret", "stock_account_no": ACCOUNT}, log_level=logging.WARNING)
        api.get_security_info("600000")  # the security list loaded
        return api


def on_a_kept_connection(handler):
    return handler.served > 0 and handler.idle > 0.2


def on_a_new_connection(handler):
    return handler.served == 0


def in_a_new_thread(call):
    """call() on a thread of its own (its own session, so a new connection)."""
    outcome = []
    thread = threading.Thread(target=lambda: outcome.append(_outcome(call)))
    thread.start()
    thread.join(30)
    return outcome[0]


def _outcome(call):
    try:
        return call()
    except Exception as e:  # noqa: BLE001 - compared by the caller
        return e


QUERY = ("GET", "/api/counter-cache/query/orders/", lambda api: api._get_order("X1"))
ORDER = ("POST", ORDERS, lambda api: api.buy("600000", 100, 10.0))


# name: (the request, the connections the server closes it on, on a new thread, sent again)
SENT_AGAIN = {
    "query on a kept connection": (QUERY, on_a_kept_connection, False, True),
    "order on a kept connection": (ORDER, on_a_kept_connection, False, False),
    "query on a new connection": (QUERY, on_a_new_connection, True, False),
}


@pytest.mark.parametrize("case", list(SENT_AGAIN))
def test_only_a_query_closed_unanswered_on_a_kept_connection_is_sent_again(case):
    """A server that closes a connection instead of answering the request on
    it: a query on a kept connection goes once more, on a new one; an order,
    or a query on a new connection, fails and is not sent again."""
    (method, path, call), closes, new_thread, sent_again = SENT_AGAIN[case]
    with _DroppingServer(lambda h: h.command == method and h.path.startswith(path) and closes(h)) as server:
        api = server.trade_api()
        time.sleep(0.3)
        result = in_a_new_thread(lambda: call(api)) if new_thread else _outcome(lambda: call(api))
        assert server.dropped == [method]
        answered = [peer for m, p, peer in server.answered if m == method and p.startswith(path)]
        if sent_again:
            assert result == []
            assert answered != [] and answered[0] not in [peer for _, _, peer in server.answered[:-1]]
        else:
            assert isinstance(result, requests.ConnectionError)
            assert answered == []


def test_a_query_that_times_out_is_not_sent_again(platform, trade, timeouts):
    path = "/api/counter-cache/query/orders/%s" % ACCOUNT
    trade._get_order("X1")  # the connection is kept
    platform.script("GET", path, Reply.json([], delay=0.6), times=1)
    timeouts(read=0.2)
    with pytest.raises(requests.exceptions.ReadTimeout):
        trade._get_order("X1")
    time.sleep(0.6)
    assert len(platform.find("GET", path)) == 2


@pytest.mark.parametrize("header, new_connection", [
    ("timeout=1", True),
    ("timeout=1, max=100", True),
    ("max=100,TimeOut=1", True),
    ("timeout=5, max=100", False),
    ("max=100", False),
    ("timeout=soon", False),
])
def test_a_keep_alive_header_shortens_the_idle_limit_below_its_timeout(header, new_connection):
    """After 0.6 s idle, a server that says it closes connections idle for
    1 s gets the next request on a new connection."""
    with _DroppingServer(headers={"Keep-Alive": header}) as server:
        api = server.trade_api()
        time.sleep(0.6)
        api.buy("600000", 100, 10.0)
        *before, (method, _, order) = server.answered
        assert method == "POST" and (order not in [peer for _, _, peer in before]) == new_connection


@pytest.fixture
def delayed():
    """delayed(platform, delay): a client configuration for platform behind a
    DelayingProxy with that one-way delay."""
    proxies = []

    def make(platform, delay):
        proxy = DelayingProxy(platform.port, delay).start()
        proxies.append(proxy)
        return {"gateway_url": proxy.url, "data_url": proxy.url + "/ds", "strategy_url": proxy.url + "/ss",
                "username": "alice", "password": "secret", "stock_account_no": ACCOUNT}

    yield make
    for proxy in proxies:
        proxy.stop()


def queries_and_orders(config, pauses, threads=12, calls=5):
    """Queries (get_positions) and, on every fourth thread, orders (buy), all
    threads at once, each call after the next of pauses (in turn); the
    errors of each kind, and the ids of the orders that were answered."""
    data = DataApi()
    data.init(config)
    CheckedTradeApi._load_A_stock_securities.cache_clear()
    trade = CheckedTradeApi()
    trade.replies = []
    trade.init(config, log_level=logging.WARNING)
    trade.get_security_info("600000")
    errors = {"query": [], "order": []}
    start = threading.Barrier(threads)

    def run(n):
        kind = "order" if n % 4 == 0 else "query"
        start.wait(10)
        for k in range(calls):
            time.sleep(pauses[(n + k) % len(pauses)])
            try:
                trade.buy("600000", 100, 10.0) if kind == "order" else data.get_positions("A1")
            except Exception as e:  # noqa: BLE001 - reported by the caller
                errors[kind].append(e)

    started = [threading.Thread(target=run, args=(n,)) for n in range(threads)]
    for t in started:
        t.start()
    for t in started:
        t.join(60)
    CheckedTradeApi._load_A_stock_securities.cache_clear()
    return errors, [order_id for order_id, _ in trade.replies]


def spread(low, high, count=8):
    return [low + (high - low) * k / (count - 1) for k in range(count)]


@pytest.mark.parametrize("delay", [0.010, 0.025])
def test_queries_never_fail_as_the_server_closes_idle_connections(impatient, delayed, delay):
    """The server closes connections idle for 1 s; its close takes `delay` to
    reach the client, and a request as long to reach the server: a request
    sent in the last 2 x delay before the close arrives crosses it. Each call
    follows a pause in that window or near it."""
    impatient.reset()
    errors, answered = queries_and_orders(delayed(impatient, delay), spread(1 - 3 * delay, 1 + delay))
    assert errors["query"] == []
    submitted = [b["originalId"] for b in impatient.state["submitted"]]
    assert len(set(submitted)) == len(submitted)  # no order twice
    assert set(answered) <= set(submitted)
    # an order that failed crossed the close: it never reached the server
    assert len(submitted) == len(answered)


@pytest.fixture(scope="module")
def announcing():
    """A platform that closes a connection after one second without a
    request, and says so with each reply ("Keep-Alive: timeout=1")."""
    p = FakePlatform(keepalive_timeout=1.0, reply_headers={"Keep-Alive": "timeout=1"}).start()
    yield p
    p.stop()


def test_a_server_that_announces_its_idle_limit_gets_every_call(announcing, delayed):
    announcing.reset()
    errors, answered = queries_and_orders(delayed(announcing, 0.025), spread(0.2, 1.05))
    assert errors == {"query": [], "order": []}
    assert len(announcing.state["submitted"]) == len(answered)
    # connections are still kept across the shorter pauses
    assert len(set(peers(announcing))) < len(announcing.requests)
