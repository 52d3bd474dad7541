"""A forked process (os.fork, or multiprocessing and concurrent.futures with
the fork start method) sends nothing on a connection its parent opened and
draws order ids of its own: parent and children buying at once each get
their own replies, the server can read every request, and no client order id
arrives twice in a fork family, at any depth. The quote and report
WebSockets start the child disconnected; after init there, the child's quote
callbacks get its own ticks alone and it exits normally, Ctrl-C ends its
run_forever whichever thread forked it, and its trade client streams its own
reports.

Each process under test is a script of its own (the test process has
threads: forking it is not safe); the platform runs here."""
import json
import os
import signal
import threading
import time

import pytest

from tests.helpers import run_python, run_python_async, wait_until
from tests.platform import Reply
from tests.platform.market import Market
from tests.quote.conftest import stock_frame
from tests.trade.conftest import ACCOUNT

ORDERS = "/api/entrust-free/accounts/%s/orders" % ACCOUNT

# A trade client that only places orders (no report connection), and buy(n,
# base): n buys from price base up, each as [pid, originalId sent, price sent,
# reply], and the errors. Part of BUYER and FAMILY, formatted with the account.
BUYING = """

class Buyer(TradeApi):
    def _connect_ws(self):  # orders only: no report connection
        pass


api = Buyer()
api.init({"gateway_url": gateway_url, "username": "alice", "password": "secret",
          "stock_account_no": "%s"}, log_level=logging.WARNING)
api.get_security_info("600000")
generator = api._order_manager._order_id_generator


def buy(n, base):
    out, errors = [], []
    for i in range(n):
        price = round(base + i * 0.01, 2)
        try:
            order = api.buy("600000", 100, price)
            out.append([os.getpid(), order.order_original_id, price, api.last_reply])
        except Exception as e:
            errors.append("%%d: %%r" %% (os.getpid(), e))
    return out, errors


def submit(order, _submit=Buyer._submit_order):
    api.last_reply = _submit(api, order)
    return api.last_reply


api._submit_order = submit
"""


# Buys in parent and children; prints one JSON line: {"buys": [...], "errors": [...]}
# with each buy as [pid, originalId sent, price sent, reply].
BUYER = ("""
import json, logging, multiprocessing, os, sys, threading, time
from norvane.trade import TradeApi

mode, gateway_url, rounds, per_process = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])

""" + BUYING + """

def clear_of(last_id):
    # Clock seeds keep processes apart: the next process to seed from the
    # clock does so past every id drawn so far (a bounded wait of a few ms).
    deadline = time.monotonic() + 5
    while int(time.time() * 100000) <= last_id and time.monotonic() < deadline:
        time.sleep(0.0005)


buys, errors = buy(1, 1.0)  # the parent's connection is open before the fork
start_lock = None


def pool_start(lock):
    # Each worker draws its first id, and so its clock seed, in turn, and
    # hands on once the clock has passed every id it could draw (all tasks).
    with lock:
        first = int(generator.gen_order_id())
        clear_of(first + 8 * (per_process // 2) + 1)


def pool_task(k):
    return buy(per_process // 2, 100.0 + 10 * k)


for r in range(rounds):
    clear_of(int(generator._seed) + per_process + 1)
    if mode == "fork":
        out_r, out_w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(out_r)
            result = json.dumps(buy(per_process, 50.0 + 10 * r)).encode()
            with os.fdopen(out_w, "wb") as f:
                f.write(result)
            os._exit(0)
        os.close(out_w)
        parent = buy(per_process, 1.0 + 10 * r)
        with os.fdopen(out_r, "rb") as f:
            child = json.loads(f.read().decode() or "[[], [\\"child died\\"]]")
        os.waitpid(pid, 0)
        parts = [parent, child]
    else:
        ctx = multiprocessing.get_context("fork")
        lock = ctx.Lock()
        with ctx.Pool(4, initializer=pool_start, initargs=(lock,)) as pool:
            pending = pool.map_async(pool_task, range(8), chunksize=1)
            parent = buy(per_process, 1.0 + 10 * r)
            parts = [parent] + pending.get(120)
    for b, e in parts:
        buys += b
        errors += e
    clear_of(max(int(i) for _, i, _, _ in buys))
print(json.dumps({"buys": buys, "errors": errors}))
""") % ACCOUNT


