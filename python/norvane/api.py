"""Names a strategy file imports with "from norvane.api import *".

The strategy runner registers the trade client's operations here ("buy" and
"sell") before it executes the strategy source.
"""

__all__ = ["register_api", "buy", "sell"]

_registry = {}


def register_api(name, function):
    """Makes ``function`` available as ``norvane.api.<name>``."""
    if not callable(function):
        raise TypeError("register_api: %r is not callable" % (function,))
    _registry[name] = function
    globals()[name] = function
    if name not in __all__:
        __all__.append(name)
    return function


def _not_registered(name):
    def call(*args, **kwargs):
        raise RuntimeError("%s is not available: the strategy runner has not been started" % name)
    call.__name__ = name
    return call


buy = _not_registered("buy")
sell = _not_registered("sell")
