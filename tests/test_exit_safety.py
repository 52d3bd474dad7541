"""The interpreter exits cleanly while a callback waits on a client thread.

At exit CPython ends the daemon threads that still want the interpreter back
by unwinding their stacks; a C++ frame of ours on such a stack must not touch
a reference count then. Each kind of callback below waits (waking every
millisecond, so that it is awake while the interpreter exits) when the
script's main thread ends with sys.exit(3). Every run must end with exactly
that status: no crash, no fatal error, no hang.

The second table calls each public operation that makes a request or waits
from a callback on a client's own thread (a quote dispatcher, the trade
report thread), with a platform that holds every reply but the login's, so
that the call is still waiting when the interpreter exits; and the keep-alive
loops started on a daemon thread, the admin console serving a request. Built
with NORVANE_ASSERT_GIL (.ci/run), a reference count changed without the GIL
aborts the run at once (status -6, with a message that names the helper):
pybind11 checks its handles, and our own helpers (safe::decref, which every
release by Ref and KeptError goes through, and the count changes of the
frames that hold references by hand) check theirs. So a few runs of each kind
prove what the sampling of the first table only suggests.
NORVANE_EXIT_RUNS sets the runs of every kind.

All runs go in parallel subprocesses against the fake platforms, once for
the module; each kind is then checked on its own.
"""
import json
import os
import random
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from norvane.pb import type_pb2
from tests.helpers import run_python
from tests.platform import FakePlatform, Reply
from tests.platform.gateway import DEFAULT_USERS, login as gateway_login
from tests.platform.market import snapshot
from tests.platform.trade_gateway import push_report

RUNS = 20  # per kind: a crash in one run of ten shows with a chance of 88 %
# Unsafe frames under a data query crash one run in ten or fewer on some
# interpreters (3.11), and one of the three queries rarely: twice the runs.
RUNS_OF = {"data_query_from_quote_callback": 40, "data_login_from_quote_callback": 40}
# Each call of the second table waits where it must: two runs each, which the
# build that checks every reference count turns into a proof.
HELD_RUNS = 2
EXIT_RUNS = int(os.environ.get("NORVANE_EXIT_RUNS", "0"))


