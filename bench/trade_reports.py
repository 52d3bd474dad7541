"""Trade-report throughput and order round trip of norvane.trade.

Run from the repository root, with norvane installed (pip install .):

    python3 bench/trade_reports.py [--orders 5000] [--rounds 5] [--buys 2000]

(after ./dev-build, PYTHONPATH=python runs the tree instead).

It starts the fake platform of the tests on 127.0.0.1, in a child process (so
that the server's work does not share the interpreter lock with the clients),
and prints, in one run:
  - reports/s from the gateway WebSocket into the order book (placement and
    fill reports, decoded and applied, with a TradeSpi whose callbacks do
    nothing), for norvane.trade and for a pure-Python reference of the same
    decode-and-update path fed by the same server over its own connection;
  - the same decode-and-update path without the network (the frame handler
    called directly), for both;
  - the rate of the WebSocket library alone (frames received and dropped),
    the ceiling of the first figure;
  - the loopback round trip of TradeApi.buy (p50, p99), security list cached.
"""
import argparse
import asyncio
import base64
import datetime
import json
import logging
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import websocket

# The repository root, for the fake platform (tests.platform) only: norvane
# comes from the installed package (or from PYTHONPATH, e.g. python/ after
# ./dev-build).
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from norvane.model import Order  # noqa: E402
from norvane.pb import api_pb2, type_pb2  # noqa: E402
import norvane.trade as nt  # noqa: E402
from tests.platform import FakePlatform  # noqa: E402
from tests.platform.trade_gateway import report, report_frame  # noqa: E402

ACCOUNT = "880001"


# -- the pure-Python reference of the report path ------------------------------

class RefPlaced(object):
    def __init__(self, original_id, exchange_id, report):
        self.type = "placed(%s)" % original_id
        self.original_id = original_id
        self.exchange_id = exchange_id
        self.order_id = original_id
        self.report = report
        self.placed_time = report.placed_time


class RefFilled(object):
    def __init__(self, original_id, report):
        self.type = "filled(" + original_id + ")"
        self.order_id = original_id
        self.original_id = original_id
        self.report = report
        self.code = report.code


class RefCancelled(object):
    def __init__(self, order_id, report):
        self.type = "cancelled(%s)" % order_id
        self.order_id = order_id
        self.report = report


class RefFailed(object):
    def __init__(self, order_id, report, reason=""):
        self.type = "failed(" + str(order_id) + ")"
        self.order_id = order_id
        self.report = report
        self.reason = reason


class RefOrderManager(object):
    def __init__(self):
        self._orders = {}

    def get_order(self, order_id):
        return self._orders.get(order_id)

    def order_placed(self, placed_report):
        order = self.get_order(placed_report.order_id)
        if order is None:
            return
        order.status = "已报" if order.status in ("未知", "正报") else order.status
        order.order_exchange_id = placed_report.exchange_id
        order.placed_time = datetime.datetime.now()

    def order_fill(self, filled):
        order = self.get_order(filled.original_id)
        report = filled.report
        if order is None or order.code != report.code:
            return
        order.fill_quantity += report.quantity
        if order.fill_quantity == order.quantity:
            order.status = "全部成交"
        elif order.status not in ("全部成交", "已撤", "部分成交其余已撤", "废单"):
            order.status = "部分成交"

    def order_failed(self, failed):
        order = self._orders.get(failed.order_id)
        if order is not None:
            order.status = "废单"

    def order_cancelled(self, cancelled):
        order = self._orders.get(cancelled.order_id)
        if order is not None:
            r = cancelled.report
            order.status = "已撤" if r.quantity == r.cancelled_quantity else "部分成交其余已撤"


