"""Target-position and capital updates of the strategy service."""
import socket

import pytest

from norvane.data import DataApi
from tests.helpers import run_python
from tests.platform import Reply

POSITION_PATH = "/position/update/7"
CAPITAL_PATH = "/capital/update/7"


def strategy_posts(platform):
    return [r for r in platform.requests if r.method == "POST" and r.path.startswith("/ss/")]


def test_position_update_request_and_success_line(api, platform, lines):
    assert api.update_strategy_position(7, {"600000": 100, "名称": 1.5}) is None
    [req] = strategy_posts(platform)
    assert req.target == "/ss" + POSITION_PATH
    assert req.body == b'{"mode": "production", "init_position": {"600000": 100, "\\u540d\\u79f0": 1.5}}'
    headers = dict(req.headers)
    assert headers["token"] == "tok-alice-0001" and headers["userId"] == "1001"
    assert headers["Content-Type"] == "application/json"
    assert headers["harddisk"].startswith("PC;IIP=127.0.0.1;IPORT=NA;LIP=")
    assert headers["Host"] == socket.gethostname()
    assert platform.state["updated_positions"] == {"7": {"600000": 100, "名称": 1.5}}
    assert lines() == [("INFO", "更新成功，更新目标持仓：{'600000': 100, '名称': 1.5}")]


def test_mode_goes_into_the_body(api, platform):
    api.update_strategy_position(task_id="8", update_position_dict={}, mode="paper")
    api.update_strategy_capital(task_id="8", init_balance=5, mode="paper")
    bodies = [r.body for r in strategy_posts(platform)]
    assert bodies == [b'{"mode": "paper", "init_position": {}}', b'{"mode": "paper", "init_balance": 5}']


@pytest.mark.parametrize("task_id, path", [
    (7, "/ss/position/update/7"),
    ("T-7_a.b~", "/ss/position/update/T-7_a.b~"),
    ("7/../x?y=1#z", "/ss/position/update/7%2F..%2Fx%3Fy%3D1%23z"),
    ("名 1", "/ss/position/update/%E5%90%8D%201"),
])
def test_task_id_is_one_path_segment(api, platform, task_id, path):
    api.update_strategy_position(task_id, {"600000": 1})
    [req] = strategy_posts(platform)
    assert req.target == path


@pytest.mark.parametrize("task_id", [".", ".."])
@pytest.mark.parametrize("kind", ["position", "capital"])
def test_dot_task_ids_are_refused(api, platform, kind, task_id):
    # a "." or ".." segment would address another resource of the service
    with pytest.raises(ValueError, match="invalid task id"):
        if kind == "position":
            api.update_strategy_position(task_id, {"600000": 1})
        else:
            api.update_strategy_capital(task_id, 1)
    assert strategy_posts(platform) == []


def test_task_id_of_capital_update_is_encoded(api, platform):
    api.update_strategy_capital("a/b?c", 1)
    [req] = strategy_posts(platform)
    assert req.target == "/ss/capital/update/a%2Fb%3Fc"


@pytest.mark.parametrize("balance, sent", [
    (1000.9, 1000),
    ("1000", 1000),
    (" 12 ", 12),
    (-0.5, 0),
    (0, 0),
    (True, 1),
    (10 ** 20, 10 ** 20),
])
def test_capital_conversion(api, platform, lines, balance, sent):
    assert api.update_strategy_capital(7, balance) is None
    [req] = strategy_posts(platform)
    assert req.target == "/ss" + CAPITAL_PATH
    assert req.body == b'{"mode": "production", "init_balance": %d}' % sent
    assert lines() == [("INFO", "更新成功，目标可用：%d" % sent)]


@pytest.mark.parametrize("balance", ["abc", "1.5", float("inf"), float("nan"), [1], object()])
def test_capital_not_a_number_is_logged_and_not_sent(api, platform, lines, balance):
    assert api.update_strategy_capital(7, balance) is None
    assert strategy_posts(platform) == []
    assert lines() == [("ERROR", "init_balance必须为数字")]


