"""Fake norvane platform for the tests (gateway, data service, strategy service).

Every module of this package that registers routes is imported here, so a new
route is one function with @route in one of them (or in a new module).
"""
import importlib
import pkgutil

from .core import FakePlatform, Recorded, Reply, WsConnection, route, SERVICES

for _m in pkgutil.iter_modules(__path__):
    if _m.name != "core":
        importlib.import_module(__name__ + "." + _m.name)

__all__ = ["FakePlatform", "Recorded", "Reply", "WsConnection", "route", "SERVICES"]
