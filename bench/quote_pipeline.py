"""Quote pipeline benchmark: a pushed stock snapshot, end to end, to on_tick_stock.

Runs the fake platform (tests/platform) in a process of its own and pushes
realistic stock snapshots (every field of the snapshot filled, ten price
levels a side, about 215 bytes a frame) to three clients, each in a process
of its own, connected for the whole run:

  reference  the same pipeline in plain Python (websocket-client, protobuf,
             collections.deque(maxlen=2048), threads), with dispatchers that
             sleep-poll 0.1 s / 1 s when their queue is empty
  inline     the ceiling: a client on the same libraries that decodes each
             frame and calls on_tick_stock on the socket thread itself (no
             queue, no dispatcher, no hand-off between threads; not a usable
             design, since a slow callback would stop the socket)
  norvane    norvane.quote.QuoteApi

and prints their figures side by side:

  burst     frames/s delivered to a trivial on_tick_stock, frames pushed as
            fast as the socket takes them; several rounds, each round's burst
            pushed in parts (--slices), the clients taking turns part by part
            (this machine's speed drifts by up to 2x between seconds: taking
            turns in parts of a fraction of a second puts the clients of a
            round on the same stretch of time);
            median and range of the rounds, the range of single parts, frames
            dropped, and norvane's share of the ceiling, round by round and
            against the ceiling's median
  latency   server push -> start of on_tick_stock, at a fixed rate (p50, p99)
  memory    resident memory of a fresh QuoteApi process before and after a
            long burst (the queues are bounded, so it must not grow)

    python3 bench/quote_pipeline.py
    python3 bench/quote_pipeline.py --rounds 7 --burst 200000 --slices 40 --memory 1000000 --rate 1000 --latency 5000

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
IMPLS = ("reference", "inline", "norvane")
TITLES = {"reference": "sleep-poll reference", "inline": "inline ceiling", "norvane": "norvane.quote"}


def snapshot_frame(code, seq, turnover):
    """A MarketData frame with a stock snapshot whose every field is filled;
    the turnover field carries the server's send time in the latency run."""
    return snapshot_message(code, seq, turnover).SerializeToString()


def snapshot_message(code, seq, turnover):
    """The MarketData of snapshot_frame, not yet serialized."""
    from norvane.pb.Quotation_pb2 import MarketData
    md = MarketData(type=MarketData.STOCK)
    s = md.stock
    s.szCode = code
    s.szName = u"\u6d66\u53d1\u94f6\u884c"
    s.nTradingDay = 20261217
    s.nTime = 93000000 + seq % 60000
    s.nStatus = 79
    s.nPreClose = 105200
    s.nOpen = 105300
    s.nHigh = 106100
    s.nLow = 104800
    s.nMatch = 105000 + seq % 1000
    s.nHighLimited = 115700
    s.nLowLimited = 94700
    s.iVolume = 35817400 + seq
    s.iTurnover = turnover
    s.nNumTrades = 18532 + seq
    s.nAskPrice.extend([s.nMatch + 100 * (i + 1) for i in range(10)])
    s.nAskVol.extend([12300 + 1700 * i for i in range(10)])
    s.nBidPrice.extend([s.nMatch - 100 * i for i in range(10)])
    s.nBidVol.extend([1800 + 1300 * i for i in range(10)])
    s.nTotalAskVol = 12873100
    s.nTotalBidVol = 10945200
    return md


# -- server process ---------------------------------------------------------------

