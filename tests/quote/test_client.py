"""norvane.quote: the module body, QuoteSpi, the QuoteApi constructor and register_spi."""
import collections
import inspect
import logging
import weakref

import pytest
import zmq

import norvane.quote as nq
from norvane.quote import QuoteApi, QuoteSpi
from tests.helpers import run_python

SPI_OPERATIONS = [
    ("on_init", ["ctx"]), ("on_connected", ["ctx"]), ("on_disconnected", ["ctx"]),
    ("on_tick_stock", ["ctx", "stock"]), ("on_tick_future", ["ctx", "future"]), ("on_tick", ["ctx", "tick"]),
    ("on_error", ["ctx", "error"]), ("on_minute_bar", ["ctx", "bar"]), ("on_signal", ["ctx", "signal"]),
]

API_OPERATIONS = [
    "__init__", "_login", "init", "_signal_dispatcher", "_tick_stock_q_dispatcher", "_tick_future_q_dispatcher",
    "_bar_q_dispatcher", "_on_ws_open", "_ws_run", "_on_ws_data", "_on_ws_close", "_on_ws_error", "_init_log",
    "register_spi", "run_forever", "run_background", "_run", "subscribe_stock", "subscribe_future",
    "subscribe_minute_bar", "subscribe_signal", "subscribe_transaction", "get_live_tick", "get_minute_bar",
]

STATE = ["_log_level", "_config", "_log", "_ctx", "_token", "_bar_q", "_tick_stock_q", "_tick_future_q", "_ready",
         "_zmq_context", "_on_quote_connected", "_on_quote_disconnected", "_on_tick", "_on_error", "_on_tick_stock",
         "_on_tick_future", "_on_minute_bar", "_on_signal", "_on_init"]

# register_spi: attribute of the callback object -> attribute of the client, in reading order
REGISTERED = [("on_tick", "_on_tick"), ("on_connected", "_on_quote_connected"),
              ("on_disconnected", "_on_quote_disconnected"), ("on_tick_stock", "_on_tick_stock"),
              ("on_minute_bar", "_on_minute_bar"), ("on_tick_future", "_on_tick_future"),
              ("on_signal", "_on_signal"), ("on_init", "_on_init")]


def test_import_is_quiet_and_defines_three_names():
    proc = run_python("""
        import threading
        import logging
        import norvane.quote as nq
        print(sorted(k for k in vars(nq) if not k.startswith("__")))
        print([t.name for t in threading.enumerate()], logging.getLogger().handlers, nq.quote_api._ready)
        try:
            nq.quote_api.run_forever()
        except AssertionError as e:
            print(e)
    """, no_network=True)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == [
        "['QuoteApi', 'QuoteSpi', 'quote_api']",
        "['MainThread'] [] False",
        "API未初始化，请调用init完成初始化!",
    ]


def test_import_fails_without_the_model():
    proc = run_python("""
        import sys
        sys.modules["norvane.model"] = None
        try:
            import norvane.quote
        except ImportError as e:
            print("ImportError")
        print("norvane.quote" in sys.modules)
    """)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["ImportError", "False"]


def test_quote_spi_is_a_plain_class_of_do_nothing_callbacks():
    assert QuoteSpi.__bases__ == (object,) and QuoteSpi.__module__ == "norvane.quote"
    assert [k for k in vars(QuoteSpi) if not k.startswith("__")] == [name for name, _ in SPI_OPERATIONS]
    spi = QuoteSpi()
    assert vars(spi) == {}
    for name, params in SPI_OPERATIONS:
        method = getattr(spi, name)
        assert list(inspect.signature(method).parameters) == params
        assert method(*params) is None
        assert method(**{p: p for p in params}) is None
        assert method.__doc__ is None
    with pytest.raises(TypeError):
        QuoteSpi(1)


def test_quote_spi_subclass_without_base_init_registers_and_is_called(quote_platform):
    """The strategy runner's callback class never calls the base __init__."""
    from tests.helpers import wait_until
    from tests.quote.conftest import connect, open_conn, stock_frame

    class Spi(QuoteSpi):
        def __init__(self):
            self.seen = []

        def on_tick_stock(self, ctx, stock):
            self.seen.append(("stock", stock.szCode))

        def on_tick(self, ctx, tick):
            self.seen.append(("tick", tick.szCode))

        def on_init(self, ctx):
            self.seen.append(("init", ctx))

    spi = Spi()
    api = QuoteApi()
    api.register_spi(spi)
    connect(quote_platform, api, token="tok-spi")
    assert spi.seen == [("init", api._ctx)]
    conn = open_conn(quote_platform, "tok-spi")
    conn.send_binary(stock_frame("600519"))
    wait_until(lambda: len(spi.seen) == 3, what="two tick callbacks")
    assert spi.seen[1:] == [("stock", "600519"), ("tick", "600519")]
    conn.close()