def echo_order(p, req):
    """The order route, with the order's price in the reply beside its id."""
    body = req.json()
    p.state.setdefault("submitted", []).append(body)
    return Reply.json({"code": 200, "message": "success", "originalId": body.get("originalId"),
                       "price": body.get("price")})


@pytest.mark.parametrize("mode, rounds, per_process", [("fork", 3, 100), ("pool", 1, 100)])
def test_parent_and_forked_children_buy_at_once(mode, rounds, per_process, platform):
    platform.script("POST", ORDERS, echo_order)
    done = run_python(BUYER, mode, platform.gateway_url, str(rounds), str(per_process), timeout=180)
    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout.strip().splitlines()[-1])
    assert result["errors"] == []
    buys = result["buys"]
    children = rounds * per_process if mode == "fork" else 8 * (per_process // 2)
    expected = 1 + rounds * per_process + children
    assert len(buys) == expected
    # Each reply answers its own order.
    assert [(r["originalId"], r["price"]) for _, _, _, r in buys] == [(i, p) for _, i, p, _ in buys]
    # The server read every request, each order once, and no id twice.
    submitted = [b["originalId"] for b in platform.state["submitted"]]
    assert sorted(submitted) == sorted(i for _, i, _, _ in buys)
    assert len(set(submitted)) == len(submitted)
    assert len(platform.find("POST", ORDERS)) == expected
    # No connection carries the orders of two processes; the parent keeps its own.
    process_of = {i: pid for pid, i, _, _ in buys}
    senders = {}
    for req in platform.find("POST", ORDERS):
        senders.setdefault(req.peer, set()).add(process_of[req.json()["originalId"]])
    assert all(len(pids) == 1 for pids in senders.values()), senders
    assert len(set(process_of.values())) >= (1 + rounds if mode == "fork" else 2)
    parent = buys[0][0]
    parent_peers = {req.peer for req in platform.find("POST", ORDERS) if process_of[req.json()["originalId"]] == parent}
    assert len(parent_peers) == 1


WEBSOCKETS = """
import json, logging, os, sys
from norvane.quote import quote_api
from norvane.trade import trade_api

config = {"gateway_url": sys.argv[1], "username": "alice", "password": "secret", "stock_account_no": "%s"}
quote_api.init(config)
trade_api.init(config, log_level=logging.WARNING)
quote_api.subscribe_stock("600000")
out_r, out_w = os.pipe()
pid = os.fork()
if pid == 0:
    os.close(out_r)
    seen = {"ready": [quote_api._ready, trade_api._ready]}
    quote_api.subscribe_stock("000001")  # not connected here: sends nothing
    try:
        quote_api.run_forever()
    except AssertionError as e:
        seen["run_forever"] = str(e)
    if sys.argv[2] == "init":
        quote_api.init(config)
        quote_api.subscribe_stock("510300")
        trade_api.init(config, log_level=logging.WARNING)
        seen["ready again"] = [quote_api._ready, trade_api._ready]
    with os.fdopen(out_w, "w") as f:
        f.write(json.dumps(seen))
    os._exit(0)
os.close(out_w)
with os.fdopen(out_r) as f:
    child = json.loads(f.read() or "{}")
os.waitpid(pid, 0)
quote_api.subscribe_stock("159915")  # the parent's connection still works
print(json.dumps(child))
""" % ACCOUNT


@pytest.mark.parametrize("then", ["nothing", "init"])
def test_a_forked_child_starts_with_its_websockets_disconnected(then, platform):
    done = run_python(WEBSOCKETS, platform.gateway_url, then, timeout=120)
    assert done.returncode == 0, done.stderr
    child = json.loads(done.stdout.strip().splitlines()[-1])
    assert child["ready"] == [False, False]
    assert child["run_forever"] == "API未初始化，请调用init完成初始化!"

    def topics():  # the subscriptions each connection received, once all have ended
        if not all(c.closed for c in platform.ws_connections):
            return None
        return [[json.loads(f)["body"]["topic"] for f in c.received] for c in platform.ws_connections]

    # The parent's connections carry the parent's frames alone, the last
    # one sent after the child ended.
    parents = [["snapshot:600000:protobuf3", "snapshot:159915:protobuf3"], ["report:%s" % ACCOUNT]]
    if then == "init":
        assert child["ready again"] == [True, True]
        assert wait_until(topics) == parents + [["snapshot:510300:protobuf3"], ["report:%s" % ACCOUNT]]
    else:
        assert wait_until(topics) == parents


# -- the quote client in a forked child ------------------------------------------
#
# The parent streams "600000", forks while its dispatchers are busy, and each
# child connects anew, subscribes "000001" and counts its ticks in three
# windows of a second. Prints one JSON line: the parent's ticks before and
# after the children, and per child its exit status and what it saw.
STREAMER = """
import json, logging, os, select, signal, sys, threading, time, traceback
from norvane.quote import quote_api, QuoteSpi

gateway_url, delay, forks = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
config = {"gateway_url": gateway_url, "username": "alice", "password": "secret"}


class Spi(QuoteSpi):
    def __init__(self):
        self.ticks = []

    def on_tick_stock(self, ctx, stock):
        self.ticks.append((stock.szCode, stock.nMatch, time.monotonic()))
        if delay:
            time.sleep(delay)


def child(out_w):
    spi = Spi()
    quote_api.register_spi(spi)
    quote_api.init(config, log_level=logging.WARNING)
    quote_api.subscribe_stock("000001")
    start = time.monotonic()
    time.sleep(3.0)
    ticks = list(spi.ticks)
    windows = [sum(1 for _, _, t in ticks if start + w <= t < start + w + 1) for w in range(3)]
    codes = sorted(set(code for code, _, _ in ticks))
    with os.fdopen(out_w, "w") as f:
        f.write(json.dumps({"windows": windows, "codes": codes}))
    sys.exit(0)  # a normal exit, with the child's threads running


parent = Spi()
quote_api.register_spi(parent)
quote_api.init(config, log_level=logging.WARNING)
quote_api.subscribe_stock("600000")
children = []
for n in range(forks):
    flowed = len(parent.ticks)
    while len(parent.ticks) < flowed + 50:
        time.sleep(0.01)
    out_r, out_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(out_r)
        try:
            child(out_w)  # ends the child with sys.exit(0)
        except Exception:
            traceback.print_exc()
            os._exit(3)
    os.close(out_w)
    deadline = time.monotonic() + 20
    with os.fdopen(out_r) as f:
        readable = select.select([f], [], [], 20)[0]
        seen = json.loads((f.read() if readable else "") or "{}")
    status = None
    while status is None and time.monotonic() < deadline:
        done, code = os.waitpid(pid, os.WNOHANG)
        if done:
            status = os.WEXITSTATUS(code) if os.WIFEXITED(code) else -os.WTERMSIG(code)
        time.sleep(0.02)
    if status is None:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        status = "hung"
    seen["status"] = status
    children.append(seen)
before = len(parent.ticks)
time.sleep(1.0)
print(json.dumps({"children": children, "parent": [before, len(parent.ticks)],
                  "parent codes": sorted(set(code for code, _, _ in parent.ticks))}))
"""


class Feed(object):
    """Pushes stock frames to every connection that subscribed to a stock:
    `burst` frames back to back every `interval` seconds, each frame's nMatch
    counting up per connection."""

    def __init__(self, platform, burst, interval):
        self.platform, self.burst, self.interval = platform, burst, interval
        self.stop = threading.Event()
        platform.ws_on_text = self._on_text
        self.codes = {}  # connection -> code
        self.thread = threading.Thread(target=self._run, name="feed", daemon=True)

    def _on_text(self, conn, text):
        msg = json.loads(text)
        if msg.get("type") != "SUB":
            return
        topic = msg["body"]["topic"]
        conn.send_json({"type": "SUB_RESPONSE", "topic": topic, "message": "success"})
        if topic.startswith("snapshot:"):
            self.codes.setdefault(conn, topic.split(":")[1])

    def _run(self):
        counts = {}
        while not self.stop.wait(self.interval):
            for conn, code in list(self.codes.items()):
                if conn.closed:
                    continue
                frames = []
                for _ in range(self.burst):
                    counts[conn] = counts.get(conn, 0) + 1
                    frames.append(stock_frame(code, counts[conn]))

                async def send(ws=conn.ws, frames=frames):
                    for frame in frames:
                        await ws.send_bytes(frame)
                try:
                    conn._run(send())
                except Exception:
                    pass  # a connection closing meanwhile

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(10)


@pytest.mark.parametrize("burst, interval, delay", [
    (5, 0.002, 0.0),    # a bursty feed, quick callbacks
    (1, 0.001, 0.004),  # a steady feed, a callback slower than the feed: a backlog at each fork
], ids=["bursty", "slow-callback"])
def test_a_forked_child_streams_its_own_ticks_and_exits(burst, interval, delay, platform):
    with Feed(platform, burst, interval):
        done = run_python(STREAMER, platform.gateway_url, str(delay), "3", timeout=150)
    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout.strip().splitlines()[-1])
    for child in result["children"]:
        # The child's own ticks, and only those, all along; a normal exit.
        assert child["status"] == 0, (child, done.stderr)
        assert child["codes"] == ["000001"], child
        assert all(n > 0 for n in child["windows"]), child
    # The parent streamed on, its own ticks alone.
    before, after = result["parent"]
    assert after > before
    assert result["parent codes"] == ["600000"]