def serve():
    from tests.platform import FakePlatform, route

    state = {"done": True, "sent": 0}
    clients = {}  # client name -> its connection

    async def push(p, conns, mode, n, rate):
        try:
            if mode == "rate":
                loop = asyncio.get_running_loop()
                t0 = loop.time()
                for i in range(n):
                    delay = t0 + i / rate - loop.time()
                    if delay > 0:
                        await asyncio.sleep(delay)
                    # the send time is taken once the message is built: only
                    # its serialization is counted in, as the send itself is
                    md = snapshot_message("600000", i, 0)
                    md.stock.iTurnover = time.perf_counter_ns()
                    data = md.SerializeToString()
                    for c in conns:
                        await c.ws.send_bytes(data)
                    state["sent"] += 1
            else:
                # turnover of the size of a send time, so that both runs push frames of one size
                frames = [snapshot_frame("600000", i, time.perf_counter_ns()) for i in range(1000)]
                for i in range(n - 1):
                    data = frames[i % 1000]
                    for c in conns:
                        await c.ws.send_bytes(data)
                    state["sent"] += 1
                for c in conns:
                    await c.ws.send_bytes(snapshot_frame(END_CODE, n - 1, time.perf_counter_ns()))
                state["sent"] += 1
        finally:
            state["done"] = True

    @route("POST", "/bench/register")
    def register(p, req):
        # clients connect one at a time: the newest connection is the caller's
        clients[req.json()["name"]] = [c for c in p.ws_connections if not c.closed][-1]
        return {"registered": True}

    @route("POST", "/bench/push")
    def start_push(p, req):
        body = req.json()
        state.update(done=False, sent=0)
        conns = [clients[body["to"]]]
        asyncio.ensure_future(push(p, conns, body["mode"], body["n"], body.get("rate", 0)), loop=p._loop)
        return {"started": True}

    @route("GET", "/bench/status")
    def status(p, req):
        return dict(state)

    p = FakePlatform().start()
    print(p.port, flush=True)
    sys.stdin.read()  # until the parent closes our stdin
    p.reset()
    p.stop()


# -- the pure-Python clients ------------------------------------------------------------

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
        wait_ready(self)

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


class InlineClient(object):
    """The ceiling: each frame decoded and handed to the callbacks on the
    socket thread itself."""

    def __init__(self, on_tick_stock=None):
        self._on_tick_stock = on_tick_stock
        self._on_tick = None
        self._on_tick_future = None
        self._ctx = object()
        self._ready = False

    def init(self, url):
        import traceback
        from websocket import WebSocketApp
        from norvane.pb.Quotation_pb2 import MarketData
        self._MarketData = MarketData
        self._traceback = traceback
        self._server = WebSocketApp(url, on_open=self._on_open, on_data=self._on_data)
        threading.Thread(target=self._server.run_forever, name="quote_server", daemon=True).start()
        wait_ready(self)

    def _on_open(self, ws):
        self._ready = True

    def _on_data(self, ws, data, data_type, flag):
        try:
            if data_type == 2:
                md = self._MarketData()
                md.ParseFromString(data)
                if md.type == md.Type.STOCK:
                    payload, first = md.stock, self._on_tick_stock
                elif md.type == md.Type.FUTURE:
                    payload, first = md.future, self._on_tick_future
                else:
                    return
                if first:
                    first(self._ctx, payload)
                if self._on_tick:
                    self._on_tick(self._ctx, payload)
        except Exception:
            self._traceback.print_exc()


def wait_ready(api):
    for _ in range(100):
        if api._ready:
            return
        time.sleep(0.1)
    raise RuntimeError("no connection")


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