class RefClient(object):
    """The report handler as a pure-Python client would write it."""

    def __init__(self, url, spi):
        self._order_manager = RefOrderManager()
        self._log = logging.getLogger("trade-reference")
        self._ctx = None
        self._on_place, self._on_fill, self._on_cancel, self._on_fail = (
            spi.on_place, spi.on_fill, spi.on_cancel, spi.on_fail)
        self._ready = False
        self._ws_server = websocket.WebSocketApp(url, on_open=self._on_ws_open, on_data=self._on_ws_data)
        threading.Thread(target=self._ws_server.run_forever, daemon=True).start()

    def _on_ws_open(self, ws):
        self._ready = True
        self._ws_server.send(json.dumps({"type": "SUB", "body": {"topic": "report:" + ACCOUNT}}))

    def _on_ws_data(self, ws, data, data_type, flag):
        try:
            if data_type not in (1, 0):
                return
            message = json.loads(data)
            if message["type"] == "SUB_RESPONSE":
                self._log.debug(str(message["topic"]) + " " + str(message["message"]))
                return
            if message["type"] == "HEARTBEAT" or message["type"] != "SUB_MESSAGE_REPORT":
                return
            report_json = json.loads(message["body"])
            header = api_pb2.ReportHeader()
            header.ParseFromString(base64.urlsafe_b64decode(report_json["header"]))
            body = base64.urlsafe_b64decode(report_json["body"])
            api_id = header.api_id
            if api_id in (type_pb2.APP_ID_REPORT_PLACED, type_pb2.APP_ID_REPORT_MARGIN_PLACED):
                r = (api_pb2.PlacedReport if api_id == type_pb2.APP_ID_REPORT_PLACED
                     else api_pb2.MarginPlacedReport)()
                r.ParseFromString(body)
                if header.code != type_pb2.RESPONSE_CODE_OK or r.status == type_pb2.ORDER_STATUS_FAILED:
                    event = RefFailed(r.order_original_id, r, reason=header.message)
                    self._order_manager.order_failed(event)
                    if self._on_fail:
                        self._on_fail(self._ctx, event)
                elif r.status == type_pb2.ORDER_STATUS_PLACED:
                    event = RefPlaced(r.order_original_id, r.order_exchange_id, r)
                    self._order_manager.order_placed(event)
                    if self._on_place:
                        self._on_place(self._ctx, event)
                elif r.status != type_pb2.ORDER_STATUS_PLACING:
                    self._log.info("report status not process: %s", r)
            elif api_id in (type_pb2.APP_ID_REPORT_FILL, type_pb2.APP_ID_REPORT_MARGIN_FILL):
                r = (api_pb2.FillReport if api_id == type_pb2.APP_ID_REPORT_FILL else api_pb2.MarginFillReport)()
                r.ParseFromString(body)
                event = RefFilled(r.order_original_id, r)
                self._order_manager.order_fill(event)
                if self._on_fill:
                    self._on_fill(self._ctx, event)
            elif api_id in (type_pb2.APP_ID_REPORT_CANCELLATION, type_pb2.APP_ID_REPORT_MARGIN_CANCELLATION):
                margin = api_id == type_pb2.APP_ID_REPORT_MARGIN_CANCELLATION
                r = (api_pb2.MarginCancellationReport if margin else api_pb2.CancellationReport)()
                r.ParseFromString(body)
                if r.status == type_pb2.ORDER_STATUS_FAILED:
                    event = RefFailed(r.order_original_id, r, reason=header.message)
                    self._log.warning("cancel failure: {}".format(event))
                    if margin and self._on_fail:
                        self._on_fail(self._ctx, event)
                else:
                    event = RefCancelled(r.order_original_id, r)
                    self._order_manager.order_cancelled(event)
                    if self._on_cancel:
                        self._on_cancel(self._ctx, event)
        except Exception:
            import traceback
            self._log.error(traceback.format_exc())


# -- the workload --------------------------------------------------------------

class NullClient(object):
    """The WebSocket library alone: frames received and counted, nothing decoded."""

    def __init__(self, url):
        self.count, self.target, self.done = 0, None, threading.Event()
        self._ws_server = websocket.WebSocketApp(url, on_data=self._on_ws_data)
        threading.Thread(target=self._ws_server.run_forever, daemon=True).start()

    def _on_ws_data(self, ws, data, data_type, flag):
        self.count += 1
        if self.count == self.target:
            self.done.set()


class TrivialSpi(nt.TradeSpi):
    """Callbacks that do nothing but count fills: a round ends with its last
    fill report (each order has two, so the first fill of the last order is
    not yet the end)."""

    def __init__(self):
        self.expect(0)

    def expect(self, fills):
        self.fills, self.target, self.done = 0, fills, threading.Event()

    def on_place(self, ctx, report):
        pass

    def on_fill(self, ctx, report):
        self.fills += 1
        if self.fills == self.target:
            self.done.set()


def frames_for(ids):
    """Placement, partial fill and completing fill of each order (quantity 100)."""
    out = []
    for oid in ids:
        out.append(report_frame("placed", report("placed", order_original_id=oid, order_exchange_id="X" + oid,
                                                 status=type_pb2.ORDER_STATUS_PLACED, placed_time="09:30:00")))
        out.append(report_frame("fill", report("fill", order_original_id=oid, code="600000", quantity=40)))
        out.append(report_frame("fill", report("fill", order_original_id=oid, code="600000", quantity=60)))
    return out


def new_orders(book, n):
    ids = []
    for i in range(n):
        oid = "9%014d" % (len(book._orders) + i)
        book._orders[oid] = Order(order_original_id=oid, code="600000", quantity=100, order_side=1, price=10.5,
                                  exchange=1)
        ids.append(oid)
    return ids


async def send_all(ws, frames):
    for f in frames:
        await ws.send_str(f)


def serve():
    """The child process: the fake platform, pushing frames on request."""
    platform = FakePlatform().start()
    print(platform.port, flush=True)
    for line in sys.stdin:
        cmd = line.split()
        conns = [c for c in platform.ws_connections if not c.closed]
        if cmd[0] == "count":
            print(len(conns), flush=True)
        elif cmd[0] == "push":
            with open(cmd[2]) as f:
                frames = json.load(f)
            asyncio.run_coroutine_threadsafe(send_all(conns[int(cmd[1])].ws, frames), platform._loop).result(600)
            print("sent", flush=True)
        else:
            break
    platform.stop()


