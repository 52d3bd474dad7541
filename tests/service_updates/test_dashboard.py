"""The strategy dashboard: processes, worker heartbeats, running tasks and
their position differences."""
import inspect
import time

import pytest

from norvane.data import DataApi
from tests.platform import Reply
from tests.service_updates.records import position, task

MISMATCH = "任务pid和进程pid不一致！！！"


def spawn(pid, parent=1, status="started"):
    return "<SpawnProcess name='SpawnProcess-%s' pid=%s parent=%s %s daemon>" % (pid, pid, parent, status)


def heartbeat(ts):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(ts))


@pytest.fixture
def fleet(platform, service, account):
    """Task 7 running with a fresh heartbeat, 8 paused with a stale one and a
    worker pid that differs from its process, 9 running without a process."""
    now = time.time()
    service["tasks"] = [task("7", name="alpha"), task("8", state=2), task("9")]
    service["positions"]["7"] = [position("600000", 900, 800)]
    service["positions"]["9"] = []
    account["positions"]["10086"] = [
        {"code": "600000", "balance": 1000, "availableQuantity": 800, "exchange": "SH", "price": 10.5}]
    platform.state["processes"] = {"7": spawn(1234), "8": spawn(1235, status="stopped")}
    platform.state["workers"] = {
        "7": {"update_time": now - 10, "worker_url": "http://127.0.0.1:9007", "pid": 1234},
        "8": {"update_time": now - 1000, "worker_url": "http://127.0.0.1:9008", "pid": 999},
    }
    return platform.state


def test_main_report(api, platform, fleet, lines):
    result = api.strategy_dashboard()
    w = fleet["workers"]
    assert list(result) == ["position_diff", "task_info"]
    info = result["task_info"]
    assert [list(e.items()) for e in info] == [
        [("task_id", "7"), ("task_type", "SpawnProcess"), ("pid", "1234"), ("ppid", "1"),
         ("process_status", "started"), ("heartbeat_time", heartbeat(w["7"]["update_time"])),
         ("task_url", "http://127.0.0.1:9007"), ("task_pid", "1234"), ("message", ""),
         ("name", "alpha"), ("strategy_name", "s-7"), ("mode", "production"), ("account_no", "10086"),
         ("task_state", 0)],
        [("task_id", "8"), ("task_type", "SpawnProcess"), ("pid", "1235"), ("ppid", "1"),
         ("process_status", "stopped"), ("heartbeat_time", heartbeat(w["8"]["update_time"])),
         ("task_url", "http://127.0.0.1:9008"), ("task_pid", "999"), ("message", MISMATCH)],
        [("task_id", "9"), ("name", "task-9"), ("strategy_name", "s-9"), ("mode", "production"),
         ("account_no", "10086"), ("task_state", 0)],
    ]
    diff = result["position_diff"]
    assert list(diff) == ["7", "9"]
    assert diff["7"] == [{"code": "600000", "trade_date": "20240105", "exchange": "SH", "total": 900,
                          "closable": 800, "market_value": 9000.0, "frozen": 0, "price": 10.0,
                          "total_account": 1000, "closable_account": 800, "total_diff": 100,
                          "closable_diff": 0, "position_in_strategy": 1}]
    assert diff["9"] == [{"code": "600000", "trade_date": "", "exchange": "SH", "total": 0, "closable": 0,
                          "market_value": 0, "frozen": 0, "price": 10.5, "total_account": 1000,
                          "closable_account": 800, "total_diff": 1000, "closable_diff": 800,
                          "position_in_strategy": 0}]
    warnings = [m for level, m in lines() if level == "WARNING"]
    assert warnings == ["最近心跳时间：" + heartbeat(w["8"]["update_time"]) + "，心跳超时！"]


def test_requests_and_headers(api, platform, fleet):
    platform.requests.clear()
    api.strategy_dashboard()
    paths = [r.path for r in platform.requests]
    per_task = ["/ss/task", "/ss/production/{}/position", "/api/entrust-free/accounts",
                "/api/counter-cache/query/positions/10086"]
    assert paths == ["/ss/master/process", "/ss/master/workers", "/ss/task"] + \
        [p.format(t) for t in ("7", "9") for p in per_task]
    for r in platform.requests[:2]:
        assert r.query == "" and r.body == b""
        assert r.header("token") == "tok-alice-0001" and r.header("userId") == "1001"
        assert r.header("harddisk").startswith("PC;IIP=127.0.0.1;")
    task_read = platform.requests[2]
    assert task_read.header("userId") == "1001" and task_read.header("token") is None


@pytest.mark.parametrize("worker, task_pid, message", [
    ({"pid": 1234}, "1234", ""),
    ({"pid": "1234"}, "1234", ""),
    ({"pid": 1234.0}, "1234.0", MISMATCH),
    ({}, "None", MISMATCH),
])
def test_worker_pid_compared_as_text(api, platform, service, worker, task_pid, message):
    platform.state["processes"] = {"7": spawn(1234)}
    platform.state["workers"] = {"7": dict(worker, update_time=time.time(), worker_url=None)}
    [entry] = api.strategy_dashboard()["task_info"]
    assert entry["task_pid"] == task_pid and entry["message"] == message
    assert entry["task_url"] is None


