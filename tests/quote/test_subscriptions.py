"""Subscriptions over the quote WebSocket and the level-2 and minute-bar queries."""
import json
import logging
import threading

import pytest

from norvane.quote import QuoteApi
from tests.helpers import wait_until
from tests.platform import Reply, quote_gateway
from tests.quote.conftest import Recorder, reset_live, stock_frame

SUBSCRIBE = [
    # operation, argument, topic sent, INFO line
    ("subscribe_stock", "600000", "snapshot:600000:protobuf3", "subscribe stock snapshot: 600000"),
    ("subscribe_stock", 600000, "snapshot:600000:protobuf3", "subscribe stock snapshot: 600000"),
    ("subscribe_stock", 1, "snapshot:1:protobuf3", "subscribe stock snapshot: 1"),
    ("subscribe_future", "IF2601", "future_quote:IF2601:protobuf3", "订阅期货行情: IF2601"),
    ("subscribe_minute_bar", "000001", "kline:000001", "订阅分钟线行情: 000001"),
    ("subscribe_signal", "动量", "signal:动量", "订阅信号: 动量"),
    ("subscribe_signal", "\U0001F600", "signal:\U0001F600", "订阅信号: \U0001F600"),
    ("subscribe_transaction", "600000", "transaction:600000", "订阅逐笔: 600000"),
]

DOCS = {
    "subscribe_stock": "\n        订阅股票快照\n        :param security_code: 股票代码\n        :return:\n        ",
    "subscribe_future": "\n        订阅期货快照\n        :param security_code: 期货代码\n        :return:\n        ",
    "subscribe_minute_bar": "\n        订阅股票分钟线\n        :param security_code: 代码\n        :return:\n        ",
    "subscribe_signal": None,
    "subscribe_transaction": None,
    "get_live_tick": "\n        获取实时tick\n        :param codes: 字符串或者集合\n        :return:\n        ",
    "get_minute_bar": "\n        获取分钟bar\n        :param codes: 证券代码，字符串（多个逗号分隔）或者集合\n        :return:\n        ",
}


@pytest.fixture
def shared(live):
    api, conn = live
    reset_live(api, conn)
    return api, conn


@pytest.fixture
def offline(platform):
    """A client that has the gateway and token of an init, without a connection."""
    api = QuoteApi()
    api._gateway_url = platform.gateway_url
    api._token = "tok-alice-0001"
    return api


def test_docstrings():
    assert {name: getattr(QuoteApi, name).__doc__ for name in DOCS} == DOCS


@pytest.mark.parametrize("op,arg,topic,line", SUBSCRIBE)
def test_subscription_sends_one_envelope(shared, quote_log, op, arg, topic, line):
    api, conn = shared
    assert getattr(api, op)(arg) is None
    wait_until(lambda: len(conn.received) == 1, what="one frame")
    expected = '{"type": "SUB", "body": {"topic": %s}}' % json.dumps(topic)
    assert conn.received == [expected] and expected.isascii()
    assert line in quote_log.lines(logging.INFO)


def test_same_subscription_twice_sends_it_twice(shared):
    api, conn = shared
    api.subscribe_stock("600000")
    api.subscribe_stock(security_code="600000")
    wait_until(lambda: len(conn.received) == 2, what="two frames")
    assert conn.received[0] == conn.received[1]


def test_subscription_answer_is_logged(shared, quote_log):
    api, conn = shared
    api.subscribe_minute_bar("600000")
    wait_until(lambda: "kline:600000 success" in quote_log.lines(logging.INFO), what="SUB_RESPONSE logged")


@pytest.mark.parametrize("op", [s[0] for s in SUBSCRIBE[::2]] + ["subscribe_transaction"])
def test_subscriptions_before_init_are_refused_quietly(quote_log, op):
    assert getattr(QuoteApi(), op)("600000") is None
    assert quote_log.lines(logging.INFO) == ["订阅失败: 行情服务尚未初始化[init]"]


