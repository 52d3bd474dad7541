"""norvane.trade: client order ids, order events and the order book."""
import datetime
import threading
import time

import pytest

from norvane.model import Order
from norvane.pb import api_pb2
from norvane.trade import Cancelled, Failed, Filled, OrderIdGenerator, OrderManager, Placed

ALL_STATUSES = ["未知", "正报", "已报", "部分成交", "全部成交", "已撤", "部分成交其余已撤", "废单", "其他"]


# -- ids -----------------------------------------------------------------------

def test_ids_are_decimal_text_counting_up_from_the_clock_seed():
    before = int(time.time() * 100000)
    gen = OrderIdGenerator()
    after = int(time.time() * 100000)
    seed = gen._seed
    assert before <= seed <= after and type(seed) is int
    assert type(gen._lock) is type(threading.Lock())
    ids = [gen.gen_order_id() for _ in range(3)]
    assert ids == [str(seed + 1), str(seed + 2), str(seed + 3)]
    assert all(type(i) is str and i.isdigit() and len(i) == 15 for i in ids)
    assert gen._seed == seed + 3


def test_ids_unique_and_increasing_under_concurrent_creation():
    gen = OrderIdGenerator()
    seed = gen._seed
    per_thread, threads = 3000, 8
    results = [[] for _ in range(threads)]
    start = threading.Barrier(threads)

    def work(out):
        start.wait(10)
        for _ in range(per_thread):
            out.append(int(gen.gen_order_id()))

    workers = [threading.Thread(target=work, args=(r,)) for r in results]
    for w in workers:
        w.start()
    for w in workers:
        w.join(60)
    assert not any(w.is_alive() for w in workers)
    everything = [i for r in results for i in r]
    assert sorted(everything) == list(range(seed + 1, seed + 1 + per_thread * threads))
    assert all(r == sorted(r) for r in results)


def test_each_generator_counts_up_by_one_whatever_the_others_draw():
    # Generators of one process, seeded apart, below and above one another and
    # at the edges of the 64-bit range, drawing in turn past many blocks of
    # the id space: a process that never forks sees each count up by exactly 1.
    clock = OrderIdGenerator()._seed
    seeds = [clock, clock - 5000, clock + 10 ** 6, 5, -10, 2 ** 63 - 1000, 2 ** 70]
    gens = []
    for seed in seeds:
        gen = OrderIdGenerator()
        gen._seed = seed
        gens.append(gen)
    drawn = [[] for _ in gens]
    for _ in range(2500):
        for gen, ids in zip(gens, drawn):
            ids.append(gen.gen_order_id())
    for seed, ids in zip(seeds, drawn):
        assert ids == [str(seed + k) for k in range(1, 2501)]


# -- events --------------------------------------------------------------------

def test_event_attributes_and_text_forms():
    placed_report = api_pb2.PlacedReport(order_original_id="7", placed_time="09:30:01")
    fill_report = api_pb2.FillReport(code="600000", quantity=100)
    cases = [
        (Placed("7", "E7", placed_report), "placed(7)",
         ["type", "original_id", "exchange_id", "order_id", "report", "placed_time"]),
        (Filled("7", fill_report), "filled(7)", ["type", "order_id", "original_id", "report", "code"]),
        (Cancelled(7, None), "cancelled(7)", ["type", "order_id", "report"]),
        (Failed("7", None), "failed(7),", ["type", "order_id", "report", "reason"]),
        (Failed(7, None, reason="拒绝"), "failed(7),拒绝", ["type", "order_id", "report", "reason"]),
        (Failed(7, None, None), "failed(7),None", ["type", "order_id", "report", "reason"]),
    ]
    for event, text, attrs in cases:
        assert repr(event) == text and str(event) == text and format(event, "") == text
        assert list(vars(event)) == attrs
    placed, filled = cases[0][0], cases[1][0]
    assert placed.order_id == placed.original_id == "7" and placed.exchange_id == "E7"
    assert placed.placed_time == "09:30:01" and placed.report is placed_report
    assert filled.code == "600000" and filled.order_id == "7"
    assert Failed("7", None).reason == ""
    assert all(cls.__bases__ == (object,) for cls in (Placed, Filled, Cancelled, Failed))
    assert [k for k in vars(Failed) if not k.startswith("__") or k in ("__init__", "__repr__")] == \
        ["__init__", "__repr__"]


def test_filled_needs_a_text_id():
    with pytest.raises(TypeError):
        Filled(7, api_pb2.FillReport(code="600000"))


# -- the order book --------------------------------------------------------------

EXCHANGES = {"600000": {"exchange": "SH"}, "510300": {"exchange": "sh"}, "000001": {"exchange": "SZ"},
             "159915": {"exchange": "sz"}, "830799": {"exchange": "BJ"}, "000002": {},
             "123456": {"exchange": 1}}


def make_book():
    book = OrderManager()
    book.init("ctx", get_security_info=EXCHANGES.get)
    return book


def new_order(book, status="未知", quantity=100, code="600000"):
    order = book.__create_order__(code, quantity, 10.5, 1)
    order.status = status
    return order


@pytest.mark.parametrize("code, exchange", [
    ("600000", 1), ("510300", 1), ("000001", 2), ("159915", 2), ("830799", 0), ("000002", 0),
    ("123456", 0), ("999999", 0),
])
def test_exchange_code(code, exchange):
    assert make_book().get_security_exchange(code) == exchange


