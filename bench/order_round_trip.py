"""REST round trips of norvane over kept connections, beside plain requests.

Measures, on loopback, over http and over https in one run, the round trip of

  buy             TradeApi.buy("600000", 100, 10.5)        (norvane.trade)
  requests.post   requests.post of the same order request
  Session.post    the same through one requests.Session, kept for the run

and of one data query

  get_positions   DataApi.get_positions("10086")           (norvane.data)
  requests.get    requests.get of the same query
  Session.get     the same through one requests.Session, kept for the run

The plain clients send what norvane sent: the URL, the query parameters, the
headers and the JSON body (with an order id of their own) of norvane's last
such request, as the platform recorded it; they read the reply as JSON, as
norvane does, and use the same time-outs.

The fake platform (tests/platform) serves both schemes from a process of its
own, https with a certificate made at run time (trustme) that the https
clients trust through REQUESTS_CA_BUNDLE (and WEBSOCKET_CLIENT_CA_BUNDLE for
the report connection of TradeApi). Each client runs in a process of its own
and times its calls with time.perf_counter_ns(). The clients take turns, a
batch of requests each, so that a change of load on the machine falls on all
of them alike; each call waits for its reply (one request at a time). The
"conns" column counts the connections the platform saw a client's timed
requests arrive on ("-" from a platform that does not record the client's
address and port).

    python3 bench/order_round_trip.py [--count 1000] [--warmup 50] [--batch 25]

from the repository root, with norvane installed (pip install .); after
./dev-build, PYTHONPATH=python runs the tree instead.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.parse

# The repository root, for the fake platform (tests.platform) only: norvane
# comes from the installed package (or from PYTHONPATH, e.g. python/ after
# ./dev-build).
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

ACCOUNT = "880001"        # the trade client's account
POSITIONS_ACCOUNT = "10086"  # an account with positions at the fake platform
CODE = "600000"
ORDER_PATH = "/api/entrust-free/accounts/%s/orders" % ACCOUNT
POSITIONS_PATH = "/api/counter-cache/query/positions/%s" % POSITIONS_ACCOUNT
SCHEMES = ("http", "https")
TIMEOUT = (10.0, 30.0)    # norvane's REST time-outs: to connect, to read

# (kind, query, label); the first of each query is norvane's.
CLIENTS = [
    ("buy", "order", "norvane TradeApi.buy"),
    ("post", "order", "requests.post"),
    ("session-post", "order", "requests.Session().post"),
    ("get_positions", "positions", "norvane DataApi.get_positions"),
    ("get", "positions", "requests.get"),
    ("session-get", "positions", "requests.Session().get"),
]
PATHS = {"order": ORDER_PATH, "positions": POSITIONS_PATH}
# The headers requests adds to every request itself.
OWN_HEADERS = {"user-agent", "accept-encoding", "accept", "connection", "content-length"}


# -- platform process ---------------------------------------------------------------

def serve():
    from tests.platform import FakePlatform

    platforms = {"http": FakePlatform().start(), "https": FakePlatform(https=True).start()}
    with tempfile.NamedTemporaryFile("wb", suffix=".pem", delete=False) as f:
        f.write(platforms["https"].ca.cert_pem.bytes())
    marks = {scheme: 0 for scheme in SCHEMES}
    print(json.dumps({"http": platforms["http"].url, "https": platforms["https"].url, "ca": f.name}), flush=True)
    for line in sys.stdin:
        cmd = line.split()
        if cmd[0] == "template":
            # The last request to a path, without the headers requests adds itself.
            rec = [r for r in list(platforms[cmd[1]].requests) if r.path == cmd[2]][-1]
            print(json.dumps({"method": rec.method, "target": rec.target, "body": rec.body.decode("utf-8"),
                              "headers": [(k, v) for k, v in rec.headers if k.lower() not in OWN_HEADERS]}),
                  flush=True)
        elif cmd[0] == "peers":
            # The connections of the requests to a path since the last look.
            records = list(platforms[cmd[1]].requests)
            new, marks[cmd[1]] = records[marks[cmd[1]]:], len(records)
            print(json.dumps([list(getattr(r, "peer", None) or ()) for r in new if r.path == cmd[2]]), flush=True)
        else:
            break
    for p in platforms.values():
        p.stop()
    os.unlink(f.name)


# -- client processes ---------------------------------------------------------------

def norvane_call(kind, url):
    import logging

    config = {"gateway_url": url, "username": "alice", "password": "secret"}
    if kind == "buy":
        from norvane.trade import TradeApi
        api = TradeApi()
        api.init(dict(config, stock_account_no=ACCOUNT), log_level=logging.WARNING)
        return lambda: api.buy(CODE, 100, 10.5)
    from norvane.data import DataApi
    api = DataApi()
    api.init(config)
    return lambda: api.get_positions(POSITIONS_ACCOUNT)


def plain_call(kind, url, template):
    import requests

    headers = dict(template["headers"])
    path, _, query = template["target"].partition("?")
    if kind in ("post", "session-post"):
        send = requests.Session().post if kind == "session-post" else requests.post
        target = url + template["target"]
        body = json.loads(template["body"])
        ids = iter(range(int(time.time() * 1e5), 1 << 62))

        def call():
            order = dict(body, originalId=str(next(ids)))
            resp = send(target, headers=headers, data=json.dumps(order), timeout=TIMEOUT)
            resp.raise_for_status()
            return json.loads(resp.text)
        return call
    send = requests.Session().get if kind == "session-get" else requests.get
    target = url + path
    params = dict(urllib.parse.parse_qsl(query))

    def call():
        resp = send(target, params=params, headers=headers, timeout=TIMEOUT)
        resp.raise_for_status()
        return json.loads(resp.text)
    return call


def run_client(kind, url, template):
    """Answers "run N T" (N calls, timed when T is 1) with "ok", and "done"
    with the times (ns) of the timed calls."""
    call = norvane_call(kind, url) if template is None else plain_call(kind, url, json.loads(template))
    call()
    print("READY", flush=True)
    times = []
    clock = time.perf_counter_ns
    for line in sys.stdin:
        cmd = line.split()
        if cmd[0] == "run":
            timed = cmd[2] == "1"
            for _ in range(int(cmd[1])):
                start = clock()
                call()
                if timed:
                    times.append(clock() - start)
            print("ok", flush=True)
        else:
            print(json.dumps(times), flush=True)
            break
    os._exit(0)


# -- driver -------------------------------------------------------------------------

class Child(object):
    def __init__(self, args, env=None):
        env = dict(os.environ if env is None else env, PYTHONPATH=os.pathsep.join(
            [ROOT] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__)] + args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, env=env)

    def tell(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def ask(self, text):
        self.tell(text)
        return self.readline()

    def readline(self):
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("%s ended" % " ".join(self.proc.args[2:]))
        return line.strip()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q * (len(values) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=1000, help="timed requests per client and scheme")
    ap.add_argument("--warmup", type=int, default=50, help="untimed requests per client first")
    ap.add_argument("--batch", type=int, default=25, help="requests of a client per turn")
    ap.add_argument("--role", help=argparse.SUPPRESS)
    ap.add_argument("--kind", help=argparse.SUPPRESS)
    ap.add_argument("--url", help=argparse.SUPPRESS)
    ap.add_argument("--template", help=argparse.SUPPRESS)
    a = ap.parse_args()
    if a.role == "serve":
        return serve()
    if a.role == "client":
        return run_client(a.kind, a.url, a.template)

    server = Child(["--role", "serve"])
    clients = {}
    try:
        where = json.loads(server.readline())
        envs = {"http": dict(os.environ),
                "https": dict(os.environ, REQUESTS_CA_BUNDLE=where["ca"], WEBSOCKET_CLIENT_CA_BUNDLE=where["ca"])}

        def start(scheme, kind, template=None):
            args = ["--role", "client", "--kind", kind, "--url", where[scheme]]
            clients[scheme, kind] = c = Child(args + (["--template", template] if template else []), envs[scheme])
            return c

        # norvane's clients first: the plain ones copy their requests.
        for scheme in SCHEMES:
            for kind, query, _ in CLIENTS[::3]:
                start(scheme, kind)
        for c in list(clients.values()):
            if c.readline() != "READY":
                raise RuntimeError("a norvane client did not start")
        for scheme in SCHEMES:
            for i, (kind, query, _) in enumerate(CLIENTS):
                if i % 3:
                    start(scheme, kind, server.ask("template %s %s" % (scheme, PATHS[query])))
        for key, c in clients.items():
            if key[1] not in ("buy", "get_positions") and c.readline() != "READY":
                raise RuntimeError("a plain client did not start")

        order = list(clients)
        peers = {key: [] for key in order}

        def turn(n, timed, shift):
            for key in order[shift % len(order):] + order[:shift % len(order)]:
                scheme, kind = key
                query = [q for k, q, _ in CLIENTS if k == kind][0]
                server.ask("peers %s %s" % (scheme, PATHS[query]))
                if clients[key].ask("run %d %d" % (n, timed)) != "ok":
                    raise RuntimeError("%s over %s failed" % (kind, scheme))
                if timed:
                    peers[key].extend(tuple(p) for p in json.loads(
                        server.ask("peers %s %s" % (scheme, PATHS[query]))) if p)

        rounds = 0
        left = a.warmup
        while left > 0:
            turn(min(a.batch, left), 0, rounds)
            left -= a.batch
            rounds += 1
        left = a.count
        while left > 0:
            turn(min(a.batch, left), 1, rounds)
            left -= a.batch
            rounds += 1
        results = {key: [t / 1e6 for t in json.loads(c.ask("done"))] for key, c in clients.items()}
        server.tell("quit")
        server.proc.wait(30)
    finally:
        for c in list(clients.values()) + [server]:
            c.close()

    print("REST round trip over loopback (python %s), %d requests per client and scheme after %d untimed, "
          "batches of %d in turn" % (sys.version.split()[0], a.count, a.warmup, a.batch))
    width = 35
    print(("%-*s" % (width, "") + "".join(s.center(26) + "   " for s in SCHEMES)).rstrip())
    print(("%-*s" % (width, "client") + "%9s %9s %6s   " % ("p50 ms", "p99 ms", "conns") * len(SCHEMES)).rstrip())
    for i, (kind, query, label) in enumerate(CLIENTS):
        row = "%-*s" % (width, label)
        for scheme in SCHEMES:
            lat = results[scheme, kind]
            # A new connection is a request from another client port than
            # the request before (loopback reuses ports, so ports are not
            # counted once each).
            seen = peers[scheme, kind]
            conns = len(seen) and 1 + sum(1 for before, now in zip(seen, seen[1:]) if before != now)
            row += "%9.3f %9.3f %6s   " % (percentile(lat, 0.5), percentile(lat, 0.99), conns or "-")
        print(row.rstrip())
        if i % 3 == 2:
            norvane_kind = CLIENTS[i - 2][0]
            row = "%-*s" % (width, "  p50 %s / kept Session" % norvane_kind)
            for scheme in SCHEMES:
                ratio = percentile(results[scheme, norvane_kind], 0.5) / percentile(results[scheme, kind], 0.5)
                row += "%9s %19s" % ("%.2fx" % ratio, "")
            print(row.rstrip())

if __name__ == "__main__":
    main()