def _cores():
    """The cores this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on every system
        return os.cpu_count() or 1


# Most of a run is waiting (each trade init takes over 3 s): four runs side by
# side on each core this process may use, so that the runs' own work, about
# a second of a processor each (the interpreter's start and the imports), gets
# its share on a small machine as on a large one.
CORES = _cores()
SIDE_BY_SIDE = 4 * CORES
# The time-out of a run. Alone, a run ends within 2 to 4 s, get_factor's kind
# within 6 s (its exit waits for the held reply, see JOINED_BODY). Four runs
# to a core stretch that: on 2 cores, with other builds on the machine, the
# slowest of 306 runs took 17 s, get_factor's; 90 s allow five times that.
RUN_LIMIT = 90

SCRIPT = r'''
import random, sys, threading, time

kind, url = sys.argv[1], sys.argv[2]
waiting = threading.Event()
WAITING_CALLBACKS = ("on_place", "on_fill", "trade_on_connected", "on_connected", "on_disconnected", "listener")


def wait_forever(*_):
    """A callback that waits, awake every millisecond."""
    waiting.set()
    while True:
        time.sleep(0.001)


config = {"gateway_url": url, "username": "alice", "password": "secret", "stock_account_no": kind,
          "data_url": url + "/ds", "strategy_url": url + "/ss"}

if kind in ("on_place", "on_fill", "trade_on_connected"):
    from norvane.trade import TradeApi, TradeSpi

    class Spi(TradeSpi):
        pass
    setattr(Spi, kind.replace("trade_", ""), lambda self, ctx, arg: wait_forever())
    api = TradeApi()
    api.register_spi(Spi())
    api.init(config)
elif kind in ("on_connected", "on_disconnected"):
    from norvane.quote import QuoteSpi, quote_api

    class Spi(QuoteSpi):
        pass
    setattr(Spi, kind, lambda self, ctx: wait_forever())
    quote_api.register_spi(Spi())
    quote_api.init(config)
    if kind == "on_disconnected":
        quote_api.subscribe_stock("CLOSE")  # the gateway answers by closing the connection
elif kind == "listener":
    from norvane.quote import quote_api
    from norvane.strategy import strategy_api
    config["strategy_source"] = (
        "import __main__\n"
        "def on_tick_stock(ctx, tick):\n"
        "    __main__.wait_forever()\n")
    strategy_api.init(config)
    quote_api.subscribe_stock("600000")
elif kind == "buy":
    # The gateway answers the order slowly: the callback waits inside buy.
    from norvane.quote import QuoteSpi, quote_api
    from norvane.trade import trade_api

    class Spi(QuoteSpi):
        def on_tick_stock(self, ctx, tick):
            waiting.set()
            trade_api.buy("600000", 100, 10.0)
    trade_api.init(config)
    quote_api.register_spi(Spi())
    quote_api.init(config)
    quote_api.subscribe_stock("600000")
elif kind in ("get_price", "get_strategy_positions", "get_live_price"):
    # The data service answers slowly: the callback waits inside the query.
    from norvane.data import data_api
    from norvane.quote import QuoteSpi, quote_api
    queries = {
        "get_price": lambda: data_api.get_price("600000", "2023-01-03"),
        "get_strategy_positions": lambda: data_api.get_strategy_positions("T1"),
        "get_live_price": lambda: data_api.get_live_price("600000"),
    }

    class Spi(QuoteSpi):
        def on_tick_stock(self, ctx, tick):
            waiting.set()
            queries[kind]()
    data_api.init(config)
    quote_api.register_spi(Spi())
    quote_api.init(config)
    quote_api.subscribe_stock("600000")
elif kind in ("data_do_login", "data_init"):
    # The gateway answers the login of user "slow" slowly: the callback
    # waits inside the login.
    from norvane.data import data_api
    from norvane.quote import QuoteSpi, quote_api
    slow = dict(config, username="slow")

    def login_again():
        if kind == "data_do_login":
            data_api.username = "slow"
            data_api.do_login()
        else:
            data_api.init(slow)

    class Spi(QuoteSpi):
        def on_tick_stock(self, ctx, tick):
            waiting.set()
            login_again()
    data_api.init(config)
    quote_api.register_spi(Spi())
    quote_api.init(config)
    quote_api.subscribe_stock("600000")
elif kind in ("quote_init", "quote_init_wait", "trade_init", "trade_init_wait"):
    # A client starts again from the quote client's on_disconnected: the
    # login of user "slow" is answered slowly, and a token the gateway
    # refuses leaves init waiting for a connection that never opens.
    from norvane.quote import QuoteSpi, quote_api
    again = dict(config, username="slow") if not kind.endswith("_wait") else dict(config, token="refused")

    class Spi(QuoteSpi):
        def on_disconnected(self, ctx):
            waiting.set()
            if kind.startswith("quote"):
                quote_api.init(again)
            else:
                from norvane.trade import TradeApi
                TradeApi().init(again)
    quote_api.register_spi(Spi())
    quote_api.init(config)
    quote_api.subscribe_stock("CLOSE")

if not waiting.wait(20):
    sys.exit(9)
time.sleep(random.uniform(0, 0.02) if kind in WAITING_CALLBACKS else random.uniform(0.05, 0.2))
sys.exit(3)
'''

HELD_SCRIPT = r"""
import logging, sys, threading, time, urllib.request

kind, url = sys.argv[1], sys.argv[2]
group, _, name = kind.partition(".")
waiting = threading.Event()   # the call is about to wait (or waits)
returned = threading.Event()  # it came back before the exit: nothing proved
failed = []                   # it raised: nothing proved either
armed = threading.Event()     # the waiting hooks below wait only once armed
real_sleep = time.sleep


