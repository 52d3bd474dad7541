"""Records shared by the quote, trade and strategy clients."""

import datetime

__all__ = ["RunContext", "BarData", "Order"]


class RunContext(object):
    """Context of one run, passed as ``ctx`` to every quote and trade callback."""

    def __init__(self, config):
        self.config = config
        self.client_id = (config or {}).get("client_id") or datetime.date.today().isoformat()

    def __repr__(self):
        return "RunContext(client_id=%r)" % (self.client_id,)


class BarData(object):
    """One minute bar, built from a kline record of the quote stream."""

    def __init__(self, kline):
        self.kline = kline
        self.code = kline.get("code")
        for key in ("time", "open", "high", "low", "close", "volume", "amount"):
            setattr(self, key, kline.get(key))

    def __repr__(self):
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

    def __init__(self, order_original_id=None, code=None, quantity=None, order_side=None,
                 price=None, exchange=None, order_exchange_id=None, order_type=0,
                 status="未知", fill_quantity=0, placed_time=None):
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

    def __str__(self):
        return "Order(%s)" % ", ".join("%s=%s" % (k, getattr(self, k)) for k in self._FIELDS)

    __repr__ = __str__
