"""Reads of the strategy service: wire form, envelope, records, filters, refusals."""
import datetime
import logging
import socket

import pytest
import requests

from norvane.data import DataApi
from tests.helpers import run_python
from tests.platform import Reply

POSITION_KEYS = ["code", "trade_date", "exchange", "total", "closable", "market_value", "frozen", "price"]
TRADE_KEYS = ["code", "create_time", "fill_time", "exchange", "fill_amount", "clear_amount", "fill_exchange_id",
              "fill_price", "fill_quantity", "fill_status", "order_exchange_id", "order_original_id",
              "order_side", "quantity", "trade_date", "account_no"]
TASK_KEYS = ["task_id", "name", "strategy_name", "state", "mode", "account", "user_global_var_input", "account_no"]

# The strategy service's raw paths (as the fake records them) of the reads of task "T1".
PATHS = {
    "get_strategy_positions": "/production/T1/position",
    "get_strategy_trades": "/production/T1/trades",
    "get_strategy_orders": "/production/T1/orders",
    "get_strategy_capital": "/production/capital/T1",
}


def today():
    return datetime.date.today().strftime("%Y%m%d")


def call(api, op, *args, **kw):
    if op == "get_strategy_tasks":
        return api.get_strategy_tasks(*args, **kw)
    return getattr(api, op)("T1", *args, **kw)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


@pytest.fixture
def filled(service):
    """Task T1 with a few records of each kind."""
    service["positions"]["T1"] = [
        {"code": "600000", "trade_date": "20230101", "exchange": "SH", "total": 300, "closable": 200,
         "market_value": 2700.0, "frozen": 0, "price": 9.0, "extra": "kept out"},
        {"code": "000001", "trade_date": "20230101", "exchange": "SZ", "total": 100, "closable": 100,
         "market_value": 1200.5, "price": 12.005},
    ]
    service["trades"]["T1"] = [dict({k: "%s-1" % k for k in TRADE_KEYS}, trade_date=today())]
    service["orders"]["T1"] = [{"order_original_id": "77", "code": "600000", "status": "已报",
                                "trade_date": today()}]
    service["capital"]["T1"] = {"init_balance": 100000, "balance": 98000.5, "anything": [1, 2]}
    return service


# -- wire form --------------------------------------------------------------

@pytest.mark.parametrize("op,args,target", [
    ("get_strategy_positions", (), "/ss/production/T1/position?page=1&size=100000"),
    ("get_strategy_positions", ("",), "/ss/production/T1/position?page=1&size=100000&trade_date="),
    ("get_strategy_positions", (20230101,), "/ss/production/T1/position?page=1&size=100000&trade_date=20230101"),
    ("get_strategy_positions", (datetime.date(2023, 1, 1),),
     "/ss/production/T1/position?page=1&size=100000&trade_date=2023-01-01"),
    ("get_strategy_trades", (), "/ss/production/T1/trades?size=300000&page=1&trade_date={today}"),
    ("get_strategy_trades", ("20230101",), "/ss/production/T1/trades?size=300000&page=1&trade_date=20230101"),
    ("get_strategy_orders", (), "/ss/production/T1/orders?size=300000&page=1&trade_date={today}"),
    ("get_strategy_orders", (20230101,), "/ss/production/T1/orders?size=300000&page=1&trade_date=20230101"),
    ("get_strategy_capital", (), "/ss/production/capital/T1"),
    ("get_strategy_capital", (20230101,), "/ss/production/capital/T1?trade_date=20230101"),
    ("get_strategy_tasks", (), "/ss/task?mode=production"),
])
def test_request_target_and_headers(api, platform, filled, op, args, target):
    before = today()
    call(api, op, *args)
    (req,) = platform.find("GET")[-1:]
    assert req.method == "GET" and req.body == b""
    assert req.target in {target.format(today=before), target.format(today=today())}
    # Only the userId header of the client's own set: no token, no terminal information.
    names = {n.lower() for n in req.header_names()}
    assert names == {"host", "user-agent", "accept-encoding", "accept", "connection", "userid"}
    assert req.header("userId") == "1001"
    assert req.header("Host") == "127.0.0.1:%d" % platform.port