def sleep(seconds):
    # time.sleep awake every millisecond: a thread that sleeps (a keep-alive
    # loop, init's wait for the connection) is awake when the interpreter exits.
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return
        real_sleep(min(left, 0.001))


time.sleep = sleep


def wait_forever(*_):
    waiting.set()
    while True:
        time.sleep(0.001)


def attempt(call):
    try:
        call()
    except Exception:
        import traceback
        failed.append(traceback.format_exc())
        raise
    returned.set()


def hook(*_):
    if armed.is_set():
        wait_forever()


# an instance attribute whose every read waits once armed
def hooked(key):
    def read(self):
        hook()
        return self.__dict__[key]

    def write(self, value):
        self.__dict__[key] = value
    return property(read, write)


config = {"gateway_url": url, "username": "alice", "password": "secret", "stock_account_no": "A1",
          "data_url": url + "/ds", "strategy_url": url + "/ss"}


def call_from_quote_callback(call):
    from norvane.quote import QuoteSpi, quote_api

    class Spi(QuoteSpi):
        def on_tick_stock(self, ctx, tick):
            waiting.set()
            armed.set()
            attempt(call)
    quote_api.register_spi(Spi())
    quote_api.init(config)
    quote_api.subscribe_stock("600000")


def call_from_report_callback(call):
    from norvane.trade import TradeApi, TradeSpi

    class Spi(TradeSpi):
        def on_connected(self, ctx, message):
            waiting.set()
            armed.set()
            attempt(lambda: call(api))
    api = TradeApi()
    api.register_spi(Spi())
    api.init(config)


def data_api():
    from norvane.data import data_api
    # get_factor reads in a pool whose threads the exit joins: a header of
    # its own gets it the held reply that ends sooner (_held_reply).
    data_api.init(dict(config, headers={"X-Held": "joined"}) if name == "get_factor" else config)
    return data_api


if group == "quote":
    from norvane.quote import quote_api
    call_from_quote_callback({
        "get_live_tick": lambda: quote_api.get_live_tick(["600000"]),
        "get_minute_bar": lambda: quote_api.get_minute_bar("600000"),
    }[name])
elif group == "data":
    api = data_api()
    call_from_quote_callback(lambda: DATA_CALLS[name](api))
elif group == "slash":
    # A gateway address that ends in "/": the request goes through the
    # exact-path adapter, which waits inside the base adapter's request_url.
    import requests.adapters
    base_request_url = requests.adapters.HTTPAdapter.request_url

    def request_url(self, request, proxies):
        hook()
        return base_request_url(self, request, proxies)
    requests.adapters.HTTPAdapter.request_url = request_url
    from norvane.data import DataApi
    api = DataApi()
    api.init(dict(config, gateway_url=url + "/"))
    call_from_quote_callback(lambda: api.post_signal("alpha", {"x": 1}))
elif group == "trade":
    call_from_report_callback(TRADE_CALLS[name])
elif group == "release":
    # An object whose release runs Python code that waits, dropped by our
    # frame on a client thread: a REST reply (urllib3's response, whose
    # finalizer runs when the call lets go of it, also while an error of the
    # call is on its way out) or what a callback returned.
    # Only that release sets "waiting": the exit comes while it runs.
    class Waits(object):
        def __del__(self):
            wait_forever()

    def release_waits(self):
        if armed.is_set():
            wait_forever()

    config.update(username="release", password="secret")
    source, _, dropped = name.partition("_")
    if dropped in ("reply", "error"):
        import urllib3.response
        urllib3.response.HTTPResponse.__del__ = release_waits
        if source == "quote":
            from norvane.quote import QuoteSpi, quote_api

            class Spi(QuoteSpi):
                def on_tick_stock(self, ctx, tick):
                    armed.set()
                    attempt(lambda: quote_api.get_live_tick(["600001"]))
            quote_api.register_spi(Spi())
            quote_api.init(config)
            quote_api.subscribe_stock("600000")
        else:
            from norvane.trade import TradeApi, TradeSpi

            class Spi(TradeSpi):
                def on_connected(self, ctx, message):
                    armed.set()
                    attempt(lambda: api.buy("600000", 100, 10.0))
            api = TradeApi()
            api.register_spi(Spi())
            # error: the reply is dropped while the error of its text unwinds the call
            api.init(dict(config, stock_account_no="E1") if dropped == "error" else config)
    elif source == "quote":
        from norvane.quote import QuoteSpi, quote_api

        class Spi(QuoteSpi):
            def on_connected(self, ctx):
                return Waits()
        quote_api.register_spi(Spi())
        quote_api.init(config)
    else:
        from norvane.trade import TradeApi, TradeSpi

        class Spi(TradeSpi):
            def on_connected(self, ctx, message):
                return Waits()
        api = TradeApi()
        api.register_spi(Spi())
        api.init(config)
