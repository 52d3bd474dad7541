"""A strategy run end to end against the fake platform, and the runner's
heartbeat and console; each in a fresh interpreter (the module objects are
process-wide and the console thread is not a daemon)."""
import json

from tests.helpers import run_python
from tests.strategy.scripts import KEEP_STRATEGY_LINES

STRATEGY = '''
import threading
from norvane.api import *

seen = []
ticks = []
bars = []

def on_tick_stock(ctx, tick):
    seen.append([tick.szCode, threading.current_thread().name, type(ctx).__name__])
    if tick.szCode == "000001":
        raise ValueError("strategy bug")
    if len(seen) == 2:
        buy(tick.szCode, 200, tick.nMatch / 10000.0)

def on_tick(ctx, tick):
    ticks.append(tick.szCode if hasattr(tick, "szCode") else tick.code)

def on_minute_bar(ctx, bar):
    bars.append([type(bar).__name__, bar.code, threading.current_thread().name])
'''

RUN = '''
import json, logging, sys, time
from tests.helpers import wait_until
from tests.platform import FakePlatform
from tests.platform.market import Market, topics
from norvane.pb import Quotation_pb2
from norvane.quote import quote_api
from norvane.strategy import strategy_api
from norvane.trade import trade_api

errors = []
class Keep(logging.Handler):
    def emit(self, record):
        if record.levelno >= logging.ERROR:
            errors.append((record.name, record.getMessage()))
logging.getLogger("quote").addHandler(Keep())

p = FakePlatform().start()
market = Market(p, prices={"600000": 10.25, "000001": 5.5}, auto_push=False).install()
strategy_api.init({"gateway_url": p.gateway_url, "username": "alice", "password": "secret",
                   "stock_account_no": "880001", "strategy_file": sys.argv[1]})
quote_api.subscribe_stock("000001")
quote_api.subscribe_stock("600000")
conn = wait_until(lambda: next((c for c in p.ws_connections
                                if "snapshot:600000:protobuf3" in topics(c)), None))
market.push(conn, "000001")
wait_until(lambda: errors)
market.push(conn, "600000")
wait_until(lambda: market.orders)
wait_until(lambda: [o for o in trade_api.get_orders().values() if o.status == "全部成交"])
ns = strategy_api._strategy
# a futures snapshot reaches on_tick only; a kline reaches on_minute_bar as a BarData
md = Quotation_pb2.MarketData(type=Quotation_pb2.MarketData.FUTURE)
md.future.code = "IF2406"
conn.send_binary(md.SerializeToString())
conn.send_json({"type": "SUB_MESSAGE_KLINE", "body": {"body": json.dumps({"code": "600000", "close": 10.3})}})
wait_until(lambda: len(ns["ticks"]) == 2 and ns["bars"], timeout=10)
print(json.dumps({"seen": ns["seen"], "ticks": ns["ticks"], "bars": ns["bars"], "order": market.orders[0][0],
                  "errors": [e[0] for e in errors], "error_text": errors[0][1][-60:],
                  "statuses": [o.status for o in trade_api.get_orders().values()]}))
'''


def test_strategy_file_receives_a_snapshot_and_its_buy_reaches_the_gateway(tmp_path):
    path = tmp_path / "strategy.py"
    path.write_text(STRATEGY, encoding="utf-8")
    proc = run_python(RUN, str(path), timeout=60)
    assert proc.returncode == 0, proc.stderr
    out = json.loads(proc.stdout.strip().splitlines()[-1])
    assert out["seen"] == [["000001", "stock_q_dispatcher", "RunContext"],
                           ["600000", "stock_q_dispatcher", "RunContext"]]
    # the failing listener ended that event: no on_tick for 000001
    assert out["ticks"] == ["600000", "IF2406"]
    assert out["bars"] == [["BarData", "600000", "bar_q_dispatcher"]]
    assert out["errors"] == ["quote"] and "ValueError: strategy bug" in out["error_text"]
    order = out["order"]
    assert (order["code"], order["quantity"], order["price"], order["side"], order["exchange"],
            order["cashAccountNo"]) == ("600000", 200, 10.25, 1, 1, "880001")
    assert out["statuses"] == ["全部成交"]


HEARTBEAT = '''
import logging, os, threading, urllib.request
import norvane.strategy as ns
from tests.helpers import wait_until

''' + KEEP_STRATEGY_LINES + '''

def get(port, path="/"):
    # the console binds its port on its own thread: retry until it listens
    def attempt():
        try:
            return urllib.request.urlopen("http://127.0.0.1:%s%s" % (port, path), timeout=5)
        except OSError:
            return None
    return wait_until(attempt, timeout=5, what="console page at port %s" % port)

class Stub(object):
    def init(self, *a, **k): pass
    def register_spi(self, spi): pass
    def run_background(self): pass
    def buy(self, *a, **k): pass
    sell = buy

try:
    # Before init: the console starts, the call returns at once, pages end after the headers.
    early = ns.StrategyApi()
    assert early.run_forever() is None
    resp = get(lines[-1].rsplit(":", 1)[1])
    print("early", resp.status, repr(resp.read()))

    ns.trade_api = ns.quote_api = Stub()
    ns.strategy_api.init({"client_id": "desk-7"})
    threading.Thread(target=ns.strategy_api.run_forever, daemon=True).start()
    wait_until(lambda: any(l == "服务心跳" for l in lines), what="heartbeat line")
    started = [l for l in lines if l.startswith("控制台启动： http://127.0.0.1:")]
    resp = get(started[-1].rsplit(":", 1)[1], "/any?x=1")
    print("page", resp.status, resp.headers["Content-Type"], resp.read().decode("utf-8"))
    print("lines", [l for l in lines if not l.startswith("admin >")])
    print("threads", sorted(t.name for t in threading.enumerate() if t.name == "admin_web_ui"))
    # the console thread is not made a daemon: it inherits the flag of the caller
    print("daemons", sorted(t.daemon for t in threading.enumerate() if t.name == "admin_web_ui"))
except BaseException:
    import traceback; traceback.print_exc()
    os._exit(1)
os._exit(0)
'''


def test_run_forever_console_and_heartbeat():
    proc = run_python(HEARTBEAT, timeout=60)
    assert proc.returncode == 0, proc.stderr
    out = dict(line.split(" ", 1) for line in proc.stdout.splitlines())
    assert out["early"] == "200 b''"
    assert out["page"] == "200 text/html;charset=UTF-8 策略控制台： desk-7"
    lines = eval(out["lines"])  # a list literal printed above
    assert [l.split(":")[0] for l in lines] == ["控制台启动： http", "控制台启动： http", "服务心跳"]
    assert out["threads"] == "['admin_web_ui', 'admin_web_ui']"
    assert out["daemons"] == "[False, True]"