@pytest.mark.parametrize("op,kwargs,target", [
    # Values that would change the path or the query are sent percent-encoded.
    ("get_strategy_positions", {"task_id": "a/b?c#d"}, "/ss/production/a%2Fb%3Fc%23d/position?page=1&size=100000"),
    ("get_strategy_positions", {"task_id": "T1", "trade_date": "20230101&page=2"},
     "/ss/production/T1/position?page=1&size=100000&trade_date=20230101%26page%3D2"),
    ("get_strategy_trades", {"task_id": "../x", "trade_date": "2023 01#01"},
     "/ss/production/..%2Fx/trades?size=300000&page=1&trade_date=2023%2001%2301"),
    ("get_strategy_orders", {"task_id": "T1", "trade_date": "1&size=1"},
     "/ss/production/T1/orders?size=300000&page=1&trade_date=1%26size%3D1"),
    ("get_strategy_capital", {"task_id": "x?trade_date=1", "trade_date": "a=b"},
     "/ss/production/capital/x%3Ftrade_date%3D1?trade_date=a%3Db"),
    ("get_strategy_tasks", {"mode": "production&state=1"}, "/ss/task?mode=production%26state%3D1"),
    ("get_strategy_tasks", {"mode": "模拟"}, "/ss/task?mode=%E6%A8%A1%E6%8B%9F"),
])
def test_url_values_are_percent_encoded(api, platform, service, op, kwargs, target):
    getattr(api, op)(**kwargs)
    req = platform.find("GET")[-1]
    assert req.target == target


def test_encoded_task_id_reaches_its_own_records(api, service):
    service["positions"]["a/b?c"] = [{"code": "600000", "total": 1}]
    assert api.get_strategy_positions("a/b?c")[0]["code"] == "600000"


@pytest.mark.parametrize("op", sorted(PATHS))
@pytest.mark.parametrize("task_id", [".", ".."])
def test_dot_task_ids_are_refused_before_sending(api, platform, op, task_id):
    with pytest.raises(ValueError, match="invalid task id"):
        getattr(api, op)(task_id)
    assert platform.find("GET") == []


# -- records ----------------------------------------------------------------

def test_positions_are_new_records_in_reply_order(api, filled):
    rows = api.get_strategy_positions("T1")
    assert [list(r) for r in rows] == [POSITION_KEYS, POSITION_KEYS]
    assert rows[0] == {"code": "600000", "trade_date": "20230101", "exchange": "SH", "total": 300,
                       "closable": 200, "market_value": 2700.0, "frozen": 0, "price": 9.0}
    assert rows[1]["frozen"] is None and rows[1]["price"] == 12.005
    rows[0]["diff"] = 1      # the caller owns them
    assert "diff" not in api.get_strategy_positions("T1")[0]


def test_trades_orders_capital(api, filled):
    (trade,) = api.get_strategy_trades("T1")
    assert list(trade) == TRADE_KEYS
    assert trade["fill_price"] == "fill_price-1" and trade["trade_date"] == today()
    assert api.get_strategy_orders("T1") == filled["orders"]["T1"]
    assert api.get_strategy_capital("T1") == filled["capital"]["T1"]


def test_empty_lists_are_not_none(api, service):
    for kind in ("positions", "trades", "orders"):
        service[kind]["T1"] = []
    service["tasks"] = [{"tid": "T9", "mode": "simulation"}]
    assert api.get_strategy_positions("T1") == []
    assert api.get_strategy_trades("T1") == []
    assert api.get_strategy_orders("T1") == []
    assert api.get_strategy_tasks() == []


def test_trade_date_selects_the_services_records(api, service):
    service["positions"]["T1"] = [{"code": "1", "trade_date": "20230101"}, {"code": "2", "trade_date": "20230102"}]
    assert [r["code"] for r in api.get_strategy_positions("T1", 20230102)] == ["2"]
    assert [r["code"] for r in api.get_strategy_positions("T1")] == ["1", "2"]


# -- envelope ---------------------------------------------------------------

FAILURES = [
    ("get_strategy_positions", "INFO", "get_strategy_positions with error:T1, {}"),
    ("get_strategy_trades", "WARNING", "get_strategy_trades with error:T1, {}"),
    ("get_strategy_orders", "WARNING", "get_strategy_orders with error:T1, {}"),
    ("get_strategy_capital", "WARNING", "get_strategy_capitals with error: {}"),
    ("get_strategy_tasks", "WARNING", "get_strategy_tasks with error: {}"),
]


def script(platform, op, reply, status=200):
    path = PATHS.get(op, "/task")
    platform.script("GET", path, Reply.json(reply, status=status), service="strategy")


@pytest.mark.parametrize("op,level,text", FAILURES)
@pytest.mark.parametrize("reply,message", [
    ({"code": "200", "message": "boom"}, "boom"),
    ({"code": 500, "message": "服务异常"}, "服务异常"),
    ({"code": 201}, "None"),
    ({"message": "no code"}, "no code"),
    ({"code": True, "message": "true is not 200"}, "true is not 200"),
])
def test_failure_replies_log_and_give_none(api, platform, data_logs, op, level, text, reply, message):
    script(platform, op, dict(reply, total=0, position=[], trades=[], orders=[], data=[]))
    assert call(api, op) is None
    assert data_logs() == [(level, text.format(message))]