elif group == "book":
    from norvane.trade import OrderManager

    class Book(OrderManager):
        # The order book's steps reach Python code: a subclass's attribute,
        # an order lookup, the security lookup it was given.
        def __setattr__(self, key, value):
            if key == "_ctx":
                hook()
            OrderManager.__setattr__(self, key, value)

        def get_order(self, order_id):
            hook()
            return OrderManager.get_order(self, order_id)

        _orders = hooked("_orders")

    book = Book()

    class Report(object):
        order_id = original_id = exchange_id = "1"
        code = "600000"
        quantity = 100
        placed_time = 0
    call_from_quote_callback({
        "init": lambda: book.init(None),
        "get_orders": lambda: book.get_orders(),
        "create_order": lambda: (OrderManager.__setattr__(book, "_get_security_info", hook),
                                 book.__create_order__("600000", 100, 10.0, 1)),
        "order_placed": lambda: book.order_placed(Report()),
        "order_fill": lambda: book.order_fill(Report()),
    }[name])
elif group == "strategy":
    from norvane.strategy import StrategyApi
    call_from_quote_callback(lambda: StrategyApi().init(config))
elif group == "run_forever":
    # The keep-alive loop on a daemon thread; the console (trade, strategy)
    # serving a request that waits inside the handler: the page's value
    # (trade) or the handler's log line (strategy).
    port = []

    class Log(logging.Logger):
        # A logger's info, not a handler: a handler waits holding its lock,
        # which the interpreter's exit then waits for.
        def info(self, msg, *args, **kwargs):
            if msg.startswith("\u63a7\u5236\u53f0") and not port:
                port.append(int(msg.rsplit(":", 1)[1]))
            elif msg.startswith("admin >") and name == "strategy":
                hook()
            logging.Logger.info(self, msg, *args, **kwargs)

    if name == "quote":
        from norvane.quote import QuoteApi

        class Quotes(QuoteApi):
            # the loop's own sleep wakes once a second: this one every millisecond
            def _run(self):
                wait_forever()
        api = Quotes()
        api.init(config)
        target = api.run_forever
    elif name == "trade":
        from norvane.trade import TradeApi

        class Api(TradeApi):
            _stock_account_no = hooked("_stock_account_no")
        api = Api()
        api.init(config)
        api._log = Log("trade.exit")
        target = api.run_forever
    else:
        from norvane.strategy import StrategyApi
        api = StrategyApi()
        api._log = Log("strategy.exit")
        api._ready = True
        target = api.run_forever
    threading.Thread(target=target, daemon=True).start()
    if name != "quote":
        deadline = time.monotonic() + 20
        while not port and time.monotonic() < deadline:
            time.sleep(0.01)
        armed.set()

        def visit():
            # The port is logged before the console listens on it.
            for _ in range(400):
                try:
                    return urllib.request.urlopen("http://127.0.0.1:%d/" % port[0], timeout=60)
                except OSError as exc:
                    if "refused" not in str(exc):
                        raise
                    time.sleep(0.05)
        threading.Thread(target=visit, daemon=True).start()

if not waiting.wait(30):
    sys.exit(9)