@pytest.mark.parametrize("balance", [None, -1, "-3", -1.5])
def test_capital_refused_by_assertion(api, platform, lines, balance):
    with pytest.raises(AssertionError) as exc:
        api.update_strategy_capital(7, balance)
    assert exc.value.args == ()
    assert strategy_posts(platform) == []
    assert lines() == []


@pytest.mark.parametrize("call", [
    lambda a: a.update_strategy_position(7, {"600000": 1}),
    lambda a: a.update_strategy_capital(7, 1),
])
def test_missing_strategy_url_is_a_bare_assertion(api, platform, call):
    api.strategy_url = None
    with pytest.raises(AssertionError) as exc:
        call(api)
    assert exc.value.args == ()
    assert strategy_posts(platform) == []


def test_unencodable_positions_send_nothing(api, platform):
    with pytest.raises(TypeError):
        api.update_strategy_position(7, {"600000": object()})
    assert strategy_posts(platform) == []


CALLS = {
    "position": (POSITION_PATH, lambda a: a.update_strategy_position(7, {"600000": 100}),
                 "更新成功，更新目标持仓：{'600000': 100}"),
    "capital": (CAPITAL_PATH, lambda a: a.update_strategy_capital(7, 100), "更新成功，目标可用：100"),
}


@pytest.mark.parametrize("kind", sorted(CALLS))
@pytest.mark.parametrize("reply, expected", [
    # the body of a refused request is shown as bytes, never parsed
    (Reply(500, b"oops"), ("ERROR", "请求服务接口失败,服务地址：{url}，b'oops'")),
    (Reply(404, "{\"code\": 200}"), ("ERROR", "请求服务接口失败,服务地址：{url}，b'{{\"code\": 200}}'")),
    (Reply.json({"code": 500, "message": "x"}), ("ERROR", "更新失败: x")),
    (Reply.json({"code": "200", "message": "m"}), ("ERROR", "更新失败: m")),
    (Reply.json({"code": 200.0}), ("INFO", "{success}")),
])
def test_reply_table(api, platform, lines, kind, reply, expected):
    path, call, success = CALLS[kind]
    platform.script("POST", path, reply, service="strategy")
    assert call(api) is None
    url = platform.strategy_url + path
    assert lines() == [(expected[0], expected[1].format(url=url, success=success))]


@pytest.mark.parametrize("kind", sorted(CALLS))
@pytest.mark.parametrize("reply, error", [
    (Reply.json({}), KeyError),
    (Reply.json({"code": 500}), KeyError),
    (Reply.text("not json"), ValueError),
    (Reply.json([200]), TypeError),
])
def test_reply_errors_reach_the_caller(api, platform, lines, kind, reply, error):
    path, call, _ = CALLS[kind]
    platform.script("POST", path, reply, service="strategy")
    with pytest.raises(error):
        call(api)
    assert lines() == []


def test_transport_error_reaches_the_caller(api, platform):
    import requests
    api.strategy_url = "http://127.0.0.1:1"
    with pytest.raises(requests.ConnectionError):
        api.update_strategy_position(7, {})


def test_surface():
    for name in ("update_strategy_position", "update_strategy_capital"):
        assert getattr(DataApi, name).__doc__ is None
    import inspect
    assert str(inspect.signature(DataApi.update_strategy_position)) == \
        "(self, /, task_id, update_position_dict, mode='production')"
    assert str(inspect.signature(DataApi.update_strategy_capital)) == \
        "(self, /, task_id, init_balance, mode='production')"


def test_assertions_are_skipped_under_optimize(platform):
    # With assertions disabled a negative balance goes out unchanged.
    proc = run_python("""
        import sys
        from norvane.data import DataApi
        a = DataApi()
        a.strategy_url = sys.argv[1]
        a._headers = {"Content-Type": "application/json", "userId": "1001", "token": "t"}
        print(a.update_strategy_capital(7, -1))
    """, platform.strategy_url, flags=("-O",), timeout=60)
    assert proc.returncode == 0, proc.stderr
    [req] = strategy_posts(platform)
    assert req.body == b'{"mode": "production", "init_balance": -1}'