# A child forked from the main thread or from another one connects anew and
# waits in quote_api.run_forever; the test then sends it SIGINT. Prints
# "ready <child's pid>", then the child's "interrupted" once run_forever has
# raised KeyboardInterrupt, then the parent's "child ended" or "child hung"
# (killed 10 s after the child was ready).
INTERRUPTED = """
import logging, os, signal, sys, threading, time
from norvane.quote import quote_api

config = {"gateway_url": sys.argv[1], "username": "alice", "password": "secret"}
quote_api.init(config, log_level=logging.WARNING)


def fork_and_wait():
    pid = os.fork()
    if pid == 0:
        quote_api.init(config, log_level=logging.WARNING)
        print("ready", os.getpid(), flush=True)
        try:
            quote_api.run_forever()
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        os._exit(0)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if os.waitpid(pid, os.WNOHANG)[0]:
            print("child ended", flush=True)
            return
        time.sleep(0.02)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    print("child hung", flush=True)


if sys.argv[2] == "main":
    fork_and_wait()
else:
    worker = threading.Thread(target=fork_and_wait, name="forker")
    worker.start()
    worker.join()
"""


@pytest.mark.parametrize("thread", ["main", "other"])
def test_ctrl_c_ends_run_forever_in_a_child_forked_from_any_thread(thread, platform):
    script = run_python_async(INTERRUPTED, platform.gateway_url, thread)
    watchdog = threading.Timer(90, script.kill)  # no read below waits for ever
    watchdog.start()
    try:
        ready = script.stdout.readline().split()
        assert ready[0] == "ready", script.communicate(timeout=60)
        time.sleep(0.5)  # inside run_forever by now
        os.kill(int(ready[1]), signal.SIGINT)
        out, err = script.communicate(timeout=60)
    finally:
        watchdog.cancel()
        script.kill()
    assert out == "interrupted\nchild ended\n", err
    assert script.returncode == 0, err