time.sleep(random.uniform(0.05, 0.2))
if failed:
    sys.stderr.write(failed[0])
    sys.exit(7)
sys.exit(8 if returned.is_set() else 3)
"""

# The calls of each group, by name (arguments that reach the request).
HELD_SCRIPT = HELD_SCRIPT.replace("import logging,", "import random, logging,").replace(
    "\ndef data_api():", """
DATA_CALLS = {
    "init": lambda api: api.init(dict(config, username="slow")),
    "do_login": lambda api: (setattr(api, "username", "slow"), api.do_login()),
    "get_margin_capital": lambda api: api.get_margin_capital("A1"),
    "get_capital": lambda api: api.get_capital("A1"),
    "get_accounts": lambda api: api.get_accounts(),
    "get_margin_positions": lambda api: api.get_margin_positions("A1"),
    "get_positions": lambda api: api.get_positions("A1"),
    "get_ticks": lambda api: api.get_ticks(["600000"]),
    "post_signal": lambda api: api.post_signal("alpha", {"x": 1}),
    "get_position_limit_low_codes": lambda api: api.get_position_limit_low_codes(["A1"]),
    "get_position_limit_high_codes": lambda api: api.get_position_limit_high_codes(["A1"]),
    "get_live_tick": lambda api: api.get_live_tick(["600000"]),
    "get_live_price": lambda api: api.get_live_price("600000"),
    "get_live_price_dict": lambda api: api.get_live_price_dict(["600000"]),
    "get_security_info": lambda api: api.get_security_info("600000"),
    "instruments": lambda api: api.instruments(["600000"]),
    "calculate_target_position": lambda api: api.calculate_target_position({"600000": 0.5}, 100000),
    "calculate_order_plan": lambda api: api.calculate_order_plan({"600000": 0.5}, "A1"),
    "get_strategy_positions": lambda api: api.get_strategy_positions("T1"),
    "get_strategy_trades": lambda api: api.get_strategy_trades("T1"),
    "get_strategy_orders": lambda api: api.get_strategy_orders("T1"),
    "get_strategy_capital": lambda api: api.get_strategy_capital("T1"),
    "get_strategy_tasks": lambda api: api.get_strategy_tasks(),
    "archive_strategy_task": lambda api: api.archive_strategy_task("archive", task_id="T1"),
    "compare_strategy_position_with_account": lambda api: api.compare_strategy_position_with_account("T1"),
    "strategy_dashboard": lambda api: api.strategy_dashboard(),
    "update_strategy_position": lambda api: api.update_strategy_position("T1", {"600000": 100}),
    "update_strategy_capital": lambda api: api.update_strategy_capital("T1", 100000),
    "get_price": lambda api: api.get_price("600000", "2023-01-03"),
    "get_trade_date": lambda api: api.get_trade_date(),
    "get_trading_dates": lambda api: api.get_trading_dates(),
    "get_prev_trade_date": lambda api: api.get_prev_trade_date(),
    "get_last_trade_date": lambda api: api.get_last_trade_date(),
    "get_next_trade_date": lambda api: api.get_next_trade_date(),
    "get_factor": lambda api: api.get_factor(["600000"], "basic_eps"),
    # the first answered at once: the second waits on the connection it kept
    "kept_connection": lambda api: (api.get_capital("10086"), api.get_positions("10086")),
}

TRADE_CALLS = {
    "init": lambda api: api.init(dict(config, username="slow")),
    "buy": lambda api: api.buy("600000", 100, 10.0),
    "sell": lambda api: api.sell("600000", 100, 10.0),
    "cancel_order": lambda api: api.cancel_order("X1"),
    "get_security_info": lambda api: api.get_security_info("600000"),
}


