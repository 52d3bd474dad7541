"""Every class and method of the four native modules shows its signature to
inspect.signature and help(), on every supported interpreter (3.13 reads a
class's signature through its __init__ differently from 3.8 to 3.12)."""
import importlib
import inspect
import pydoc
import re

import pytest

MODULES = ["norvane.data", "norvane.quote", "norvane.trade", "norvane.strategy"]


def _classes():
    found = []
    for modname in MODULES:
        mod = importlib.import_module(modname)
        for name, value in vars(mod).items():
            if not name.startswith("_") and inspect.isclass(value) and value.__module__ == modname:
                found.append(value)
    return found


def _methods():
    found = []
    for cls in _classes():
        for name, value in vars(cls).items():
            if name.startswith("__") and name != "__init__":
                continue
            if callable(value) or isinstance(value, (staticmethod, classmethod)):
                found.append((cls, name))
    return found


CLASSES = _classes()
METHODS = _methods()


def _squash(text):
    """pydoc's text without blanks and margins (3.13 spreads a long signature over lines)."""
    return re.sub(r"[\s|]+", "", text)


def _own_init(cls):
    """The __init__ a call of cls runs, when one of the package's classes defines it."""
    for klass in cls.__mro__:
        if "__init__" in vars(klass):
            return getattr(cls, "__init__") if klass.__module__.startswith("norvane.") else None
    return None


def test_the_walk_finds_the_classes():
    names = {cls.__qualname__ for cls in CLASSES}
    assert {"Instrument", "DataApi", "QuoteSpi", "QuoteApi", "OrderIdGenerator", "OrderManager", "TradeSpi",
            "TradeApi", "StrategySpi", "StrategyQuoteSpi", "StrategyApi"} <= names
    assert len(METHODS) > 150


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__module__ + "." + c.__qualname__)
def test_class_signature_and_help(cls):
    sig = inspect.signature(cls)
    init = _own_init(cls)
    if init is not None:
        # The class is called like its __init__ without self.
        params = list(inspect.signature(init).parameters.values())[1:]
        assert list(sig.parameters.values()) == params
    text = _squash(pydoc.render_doc(cls, renderer=pydoc.plaintext))
    if str(sig) != "()":
        assert _squash(cls.__name__ + str(sig)) in text
    for name in vars(cls):
        if not name.startswith("_"):
            assert name + "(" in text


@pytest.mark.parametrize("cls, name", METHODS, ids=lambda x: x if isinstance(x, str) else x.__qualname__)
def test_method_signature_and_help(cls, name):
    method = getattr(cls, name)
    sig = inspect.signature(method)
    text = _squash(pydoc.render_doc(method, renderer=pydoc.plaintext))
    assert _squash(name + str(sig)) in text.replace(cls.__qualname__ + "." + name, name)


@pytest.mark.parametrize("modname, instance", [
    ("norvane.data", "data_api"), ("norvane.quote", "quote_api"),
    ("norvane.trade", "trade_api"), ("norvane.strategy", "strategy_api")])
def test_bound_methods_of_the_module_objects(modname, instance):
    obj = getattr(importlib.import_module(modname), instance)
    checked = 0
    for name, value in vars(type(obj)).items():
        if name.startswith("__") or not callable(value) or isinstance(value, (staticmethod, classmethod)):
            continue
        unbound = list(inspect.signature(getattr(type(obj), name)).parameters)
        assert list(inspect.signature(getattr(obj, name)).parameters) == unbound[1:]
        checked += 1
    assert checked > 3


def test_a_subclass_shows_its_own_init():
    from norvane.quote import QuoteSpi
    from norvane.trade import TradeApi, TradeSpi

    class MySpi(TradeSpi):
        def __init__(self, account, verbose=False):
            self.account = account

    class Plain(TradeApi):
        pass

    class NoInit(QuoteSpi):
        pass

    assert str(inspect.signature(MySpi)) == "(account, verbose=False)"
    assert inspect.signature(Plain) == inspect.signature(TradeApi)
    assert str(inspect.signature(NoInit)) == "()"
    # Subclasses may still skip or call the base __init__ as before.
    assert MySpi("a").account == "a"
    spi = TradeSpi.__new__(MySpi)
    TradeSpi.__init__(spi)
    with pytest.raises(TypeError):
        TradeSpi.__init__(object())
