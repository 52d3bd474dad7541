"""norvane.strategy: module surface, the start-up order, source selection and
the listeners, with the trade and quote clients replaced by recording stand-ins."""
import codecs
import collections
import datetime
import inspect
import logging

import pytest
import six

import norvane.api
import norvane.strategy as ns
from norvane.model import RunContext
from norvane.quote import QuoteSpi
from tests.helpers import assert_full_traceback, run_python
from tests.strategy.scripts import KEEP_STRATEGY_LINES

MODULE_NAMES = ["register_api", "RunContext", "QuoteSpi", "quote_api", "trade_api", "_STRATEGY_TEMPLATE",
                "StrategySpi", "StrategyQuoteSpi", "StrategyApi", "strategy_api"]


def test_module_surface():
    names = [k for k in vars(ns) if k in MODULE_NAMES]
    assert names == MODULE_NAMES
    assert ns._STRATEGY_TEMPLATE == "\nfrom norvane.api import *\n"
    assert ns.register_api is norvane.api.register_api and ns.RunContext is RunContext
    assert ns.QuoteSpi is QuoteSpi
    assert ns.StrategyApi.__bases__ == (object,) and ns.StrategySpi.__bases__ == (object,)
    assert ns.StrategyQuoteSpi.__bases__ == (QuoteSpi,)
    assert [k for k in vars(ns.StrategyApi) if not k.startswith("__") or k == "__init__"] == [
        "__init__", "init", "_init_log", "run_forever", "_create_web_ui"]
    assert str(inspect.signature(ns.StrategyApi.init)) == "(self, /, config, strategy_context=None, log_level=None)"
    assert [k for k in vars(ns.StrategySpi) if not k.startswith("__")] == [
        "on_tick", "on_market_open", "on_market_close"]
    assert [k for k in vars(ns.StrategyQuoteSpi) if not k.startswith("__") or k == "__init__"] == [
        "__init__", "init", "on_connected", "on_disconnected", "on_tick", "on_tick_stock", "on_tick_future",
        "on_minute_bar", "_get_listener_and_trigger", "register_listener"]


def test_fresh_runner_state():
    api = ns.StrategyApi()
    assert vars(api) == {"_strategy": None, "_trade_api": None, "_quote_api": None, "_ctx": None,
                         "_log": logging.getLogger("strategy"), "_log_level": logging.INFO, "_ready": False}
    assert not hasattr(api, "_client_id")
    s = ns.StrategySpi()
    assert (s.on_tick(None, 1), s.on_market_open(None), s.on_market_close(None)) == (None, None, None)


IMPORT = """
import logging, sys, threading
if sys.argv[1] == "handler":
    logging.getLogger().addHandler(logging.NullHandler())
if sys.argv[1] == "no six":
    sys.modules["six"] = None
before = set(threading.enumerate())
try:
    import norvane.strategy as ns
except ImportError:
    print("ImportError")
    raise SystemExit(0)
root = logging.getLogger()
print([type(h).__name__ for h in root.handlers], [getattr(h.formatter, "_fmt", None) for h in root.handlers])
print(logging.getLevelName(root.level), set(threading.enumerate()) == before, ns.strategy_api._ready)
"""


