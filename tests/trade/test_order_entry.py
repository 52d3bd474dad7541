"""norvane.trade: buy, sell, cancel_order and get_orders against the fake gateway."""
import inspect
import json
import logging
import threading

import pytest

from norvane.model import Order
from norvane.trade import TradeApi
from tests.platform import Reply

from .conftest import ACCOUNT, records

ORDERS = "/api/entrust-free/accounts/%s/orders" % ACCOUNT
CANCELS = "/api/entrust-free/accounts/%s/order_cancellations" % ACCOUNT
QUERY = "/api/counter-cache/query/orders/%s" % ACCOUNT


def info_lines(caplog):
    return [r.getMessage() for r in records(caplog, logging.INFO)]


@pytest.mark.parametrize("operation, code, volume, price, exchange, side", [
    ("buy", "600000", 100, 10.5, 1, 1),
    ("sell", "510300", 200, 3, 1, 2),
    ("buy", "159915", 300, 1.234, 2, 1),
    ("sell", "830799", 100, 8.8, 0, 2),
    ("buy", "688001", 200, 50, 0, 1),        # not in the list
    ("buy", "600000.SH", 100, "10.5", 1, 1),  # values travel unconverted
])
def test_submission_on_the_wire(platform, ready_api, caplog, operation, code, volume, price, exchange, side):
    order = getattr(ready_api, operation)(code, volume, price)
    assert isinstance(order, Order) and ready_api.get_orders()[order.order_original_id] is order
    assert (order.code, order.quantity, order.price, order.exchange, order.order_side, order.status) == \
        (code, volume, price, exchange, side, "未知")
    [req] = platform.find("POST", ORDERS)
    assert req.target == ORDERS + "?channel=sdk"
    assert req.body == json.dumps({
        "originalId": order.order_original_id, "code": code, "exchange": exchange, "price": price,
        "quantity": volume, "side": side, "orderType": 0, "cashAccountNo": ACCOUNT, "tag": "sdk"}).encode()
    assert req.header("token") == "tok-alice-0001" and req.header("harddisk") == ready_api._headers["harddisk"]
    assert info_lines(caplog)[-2:] == [repr([operation, code, volume, price]),
                                       "报单：%s, status: 200" % order]


def test_numeric_account_and_gateway_url_with_a_trailing_slash(platform, ready_api):
    ready_api.get_security_info("000001")  # the list is cached before the URL changes
    ready_api._stock_account_no = 880001
    ready_api._gateway_url = platform.gateway_url + "/"
    order = ready_api.buy("000001", 100, 9)
    [req] = platform.find("POST", "//api/entrust-free/accounts/880001/orders")
    assert req.target == "//api/entrust-free/accounts/880001/orders?channel=sdk"
    assert json.loads(req.body)["cashAccountNo"] == 880001 and order.exchange == 2


@pytest.mark.parametrize("reply, status_after", [
    (Reply.json({"message": "资金不足"}, status=400), "废单"),
    (Reply.json({"message": "no"}, status=403), "废单"),
    (Reply.text("<html>bad gateway</html>", status=502), "未知"),
    (Reply.json({"message": "later"}, status=503), "未知"),
    (Reply.json({"code": 200}, status=201), "未知"),
])
def test_refused_submission_is_reported(platform, ready_api, caplog, reply, status_after):
    platform.script("POST", ORDERS, reply)
    order = ready_api.buy("600000", 100, 10.5)
    assert order.status == status_after and ready_api.get_orders()[order.order_original_id] is order
    [warning] = records(caplog, logging.WARNING)
    assert "status: %d" % reply.status in warning.getMessage()
    line = info_lines(caplog)[-1]
    assert line.startswith("报单：Order(order_original_id=%s," % order.order_original_id)
    assert line.endswith(", status: %d" % reply.status)


def test_undecodable_acceptance_raises_after_storing(platform, ready_api):
    platform.script("POST", ORDERS, Reply.text("ok"))
    with pytest.raises(json.JSONDecodeError):
        ready_api.sell("600000", 100, 10.5)
    [order] = ready_api.get_orders().values()
    assert order.order_side == 2 and order.status == "未知"


