# An example strategy: prints the ticks of one stock and buys it once.
#
# The runner executes this file with the trade client already logged in;
# "buy" and "sell" come from norvane.api. CODES names what the runner script
# subscribes to once the runner is ready.
from norvane.api import *

CODES = ["600000"]
bought = []


def on_tick_stock(ctx, tick):
    print("tick %s last=%.2f volume=%d" % (tick.szCode, tick.nMatch / 10000.0, tick.iVolume), flush=True)
    if not bought:
        order = buy(tick.szCode, 100, tick.nMatch / 10000.0)
        bought.append(order)
        print("order placed: %s" % order, flush=True)