def data_api():""")

DATA_CALLS = ["init", "do_login", "get_margin_capital", "get_capital", "get_accounts", "get_margin_positions",
              "get_positions", "get_ticks", "post_signal", "get_position_limit_low_codes",
              "get_position_limit_high_codes", "get_live_tick", "get_live_price", "get_live_price_dict",
              "get_security_info", "instruments", "calculate_target_position", "calculate_order_plan",
              "get_strategy_positions", "get_strategy_trades", "get_strategy_orders", "get_strategy_capital",
              "get_strategy_tasks", "archive_strategy_task", "compare_strategy_position_with_account",
              "strategy_dashboard", "update_strategy_position", "update_strategy_capital", "get_price",
              "get_trade_date", "get_trading_dates", "get_prev_trade_date", "get_last_trade_date",
              "get_next_trade_date", "get_factor", "kept_connection"]
HELD_KINDS = (["quote.get_live_tick", "quote.get_minute_bar", "slash.post_signal", "strategy.init"]
              + ["data." + n for n in DATA_CALLS]
              + ["trade." + n for n in ("init", "buy", "sell", "cancel_order", "get_security_info")]
              + ["book." + n for n in ("init", "get_orders", "create_order", "order_placed", "order_fill")]
              + ["run_forever." + n for n in ("quote", "trade", "strategy")]
              + ["release." + n for n in ("quote_reply", "trade_reply", "trade_error", "quote_result", "trade_result")])

# The user of the release kinds, whose requests the held platform answers at once.
RELEASE_USER = {"password": "secret", "token": "tok-release-0001", "userId": "1002"}

# The login and the WebSocket answer; every other reply trickles for longer
# than any run lasts (20,000 bytes at 2 ms a byte: over 40 s), but for a
# request of a kind whose exit joins the thread that reads it (get_factor's
# pool: the interpreter waits for its tasks at exit). That reply trickles for
# about 5 s (idle machine), still long after the exit has begun, 0.2 s at most
# after the call; the exit then waits for it to end, not for 40 s.
HELD_BODY = json.dumps({"code": 200, "message": "success"}) + " " * 20000
JOINED_BODY = json.dumps({"code": 200, "message": "success"}) + " " * 2000


def _held_reply(p):
    def intercept(req):
        if req.path.lstrip("/") == "api/user/token/":
            return _login(p, req)
        if req.header("token") == RELEASE_USER["token"] and "/accounts/E1/" in req.path:
            return Reply(body="{")  # an order reply that is no JSON (release.trade_error)
        if (req.path.endswith("/capitals/10086") or req.header("token") == RELEASE_USER["token"]
                or req.target.endswith("level2?securities=600001")):
            return None  # answered at once (data.kept_connection, the release kinds)
        joined = req.header("X-Held") == "joined"
        return Reply(body=JOINED_BODY if joined else HELD_BODY, trickle=0.002)
    return intercept


# kind: the callbacks that wait, taken in turn by the runs of the kind
KINDS = {
    "trade_report_callbacks": ["on_place", "on_fill", "trade_on_connected"],
    "quote_connection_callbacks": ["on_connected", "on_disconnected"],
    "strategy_listener": ["listener"],
    "buy_from_quote_callback": ["buy"],
    "data_query_from_quote_callback": ["get_price", "get_strategy_positions", "get_live_price"],
    "data_login_from_quote_callback": ["data_do_login", "data_init"],
    "quote_init_from_quote_callback": ["quote_init", "quote_init_wait"],
    "trade_init_from_quote_callback": ["trade_init", "trade_init_wait"],
}


def _on_text(conn, text):
    """Answers each subscription; a report subscription gets the report its
    account names, a snapshot subscription one snapshot."""
    msg = json.loads(text)
    if msg.get("type") != "SUB":
        return
    topic = msg["body"]["topic"]
    if topic.startswith("snapshot:CLOSE"):
        conn.close()
        return
    conn.send_json({"type": "SUB_RESPONSE", "topic": topic, "message": "success"})
    if topic == "report:on_place":
        push_report(conn, "placed", order_original_id="1", order_exchange_id="X1",
                    status=type_pb2.ORDER_STATUS_PLACED)
    elif topic == "report:on_fill":
        push_report(conn, "fill", order_original_id="1", order_exchange_id="X1", code="600000", quantity=100)
    elif topic.startswith("snapshot:"):
        conn.send_binary(snapshot(topic.split(":")[1], 10.0))


def _login(p, req):
    """The gateway's login; user "slow" gets a valid reply that trickles."""
    try:
        slow = req.json().get("userName") == "slow"
    except ValueError:
        slow = False
    if not slow:
        return gateway_login(p, req)
    body = json.dumps({"token": "tok-alice-0001", "userId": "1001"}) + " " * 20000
    return Reply(body=body, trickle=0.002)


