"""Strategy service: target-position and capital updates, the process list and
the worker list (under /ss).

State a test may set on the platform:
  p.state["processes"]     {task id: description}, e.g.
                           {"7": "<SpawnProcess name='SpawnProcess-1' pid=1234 parent=1 started daemon>"};
                           served as the printed form of a dict whose values are
                           process objects (descriptions unquoted)
  p.state["process_text"]  a raw process text served as it stands (wins over "processes")
  p.state["workers"]       {task id: {"update_time": ..., "worker_url": ..., "pid": ...}}
Updates are answered {"code": 200, "message": "success"} and kept in
p.state["updated_positions"] / p.state["updated_balances"] by task id (raw path segment).
"""
from .core import Reply, route


def process_text(processes):
    """The service's printed form of its process table."""
    return "{" + ", ".join("%r: %s" % (k, v) for k, v in processes.items()) + "}"


def _update(p, req, member, store):
    try:
        body = req.json()
    except ValueError:
        return Reply.json({"code": 400, "message": "请求格式错误"})
    if not isinstance(body, dict) or member not in body or "mode" not in body:
        return Reply.json({"code": 400, "message": "缺少参数"})
    p.state.setdefault(store, {})[req.params["tid"]] = body[member]
    return {"code": 200, "message": "success"}


@route("POST", "/position/update/{tid}", service="strategy")
def update_position(p, req):
    return _update(p, req, "init_position", "updated_positions")


@route("POST", "/capital/update/{tid}", service="strategy")
def update_capital(p, req):
    return _update(p, req, "init_balance", "updated_balances")


@route("GET", "/master/process", service="strategy")
def master_process(p, req):
    text = p.state.get("process_text")
    if text is None:
        text = process_text(p.state.get("processes", {}))
    return {"code": 200, "process": text}


@route("GET", "/master/workers", service="strategy")
def master_workers(p, req):
    return {"code": 200, "workers": p.state.get("workers", {})}
