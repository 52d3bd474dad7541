# The package's one version number: the build reads it from here (pyproject.toml
# names this file), and norvane.__version__ is this value.
__version__ = "0.1.0"
