"""Quote pipeline benchmark: a pushed stock snapshot, end to end, to on_tick_stock.

Runs the fake platform (tests/platform) in a process of its own, then, each in
a fresh process, a real norvane.quote.QuoteApi and a pure-Python reference of
the same pipeline (websocket-client, protobuf, collections.deque, threads, and
dispatchers that sleep-poll 0.1 s / 1 s when their queue is empty), and prints
their figures side by side:

  latency   server push -> start of on_tick_stock, at a fixed rate (p50, p99)
  burst     frames/s delivered to a trivial on_tick_stock, frames pushed as
            fast as the server can
  memory    resident memory of the QuoteApi process before and after a long
            burst (the queues are bounded, so it must not grow)

    python3 bench/quote_pipeline.py
    python3 bench/quote_pipeline.py --burst 200000 --memory 1000000 --rate 1000 --latency 5000

from the repository root, with norvane installed (pip install .); after
./dev-build, PYTHONPATH=python runs the tree instead.

Timestamps are CLOCK_MONOTONIC nanoseconds (time.perf_counter_ns), common to
the processes of one machine: the server writes its send time into each frame.
"""
import argparse
import asyncio
import json
import os
import subprocess
import sys
import threading
import time

# The repository root, for the fake platform (tests.platform) only: norvane
# comes from the installed package (or from PYTHONPATH, e.g. python/ after
# ./dev-build).
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

END_CODE = "END"


# -- server process ---------------------------------------------------------------

def serve():
    from tests.platform import FakePlatform, route
    from norvane.pb.Quotation_pb2 import MarketData

    state = {"done": True, "sent": 0}

    def frame(code, seq, stamp=0):
        md = MarketData(type=MarketData.STOCK)
        md.stock.szCode = code
        md.stock.nMatch = seq
        md.stock.iTurnover = stamp
        return md.SerializeToString()

    async def push(p, mode, n, rate):
        conns = [c for c in p.ws_connections if not c.closed]
        try:
            if mode == "rate":
                loop = asyncio.get_running_loop()
                t0 = loop.time()
                for i in range(n):
                    delay = t0 + i / rate - loop.time()
                    if delay > 0:
                        await asyncio.sleep(delay)
                    data = frame("600000", i, time.perf_counter_ns())
                    for c in conns:
                        await c.ws.send_bytes(data)
                    state["sent"] += 1
            else:
                frames = [frame("600000", i) for i in range(1000)]
                for i in range(n - 1):
                    data = frames[i % 1000]
                    for c in conns:
                        await c.ws.send_bytes(data)
                    state["sent"] += 1
                for c in conns:
                    await c.ws.send_bytes(frame(END_CODE, n - 1))
                state["sent"] += 1
        finally:
            state["done"] = True

    @route("POST", "/bench/push")
    def start_push(p, req):
        body = req.json()
        state.update(done=False, sent=0)
        asyncio.ensure_future(push(p, body["mode"], body["n"], body.get("rate", 0)), loop=p._loop)
        return {"started": True}

    @route("GET", "/bench/status")
    def status(p, req):
        return dict(state)

    p = FakePlatform().start()
    print(p.port, flush=True)
    sys.stdin.read()  # until the parent closes our stdin
    p.reset()
    p.stop()


# -- the pure-Python reference ------------------------------------------------------

