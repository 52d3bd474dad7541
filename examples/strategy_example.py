# An example strategy: prints the ticks of one stock and buys it once.
#
# The runner executes this file with the trade client already logged in;
# "buy" and "sell" come from norvane.api. CODES names what the runner script
# subscribes to once the runner is ready.
from typing import Any, List

from norvane.api import *
from norvane.model import Order
from norvane.pb.Quotation_pb2 import StockSnapshot

CODES = ["600000"]
bought: List[Order] = []


def on_tick_stock(ctx: Any, tick: StockSnapshot) -> None:
    print("tick %s last=%.2f volume=%d" % (tick.szCode, tick.nMatch / 10000.0, tick.iVolume), flush=True)
    if not bought:
        order = buy(tick.szCode, 100, tick.nMatch / 10000.0)
        bought.append(order)
        print("order placed: %s" % order, flush=True)
