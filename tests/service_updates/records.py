"""Task and position objects as the strategy service sends them."""


def task(tid, state=0, account="10086", name=None, **extra):
    """A task object as the strategy service sends it."""
    obj = {"tid": tid, "name": name if name is not None else "task-%s" % tid, "strategy_name": "s-%s" % tid,
           "state": state, "mode": "production",
           "account": None if account is None else {"account_id": account},
           "user_global_var_input": {"x": 1}}
    obj.update(extra)
    return obj


def position(code, total, closable, **extra):
    """A position object as the strategy service sends it."""
    obj = {"code": code, "trade_date": "20240105", "exchange": "SH", "total": total, "closable": closable,
           "market_value": 10.0 * total, "frozen": 0, "price": 10.0}
    obj.update(extra)
    return obj