@pytest.mark.parametrize("age, warned", [(360.0, False), (360.5, True), (0, False)])
def test_heartbeat_timeout_boundary(api, platform, service, monkeypatch, lines, age, warned):
    now = 1700000000.0
    platform.state["processes"] = {"7": spawn(1)}
    platform.state["workers"] = {"7": {"update_time": now - age, "worker_url": "u", "pid": 1}}
    monkeypatch.setattr(time, "time", lambda: now)
    result = api.strategy_dashboard()
    monkeypatch.undo()
    assert result["task_info"][0]["heartbeat_time"] == heartbeat(now - age)
    expected = [("WARNING", "最近心跳时间：%s，心跳超时！" % heartbeat(now - age))] if warned else []
    assert [l for l in lines() if l[0] == "WARNING"] == expected


def test_process_without_worker_and_extra_words(api, platform, service):
    # words after the fifth are not read; "a=b=c" gives "b"
    platform.state["process_text"] = "{'7': <Process name='x' pid=a=b parent=3 initial daemon extra>}"
    platform.state["workers"] = {}
    [entry] = api.strategy_dashboard()["task_info"]
    assert entry == {"task_id": "7", "task_type": "Process", "pid": "a", "ppid": "3",
                     "process_status": "initial"}


def test_empty_process_table_still_reads_workers(api, platform, service, account):
    service["tasks"] = [task("9")]
    platform.requests.clear()
    result = api.strategy_dashboard()
    assert [e["task_id"] for e in result["task_info"]] == ["9"]
    assert list(result["position_diff"]) == ["9"]
    assert platform.find("GET", "/master/workers", service="strategy")


def test_task_ids_are_matched_as_keys(api, platform, service, account):
    # the process text keys its entries by the number 5, the task list says "5"
    service["tasks"] = [task("5")]
    platform.state["process_text"] = "{5: %s, True: %s}" % (spawn(10), spawn(11))
    platform.state["workers"] = {"5": {"update_time": 0, "worker_url": "u", "pid": 10}}
    result = api.strategy_dashboard()
    assert [e["task_id"] for e in result["task_info"]] == [5, True, "5"]
    assert "heartbeat_time" not in result["task_info"][0]
    assert list(result["task_info"][2]) == ["task_id", "name", "strategy_name", "mode", "account_no",
                                            "task_state"]


@pytest.mark.parametrize("state, running", [(0, True), (0.0, True), (False, True), ("0", False), (1, False),
                                            (None, False)])
def test_running_means_state_equal_to_zero(api, platform, service, account, state, running):
    service["tasks"] = [task("7", state=state)]
    result = api.strategy_dashboard()
    assert list(result["position_diff"]) == (["7"] if running else [])


def test_failed_comparison_is_stored_as_none(api, platform, service, account):
    service["tasks"] = [task("7", account="99999")]
    result = api.strategy_dashboard()
    assert result["position_diff"] == {"7": None}


@pytest.mark.parametrize("path", ["/master/process", "/master/workers"])
def test_refused_service_request_gives_none(api, platform, service, lines, path):
    platform.state["processes"] = {"7": spawn(1)}
    platform.script("GET", path, Reply(503, b"busy"), service="strategy")
    assert api.strategy_dashboard() is None
    assert lines() == [("ERROR", "请求服务接口失败,服务地址：%s%s，b'busy'" % (platform.strategy_url, path))]


@pytest.mark.parametrize("setup, text", [
    (lambda p: p.script("GET", "/master/process", Reply.json({"code": 200}), service="strategy"),
     "'NoneType' object has no attribute 'items'"),
    (lambda p: p.state.update(process_text="[1, 2]"), "'list' object has no attribute 'items'"),
    (lambda p: p.state.update(processes={"7": "<Process name='Process-2' parent=1 initial>"}),
     "list index out of range"),
    (lambda p: p.state.update(processes={"7": "<Process name='P' pid:1 parent=1 started>"}),
     "list index out of range"),
    (lambda p: p.state.update(processes={"7": spawn(1)}, workers={"7": {"pid": 1}}), None),
    (lambda p: p.state.update(processes={"7": spawn(1)}) or p.script(
        "GET", "/master/workers", Reply.json({"code": 200}), service="strategy"),
     "'NoneType' object has no attribute 'get'"),
    (lambda p: p.script("GET", "/master/workers", Reply.text("oops"), service="strategy"), None),
    # a body of "null" is an answer, not a refusal: reading it fails
    (lambda p: p.script("GET", "/master/process", Reply.json(None), service="strategy"),
     "'NoneType' object has no attribute 'get'"),
    (lambda p: p.script("GET", "/master/workers", Reply.json(None), service="strategy"),
     "'NoneType' object has no attribute 'get'"),
    (lambda p: p.script("GET", "/task", Reply(500, b"down"), service="strategy"),
     "'NoneType' object is not iterable"),
])
def test_errors_give_an_empty_result(api, platform, service, lines, setup, text):
    setup(platform)
    assert api.strategy_dashboard() == {}
    errors = [m for level, m in lines() if level == "ERROR" and m.startswith("请求策略服务异常：")]
    assert len(errors) == 1
    if text is not None:
        assert errors[0] == "请求策略服务异常：" + text