@pytest.mark.parametrize("case, out", [
    ("plain", ["['StreamHandler'] ['[%(asctime)-15s] %(message)s']", "WARNING True False"]),
    ("handler", ["['NullHandler'] [None]", "WARNING True False"]),
    ("no six", ["ImportError"]),
])
def test_import_sets_the_log_format_only(case, out):
    proc = run_python(IMPORT, case, no_network=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == out


# -- stand-ins for the module objects ------------------------------------------

class Recorder(object):
    def __init__(self):
        self.calls = []


class FakeTrade(object):
    def __init__(self, rec, fail=None):
        self.rec, self.fail = rec, fail

    def init(self, config, ctx=None, log_level=None):
        self.rec.calls.append(("trade.init", ctx, log_level))
        if self.fail:
            raise self.fail

    def buy(self, code, volume, price, **kwargs):
        self.rec.calls.append(("buy", code, volume, price))
        return "order"

    def sell(self, code, volume, price, **kwargs):
        return "order"


class FakeQuote(object):
    def __init__(self, rec):
        self.rec = rec
        self.spi = None

    def register_spi(self, spi):
        self.rec.calls.append(("quote.register_spi", type(spi).__name__, dict(spi._listener)))
        self.spi = spi

    def init(self, config, log_level=None, ctx=None):
        self.rec.calls.append(("quote.init", ctx, log_level))

    def run_background(self):
        self.rec.calls.append(("quote.run_background",))


@pytest.fixture
def stubs(monkeypatch):
    rec = Recorder()
    trade, quote = FakeTrade(rec), FakeQuote(rec)
    registered = {}

    real_register = norvane.api.register_api
    for name in ("buy", "sell"):  # restored after the test
        monkeypatch.setattr(norvane.api, name, getattr(norvane.api, name))

    def register_api(name, function):
        rec.calls.append(("register_api", name))
        registered[name] = function
        real_register(name, function)

    def run_context(config):
        rec.calls.append(("RunContext",))
        return RunContext(config)

    monkeypatch.setattr(ns, "trade_api", trade)
    monkeypatch.setattr(ns, "quote_api", quote)
    monkeypatch.setattr(ns, "register_api", register_api)
    monkeypatch.setattr(ns, "RunContext", run_context)
    rec.trade, rec.quote, rec.registered = trade, quote, registered
    return rec


def names(calls):
    return [c[0] for c in calls]


SOURCE = """
from norvane.api import *
buy("600000", 100, 9.9)
def on_tick(ctx, tick): pass
def on_minute_bar(ctx, bar): pass
on_tick_future = None
def on_signal(ctx, msg): pass
"""


def test_start_up_order(stubs):
    api = ns.StrategyApi()
    api.init({"strategy_source": SOURCE, "client_id": 7})
    assert names(stubs.calls) == ["RunContext", "trade.init", "register_api", "register_api", "buy",
                                  "quote.register_spi", "quote.init", "quote.run_background"]
    ctx = api._ctx
    assert isinstance(ctx, RunContext)
    assert stubs.calls[1] == ("trade.init", ctx, None)
    assert [c[1] for c in stubs.calls if c[0] == "register_api"] == ["buy", "sell"]
    assert stubs.registered["buy"] == stubs.trade.buy
    assert stubs.calls[5][1] == "StrategyQuoteSpi"
    assert list(stubs.calls[5][2]) == ["on_tick", "on_minute_bar"]
    assert stubs.calls[6] == ("quote.init", ctx, logging.INFO)
    assert api._ready is True and api._client_id == 7
    assert api._trade_api is stubs.trade and api._quote_api is stubs.quote
    assert api._strategy["on_tick"] is stubs.quote.spi._listener["on_tick"][0]


def test_context_log_level_and_client_id(stubs):
    api = ns.StrategyApi()
    given = RunContext({})
    api.init({}, strategy_context=given, log_level=logging.DEBUG)
    assert "RunContext" not in names(stubs.calls)
    assert stubs.calls[0] == ("trade.init", given, logging.DEBUG)
    assert stubs.calls[-2] == ("quote.init", given, logging.INFO)
    assert api._log.level == logging.DEBUG
    assert api._client_id == str(datetime.date.today())
    assert stubs.quote.spi._listener == {}
    api.init({})
    assert api._log.level == logging.INFO


def test_file_takes_precedence_and_template_is_default(stubs, tmp_path):
    path = tmp_path / "s.py"
    path.write_text("def on_tick_stock(ctx, tick):\n    return '中'\n", encoding="utf-8")
    api = ns.StrategyApi()
    api.init({"strategy_file": str(path), "strategy_source": "raise SystemError"})
    assert list(stubs.quote.spi._listener) == ["on_tick_stock"]
    api.init({"strategy_file": None})
    assert "buy" in api._strategy and "on_tick" not in api._strategy


@pytest.mark.parametrize("source, registered", [
    ("def on_minute_bar(ctx, b): pass\ndef on_tick(ctx, t): pass\n", ["on_tick", "on_minute_bar"]),
    ("on_tick = None\non_tick_stock = 5\n", ["on_tick_stock"]),
    ("def on_signal(ctx, s): pass\ndef on_init(ctx): pass\ndef on_error(ctx, e): pass\n", []),
])
def test_listeners_taken_from_the_namespace(stubs, source, registered):
    api = ns.StrategyApi()
    api.init({"strategy_source": source})
    listeners = stubs.quote.spi._listener
    assert list(listeners) == registered
    assert all(listeners[name] == [api._strategy[name]] for name in registered)


def test_init_reads_codecs_six_and_datetime_through_the_module(stubs, monkeypatch, tmp_path):
    path = tmp_path / "s.py"
    path.write_text("x = '中'\n", encoding="utf-8")
    seen = []

    class Codecs(object):
        @staticmethod
        def open(*args, **kwargs):
            bound = inspect.signature(codecs.open).bind(*args, **kwargs)
            bound.apply_defaults()
            seen.append(("open", bound.arguments["filename"], bound.arguments["mode"], bound.arguments["encoding"]))
            return codecs.open(*args, **kwargs)

    class Six(object):
        @staticmethod
        def exec_(code, globs):
            seen.append(("exec_", code.co_filename, type(globs), len(globs)))
            six.exec_(code, globs)

    class Datetime(object):
        class date(object):
            @staticmethod
            def today():
                return datetime.date(2024, 2, 29)

    class Listeners(collections.defaultdict):
        pass

    monkeypatch.setattr(ns, "codecs", Codecs)
    monkeypatch.setattr(ns, "six", Six)
    monkeypatch.setattr(ns, "datetime", Datetime)
    monkeypatch.setattr(ns, "defaultdict", Listeners)
    api = ns.StrategyApi()
    api.init({"strategy_file": str(path)})
    assert seen == [("open", str(path), "r", "utf-8"), ("exec_", "strategy", dict, 0)]
    assert api._strategy["x"] == "中" and api._client_id == "2024-02-29"
    assert type(stubs.quote.spi._listener) is Listeners


@pytest.mark.parametrize("extra, error", [
    ({"strategy_file": ""}, FileNotFoundError),
    ({"strategy_source": None}, TypeError),
    ({"strategy_source": "def broken(:\n"}, SyntaxError),
    ({"strategy_source": "raise KeyError('top')"}, KeyError),
])
def test_source_failures(stubs, extra, error):
    api = ns.StrategyApi()
    with pytest.raises(error) as exc:
        api.init(extra)
    if error is SyntaxError:
        assert exc.value.filename == "strategy"
    assert names(stubs.calls)[-2:] == ["register_api", "register_api"]
    assert api._ready is False and api._strategy is None


def test_undecodable_file(stubs, tmp_path):
    path = tmp_path / "latin.py"
    path.write_bytes(b"x = '\xff'\n")
    with pytest.raises(UnicodeDecodeError):
        ns.StrategyApi().init({"strategy_file": str(path)})


def test_trade_failure_stops_before_the_source(stubs):
    stubs.trade.fail = RuntimeError("连接交易服务失败！")
    api = ns.StrategyApi()
    with pytest.raises(RuntimeError, match="连接交易服务失败！"):
        api.init({"strategy_source": "raise AssertionError('must not run')"})
    assert names(stubs.calls) == ["RunContext", "trade.init"]
    assert api._ready is False


# -- listeners ------------------------------------------------------------------

def test_listener_fan_out():
    log = logging.getLogger("strategy")
    spi = ns.StrategyQuoteSpi(log)
    seen = []
    spi.register_listener("on_tick_stock", lambda ctx, s: seen.append(("first", ctx, s)))
    spi.register_listener("on_tick_stock", lambda ctx, s: seen.append(("second", ctx, s)))
    spi.register_listener("on_tick", lambda ctx, t: seen.append(("tick", ctx, t)))
    spi.on_tick_stock("ctx", "S")
    spi.on_tick("ctx", "T")
    spi.on_tick_future("ctx", "F")
    spi.on_minute_bar("ctx", "B")
    assert seen == [("first", "ctx", "S"), ("second", "ctx", "S"), ("tick", "ctx", "T")]
    assert list(spi._listener) == ["on_tick_stock", "on_tick"]
    assert spi.init("ctx") is None and spi.on_signal("ctx", "x") is None


def test_event_callbacks_hand_on_their_name_and_both_arguments():
    calls = []

    class Spy(ns.StrategyQuoteSpi):
        def _get_listener_and_trigger(self, name, args):
            calls.append((name, args))

    spi = Spy(logging.getLogger("strategy"))
    events = [("on_tick", "tick"), ("on_tick_stock", "stock"), ("on_tick_future", "future"),
              ("on_minute_bar", "bar")]
    for name, data in events:
        assert getattr(spi, name)(ctx="ctx", **{data: data}) is None
    assert calls == [(name, ["ctx", data]) for name, data in events]


def test_a_raising_listener_stops_the_event():
    spi = ns.StrategyQuoteSpi(logging.getLogger("strategy"))
    seen = []

    def boom(ctx, s):
        raise ValueError("boom")

    spi.register_listener("on_tick_stock", boom)
    spi.register_listener("on_tick_stock", lambda ctx, s: seen.append(s))
    with pytest.raises(ValueError):
        spi.on_tick_stock(None, "S")
    assert seen == []
    spi.register_listener("on_minute_bar", 5)
    with pytest.raises(TypeError):
        spi.on_minute_bar(None, "B")


def test_a_listener_failure_raised_in_the_listener_is_logged_with_a_traceback():
    """A listener that cannot be called fails inside the event callback; the
    quote dispatcher that ran it logs the failure in the usual form."""
    from norvane.quote import QuoteApi
    from tests.platform import FakePlatform
    from tests.quote.conftest import LogCapture, connect, open_conn, stock_frame, wait_until
    platform = FakePlatform().start()
    capture = LogCapture()
    quote_log = logging.getLogger("quote")
    quote_log.addHandler(capture)
    try:
        api = QuoteApi()
        spi = ns.StrategyQuoteSpi(logging.getLogger("strategy"))
        spi.register_listener("on_tick_stock", 5)
        api.register_spi(spi)
        connect(platform, api, token="tok-listener")
        open_conn(platform, "tok-listener").send_binary(stock_frame("600000"))
        wait_until(lambda: capture.lines(logging.ERROR), what="error line")
        (line,) = capture.lines(logging.ERROR)
        assert_full_traceback(line, "QuoteApi._tick_stock_q_dispatcher", "TypeError: 'int' object is not callable")
    finally:
        quote_log.removeHandler(capture)
        platform.reset()
        platform.stop()


def test_connection_log_lines(caplog):
    caplog.set_level(logging.INFO, logger="strategy")
    spi = ns.StrategyQuoteSpi(logging.getLogger("strategy"))
    spi.on_connected(None)
    spi.on_disconnected(None)
    assert [r.getMessage() for r in caplog.records if r.name == "strategy"] == ["行情服务已连接", "行情服务已断开"]


def test_subclass_without_base_init_registers_listeners():
    class Mine(ns.StrategyQuoteSpi):
        def __init__(self):
            self._listener = {}

    m = Mine()
    m._listener["on_tick"] = [lambda ctx, t: None]
    assert m.on_tick(None, 1) is None


LOOP = """
import logging, os
import norvane.strategy as ns

""" + KEEP_STRATEGY_LINES + """

api = ns.StrategyApi()
api._ready = True
sleeps = []
class Time(object):
    @staticmethod
    def sleep(seconds):
        sleeps.append(seconds)
        if len(sleeps) == 2:
            api._ready = False
ns.time = Time
try:
    print(api.run_forever(), sleeps, flush=True)
    print(lines[0].startswith("控制台启动： http://127.0.0.1:"), lines[1:], flush=True)
finally:
    os._exit(0)  # the console thread is not a daemon
"""


def test_heartbeat_loop_tests_the_ready_flag_before_each_sleep():
    proc = run_python(LOOP, timeout=30)
    assert proc.stdout.splitlines() == ["None [3, 3]", "True ['服务心跳', '服务心跳']"], proc.stderr