@pytest.mark.parametrize("op", sorted(PATHS) + ["get_strategy_tasks"])
def test_success_is_code_200_whatever_the_status(api, platform, data_logs, op):
    script(platform, op, {"code": 200.0, "total": 0, "position": [], "trades": [], "orders": [],
                          "data": {"task": {"x": 1}} if op == "get_strategy_capital" else []}, status=500)
    assert call(api, op) in ([], {"x": 1})
    assert data_logs() == []


@pytest.mark.parametrize("op,reply", [
    ("get_strategy_positions", {"code": 200, "total": 0}),
    ("get_strategy_positions", {"code": 200, "total": 0, "position": None}),
    ("get_strategy_trades", {"code": 200, "total": 3, "trades": None}),
    ("get_strategy_orders", {"code": 200}),
    ("get_strategy_capital", {"code": 200, "data": None}),
    ("get_strategy_capital", {"code": 200}),
    ("get_strategy_capital", {"code": 200, "data": {"other": 1}}),
])
def test_missing_payload_gives_none_without_log(api, platform, data_logs, op, reply):
    script(platform, op, reply)
    assert call(api, op) is None
    assert data_logs() == []


@pytest.mark.parametrize("op,member", [
    ("get_strategy_positions", "position"), ("get_strategy_trades", "trades"), ("get_strategy_orders", "orders")])
def test_record_count_is_checked_against_total(api, platform, op, member):
    script(platform, op, {"code": 200, "total": 5, member: [{"code": "1"}, {"code": "2"}, {"code": "3"}]})
    with pytest.raises(AssertionError) as err:
        call(api, op)
    assert str(err.value) == "查询数据不完整：total:5, record count: 3"


@pytest.mark.parametrize("op,member", [
    ("get_strategy_positions", "position"), ("get_strategy_trades", "trades"), ("get_strategy_orders", "orders")])
@pytest.mark.parametrize("total,outcome", [
    ("2", None), (" 2 ", None), (2.0, None), (None, TypeError), ("2.0", ValueError), ("two", ValueError),
])
def test_total_is_read_as_an_integer(api, platform, op, member, total, outcome):
    reply = {"code": 200, member: [{"code": "1"}, {"code": "2"}]}
    if total is not None:
        reply["total"] = total
    script(platform, op, reply)
    if outcome is None:
        assert len(call(api, op)) == 2
    else:
        with pytest.raises(outcome):
            call(api, op)


def test_count_check_is_skipped_without_assertions(platform, config):
    platform.script("GET", "/production/T1/position",
                    Reply.json({"code": 200, "total": 9, "position": [{"code": "1"}]}), service="strategy")
    proc = run_python("""
        import sys
        from norvane.data import DataApi
        api = DataApi()
        api.strategy_url = sys.argv[1]
        api.user_id = "1001"
        print(api.get_strategy_positions("T1"))
        api.token = None
        api.strategy_url = None
        try:
            api.get_strategy_capital("T1")
        except Exception as e:
            print(type(e).__name__)
    """, config["strategy_url"], flags=("-O",), timeout=60)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0] == str([dict(dict.fromkeys(POSITION_KEYS), code="1")])
    # Without assertions no precondition is tested: the request itself fails.
    assert lines[1] == "MissingSchema"


# -- task list --------------------------------------------------------------

TASKS = [
    {"tid": "T1", "name": "alpha", "strategy_name": "s1", "state": 0, "mode": "production",
     "account": {"account_id": "A1", "broker": "x"}, "user_global_var_input": {"k": 1}, "other": 1},
    {"tid": "T2", "name": "beta", "strategy_name": "s1", "state": 1, "mode": "production",
     "account": None, "user_global_var_input": None},
    {"tid": "T3", "name": "alpha", "strategy_name": "s2", "state": 0, "mode": "production",
     "account": {"broker": "y"}},
    {"tid": "T4", "name": "gamma", "state": 2, "mode": "production"},
    {"tid": "T5", "name": "alpha", "state": 0, "mode": "simulation", "account": {"account_id": "A1"}},
]


def test_task_records(api, service):
    service["tasks"] = TASKS
    rows = api.get_strategy_tasks()
    assert [list(r) for r in rows] == [TASK_KEYS] * 4
    assert rows[0] == {"task_id": "T1", "name": "alpha", "strategy_name": "s1", "state": 0,
                       "mode": "production", "account": {"account_id": "A1", "broker": "x"},
                       "user_global_var_input": {"k": 1}, "account_no": "A1"}
    assert (rows[1]["account"], rows[1]["account_no"]) == (None, "")
    assert (rows[2]["account"], rows[2]["account_no"]) == ({"broker": "y"}, None)
    assert rows[3]["account_no"] == "" and rows[3]["strategy_name"] is None
    assert [r["task_id"] for r in api.get_strategy_tasks(mode="simulation")] == ["T5"]


