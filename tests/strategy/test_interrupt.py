"""A strategy run interrupted by Ctrl-C (or by a SIGTERM handler that calls
sys.exit): the strategy trades no more, the console keeps answering and keeps
the process alive until a second Ctrl-C. Each run in a fresh interpreter,
driven from outside as a user would: the exception is not caught."""
import json
import os
import signal
import subprocess
import sys
import urllib.request

import pytest

from tests.helpers import run_python, wait_until
from tests.strategy.scripts import KEEP_STRATEGY_LINES

STOPPED = "策略已停止，不再处理行情和下单；控制台保持进程运行，再按一次Ctrl-C退出"

# Buys on every third snapshot. With hold set, the handler of the 30th
# snapshot sends the interrupt itself, waits inside the handler until the
# main thread has taken it (and a little more, for the stop to begin), then
# places one more order and returns: the stop waits for it.
STRATEGY = '''
import os, signal, time
import __main__
from norvane.api import *

calls = []
held = []

def on_tick_stock(ctx, tick):
    calls.append(time.monotonic())
    if HOLD and len(calls) == 30:
        os.kill(os.getpid(), SIGNAL)
        while not __main__.interrupted:
            time.sleep(0.005)
        time.sleep(0.2)
        order = buy(tick.szCode, 100, tick.nMatch / 10000.0)
        held.extend([type(order).__name__, time.monotonic()])
        return
    if len(calls) % 3 == 0:
        buy(tick.szCode, 100, tick.nMatch / 10000.0)
'''

RUN = '''
import json, logging, os, signal, sys, threading, time
from tests.helpers import run_python, wait_until
from tests.platform import FakePlatform
from tests.platform.market import Market, topics
from norvane.quote import quote_api
from norvane.strategy import strategy_api

''' + KEEP_STRATEGY_LINES + '''
stopped_at = []
class Stopped(logging.Handler):
    def emit(self, record):
        if record.getMessage().startswith("策略已停止"):
            stopped_at.append(time.monotonic())
logging.getLogger("strategy").addHandler(Stopped())

strategy_file, out_file, sig, hold = sys.argv[1], sys.argv[2], getattr(signal, sys.argv[3]), sys.argv[4] == "hold"

interrupted = []  # when the main thread took each signal

def on_signal(signum, frame):
    interrupted.append(time.monotonic())
    if signum == signal.SIGTERM:
        sys.exit(3)
    signal.default_int_handler(signum, frame)

signal.signal(sig, on_signal)

p = FakePlatform().start()
market = Market(p, prices={"600000": 10.25}, auto_push=False).install()
strategy_api.init({"gateway_url": p.gateway_url, "username": "alice", "password": "secret",
                   "stock_account_no": "880001", "strategy_file": strategy_file, "client_id": "desk-9"})
quote_api.subscribe_stock("600000")
conn = wait_until(lambda: next((c for c in p.ws_connections
                                if "snapshot:600000:protobuf3" in topics(c)), None))

def pump():  # a snapshot every 5 ms, for the whole run
    while not conn.closed:
        market.push(conn, "600000")
        time.sleep(0.005)

def watch():
    try:
        ns = strategy_api._strategy
        if not hold:
            wait_until(lambda: len(market.orders) >= 5, what="orders before the interrupt")
            os.kill(os.getpid(), sig)
        wait_until(lambda: stopped_at, what="the stop line")
        t = stopped_at[0]
        pushed = len(market.pushed)
        time.sleep(1.5)  # snapshots go on
        console = [l for l in lines if l.startswith("控制台启动： http://127.0.0.1:")]
        out = {"orders_before": len([o for o in market.orders if o[1] < t]),
               "orders_after": len([o for o in market.orders if o[1] >= t]),
               "calls_after": len([c for c in ns["calls"] if c >= t]),
               "pushed_after": len(market.pushed) - pushed,
               "held": [ns["held"][0], ns["held"][1] < t] if ns["held"] else [],
               "stop_lines": [l for l in lines if l.startswith("策略已停止")],
               "port": console[-1].rsplit(":", 1)[1],
               "threads": sorted(th.name for th in threading.enumerate()
                                 if th.name in ("admin_web_ui", "stock_q_dispatcher"))}
    except BaseException as e:
        out = {"error": repr(e)}
    with open(out_file + ".tmp", "w") as f:
        json.dump(out, f)
    os.rename(out_file + ".tmp", out_file)

threading.Thread(target=pump, daemon=True).start()
threading.Thread(target=watch, daemon=True).start()
strategy_api.run_forever()
'''


def start_child(tmp_path, sig, hold):
    strategy = tmp_path / "strategy.py"
    strategy.write_text("HOLD = %s\nSIGNAL = %d\n" % (hold == "hold", getattr(signal, sig)) + STRATEGY,
                        encoding="utf-8")
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [root, os.environ.get("PYTHONPATH", "")]))
    out_file = tmp_path / "out.json"
    stdout = open(tmp_path / "stdout", "w")
    stderr = open(tmp_path / "stderr", "w")
    with stdout, stderr:
        proc = subprocess.Popen([sys.executable, "-c", RUN, str(strategy), str(out_file), sig, hold],
                                stdout=stdout, stderr=stderr, env=env)
    return proc, out_file