def client(impl, url):
    """Connects, then runs the tasks its parent writes to its stdin, one JSON
    line each, and answers each with a JSON line."""
    import requests
    sink = Sink()
    name = "%s-%d" % (impl, os.getpid())
    if impl == "norvane":
        from norvane.quote import QuoteApi
        api = QuoteApi(on_tick_stock=sink.on_tick_stock)
        api.init({"gateway_url": url, "username": "alice", "password": "secret"})
        api.subscribe_stock("600000")
    else:
        api = (ReferenceClient if impl == "reference" else InlineClient)(on_tick_stock=sink.on_tick_stock)
        api.init(url.replace("http://", "ws://") + "/ws?channel=sdk&token=tok-alice-0001")
    requests.post(url + "/bench/register", json={"name": name}).raise_for_status()
    queue = getattr(api, "_tick_stock_q", ())

    def push(mode, n, rate=0):
        requests.post(url + "/bench/push", json={"to": name, "mode": mode, "n": n, "rate": rate}).raise_for_status()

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

    def latency(n, rate):
        sink.reset("latency")
        push("rate", n, rate)
        deadline = time.monotonic() + n / rate + 30
        while (len(sink.latencies) < n or not server_done()) and time.monotonic() < deadline:
            time.sleep(0.05)
        lat = sorted(sink.latencies)
        return {"frames": n, "delivered": len(lat), "rate": rate,
                "p50_ms": lat[len(lat) // 2] / 1e6 if lat else None,
                "p99_ms": lat[min(len(lat) - 1, int(len(lat) * 0.99))] / 1e6 if lat else None}

    def memory(n):
        before = rss_bytes()
        return dict(burst(n), rss_before_mb=before / 2**20, rss_after_mb=rss_bytes() / 2**20)

    burst(2000)  # warm-up
    print(json.dumps({"ready": impl}), flush=True)
    tasks = {"burst": burst, "latency": latency, "memory": memory}
    for line in sys.stdin:
        task = json.loads(line)
        print(json.dumps(tasks[task.pop("task")](**task)), flush=True)


class Client(object):
    """A client process, connected to the server for the whole run."""

    def __init__(self, impl, url, env):
        argv = [sys.executable, __file__, "--client", impl, "--url", url]
        self.impl = impl
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        self._answer()

    def _answer(self):
        line = self.proc.stdout.readline()
        if not line:
            self.proc.wait(30)
            raise SystemExit("%s client failed" % self.impl)
        return json.loads(line)

    def run(self, task, **kwargs):
        self.proc.stdin.write(json.dumps(dict(kwargs, task=task)) + "\n")
        self.proc.stdin.flush()
        return self._answer()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(30)


# -- the run ----------------------------------------------------------------------------

def median(values):
    s = sorted(values)
    mid = len(s) // 2
    return s[mid] if len(s) % 2 else (s[mid - 1] + s[mid]) / 2.0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rounds", type=int, default=3, help="burst rounds per client")
    ap.add_argument("--burst", type=int, default=200000, help="frames of a burst round, per client")
    ap.add_argument("--slices", type=int, default=40, help="parts of a round's burst, the clients taking turns")
    ap.add_argument("--memory", type=int, default=1000000, help="frames of norvane's memory run (0: skip)")
    ap.add_argument("--rate", type=float, default=1000.0, help="frames/s of the latency run")
    ap.add_argument("--latency", type=int, default=5000, help="frames of the latency run (0: skip)")
    ap.add_argument("--only", choices=IMPLS, action="append", help="run only these clients (repeatable)")
    ap.add_argument("--serve", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--client", choices=IMPLS, help=argparse.SUPPRESS)
    ap.add_argument("--url", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.serve:
        return serve()
    if args.client:
        return client(args.client, args.url)

    impls = [i for i in IMPLS if not args.only or i in args.only]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [ROOT] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
    server = subprocess.Popen([sys.executable, __file__, "--serve"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True, env=env)
    bursts = dict((impl, []) for impl in impls)
    latencies, memory, clients = {}, None, []
    try:
        url = "http://127.0.0.1:%d" % int(server.stdout.readline())
        # every client stays connected for the whole run, and the rounds take
        # turns: the clients of one round meet the same machine
        for impl in impls:
            clients.append(Client(impl, url, env))
        # A round is a burst of --burst frames per client, pushed in --slices
        # parts, the clients taking turns part by part: on a machine whose
        # speed drifts from one second to the next, each round of each client
        # then spans the same stretch of time.
        part = max(1, args.burst // args.slices)
        turn = 0
        for r in range(args.rounds):
            rounds = dict((c.impl, []) for c in clients)
            for _ in range(args.slices):
                k = turn % len(clients)
                turn += 1
                for c in clients[k:] + clients[:k]:
                    rounds[c.impl].append(c.run("burst", n=part))
            for c in clients:
                done = rounds[c.impl]
                total = dict((key, sum(b[key] for b in done)) for key in ("frames", "delivered", "seconds"))
                total["per_second"] = total["delivered"] / total["seconds"] if total["seconds"] > 0 else 0.0
                total["parts"] = [b["per_second"] for b in done]
                bursts[c.impl].append(total)
                sys.stderr.write("round %d %-10s %8.0f frames/s, %d of %d delivered (parts %.0f - %.0f)\n"
                                 % (r + 1, c.impl, total["per_second"], total["delivered"], total["frames"],
                                    min(total["parts"]), max(total["parts"])))
        if args.latency:
            for c in clients:
                latencies[c.impl] = c.run("latency", n=args.latency, rate=args.rate)
        for c in clients:
            c.close()
        clients = []
        if args.memory and "norvane" in impls:
            c = Client("norvane", url, env)
            clients.append(c)
            memory = c.run("memory", n=args.memory)
    finally:
        for c in clients:
            c.proc.kill()
        server.stdin.close()
        server.wait(30)
    report(args, impls, bursts, latencies, memory)


def report(args, impls, bursts, latencies, memory):
    size = len(snapshot_frame("600000", 0, time.perf_counter_ns()))
    print("quote pipeline: server push -> on_tick_stock (python %s, stock snapshot frames of %d bytes)"
          % (sys.version.split()[0], size))
    if args.rounds:
        print("burst of %d frames a round, %d rounds, each round in %d parts, the clients taking turns part by part:"
              % (args.burst, args.rounds, args.slices))
        print("  %-22s %10s %20s %16s %20s" % ("", "frames/s", "range", "dropped", "range of the parts"))
        for impl in impls:
            rates = [b["per_second"] for b in bursts[impl]]
            dropped = [b["frames"] - b["delivered"] for b in bursts[impl]]
            parts = sum((b["parts"] for b in bursts[impl]), [])
            print("  %-22s %10.0f %9.0f - %-8.0f %7d - %-7d %9.0f - %-8.0f" % (
                TITLES[impl], median(rates), min(rates), max(rates), min(dropped), max(dropped), min(parts), max(parts)))
        if "inline" in impls:
            ceiling = [b["per_second"] for b in bursts["inline"]]
            for impl in impls:
                if impl == "inline":
                    continue
                rates = [b["per_second"] for b in bursts[impl]]
                paired = [a / c for a, c in zip(rates, ceiling)]
                whole = [a / median(ceiling) for a in rates]
                print("  %-22s median %.2f, worst round %.2f, best round %.2f (each round against the ceiling's"
                      " round beside it)" % (TITLES[impl] + " / ceiling", median(paired), min(paired), max(paired)))
                print("  %-22s median %.2f, worst round %.2f, best round %.2f (each round against the ceiling's"
                      " median)" % ("", median(whole), min(whole), max(whole)))
    if latencies:
        print("latency at %d frames/s, %d frames (ms):" % (args.rate, args.latency))
        print("  %-22s %10s %10s %10s" % ("", "p50", "p99", "delivered"))
        for impl in impls:
            lat = latencies[impl]
            print("  %-22s %10.3f %10.3f %10d" % (TITLES[impl], lat["p50_ms"], lat["p99_ms"], lat["delivered"]))
    if memory:
        print("norvane.quote resident memory over a burst of %d frames:" % args.memory)
        print("  before %.1f MB, after %.1f MB, growth %.1f MB; %d delivered, %.0f frames/s"
              % (memory["rss_before_mb"], memory["rss_after_mb"], memory["rss_after_mb"] - memory["rss_before_mb"],
                 memory["delivered"], memory["per_second"]))


if __name__ == "__main__":
    main()