def test_failing_comparison_ends_the_whole_call(api, platform, service, account, lines):
    service["tasks"] = [task("7"), task("8")]
    platform.script("GET", "/production/8/position",
                    Reply.json({"code": 200, "total": 5, "position": [position("1", 1, 1)] * 3}),
                    service="strategy")
    assert api.strategy_dashboard() == {}
    assert lines()[-1] == ("ERROR", "请求策略服务异常：查询数据不完整：total:5, record count: 3")


@pytest.mark.parametrize("text", [
    "{'7': __import__('os').mkdir(%(marker)r)}",
    "{'7': <x> + __import__('os').mkdir(%(marker)r)}",
    "{'7': [m for m in [__import__('os').mkdir(%(marker)r)]]}",
    "(lambda: __import__('os').mkdir(%(marker)r))()",
    "{'7': ().__class__.__base__}",
])
def test_process_text_is_never_executed(api, platform, service, lines, tmp_path, text):
    marker = str(tmp_path / "PWNED")
    platform.state["process_text"] = text % {"marker": marker}
    assert api.strategy_dashboard() == {}
    assert not (tmp_path / "PWNED").exists()
    assert [l for l in lines() if l[0] == "ERROR" and l[1].startswith("请求策略服务异常：")]


def test_code_inside_angle_brackets_is_only_text(api, platform, service, tmp_path):
    # inside "<...>" it becomes a quoted text: a description, read, never run
    marker = str(tmp_path / "PWNED")
    platform.state["process_text"] = "{'7': <__import__('os').mkdir(%r) x pid=1 parent=2 up>}" % marker
    [entry] = api.strategy_dashboard()["task_info"]
    assert entry["task_type"] == "__import__('os').mkdir('%s')" % marker
    assert not (tmp_path / "PWNED").exists()


def test_literals_of_every_kind_are_accepted(api, platform, service):
    platform.state["process_text"] = ("{'a': 'T 2 p=1 q=2 s', (1, 2): \"T 2 p=3 q=4 s\", None: 'T 2 p=5 q=6 s'}")
    keys = [e["task_id"] for e in api.strategy_dashboard()["task_info"]]
    assert keys == ["a", (1, 2), None]


def test_missing_strategy_url_is_asserted(api, platform):
    api.strategy_url = None
    platform.requests.clear()
    with pytest.raises(AssertionError) as exc:
        api.strategy_dashboard()
    assert exc.value.args == ("参数策略服务地址[strategy_url]不能为空！",)
    assert platform.requests == []


def test_empty_strategy_url_fails_inside(api, platform, lines):
    api.strategy_url = ""
    assert api.strategy_dashboard() == {}
    assert lines()[-1][1].startswith("请求策略服务异常：")


def test_keyboard_interrupt_is_not_swallowed(platform, config):
    class Api(DataApi):
        def get_strategy_tasks(self, *a, **k):
            raise KeyboardInterrupt
    a = Api()
    a.init(config)
    with pytest.raises(KeyboardInterrupt):
        a.strategy_dashboard()


def test_docstring():
    level1 = ["策略仪表盘", "用于策略关键数据的展示和策略运行监控", "task_info:策略任务数据展示"]
    info = ["task_id：任务id", "task_type： 进程类型", "pid： 进程id", "ppid： 父进程id", "process_status： 进程状态",
            "heartbeat_time:  心跳时间", "task_url： 任务接口", "task_pid： 任务pid 理论上应该和pid一致", "message： 错误信息"]
    diff = ["code: 证券代码", "trade_date: 交易日", "exchange: 交易所", "total: 策略持仓数", "closable: 持仓可用数",
            "market_value: 市值", "frozen: 策略冻结数", "price: 持仓价格", "total_account: 账户持仓数",
            "closable_account: 账户可卖数", "total_diff: 持仓数差异", "closable_diff: 可卖数差异",
            "position_in_strategy：策略持仓是否包含该标的 1包含 0不包含"]
    lines = ([" " * 8 + l for l in level1] + [" " * 12 + l for l in info] + [" " * 8 + "position_diff：策略、账户持仓差异"]
             + [" " * 12 + l for l in diff] + [" " * 4 + ":return: dict"])
    assert len(lines) == 27
    assert DataApi.strategy_dashboard.__doc__ == "\n" + "".join(l + "\n" for l in lines) + " " * 8
    assert str(inspect.signature(DataApi.strategy_dashboard)) == "(self, /)"