class ReferenceClient(object):
    """The same pipeline as QuoteApi, in plain Python, with the idle sleeps of
    sleep-polling dispatchers."""

    def __init__(self, on_tick_stock=None):
        from collections import deque
        import zmq
        self._tick_stock_q = deque(maxlen=2048)
        self._tick_future_q = deque(maxlen=2048)
        self._bar_q = deque(maxlen=2048)
        self._on_tick_stock = on_tick_stock
        self._on_tick = None
        self._on_tick_future = None
        self._on_minute_bar = None
        self._on_signal = None
        self._ctx = object()
        self._ready = False
        self._zmq_context = zmq.Context()

    def init(self, url):
        import logging
        import traceback
        import zmq
        from websocket import WebSocketApp
        from norvane.pb.Quotation_pb2 import MarketData
        self._log = logging.getLogger("reference")
        self._MarketData = MarketData
        self._traceback = traceback
        self._server = WebSocketApp(url, on_open=self._on_open, on_data=self._on_data)
        for name, target in (("bar_q_dispatcher", self._bar_q_dispatcher),
                             ("stock_q_dispatcher", self._stock_dispatcher),
                             ("future_q_dispatcher", self._future_dispatcher),
                             ("signal_dispatcher", self._signal_dispatcher),
                             ("quote_server", self._server.run_forever)):
            threading.Thread(target=target, name=name, daemon=True).start()
        self._sender = self._zmq_context.socket(zmq.PUSH)
        self._sender.connect("inproc://signal_dispatcher")
        for _ in range(10):
            if self._ready:
                return
            time.sleep(1)
        raise RuntimeError("reference: no connection")

    def _on_open(self, ws):
        self._ready = True

    def _on_data(self, ws, data, data_type, flag):
        try:
            if data_type == 2:
                md = self._MarketData()
                md.ParseFromString(data)
                if md.type == md.Type.STOCK:
                    stock = md.stock
                    self._tick_stock_q.append([stock.szCode, stock])
                elif md.type == md.Type.FUTURE:
                    future = md.future
                    self._tick_future_q.append([future.code, future])
        except Exception:
            self._traceback.print_exc()

    def _dispatch(self, q, first, second, idle):
        while True:
            try:
                _, payload = q.pop()
                cb = getattr(self, first)
                if cb:
                    cb(self._ctx, payload)
                cb = getattr(self, second) if second else None
                if cb:
                    cb(self._ctx, payload)
            except IndexError:
                time.sleep(idle)
            except Exception:
                self._log.error(self._traceback.format_exc())

    def _stock_dispatcher(self):
        self._dispatch(self._tick_stock_q, "_on_tick_stock", "_on_tick", 0.1)

    def _future_dispatcher(self):
        self._dispatch(self._tick_future_q, "_on_tick_future", "_on_tick", 0.1)

    def _bar_q_dispatcher(self):
        self._dispatch(self._bar_q, "_on_minute_bar", None, 1.0)

    def _signal_dispatcher(self):
        import zmq
        pull = self._zmq_context.socket(zmq.PULL)
        pull.bind("inproc://signal_dispatcher")
        while True:
            value = pull.recv_json()
            if self._on_signal:
                self._on_signal(self._ctx, value)


# -- client process -------------------------------------------------------------------

def rss_bytes():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


class Sink(object):
    """The callbacks: record latencies, or count deliveries."""

    def __init__(self):
        self.mode = "count"
        self.latencies = []
        self.count = 0
        self.first = self.last = 0
        self.end = threading.Event()

    def reset(self, mode):
        self.mode = mode
        self.latencies = []
        self.count = 0
        self.first = self.last = 0
        self.end.clear()

    def on_tick_stock(self, ctx, stock):
        now = time.perf_counter_ns()
        if self.mode == "latency":
            self.latencies.append(now - stock.iTurnover)
            return
        if not self.count:
            self.first = now
        self.count += 1
        self.last = now
        if stock.szCode == END_CODE:
            self.end.set()


