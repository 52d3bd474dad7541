"""Tick-to-order benchmark: a strategy whose on_tick_stock buys.

Measures, on loopback, the time from the fake platform's push of a stock
snapshot to its receipt of the order POST that the snapshot caused, over a
series of snapshots pushed at a steady rate, for

  norvane     a strategy file run by norvane.strategy (quote client, runner,
              trade client), and
  reference   a pure-Python version of the same road: websocket-client,
              protobuf, a collections.deque, a dispatcher thread that
              sleep-polls 0.1 s when the queue is empty, and requests.post
              of the order body.

The fake platform (tests/platform) and each client run in processes of their
own; times are time.perf_counter_ns() of the platform's process. With
--https the platform serves https and wss with a certificate made at run time
(trustme), which the clients trust through REQUESTS_CA_BUNDLE and
WEBSOCKET_CLIENT_CA_BUNDLE.

    python3 bench/tick_to_order.py [--count 1000] [--rate 200] [--https]

from the repository root, with norvane installed (pip install .); after
./dev-build, PYTHONPATH=python runs the tree instead.
"""
import argparse
import asyncio
import json
import os
import subprocess
import sys
import tempfile
import time

# The repository root, for the fake platform (tests.platform) only: norvane
# comes from the installed package (or from PYTHONPATH, e.g. python/ after
# ./dev-build).
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

ACCOUNT = "880001"
CODE = "600000"


# -- platform process -------------------------------------------------------------

def serve(https):
    from norvane.pb.Quotation_pb2 import MarketData
    from tests.platform import FakePlatform, Reply, route
    from tests.platform.market import topics

    pushed, received = {}, {}

    def on_order(p, req):
        received[int(req.json()["price"])] = time.perf_counter_ns()
        return Reply.json({"code": 200, "message": "success"})

    async def push(conns, count, rate):
        loop = asyncio.get_running_loop()
        t0 = loop.time()
        for i in range(1, count + 1):
            delay = t0 + i / rate - loop.time()
            if delay > 0:
                await asyncio.sleep(delay)
            md = MarketData(type=MarketData.STOCK)
            md.stock.szCode = CODE
            md.stock.nMatch = i
            data = md.SerializeToString()
            pushed[i] = time.perf_counter_ns()
            for c in conns:
                await c.ws.send_bytes(data)

    @route("POST", "/bench/push")
    def start(p, req):
        body = req.json()
        pushed.clear()
        received.clear()
        conns = [c for c in p.ws_connections if not c.closed and any(
            t and t.startswith("snapshot:") for t in topics(c))]
        asyncio.ensure_future(push(conns, body["count"], body["rate"]))
        return {"connections": len(conns)}

    @route("GET", "/bench/result")
    def result(p, req):
        return {"pushed": len(pushed), "latencies_ns": [received[i] - pushed[i] for i in received if i in pushed]}

    p = FakePlatform(https=https).start()
    p.script("POST", "/api/entrust-free/accounts/%s/orders" % ACCOUNT, on_order)
    print(p.url, flush=True)
    if https:
        # The certificate authority of the platform, for the clients to trust.
        with tempfile.NamedTemporaryFile("wb", suffix=".pem", delete=False) as f:
            f.write(p.ca.cert_pem.bytes())
        print(f.name, flush=True)
    sys.stdin.read()


# -- clients ------------------------------------------------------------------------

STRATEGY = """
from norvane.api import *

def on_tick_stock(ctx, tick):
    buy(tick.szCode, 100, tick.nMatch)
"""


def run_norvane(url):
    import logging
    from norvane.quote import quote_api
    from norvane.strategy import strategy_api

    strategy_api.init({"gateway_url": url, "username": "alice", "password": "secret",
                       "stock_account_no": ACCOUNT, "strategy_source": STRATEGY}, log_level=logging.WARNING)
    logging.getLogger("quote").setLevel(logging.WARNING)
    quote_api.subscribe_stock(CODE)
    time.sleep(0.5)
    print("READY", flush=True)
    sys.stdin.read()
    os._exit(0)