# -- order ids across a fork family -------------------------------------------------
#
# Workers of a fork pool (multiprocessing or concurrent.futures), or a child
# and its own child, buy while the parent buys, without waiting for the clock
# between them. Prints one JSON line as BUYER does.
FAMILY = ("""
import json, logging, multiprocessing, os, sys
from concurrent.futures import ProcessPoolExecutor
from norvane.trade import TradeApi

mode, gateway_url, per_process = sys.argv[1], sys.argv[2], int(sys.argv[3])

""" + BUYING + """

def task(k):
    return buy(per_process, 100.0 + 10 * k)


def forked(work):
    # work() in a forked child; returns a function that reads its result.
    out_r, out_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(out_r)
        result = json.dumps(work()).encode()
        with os.fdopen(out_w, "wb") as f:
            f.write(result)
        os._exit(0)
    os.close(out_w)

    def result():
        with os.fdopen(out_r, "rb") as f:
            done = json.loads(f.read().decode() or "[[], [\\"child died\\"]]")
        os.waitpid(pid, 0)
        return done
    return result


def child_and_grandchild():
    grandchild = forked(lambda: task(1))
    mine = task(0)
    theirs = grandchild()
    return mine[0] + theirs[0], mine[1] + theirs[1]


buys, errors = buy(1, 1.0)  # the parent draws before any fork
fork = multiprocessing.get_context("fork")
if mode == "pool":
    with fork.Pool(4) as pool:
        pending = pool.map_async(task, range(8), chunksize=1)
        parts = [buy(per_process, 1.0)] + pending.get(120)
elif mode == "executor":
    with ProcessPoolExecutor(4, mp_context=fork) as executor:
        futures = [executor.submit(task, k) for k in range(8)]
        parts = [buy(per_process, 1.0)] + [f.result(120) for f in futures]
else:
    family = forked(child_and_grandchild)
    parts = [buy(per_process, 1.0), family()]
for b, e in parts:
    buys += b
    errors += e
print(json.dumps({"buys": buys, "errors": errors}))
""") % ACCOUNT