def test_class_surface_and_defaults():
    assert QuoteApi.__bases__ == (object,) and QuoteApi.__module__ == "norvane.quote"
    assert [k for k in vars(QuoteApi) if not k.startswith("__") or k == "__init__"] == API_OPERATIONS
    assert isinstance(inspect.getattr_static(QuoteApi, "_login"), staticmethod)
    assert list(inspect.signature(QuoteApi).parameters) == [
        "on_tick", "on_minute_bar", "on_tick_future", "on_tick_etf", "on_tick_stock", "on_quote_connected",
        "on_quote_disconnected", "on_signal", "on_init", "on_error", "debug"]
    assert list(inspect.signature(QuoteApi.init).parameters) == ["self", "config", "log_level", "ctx"]
    api = QuoteApi()
    assert list(vars(api)) == STATE
    assert api._log_level == logging.WARN == 30
    assert api._config == {} and api._log is None and api._ctx is None and api._token is None
    assert api._ready is False
    for q in (api._bar_q, api._tick_stock_q, api._tick_future_q):
        assert type(q) is collections.deque and q.maxlen == 2048 and len(q) == 0
    assert len({id(api._bar_q), id(api._tick_stock_q), id(api._tick_future_q)}) == 3
    assert isinstance(api._zmq_context, zmq.Context) and api._zmq_context is not zmq.Context.instance()
    assert all(getattr(api, name) is None for name in STATE[10:])
    for absent in ("_gateway_url", "_quote_server_url", "_quote_server", "_zmq_sender"):
        assert not hasattr(api, absent)
    assert type(nq.quote_api) is QuoteApi and list(vars(nq.quote_api))[:10] == STATE[:10]


@pytest.mark.parametrize("debug,level", [(True, 10), (1, 10), ("x", 10), (False, 30), (0, 30), (None, 30), ("", 30)])
def test_debug_truth_gives_the_default_level(debug, level):
    assert QuoteApi(debug=debug)._log_level == level


def test_arguments_map_to_callback_attributes():
    f, g = object(), object()
    assert QuoteApi(f)._on_tick is f
    api = QuoteApi(None, g)
    assert api._on_minute_bar is g and api._on_tick is None
    values = [object() for _ in range(10)]
    api = QuoteApi(*values)
    assert [api._on_tick, api._on_minute_bar, api._on_tick_future, api._on_tick_stock, api._on_quote_connected,
            api._on_quote_disconnected, api._on_signal, api._on_init, api._on_error] == \
        [values[i] for i in (0, 1, 2, 4, 5, 6, 7, 8, 9)]
    assert values[3] not in vars(api).values()  # on_tick_etf is accepted and kept nowhere


def test_register_spi_binds_eight_methods_and_keeps_on_error():
    err = object()
    api = QuoteApi(on_error=err)
    spi = QuoteSpi()
    assert api.register_spi(spi) is None
    for src, dst in REGISTERED:
        bound = getattr(api, dst)
        assert bound.__self__ is spi and bound.__name__ == src
    assert api._on_error is err


def test_register_spi_replaces_an_earlier_registration_whole():
    class First(QuoteSpi):
        pass

    api = QuoteApi(on_tick=print)
    first = First()
    ref = weakref.ref(first)
    api.register_spi(first)
    second = QuoteSpi()
    api.register_spi(second)
    del first
    assert ref() is None
    assert all(getattr(api, dst).__self__ is second for _, dst in REGISTERED)


def test_register_spi_none_changes_nothing():
    api = QuoteApi(on_tick=print)
    before = dict(vars(api))
    with pytest.raises(AttributeError):
        api.register_spi(None)
    assert vars(api) == before


def test_register_spi_stops_at_the_first_missing_attribute():
    class Partial(object):
        def on_tick(self, ctx, tick): pass
        def on_connected(self, ctx): pass
        def on_disconnected(self, ctx): pass
        def on_tick_stock(self, ctx, stock): pass

    keep = object()
    api = QuoteApi(*([keep] * 10))
    spi = Partial()
    with pytest.raises(AttributeError):
        api.register_spi(spi)
    for i, (_, dst) in enumerate(REGISTERED):
        value = getattr(api, dst)
        assert (value.__self__ is spi) if i < 4 else (value is keep)


def test_two_clients_have_their_own_queues_and_contexts():
    a, b = QuoteApi(), QuoteApi()
    assert a._zmq_context is not b._zmq_context
    a._tick_stock_q.append(["x", 1])
    assert len(b._tick_stock_q) == 0
