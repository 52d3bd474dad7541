"""Strategy service (under /ss): the task list and each task's positions,
trades, orders and capital.

A test fills the service with `strategy_data(p)`, a dict of
    "tasks":     [task object, ...]              (each with "tid", "mode", ...)
    "positions": {task id: [position object, ...]}
    "trades":    {task id: [trade object, ...]}
    "orders":    {task id: [order object, ...]}
    "capital":   {task id: capital object}
Every reply is the service's envelope {"code", "message", "total", payload}.
A request whose userId header names no user of the gateway gets code 401.
"""
import urllib.parse

from .core import Reply, route
from .gateway import users


def strategy_data(p):
    """The service's records for this test (created empty on first use)."""
    data = p.state.setdefault("strategy_service", {})
    for key in ("positions", "trades", "orders", "capital"):
        data.setdefault(key, {})
    data.setdefault("tasks", [])
    return data


def _fail(code, message, status=200):
    return Reply.json({"code": code, "message": message}, status=status)


def _user_ok(p, req):
    uid = req.header("userId")
    return uid is not None and any(u["userId"] == uid for u in users(p).values())


def _query(req, name):
    values = req.query_params().get(name)
    return values[0] if values else None


def _task_records(p, req, kind, payload):
    if not _user_ok(p, req):
        return _fail(401, "userId无效", status=401)
    tid = urllib.parse.unquote(req.params["task_id"])
    rows = strategy_data(p)[kind].get(tid)
    if rows is None:
        return _fail(404, "任务不存在: " + tid)
    date = _query(req, "trade_date")
    if date is not None:
        rows = [r for r in rows if "trade_date" not in r or str(r["trade_date"]) == date]
    return {"code": 200, "message": "success", "total": len(rows), payload: rows}


@route("GET", "/production/{task_id}/position", service="strategy")
def positions(p, req):
    return _task_records(p, req, "positions", "position")


@route("GET", "/production/{task_id}/trades", service="strategy")
def trades(p, req):
    return _task_records(p, req, "trades", "trades")


@route("GET", "/production/{task_id}/orders", service="strategy")
def orders(p, req):
    return _task_records(p, req, "orders", "orders")


@route("GET", "/production/capital/{task_id}", service="strategy")
def capital(p, req):
    if not _user_ok(p, req):
        return _fail(401, "userId无效", status=401)
    tid = urllib.parse.unquote(req.params["task_id"])
    record = strategy_data(p)["capital"].get(tid)
    if record is None:
        return _fail(404, "任务不存在: " + tid)
    return {"code": 200, "message": "success", "data": {"task": record}}


@route("GET", "/task", service="strategy")
def tasks(p, req):
    if not _user_ok(p, req):
        return _fail(401, "userId无效", status=401)
    mode = _query(req, "mode")
    rows = [t for t in strategy_data(p)["tasks"] if t.get("mode") == mode]
    return {"code": 200, "message": "success", "data": rows}
