"""norvane: client package of the norvane securities-trading platform.

The four native modules are imported on demand: norvane.data, norvane.quote,
norvane.trade and norvane.strategy.
"""

from norvane._version import __version__