@pytest.mark.parametrize("sig, hold", [
    ("SIGINT", "flow"),   # Ctrl-C while orders flow
    ("SIGTERM", "flow"),  # a SIGTERM handler that calls sys.exit
    ("SIGINT", "hold"),   # a handler running at the interrupt orders afterwards: waited for
])
def test_interrupt_stops_the_strategy_and_the_console_stays(tmp_path, sig, hold):
    proc, out_file = start_child(tmp_path, sig, hold)
    try:
        wait_until(lambda: out_file.exists() or proc.poll() is not None, timeout=60, what="the child's report")
        stderr = (tmp_path / "stderr").read_text(encoding="utf-8")
        assert out_file.exists(), stderr
        out = json.loads(out_file.read_text(encoding="utf-8"))
        assert "error" not in out, (out, stderr)
        assert out["orders_before"] >= (10 if hold == "hold" else 5)
        assert (out["orders_after"], out["calls_after"]) == (0, 0), out
        assert out["pushed_after"] > 100  # the quotes went on all the same
        # The handler running at the interrupt placed its order and returned
        # before the line.
        assert out["held"] == (["Order", True] if hold == "hold" else []), out
        assert out["stop_lines"] == [STOPPED]
        assert out["threads"] == ["admin_web_ui", "stock_q_dispatcher"]
        # The exception went on to the caller, the top of the script, after the line.
        if sig == "SIGINT":
            assert "\nKeyboardInterrupt\n" in stderr and stderr.index(STOPPED) < stderr.index("Traceback"), stderr
        # The console still answers and keeps the process alive ...
        page = urllib.request.urlopen("http://127.0.0.1:%s/" % out["port"], timeout=10)
        assert (page.status, page.read().decode("utf-8")) == (200, "策略控制台： desk-9")
        assert proc.poll() is None
        # ... until a second Ctrl-C.
        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=15)
        if sig == "SIGTERM":
            assert proc.returncode == 3
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


# The stop with the clients replaced by stand-ins. A listener is in flight
# (its order is being sent) when the interrupt comes: the line waits for it to
# return; meanwhile, and after, a snapshot reaches no listener, neither the
# next one of the list under way nor the "on_tick" ones. The listeners stay
# registered. time.sleep of the module raises the interrupt at the
# heartbeat's first sleep.
IN_FLIGHT = '''
import logging, os, threading, time
import norvane.api
import norvane.strategy as ns
from tests.helpers import run_python, wait_until

''' + KEEP_STRATEGY_LINES + '''

sent, release = [], threading.Event()

class Trade(object):
    def init(self, *a, **k): pass
    def buy(self, code, volume, price, **kwargs):
        sent.append("buying")
        release.wait(10)
        sent.append("bought")
        return "order"
    sell = buy

class Quote(object):
    def init(self, *a, **k): pass
    def register_spi(self, spi): self.spi = spi
    def run_background(self): pass

class Time(object):
    interrupted = False
    @staticmethod
    def sleep(seconds):
        if not Time.interrupted:
            Time.interrupted = True
            raise KeyboardInterrupt
        time.sleep(seconds)

results, seen = {}, []

def run():
    try:
        ns.strategy_api.run_forever()
    except BaseException as e:
        results["run_forever"] = type(e).__name__

def snapshot(tick):  # as the stock dispatcher hands one on
    quote.spi.on_tick_stock(None, tick)
    quote.spi.on_tick(None, tick)

def stop_lines():
    return [l for l in lines if l.startswith("策略已停止")]

try:
    ns.trade_api, ns.quote_api = Trade(), Quote()
    quote = ns.quote_api
    ns.strategy_api.init({"strategy_source": "from norvane.api import *\\norders = []\\n"
                          "def on_tick_stock(ctx, t): orders.append(buy('600000', 100, 1.0))\\n"
                          "def on_tick(ctx, t): orders.append(t)\\n"})
    quote.spi.register_listener("on_tick_stock", lambda ctx, t: seen.append(t))
    first = threading.Thread(target=snapshot, args=("first",), daemon=True)
    first.start()
    wait_until(lambda: sent == ["buying"], what="the order in flight")
    ns.time = Time
    threading.Thread(target=run, daemon=True).start()
    wait_until(lambda: Time.interrupted, what="the interrupt")
    time.sleep(0.3)
    snapshot("second")
    print("while in flight", stop_lines(), "run_forever" in results, seen)
    release.set()
    wait_until(lambda: "run_forever" in results, what="run_forever's end")
    first.join(10)
    snapshot("third")
    print("after", stop_lines(), results["run_forever"], sent, ns.strategy_api._strategy["orders"], seen)
    print("kept", sorted(vars(quote.spi)), {k: len(v) for k, v in quote.spi._listener.items()},
          norvane.api.buy == ns.trade_api.buy)
except BaseException:
    import traceback; traceback.print_exc()
    os._exit(1)
os._exit(0)
'''


def test_stop_waits_for_the_listener_in_flight_and_calls_no_more():
    proc = run_python(IN_FLIGHT, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == [
        "while in flight [] False []",
        "after [%r] KeyboardInterrupt ['buying', 'bought'] ['order'] []" % STOPPED,
        "kept ['_listener', '_log', 'listener_keys'] {'on_tick': 1, 'on_tick_stock': 2} True",
    ]