def test_subscribe_then_receive_end_to_end(shared):
    api, conn = shared
    rec = Recorder()
    api._on_tick_stock = rec.cb("stock")
    api.subscribe_stock("600000")
    wait_until(lambda: conn.received, what="subscription")
    topic = json.loads(conn.received[0])["body"]["topic"]
    code = topic.split(":")[1]
    conn.send_binary(stock_frame(code, 105000))
    ((_, thread, (_, stock)),) = rec.wait("stock")
    assert thread == "stock_q_dispatcher" and stock.szCode == "600000" and stock.nMatch == 105000


# -- level-2 ticks ---------------------------------------------------------------

def test_live_tick_joins_a_list_and_sends_no_header_of_its_own(offline, platform):
    # the quote gateway's own level-2 route, ahead of any other module's route of that path
    platform.script("GET", "/api/securities/level2", quote_gateway.level2)
    result = offline.get_live_tick(["600000", "000001"])
    assert [r["szCode"] for r in result] == ["600000", "000001"]
    (req,) = platform.find("GET", "/api/securities/level2")
    assert req.target == "/api/securities/level2?securities=600000,000001"
    assert not {"token", "harddisk", "content-type"} & {h.lower() for h in req.header_names()}


@pytest.mark.parametrize("codes,query", [
    ("600000", "600000"),
    (("600000", "000001"), "('600000',%20'000001')"),   # a tuple goes in as its printed form
])
def test_live_tick_other_values_go_in_as_text(offline, platform, codes, query):
    platform.script("GET", "/api/securities/level2", Reply.json([{"szCode": "x"}]))
    assert offline.get_live_tick(codes) == [{"szCode": "x"}]
    (req,) = platform.find("GET", "/api/securities/level2")
    assert req.query == "securities=" + query


def test_live_tick_refusals(offline, platform, quote_log):
    with pytest.raises(TypeError):
        offline.get_live_tick(["600000", 1])
    assert platform.find("GET") == []
    for status in (500, 201, 204):
        platform.script("GET", "/api/securities/level2", Reply.json([], status=status), times=1)
        assert offline.get_live_tick("600000") is None
    assert quote_log.records == []


# -- minute bars ----------------------------------------------------------------

@pytest.mark.parametrize("codes,body", [
    ("600000.SH,000001.SZ", ["600000", "000001"]),
    ("SH600000", ["SH6000"]),
    ("600000, 000001", ["600000", " 00000"]),
    ("", [""]),
    (["600000.SH", "300750"], ["600000", "300750"]),
    (iter(["688981.SH"]), ["688981"]),
])
def test_minute_bar_request(offline, platform, codes, body):
    platform.script("POST", "/api/securities/klines/", Reply.json({"ok": True}))
    assert offline.get_minute_bar(codes) == {"ok": True}
    (req,) = platform.find("POST", "/api/securities/klines/")
    assert req.query == "token=tok-alice-0001&channel=sdk"
    assert req.header("Content-Type") == "application/json;charset=UTF-8"
    assert req.body == json.dumps(body).encode()


def test_minute_bar_against_the_gateway_route(offline, platform):
    platform.script("POST", "/api/securities/klines/", quote_gateway.klines)
    result = offline.get_minute_bar("600000.SH")
    assert list(result) == ["600000"] and result["600000"][0]["code"] == "600000"


def test_minute_bar_refused_is_logged(offline, platform, quote_log):
    platform.script("POST", "/api/securities/klines/", quote_gateway.klines)
    offline._token = "stale"
    assert offline.get_minute_bar(["600000"]) is None
    assert quote_log.lines(logging.ERROR) == ["query_minute_bar失败：<Response [401]>"]


def test_trailing_slash_gives_a_double_slash(offline, platform):
    offline._gateway_url += "/"
    platform.script("GET", "//api/securities/level2", Reply.json([1]))
    platform.script("POST", "//api/securities/klines/", Reply.json([2]))
    assert offline.get_live_tick("1") == [1] and offline.get_minute_bar("1") == [2]


@pytest.mark.parametrize("op", ["get_live_tick", "get_minute_bar"])
@pytest.mark.parametrize("gateway", ["absent", None])
def test_queries_need_a_gateway(op, gateway):
    api = QuoteApi()
    if gateway is None:
        api._gateway_url = None
    with pytest.raises(AssertionError) as info:
        getattr(api, op)("600000")
    assert info.value.args == ("网关不存在",)