class Server(object):
    def __init__(self):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, env=env)
        self.port = int(self.proc.stdout.readline())
        self.url = "http://127.0.0.1:%d" % self.port

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def wait_connections(self, n):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            self.command("count")
            if int(self.proc.stdout.readline()) >= n:
                return
            time.sleep(0.05)
        raise RuntimeError("connections did not open")

    def stop(self):
        self.command("quit")
        self.proc.wait(30)


def through_socket(server, index, book, spi, n):
    ids = new_orders(book, n)
    frames = frames_for(ids)
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(frames, f)
    spi.expect(2 * len(ids))
    start = time.perf_counter()
    server.command("push %d %s" % (index, f.name))
    if not spi.done.wait(300):
        raise RuntimeError("reports did not arrive")
    elapsed = time.perf_counter() - start
    server.proc.stdout.readline()
    os.unlink(f.name)
    assert all(book._orders[i].status == "全部成交" for i in ids)
    return len(frames) / elapsed


def library_alone(server, index, client, frames):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(frames, f)
    client.count, client.target, client.done = 0, len(frames), threading.Event()
    start = time.perf_counter()
    server.command("push %d %s" % (index, f.name))
    if not client.done.wait(300):
        raise RuntimeError("frames did not arrive")
    elapsed = time.perf_counter() - start
    server.proc.stdout.readline()
    os.unlink(f.name)
    return len(frames) / elapsed


def direct(handler, ws, book, n):
    ids = new_orders(book, n)
    frames = frames_for(ids)
    start = time.perf_counter()
    for f in frames:
        handler(ws, f, 1, True)
    elapsed = time.perf_counter() - start
    assert all(book._orders[i].status == "全部成交" for i in ids)
    return len(frames) / elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--orders", type=int, default=5000, help="orders per round (3 reports each)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--buys", type=int, default=2000)
    parser.add_argument("--serve", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.serve:
        return serve()

    server = Server()
    config = {"gateway_url": server.url, "username": "alice", "password": "secret", "stock_account_no": ACCOUNT}
    api = nt.TradeApi()
    spi = TrivialSpi()
    api.register_spi(spi)
    api.init(config, log_level=logging.WARNING)
    server.wait_connections(1)

    ref_spi = TrivialSpi()
    ref = RefClient("ws://127.0.0.1:%d/ws?channel=sdk&token=%s" % (server.port, api._token), ref_spi)
    server.wait_connections(2)
    null = NullClient("ws://127.0.0.1:%d/ws?channel=sdk&token=%s" % (server.port, api._token))
    server.wait_connections(3)
    time.sleep(0.2)
    null_frames = frames_for(["9%014d" % i for i in range(args.orders)])

    rates = {"cpp_ws": [], "ref_ws": [], "cpp_direct": [], "ref_direct": [], "library": []}
    for _ in range(args.rounds):
        rates["cpp_ws"].append(through_socket(server, 0, api._order_manager, spi, args.orders))
        rates["ref_ws"].append(through_socket(server, 1, ref._order_manager, ref_spi, args.orders))
        rates["cpp_direct"].append(direct(api._on_ws_data, api._ws_server, api._order_manager, args.orders))
        rates["ref_direct"].append(direct(ref._on_ws_data, ref._ws_server, ref._order_manager, args.orders))
        rates["library"].append(library_alone(server, 2, null, null_frames))
    # Best and median of the rounds: on a busy machine a single round of a
    # fraction of a second can be far off either way.
    best = {k: max(v) for k, v in rates.items()}
    median = {k: statistics.median(v) for k, v in rates.items()}

    api.buy("600000", 100, 10.5)  # loads the security list into the cache
    latencies = []
    for _ in range(args.buys):
        start = time.perf_counter()
        api.buy("600000", 100, 10.5)
        latencies.append(time.perf_counter() - start)
    latencies.sort()
    p50 = statistics.median(latencies) * 1000
    p99 = latencies[int(len(latencies) * 0.99) - 1] * 1000

    reports = args.orders * 3
    print("trade reports (python %s), %d reports per round, %d rounds: best (median)"
          % (sys.version.split()[0], reports, args.rounds))
    for label, cpp, ref_ in (("WebSocket -> order book ", "cpp_ws", "ref_ws"),
                             ("handler only (no socket)", "cpp_direct", "ref_direct")):
        print("  %s norvane.trade %7.0f (%7.0f) reports/s   reference %7.0f (%7.0f) reports/s   ratio %.2f (%.2f)"
              % (label, best[cpp], median[cpp], best[ref_], median[ref_], best[cpp] / best[ref_],
                 median[cpp] / median[ref_]))
    print("  WebSocket library alone (frames received, nothing decoded) %7.0f (%7.0f) frames/s"
          % (best["library"], median["library"]))
    print("buy round trip over loopback, %d orders: p50 %.3f ms, p99 %.3f ms" % (args.buys, p50, p99))
    api._ws_server.close()
    ref._ws_server.close()
    null._ws_server.close()
    server.stop()


if __name__ == "__main__":
    main()