def _runs(kind, default):
    return EXIT_RUNS or RUNS_OF.get(kind, default)


@pytest.fixture(scope="module")
def outcomes():
    p = FakePlatform().start()
    held = FakePlatform().start()
    p.ws_on_text = held.ws_on_text = _on_text
    held.intercept = _held_reply(held)
    held.state["users"] = dict(DEFAULT_USERS, release=RELEASE_USER)
    body = json.dumps({"code": 200, "message": "success"}) + " " * 20000
    p.script("POST", "/api/entrust-free/accounts/buy/orders", Reply(body=body, trickle=0.002))
    # The data queries' replies trickle too: bars (read by urllib), a
    # strategy-service read and the gateway's ticks (read by requests).
    p.script("GET", "/kline_server/kline", Reply(body="date,code\n" + " " * 20000, trickle=0.002), service="data")
    p.script("GET", "/production/T1/position", Reply(body=body, trickle=0.002), service="strategy")
    p.script("GET", "/api/securities/level2", Reply(body="[]" + " " * 20000, trickle=0.002))
    p.script("POST", "/api/user/token/", _login)
    runs = [(SCRIPT, p, kind, waits[i % len(waits)])
            for kind, waits in KINDS.items() for i in range(_runs(kind, RUNS))]
    runs += [(HELD_SCRIPT, held, kind, kind) for kind in HELD_KINDS for _ in range(_runs(kind, HELD_RUNS))]
    random.shuffle(runs)

    def one(run):
        script, platform, kind, wait = run
        start = time.monotonic()
        try:
            proc = run_python(script, wait, platform.gateway_url, timeout=RUN_LIMIT)
        except subprocess.TimeoutExpired as exc:
            err = exc.stderr or b""
            err = err.decode("utf-8", "replace") if isinstance(err, bytes) else err
            return kind, None, "%s: no exit within %d s (%d runs side by side on %d cores): %s" % (
                wait, RUN_LIMIT, SIDE_BY_SIDE, CORES, err[-2000:])
        except Exception as exc:
            return kind, None, "%s: %r" % (wait, exc)
        return kind, proc.returncode, "%s: after %.1f s: %s" % (wait, time.monotonic() - start, proc.stderr[-2000:])

    try:
        with ThreadPoolExecutor(max_workers=SIDE_BY_SIDE) as pool:
            results = list(pool.map(one, runs))
    finally:
        p.stop()
        held.stop()
    return results


def assert_exited_cleanly(outcomes, kind, default_runs):
    """Every run of kind ended with status 3."""
    mine = [(status, err) for k, status, err in outcomes if k == kind]
    runs = _runs(kind, default_runs)
    assert len(mine) == runs
    bad = [(status, err) for status, err in mine if status != 3]
    assert not bad, "%d of %d runs ended badly; first: status %r\n%s" % (len(bad), runs, bad[0][0], bad[0][1])


@pytest.mark.parametrize("kind", list(KINDS))
def test_interpreter_exits_while_a_callback_waits(outcomes, kind):
    assert_exited_cleanly(outcomes, kind, RUNS)


@pytest.mark.parametrize("kind", HELD_KINDS)
def test_interpreter_exits_while_a_call_waits(outcomes, kind):
    """Status 3: the exit went cleanly while the call waited; 7 would say that
    the call raised, 8 that it came back before the exit, 9 that it never
    began."""
    assert_exited_cleanly(outcomes, kind, HELD_RUNS)