@pytest.mark.parametrize("query_reply, row_sent", [
    ([{"quantity": 300, "code": "000001", "exchange": "SZ", "originalId": "123", "extra": 1}],
     {"originalId": "123", "code": "000001", "exchange": "SZ"}),
    ([{"quantity": 300}], {"originalId": "", "code": "", "exchange": ""}),
    ([], {"originalId": None, "code": None, "exchange": None}),
    (Reply.json({"message": "not found"}, status=404), {"originalId": None, "code": None, "exchange": None}),
])
def test_cancellation_on_the_wire(platform, ready_api, caplog, query_reply, row_sent):
    platform.script("GET", QUERY, query_reply if isinstance(query_reply, Reply) else Reply.json(query_reply))
    assert ready_api.cancel_order("E-77", ignored=1) is None
    query, cancel = platform.find("GET", QUERY), platform.find("POST", CANCELS)
    assert [r.target for r in query] == [QUERY + "?channel=sdk"] and query[0].body == b'{"exchange_id": "E-77"}'
    assert query[0].header("token") == "tok-alice-0001"
    assert [r.target for r in cancel] == [CANCELS + "?channel=sdk"]
    assert cancel[0].body == json.dumps(dict(row_sent, cancelOrderExchangeId="E-77", tag="sdk")).encode()
    lines = info_lines(caplog)
    assert lines[-2] == repr(["cancel_order", "E-77"])
    assert lines[-1].startswith("撤单：Order(") and lines[-1].endswith(", status: 200")
    assert ready_api.get_orders() == {}  # the target is not put into the book


def test_refused_and_undecodable_cancellations(platform, ready_api, caplog):
    platform.script("POST", CANCELS, Reply.json({"message": "no"}, status=400), times=1)
    assert ready_api._cancel_order(Order(order_exchange_id="E1")) is None
    assert info_lines(caplog)[-1].endswith(", status: 400")
    assert ready_api._cancel_order(Order(order_exchange_id="E1")) == {
        "code": 200, "message": "success", "cancelOrderExchangeId": "E1"}
    platform.script("POST", CANCELS, Reply.text("ok"))
    with pytest.raises(json.JSONDecodeError):
        ready_api.cancel_order("E1")


def test_call_forms_and_documentation(platform, ready_api):
    order = ready_api.buy(code="600000", volume=100, price=10.5, note="x")
    assert order.order_side == 1
    with pytest.raises(TypeError):
        ready_api.buy("600000", 100, 10.5, order_side=2)
    with pytest.raises(TypeError):
        ready_api.sell("600000", 100, 10.5, code="000001")
    assert len(platform.find("POST", ORDERS)) == 1
    assert TradeApi.buy.__doc__ == (
        "\n        买入委托\n        :param code: 代码\n        :param volume: 委托数量\n        :param price: 价格\n"
        "        :param kwargs:\n        :return:\n        ")
    assert TradeApi.cancel_order.__doc__ == (
        "\n        撤单\n        :param order_exchange_id: 交易所编号\n        :param kwargs:\n        :return:\n        ")
    assert TradeApi.sell.__doc__ is None and TradeApi.get_orders.__doc__ is None
    assert str(inspect.signature(TradeApi.buy)) == "(self, /, code, volume, price, **kwargs)"
    books = ready_api.get_orders()
    second = ready_api.sell("000001", 100, 9)
    assert ready_api.get_orders() is books and second.order_original_id in books


def test_before_init_nothing_is_sent(platform):
    api = TradeApi()
    for call in (lambda: api.buy("600000", 100, 1), lambda: api.sell("600000", 100, 1),
                 lambda: api.cancel_order("E1")):
        with pytest.raises(AttributeError):
            call()
    assert api.get_orders() == {}
    api._log = logging.getLogger("trade")
    api._order_manager.init(None, get_security_info=lambda code: None)
    with pytest.raises(AssertionError) as err:
        api.buy("600000", 100, 1)
    assert err.value.args == ("headers不能为空",)
    with pytest.raises(AssertionError):
        api.cancel_order("E1")
    assert platform.requests == [] and len(api.get_orders()) == 1


def test_concurrent_orders_get_distinct_ids(platform, ready_api):
    start = threading.Barrier(8)

    def place():
        start.wait(10)
        for _ in range(25):
            ready_api.buy("600000", 100, 10.5)

    threads = [threading.Thread(target=place) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    ids = sorted(int(i) for i in ready_api.get_orders())
    assert len(ids) == 200 and ids == list(range(ids[0], ids[0] + 200))
    assert sorted(int(b["originalId"]) for b in platform.state["submitted"]) == ids