@pytest.mark.parametrize("mode, per_process", [("pool", 40), ("executor", 40), ("grandchild", 150)])
def test_a_fork_family_never_sends_an_id_twice(mode, per_process, platform):
    platform.script("POST", ORDERS, echo_order)
    done = run_python(FAMILY, mode, platform.gateway_url, str(per_process), timeout=180)
    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout.strip().splitlines()[-1])
    assert result["errors"] == []
    buys = result["buys"]
    tasks = 8 if mode in ("pool", "executor") else 2
    assert len(buys) == 1 + per_process * (1 + tasks)
    # Each reply answers its own order.
    assert [(r["originalId"], r["price"]) for _, _, _, r in buys] == [(i, p) for _, i, p, _ in buys]
    # No id reached the server twice.
    submitted = [b["originalId"] for b in platform.state["submitted"]]
    assert sorted(submitted) == sorted(i for _, i, _, _ in buys)
    assert len(set(submitted)) == len(submitted)
    assert len(set(pid for pid, _, _, _ in buys)) >= (3 if mode == "grandchild" else 2)
    # Ids are decimal digits, and each process's rise.
    by_process = {}
    for pid, i, _, _ in buys:
        assert i.isdigit()
        by_process.setdefault(pid, []).append(int(i))
    assert all(ids == sorted(ids) and len(set(ids)) == len(ids) for ids in by_process.values())


# A forked child's trade client, initialised there: its report stream and
# heartbeat run in the child, and its order's reports reach its order book.
# Prints the child's findings as one JSON line.
TRADER = """
import json, logging, os, sys, threading, time
from norvane.trade import trade_api

config = {"gateway_url": sys.argv[1], "username": "alice", "password": "secret", "stock_account_no": "%s"}
trade_api.init(config, log_level=logging.INFO)
trade_api.run_background()
trade_api.buy("600000", 100, 10.0)  # the parent's order
out_r, out_w = os.pipe()
pid = os.fork()
if pid == 0:
    os.close(out_r)
    records = []

    class Keep(logging.Handler):
        def emit(self, record):
            records.append((record.threadName, record.getMessage()))

    trade_api.init(config, log_level=logging.INFO)
    logging.getLogger("trade").addHandler(Keep())
    trade_api.run_background()
    order = trade_api.buy("600000", 200, 10.5)
    deadline = time.monotonic() + 10
    while order.status != "全部成交" and time.monotonic() < deadline:
        time.sleep(0.02)
    seen = {"status": order.status, "book": list(trade_api.get_orders()),
            "threads": sorted(set(name for name, message in records if message == "服务心跳")),
            "ready": trade_api._ready, "mine": order.order_original_id}
    with os.fdopen(out_w, "w") as f:
        f.write(json.dumps(seen))
    os._exit(0)
os.close(out_w)
with os.fdopen(out_r) as f:
    child = json.loads(f.read() or "{}")
os.waitpid(pid, 0)
child["parent book"] = list(trade_api.get_orders())
print(json.dumps(child))
""" % ACCOUNT


def test_a_forked_childs_trade_client_streams_its_own_reports(platform):
    market = Market(platform, prices={"600000": 10.5}).install()
    done = run_python(TRADER, platform.gateway_url, timeout=120)
    assert done.returncode == 0, done.stderr
    child = json.loads(done.stdout.strip().splitlines()[-1])
    assert child["ready"] is True
    assert child["status"] == "全部成交"
    # The book holds the parent's order (inherited) and the child's own; the
    # parent's book never sees the child's.
    assert len(child["book"]) == 2 and child["mine"] in child["book"]
    assert child["mine"] not in child["parent book"]
    assert child["threads"] == ["trade_api_service"]
    assert len(market.orders) == 2
    # The child's reports came over the child's own connection: the parent's
    # and the child's both subscribed, each once.
    reports = [c for c in platform.ws_connections if any("report:" in str(f) for f in c.received)]
    assert len(reports) == 2
