"""Records shared by the quote, trade and strategy clients."""

import datetime
from typing import Any, Dict, Optional

__all__ = ["RunContext", "BarData", "Order"]


class RunContext(object):
    """Context of one run, passed as ``ctx`` to every quote and trade callback."""

    def __init__(self, config: Optional[Dict[str, Any]]) -> None:
        self.config = config
        self.client_id: str = (config or {}).get("client_id") or datetime.date.today().isoformat()

    def __repr__(self) -> str:
        return "RunContext(client_id=%r)" % (self.client_id,)


class BarData(object):
    """One minute bar, built from a kline record of the quote stream."""

    # set from the kline record's keys of the same names
    time: Any
    open: Any
    high: Any
    low: Any
    close: Any
    volume: Any
    amount: Any

    def __init__(self, kline: Dict[str, Any]) -> None:
        self.kline = kline
        self.code: Any = kline.get("code")
        for key in ("time", "open", "high", "low", "close", "volume", "amount"):
            setattr(self, key, kline.get(key))

    def __repr__(self) -> str:
        return "BarData(%r)" % (self.kline,)


class Order(object):
    """An order of the trade client's order book.

    ``order_side`` is 1 for a buy and 2 for a sell; ``status`` is one of the
    order status texts ("未知" for a new order).
    """

    _FIELDS = (
        "order_original_id", "order_exchange_id", "code", "exchange", "order_side",
        "order_type", "price", "quantity", "fill_quantity", "status", "placed_time",
    )

    def __init__(self, order_original_id: Optional[str] = None, code: Optional[str] = None,
                 quantity: Optional[int] = None, order_side: Optional[int] = None,
                 price: Optional[float] = None, exchange: Optional[int] = None,
                 order_exchange_id: Optional[str] = None, order_type: int = 0,
                 status: str = "未知", fill_quantity: int = 0, placed_time: Any = None) -> None:
        self.order_original_id = order_original_id
        self.order_exchange_id = order_exchange_id
        self.code = code
        self.exchange = exchange
        self.order_side = order_side
        self.order_type = order_type
        self.price = price
        self.quantity = quantity
        self.fill_quantity = fill_quantity
        self.status = status
        self.placed_time = placed_time

    def __str__(self) -> str:
        return "Order(%s)" % ", ".join("%s=%s" % (k, getattr(self, k)) for k in self._FIELDS)

    __repr__ = __str__
