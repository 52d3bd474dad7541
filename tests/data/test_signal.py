"""norvane.data: signal publication through the fake gateway."""
import datetime
import logging
import socket

import pytest
import requests

from norvane.data import DataApi
from tests.platform import Reply

SIGNAL = "/api/websocket/signal/"


def test_body_bytes_header_and_log_line(api, platform, caplog):
    caplog.set_level(logging.INFO, logger="data")
    assert api.post_signal("alpha", {"x": "中", "n": 1}) is True
    (req,) = platform.requests
    assert (req.method, req.target) == ("POST", SIGNAL)
    assert req.body == (b'{"topic": "signal:alpha", "type": "signal", "header": "{\\"type\\": \\"algo\\"}", '
                        b'"body": "{\\"x\\": \\"\\\\u4e2d\\", \\"n\\": 1}"}')
    assert req.header("Content-Type") == "application/json"
    assert req.header("token") == "tok-alice-0001" and req.header("userId") == "1001"
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [
        ("data", logging.INFO, req.body.decode("ascii"))]
    assert platform.state["signals"] == [
        {"topic": "signal:alpha", "type": "signal", "header": {"type": "algo"}, "body": {"x": "中", "n": 1}}]


@pytest.mark.parametrize("kwargs, header, body", [
    ({"signal_data": {"x": 1}, "algo_header": {}}, '{"type": "algo"}', '{"x": 1}'),
    ({"signal_data": {"x": 1}, "algo_header": None}, '{"type": "algo"}', '{"x": 1}'),
    ({"signal_data": {"x": 1}, "algo_header": {"type": "algo2", "id": 7}}, '{"type": "algo2", "id": 7}', '{"x": 1}'),
    ({"signal_data": {"x": 1}, "algo_header": {"z": "中", "a": 1}}, '{"z": "\\u4e2d", "a": 1}', '{"x": 1}'),
    ({"signal_data": "buy"}, '{"type": "algo"}', '"buy"'),
    ({"signal_data": [1, 2.5, None]}, '{"type": "algo"}', '[1, 2.5, null]'),
    ({"signal_data": {"p": float("nan"), "q": float("inf")}}, '{"type": "algo"}', '{"p": NaN, "q": Infinity}'),
    ({"signal_data": {"e": "😀"}}, '{"type": "algo"}', '{"e": "\\ud83d\\ude00"}'),
])
def test_header_and_body_texts(api, platform, kwargs, header, body):
    api.post_signal(signal_name="beta", **kwargs)
    assert platform.requests[-1].json() == {"topic": "signal:beta", "type": "signal",
                                            "header": header, "body": body}


def test_name_is_taken_as_text(api, platform):
    class Name(object):
        def __len__(self):
            return 1

        def __str__(self):
            return "名"

    api.post_signal(Name(), {"x": 1})
    assert platform.requests[-1].json()["topic"] == "signal:名"


@pytest.mark.parametrize("status, result", [(200, True), (201, False), (204, False), (400, False), (500, False)])
def test_result_is_whether_the_status_is_200(api, platform, status, result):
    platform.script("POST", SIGNAL, Reply.text("not even json", status=status) if status != 204
                    else Reply(204, b""))
    assert api.post_signal("alpha", {"x": 1}) is result


@pytest.mark.parametrize("name, data, error, message", [
    ("", {"x": 1}, AssertionError, "信号名称无效"),
    (None, {"x": 1}, AssertionError, "信号名称无效"),
    ("alpha", {}, AssertionError, "信号数据无效"),
    ("alpha", [], AssertionError, "信号数据无效"),
    ("alpha", "", AssertionError, "信号数据无效"),
    ("alpha", None, AssertionError, "信号数据无效"),
    (5, {"x": 1}, TypeError, None),
    ("alpha", 5, TypeError, None),
    ("alpha", {"x": 1}, AssertionError, "token无效"),     # the arguments are fine, the login is missing
])
def test_argument_checks_come_before_the_login_check(platform, caplog, name, data, error, message):
    caplog.set_level(logging.INFO, logger="data")
    with pytest.raises(error) as exc:
        DataApi().post_signal(name, data)
    if message:
        assert str(exc.value) == message
    assert platform.requests == [] and caplog.records == []


@pytest.mark.parametrize("data, header", [
    ({"x": {1, 2}}, None),
    ({"d": datetime.date(2024, 1, 2)}, None),
    ({"x": 1}, {"at": datetime.datetime(2024, 1, 2, 9, 30)}),
])
def test_values_json_refuses_send_and_log_nothing(api, platform, caplog, data, header):
    caplog.set_level(logging.INFO, logger="data")
    with pytest.raises(TypeError):
        api.post_signal("alpha", data, header)
    assert platform.requests == [] and caplog.records == []


def test_docstring():
    assert DataApi.post_signal.__doc__ == (
        "\n"
        "        信号发送\n"
        "            用于向Norvane指定信号（signal_name）发送消息，\n"
        "            订阅该信号的系统能收到该消息\n"
        "        :param signal_name: 信号名称 str\n"
        "        :param signal_data: 信号内容 dict\n"
        "        :param algo_header: 信号头 非必填  dict\n"
        "        :return:\n"
        "        ")


def test_network_error_after_the_log_line(api, caplog):
    caplog.set_level(logging.INFO, logger="data")
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        api.gateway_url = "http://127.0.0.1:%d" % s.getsockname()[1]
    with pytest.raises(requests.exceptions.ConnectionError):
        api.post_signal("alpha", {"x": 1})
    assert [r.getMessage() for r in caplog.records] == [
        '{"topic": "signal:alpha", "type": "signal", "header": "{\\"type\\": \\"algo\\"}", "body": "{\\"x\\": 1}"}']
