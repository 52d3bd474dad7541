"""A script that uses each client as a strategy author would, for the type
checker only (mypy --strict, .ci/run): it is never run. Each call must check
against the stubs of the native modules as written here."""
from typing import Any, Dict, List, Optional

import pandas

from norvane.data import data_api
from norvane.model import BarData, Order
from norvane.pb.Quotation_pb2 import FutureSnapshot, StockSnapshot
from norvane.quote import QuoteSpi, quote_api
from norvane.strategy import strategy_api
from norvane.trade import TradeSpi, trade_api

CONFIG: Dict[str, Any] = {"gateway_url": "http://127.0.0.1:8080", "username": "alice", "password": "secret",
                          "stock_account_no": "880001"}


def research() -> Optional[pandas.DataFrame]:
    data_api.init(CONFIG)
    dates = data_api.get_trading_dates("2024-01-02", "2024-01-31")
    print(dates)
    return data_api.get_price(["600000", "000001"], "2024-01-02", "2024-01-31")


class Quotes(QuoteSpi):
    def on_tick_stock(self, ctx: Any, stock: StockSnapshot) -> None:
        if stock.nMatch > 0:
            order: Order = trade_api.buy(stock.szCode, 100, stock.nMatch / 10000.0)
            print(order.order_original_id, order.status)

    def on_tick_future(self, ctx: Any, future: FutureSnapshot) -> None:
        print(future)

    def on_minute_bar(self, ctx: Any, bar: BarData) -> None:
        print(bar.close)


class Reports(TradeSpi):
    def on_fill(self, ctx: Any, report: Any) -> None:
        orders = trade_api.get_orders()
        print(len(orders))


def trade() -> List[Order]:
    trade_api.register_spi(Reports())
    trade_api.init(CONFIG)
    quote_api.register_spi(Quotes())
    quote_api.init(CONFIG)
    quote_api.subscribe_stock("600000")
    sold = trade_api.sell("600000", 100, 10.5)
    return [sold]


def run() -> None:
    strategy_api.init(dict(CONFIG, strategy_file="strategy.py"))
    strategy_api.run_forever()