def run_reference(url):
    import collections
    import threading

    import requests
    import websocket
    from norvane.pb.Quotation_pb2 import MarketData

    reply = requests.post(url + "/api/user/token/", data=json.dumps({"userName": "alice", "password": "secret"}),
                          headers={"Content-Type": "application/json"}).json()
    headers = {"Content-Type": "application/json", "token": reply["token"]}
    queue = collections.deque(maxlen=2048)
    order_url = url + "/api/entrust-free/accounts/%s/orders" % ACCOUNT
    next_id = [0]

    def buy(code, volume, price):
        next_id[0] += 1
        body = {"originalId": str(next_id[0]), "code": code, "exchange": 1, "price": price, "quantity": volume,
                "side": 1, "orderType": 0, "cashAccountNo": ACCOUNT, "tag": "sdk"}
        requests.post(order_url, data=json.dumps(body), headers=headers)

    def on_tick_stock(tick):
        buy(tick.szCode, 100, tick.nMatch)

    def dispatcher():
        while True:
            try:
                code, stock = queue.pop()
            except IndexError:
                time.sleep(0.1)
                continue
            on_tick_stock(stock)

    def on_open(ws):
        ws.send(json.dumps({"type": "SUB", "body": {"topic": "snapshot:%s:protobuf3" % CODE}}))

    def on_data(ws, data, data_type, flag):
        if data_type == websocket.ABNF.OPCODE_BINARY:
            md = MarketData()
            md.ParseFromString(data)
            if md.type == MarketData.STOCK:
                queue.append((md.stock.szCode, md.stock))

    app = websocket.WebSocketApp(url.replace("http", "ws") + "/ws?channel=sdk&token=" + reply["token"],
                                 on_open=on_open, on_data=on_data)
    threading.Thread(target=app.run_forever, daemon=True).start()
    threading.Thread(target=dispatcher, daemon=True).start()
    time.sleep(1.0)
    print("READY", flush=True)
    sys.stdin.read()
    os._exit(0)


# -- driver -------------------------------------------------------------------------

def child(role, *args, ca=None):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [ROOT] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
    if ca:
        env.update(REQUESTS_CA_BUNDLE=ca, WEBSOCKET_CLIENT_CA_BUNDLE=ca)
    return subprocess.Popen([sys.executable, os.path.abspath(__file__), "--role", role, *args],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q * (len(values) - 1))))]


def measure(kind, count, rate, https=False):
    import requests
    server = child("serve", *(["--https"] if https else []))
    url = server.stdout.readline().strip()
    ca = server.stdout.readline().strip() if https else None
    verify = ca or True
    client = child(kind, url, ca=ca)
    try:
        line = client.stdout.readline().strip()
        if line != "READY":
            raise RuntimeError("%s client did not start: %r" % (kind, line))
        requests.post(url + "/bench/push", json={"count": count, "rate": rate}, verify=verify).raise_for_status()
        deadline = time.monotonic() + count / rate + 30
        while True:
            time.sleep(0.5)
            res = requests.get(url + "/bench/result", verify=verify).json()
            if len(res["latencies_ns"]) >= count or time.monotonic() > deadline:
                break
            if res["pushed"] >= count and time.monotonic() > deadline - 25:
                break
        lat = [v / 1e6 for v in res["latencies_ns"]]
        return {"orders": len(lat), "p50_ms": percentile(lat, 0.5), "p99_ms": percentile(lat, 0.99)}
    finally:
        for proc in (client, server):
            proc.kill()
            proc.wait()
        if ca:
            os.unlink(ca)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--role")
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--rate", type=float, default=200.0)
    ap.add_argument("--https", action="store_true", help="the platform over https and wss")
    ap.add_argument("rest", nargs="*")
    a = ap.parse_args()
    if a.role == "serve":
        return serve(a.https)
    if a.role == "norvane":
        return run_norvane(a.rest[0])
    if a.role == "reference":
        return run_reference(a.rest[0])
    print("tick to order: %d snapshots at %g/s%s, push -> order POST received"
          % (a.count, a.rate, " over https" if a.https else ""))
    results = {kind: measure(kind, a.count, a.rate, a.https) for kind in ("norvane", "reference")}
    print("%-10s %8s %10s %10s" % ("", "orders", "p50 ms", "p99 ms"))
    for kind, r in results.items():
        print("%-10s %8d %10.3f %10.3f" % (kind, r["orders"], r["p50_ms"], r["p99_ms"]))
    n, ref = results["norvane"], results["reference"]
    print("p50 ratio reference/norvane: %.1fx" % (ref["p50_ms"] / n["p50_ms"]))


if __name__ == "__main__":
    main()
