"""Names a strategy file imports with "from norvane.api import *".

The strategy runner registers the trade client's operations here ("buy" and
"sell") before it executes the strategy source.
"""

from typing import TYPE_CHECKING, Any, Callable, Dict, List, NoReturn

if TYPE_CHECKING:  # for type checkers only: the names below need nothing at run time
    from typing import Protocol

    from norvane.model import Order

    class OrderFunction(Protocol):
        """buy and sell: the trade client's, once the runner has registered them."""

        def __call__(self, code: str, volume: int, price: float, **kwargs: Any) -> Order: ...

__all__: List[str] = ["register_api", "buy", "sell"]

_registry: Dict[str, Callable[..., Any]] = {}


def register_api(name: str, function: Callable[..., Any]) -> Callable[..., Any]:
    """Makes ``function`` available as ``norvane.api.<name>``."""
    if not callable(function):
        raise TypeError("register_api: %r is not callable" % (function,))
    _registry[name] = function
    globals()[name] = function
    if name not in __all__:
        __all__.append(name)
    return function


def _not_registered(name: str) -> Callable[..., Any]:
    def call(*args: Any, **kwargs: Any) -> NoReturn:
        raise RuntimeError("%s is not available: the strategy runner has not been started" % name)
    call.__name__ = name
    return call


buy: "OrderFunction" = _not_registered("buy")
sell: "OrderFunction" = _not_registered("sell")