@pytest.mark.parametrize("kwargs,expected", [
    ({}, ["T1", "T2", "T3", "T4"]),
    ({"state": 0}, ["T1", "T3"]),
    ({"state": "0"}, []),
    ({"state": False}, ["T1", "T3"]),
    ({"name": "alpha"}, ["T1", "T3"]),
    ({"name": "alp"}, []),
    ({"account_no": "A1"}, ["T1"]),
    ({"account_no": ""}, ["T2", "T4"]),
    ({"task_id": "T3"}, ["T3"]),
    ({"state": 0, "name": "alpha", "account_no": "A1", "task_id": "T1"}, ["T1"]),
    ({"state": 0, "name": "alpha", "account_no": "A1", "task_id": "T3"}, []),
])
def test_task_filters(api, service, kwargs, expected):
    service["tasks"] = TASKS
    assert [r["task_id"] for r in api.get_strategy_tasks(**kwargs)] == expected


@pytest.mark.parametrize("reply", [
    Reply.text("<html>not json</html>"),
    Reply.json({"code": 200}),
    Reply.json({"code": 200, "data": [{"tid": "T1", "account": "A1"}]}),
    Reply.json(["code", 200]),
])
def test_task_read_turns_errors_into_a_logged_none(api, platform, data_logs, reply):
    platform.script("GET", "/task", reply, service="strategy")
    assert api.get_strategy_tasks() is None
    ((level, text),) = data_logs()
    assert level == "ERROR" and text


def test_connection_failure(config, data_logs):
    config = dict(config, strategy_url="http://127.0.0.1:%d" % free_port())
    api = DataApi()
    api.init(config, log_level=logging.INFO)
    try:
        assert api.get_strategy_tasks() is None
        ((level, text),) = data_logs()
        assert level == "ERROR" and "Connection" in text
        for op in PATHS:
            with pytest.raises(requests.exceptions.ConnectionError):
                call(api, op)
    finally:
        api.log.setLevel(logging.WARNING)


@pytest.mark.parametrize("op", sorted(PATHS))
def test_reply_that_is_not_json_reaches_the_caller(api, platform, op):
    platform.script("GET", PATHS[op], Reply.text("oops", status=502), service="strategy")
    with pytest.raises(ValueError):
        call(api, op)


def test_preconditions_of_capital_and_tasks(api, platform, config):
    fresh = DataApi()
    fresh.strategy_url = config["strategy_url"]
    for op in ("get_strategy_capital", "get_strategy_tasks"):
        with pytest.raises(AssertionError, match="^token无效$"):
            call(fresh, op)
    fresh.token = "t"
    with pytest.raises(AssertionError, match="^userId无效$"):
        fresh.get_strategy_tasks()
    api.strategy_url = None
    for op in ("get_strategy_capital", "get_strategy_tasks"):
        with pytest.raises(AssertionError) as err:
            call(api, op)
        assert str(err.value) == "strategy_url不能为空！"
    for op in ("get_strategy_positions", "get_strategy_trades", "get_strategy_orders"):
        with pytest.raises(requests.exceptions.MissingSchema):
            call(api, op)
    assert platform.find("GET", service="strategy") == []


def test_service_refuses_an_unknown_user(api, data_logs, filled):
    api.user_id = "999"
    assert api.get_strategy_positions("T1") is None
    assert data_logs() == [("INFO", "get_strategy_positions with error:T1, userId无效")]


# -- documentation ------------------------------------------------------------

DOCS = {
    "get_strategy_positions": ["查询策略持仓", ":param task_id:  任务id",
                               ":param trade_date: 交易日，非必填，格式：20230101 默认当日", ":return: 持仓列表"],
    "get_strategy_trades": ["查询策略交易", ":param task_id:  任务id",
                            ":param trade_date: 交易日，非必填，格式：20230101 默认当日", "return 成交列表"],
    "get_strategy_orders": ["查询策略交易", ":param task_id:", ":return:"],
    "get_strategy_capital": ["查询策略资金", ":param task_id: 任务id", ":return:"],
    "get_strategy_tasks": ["策略任务列表", ":param state: 筛选条件：1完成 0运行中 2暂停", ":param name: 筛选条件：任务名称",
                           ":param account_no: 筛选条件：交易账号", ":param task_id: 筛选条件：任务id",
                           ":param mode: 实盘 production", ":return:"],
}


@pytest.mark.parametrize("op", sorted(DOCS))
def test_docstrings(op):
    expected = "\n" + "".join("        %s\n" % line for line in DOCS[op]) + "        "
    assert getattr(DataApi, op).__doc__ == expected


def test_signatures():
    import inspect
    assert str(inspect.signature(DataApi.get_strategy_trades)) == "(self, /, task_id, trade_date=None)"
    assert str(inspect.signature(DataApi.get_strategy_tasks)) == \
        "(self, /, state=None, name=None, account_no=None, task_id=None, mode='production')"
