"""Runs examples/strategy_example.py against the fake platform on 127.0.0.1.

    python3 examples/run_example.py [seconds]

Starts the fake gateway (tests/platform), runs the strategy through
norvane.strategy, subscribes to its codes and shows ticks arriving and the
order it places going through "已报" to "全部成交".
"""
import logging
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))  # the fake platform lives in tests/

from tests.platform import FakePlatform  # noqa: E402
from tests.platform.market import Market  # noqa: E402

from norvane.quote import quote_api  # noqa: E402
from norvane.strategy import strategy_api  # noqa: E402
from norvane.trade import trade_api  # noqa: E402


def main(seconds: float = 4.0) -> None:
    platform = FakePlatform().start()
    market = Market(platform, prices={"600000": 10.52}, count=5, interval=0.3).install()
    config = {
        "gateway_url": platform.gateway_url,
        "username": "alice",
        "password": "secret",
        "stock_account_no": "880001",
        "client_id": "example",
        "strategy_file": os.path.join(HERE, "strategy_example.py"),
    }
    print("fake platform at %s; starting the strategy (the trade client settles for 3 s) ..." % platform.url,
          flush=True)
    strategy_api.init(config)
    for code in getattr(strategy_api, "_strategy")["CODES"]:  # the strategy file's namespace
        quote_api.subscribe_stock(code)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        time.sleep(0.1)
    for order in trade_api.get_orders().values():
        print("order %s %s x%s: %s" % (order.order_original_id, order.code, order.quantity, order.status),
              flush=True)
    ok = bool(market.orders) and all(o.status == "全部成交" for o in trade_api.get_orders().values())
    print("example finished: %s" % ("ticks received, order filled" if ok else "no order filled"), flush=True)
    # The clients' threads are daemons and end with the process.
    os._exit(0 if ok else 1)


if __name__ == "__main__":
    logging.getLogger().setLevel(logging.WARNING)
    main(float(sys.argv[1]) if len(sys.argv) > 1 else 4.0)