def test_new_orders_enter_the_book_in_creation_order():
    assert [k for k in vars(OrderManager) if not k.startswith("__") or k in ("__init__", "__create_order__")] == [
        "__init__", "order_placed", "order_fill", "order_failed", "order_cancelled", "__create_order__", "init",
        "get_order", "get_orders", "get_security_exchange"]
    assert OrderManager.__bases__ == (object,) and OrderIdGenerator.__bases__ == (object,)
    book = OrderManager()
    assert (book._ctx, book._get_security_info, book._orders) == (None, None, {})
    assert list(vars(book)) == ["_ctx", "_orders", "_order_id_generator", "_get_security_info"]
    seed = book._order_id_generator._seed
    with pytest.raises(TypeError):  # no lookup before init; the drawn id is spent
        book.__create_order__("600000", 100, 10.5, 1)
    assert book._orders == {}
    assert book.init("ctx", get_security_info=EXCHANGES.get) is None
    orders = book.get_orders()
    first = book.__create_order__("600000", 100, 10.5, 1, ignored=True)
    second = book.__create_order__("000001", 200, 8, 2)
    assert orders is book.get_orders(any="thing") is book._orders
    assert list(orders) == [str(seed + 2), str(seed + 3)] and orders[first.order_original_id] is first
    assert isinstance(first, Order) and bool(first)
    assert (first.code, first.quantity, first.price, first.order_side, first.exchange) == ("600000", 100, 10.5, 1, 1)
    assert (second.exchange, second.order_side, second.status, second.fill_quantity) == (2, 2, "未知", 0)
    assert book.get_order(second.order_original_id) is second and book.get_order("nope") is None
    book.init("other", get_security_info=None)  # a second init keeps the book
    assert book._ctx == "other" and list(book.get_orders()) == list(orders)


def placed(order_id):
    return Placed(order_id, "EX-" + order_id, api_pb2.PlacedReport(order_original_id=order_id, placed_time="t"))


def fill(order_id, quantity, code="600000"):
    return Filled(order_id, api_pb2.FillReport(order_original_id=order_id, code=code, quantity=quantity))


def cancelled(order_id, quantity, cancelled_quantity):
    return Cancelled(order_id, api_pb2.CancellationReport(order_original_id=order_id, quantity=quantity,
                                                          cancelled_quantity=cancelled_quantity))


def apply(book, kind, order_id):
    """Applies one event kind to an order of quantity 100."""
    if kind == "placement":
        book.order_placed(placed(order_id))
    elif kind == "fill completing":
        book.order_fill(fill(order_id, 100))
    elif kind == "fill partial":
        book.order_fill(fill(order_id, 40))
    elif kind == "fill other code":
        book.order_fill(fill(order_id, 100, code="000001"))
    elif kind == "failure":
        book.order_failed(Failed(order_id, None, reason="x"))
    elif kind == "cancellation whole":
        book.order_cancelled(cancelled(order_id, 100, 100))
    elif kind == "cancellation partial":
        book.order_cancelled(cancelled(order_id, 100, 40))


# Every event kind against every status before; "=" means unchanged.
#        未知    正报    已报   部分成交  全部成交  已撤  部分成交其余已撤  废单  其他
TRANSITIONS = {
    "placement": ["已报", "已报", "=", "=", "=", "=", "=", "=", "="],
    "fill completing": ["全部成交"] * 9,
    "fill partial": ["部分成交", "部分成交", "部分成交", "部分成交", "=", "=", "=", "=", "部分成交"],
    "fill other code": ["="] * 9,
    "failure": ["废单"] * 9,
    "cancellation whole": ["已撤"] * 9,
    "cancellation partial": ["部分成交其余已撤"] * 9,
}


@pytest.mark.parametrize("kind, before, after", [
    (kind, before, row[i]) for kind, row in TRANSITIONS.items() for i, before in enumerate(ALL_STATUSES)
])
def test_status_transition_table(kind, before, after):
    book = make_book()
    order = new_order(book, before)
    apply(book, kind, order.order_original_id)
    assert order.status == (before if after == "=" else after)
    assert order.fill_quantity == {"fill completing": 100, "fill partial": 40}.get(kind, 0)
    assert (order.order_exchange_id is not None) == (kind == "placement")
    assert (order.placed_time is not None) == (kind == "placement")


@pytest.mark.parametrize("kind", list(TRANSITIONS))
def test_events_for_orders_not_in_the_book_are_ignored(kind):
    book = make_book()
    order = new_order(book)
    apply(book, kind, "123")
    assert (order.status, order.fill_quantity, order.order_exchange_id) == ("未知", 0, None)
    assert list(book.get_orders()) == [order.order_original_id]


def test_fills_reach_full_only_at_equality():
    book = make_book()
    over, exact = new_order(book), new_order(book)
    book.order_fill(fill(over.order_original_id, 60))
    assert (over.fill_quantity, over.status) == (60, "部分成交")
    book.order_fill(fill(over.order_original_id, 60))
    assert (over.fill_quantity, over.status) == (120, "部分成交")
    book.order_fill(fill(exact.order_original_id, 40))
    book.order_fill(fill(exact.order_original_id, 60))
    assert (exact.fill_quantity, exact.status) == (100, "全部成交")
    book.order_failed(Failed(exact.order_original_id, None))
    assert exact.status == "废单"


def test_fill_before_placement_and_local_placed_time():
    book = make_book()
    order = new_order(book)
    book.order_fill(fill(order.order_original_id, 30))
    before = datetime.datetime.now()
    event = placed(order.order_original_id)
    book.order_placed(event)
    assert order.status == "部分成交" and order.order_exchange_id == "EX-" + order.order_original_id
    assert isinstance(order.placed_time, datetime.datetime) and order.placed_time.tzinfo is None
    assert before <= order.placed_time <= datetime.datetime.now() and event.placed_time == "t"


def test_fill_code_compared_without_conversion():
    book = make_book()
    order = new_order(book, code=600000)
    book.order_fill(fill(order.order_original_id, 100, code="600000"))
    assert (order.status, order.fill_quantity) == ("未知", 0)
