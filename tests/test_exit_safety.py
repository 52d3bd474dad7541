"""The interpreter exits cleanly while a callback waits on a client thread.

At exit CPython ends the daemon threads that still want the interpreter back
by unwinding their stacks; a C++ frame of ours on such a stack must not touch
a reference count then. Each kind of callback below waits (waking every
millisecond, so that it is awake while the interpreter exits) when the
script's main thread ends with sys.exit(3). Every run must end with exactly
that status: no crash, no fatal error, no hang.

All runs go in parallel subprocesses against one fake platform, once for the
module; each kind is then checked on its own.
"""
import json
import random
from concurrent.futures import ThreadPoolExecutor

import pytest

from norvane.pb import type_pb2
from tests.helpers import run_python
from tests.platform import FakePlatform, Reply
from tests.platform.gateway import login as gateway_login
from tests.platform.market import snapshot
from tests.platform.trade_gateway import push_report

RUNS = 20  # per kind: a crash in one run of ten shows with a chance of 88 %
# Unsafe frames under a data query crash one run in ten or fewer on some
# interpreters (3.11), and one of the three queries rarely: twice the runs.
RUNS_OF = {"data_query_from_quote_callback": 40, "data_login_from_quote_callback": 40}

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


@pytest.fixture(scope="module")
def outcomes():
    p = FakePlatform().start()
    p.ws_on_text = _on_text
    body = json.dumps({"code": 200, "message": "success"}) + " " * 20000
    p.script("POST", "/api/entrust-free/accounts/buy/orders", Reply(body=body, trickle=0.002))
    # The data queries' replies trickle too: bars (read by urllib), a
    # strategy-service read and the gateway's ticks (read by requests).
    p.script("GET", "/kline_server/kline", Reply(body="date,code\n" + " " * 20000, trickle=0.002), service="data")
    p.script("GET", "/production/T1/position", Reply(body=body, trickle=0.002), service="strategy")
    p.script("GET", "/api/securities/level2", Reply(body="[]" + " " * 20000, trickle=0.002))
    p.script("POST", "/api/user/token/", _login)
    runs = [(kind, waits[i % len(waits)]) for kind, waits in KINDS.items() for i in range(RUNS_OF.get(kind, RUNS))]
    random.shuffle(runs)

    def one(run):
        kind, wait = run
        try:
            proc = run_python(SCRIPT, wait, p.gateway_url, timeout=60)
        except Exception as exc:  # a time-out above all
            return kind, None, "%s: %r" % (wait, exc)
        return kind, proc.returncode, "%s: %s" % (wait, proc.stderr[-2000:])

    # Most of a run is waiting (each trade init takes over 3 s): many at once.
    try:
        with ThreadPoolExecutor(max_workers=32) as pool:
            results = list(pool.map(one, runs))
    finally:
        p.stop()
    return results


@pytest.mark.parametrize("kind", list(KINDS))
def test_interpreter_exits_while_a_callback_waits(outcomes, kind):
    mine = [(status, err) for k, status, err in outcomes if k == kind]
    runs = RUNS_OF.get(kind, RUNS)
    assert len(mine) == runs
    bad = [(status, err) for status, err in mine if status != 3]
    assert not bad, "%d of %d runs ended badly; first: status %r\n%s" % (len(bad), runs, bad[0][0], bad[0][1])