def client(impl, url, args):
    import requests
    sink = Sink()
    if impl == "norvane":
        from norvane.quote import QuoteApi
        api = QuoteApi(on_tick_stock=sink.on_tick_stock)
        api.init({"gateway_url": url, "username": "alice", "password": "secret"})
        api.subscribe_stock("600000")
    else:
        api = ReferenceClient(on_tick_stock=sink.on_tick_stock)
        api.init(url.replace("http://", "ws://") + "/ws?channel=sdk&token=tok-alice-0001")
    queue = api._tick_stock_q

    def push(mode, n, rate=0):
        requests.post(url + "/bench/push", json={"mode": mode, "n": n, "rate": rate}).raise_for_status()

    def server_done():
        return requests.get(url + "/bench/status").json()["done"]

    def burst(n):
        sink.reset("count")
        push("burst", n)
        if not sink.end.wait(max(60.0, n / 2000.0)):
            raise RuntimeError("burst: the last frame never arrived")
        deadline = time.monotonic() + 30
        while (len(queue) or not server_done()) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.2)  # the last callbacks finish
        seconds = (sink.last - sink.first) / 1e9
        return {"frames": n, "delivered": sink.count, "seconds": seconds,
                "per_second": sink.count / seconds if seconds > 0 else 0.0}

    result = {"impl": impl}
    burst(2000)  # warm-up

    # latency at a fixed rate
    sink.reset("latency")
    push("rate", args.latency, args.rate)
    deadline = time.monotonic() + args.latency / args.rate + 30
    while (len(sink.latencies) < args.latency or not server_done()) and time.monotonic() < deadline:
        time.sleep(0.05)
    lat = sorted(sink.latencies)
    result["latency"] = {
        "frames": args.latency, "delivered": len(lat), "rate": args.rate,
        "p50_ms": lat[len(lat) // 2] / 1e6 if lat else None,
        "p99_ms": lat[min(len(lat) - 1, int(len(lat) * 0.99))] / 1e6 if lat else None,
    }

    # frames/s delivered, pushed as fast as the server can
    result["burst"] = burst(args.burst)

    if impl == "norvane" and args.memory:
        before = rss_bytes()
        result["memory"] = dict(burst(args.memory), rss_before_mb=before / 2**20, rss_after_mb=rss_bytes() / 2**20)
    print(json.dumps(result), flush=True)


# -- the run ----------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--burst", type=int, default=200000, help="frames of the throughput run")
    ap.add_argument("--memory", type=int, default=1000000, help="frames of the memory run (0: skip)")
    ap.add_argument("--rate", type=float, default=1000.0, help="frames/s of the latency run")
    ap.add_argument("--latency", type=int, default=5000, help="frames of the latency run")
    ap.add_argument("--serve", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--client", choices=["norvane", "reference"], help=argparse.SUPPRESS)
    ap.add_argument("--url", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.serve:
        return serve()
    if args.client:
        return client(args.client, args.url, args)

    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [ROOT] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
    server = subprocess.Popen([sys.executable, __file__, "--serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True, env=env)
    try:
        url = "http://127.0.0.1:%d" % int(server.stdout.readline())
        results = {}
        for impl in ("norvane", "reference"):
            argv = [sys.executable, __file__, "--client", impl, "--url", url, "--burst", str(args.burst),
                    "--memory", str(args.memory), "--rate", str(args.rate), "--latency", str(args.latency)]
            out = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=900)
            if out.returncode != 0:
                sys.stderr.write(out.stderr)
                raise SystemExit("%s client failed" % impl)
            results[impl] = json.loads(out.stdout.strip().splitlines()[-1])
    finally:
        server.stdin.close()
        server.wait(30)

    n, r = results["norvane"], results["reference"]
    print("quote pipeline: server push -> on_tick_stock (python %s)" % sys.version.split()[0])
    print("%-44s %14s %14s" % ("", "norvane.quote", "reference"))
    print("%-44s %14.3f %14.3f" % ("latency p50 at %d frames/s (ms)" % args.rate,
                                   n["latency"]["p50_ms"], r["latency"]["p50_ms"]))
    print("%-44s %14.3f %14.3f" % ("latency p99 at %d frames/s (ms)" % args.rate,
                                   n["latency"]["p99_ms"], r["latency"]["p99_ms"]))
    print("%-44s %14d %14d" % ("  frames delivered of %d" % args.latency,
                               n["latency"]["delivered"], r["latency"]["delivered"]))
    print("%-44s %14.0f %14.0f" % ("burst: frames/s delivered", n["burst"]["per_second"], r["burst"]["per_second"]))
    print("%-44s %14d %14d" % ("  frames delivered of %d" % args.burst, n["burst"]["delivered"],
                               r["burst"]["delivered"]))
    print("%-44s %14.2f" % ("burst ratio norvane / reference", n["burst"]["per_second"] / r["burst"]["per_second"]))
    if "memory" in n:
        m = n["memory"]
        print("%-44s %14.1f" % ("RSS before %d frames (MB)" % args.memory, m["rss_before_mb"]))
        print("%-44s %14.1f" % ("RSS after (MB)", m["rss_after_mb"]))
        print("%-44s %14.1f" % ("RSS growth (MB)", m["rss_after_mb"] - m["rss_before_mb"]))
        print("%-44s %14.0f" % ("  frames/s delivered in that run", m["per_second"]))


if __name__ == "__main__":
    main()
