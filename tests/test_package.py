"""The package as installed: its version number and its generated protocol
modules, whichever protobuf release the declared range brings."""
import os
import re

import pytest

import norvane
from tests.helpers import run_python

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _distribution():
    from importlib import metadata
    try:
        return metadata.distribution("norvane")
    except metadata.PackageNotFoundError:
        return None


def test_version_is_the_one_in_version_file():
    with open(os.path.join(ROOT, "python", "norvane", "_version.py"), encoding="utf-8") as f:
        declared = re.search(r'^__version__ = "([^"]+)"$', f.read(), re.M).group(1)
    assert norvane.__version__ == declared
    assert re.match(r"^\d+\.\d+\.\d+", declared)
    with open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8") as f:
        pyproject = f.read()
    # The build takes its version from that file, not from a second copy.
    assert 'dynamic = ["version"]' in pyproject
    assert 'metadata.version.input = "python/norvane/_version.py"' in pyproject
    assert not re.search(r"^version\s*=", pyproject, re.M)


def test_installed_metadata_carries_the_same_version():
    dist = _distribution()
    if dist is None or os.path.realpath(str(dist.locate_file("norvane/__init__.py"))) != \
            os.path.realpath(norvane.__file__):
        pytest.skip("norvane is imported from the source tree, not from an installed distribution")
    assert dist.version == norvane.__version__


def test_version_without_the_native_modules():
    # Reading the version imports none of the native modules (nor pandas).
    proc = run_python("""
        import sys, norvane
        print(norvane.__version__, sorted(m for m in sys.modules if m.startswith(("norvane.", "pandas"))))
        """)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == norvane.__version__ + " ['norvane._version']\n"


PB_DIR = os.path.join(ROOT, "python", "norvane", "pb")
PB_FILES = sorted(f for f in os.listdir(PB_DIR) if f.endswith("_pb2.py"))


@pytest.mark.parametrize("name", PB_FILES)
def test_generated_module_checks_no_runtime_version(name):
    # Output of protoc 26 and newer refuses every protobuf runtime older than
    # itself on import; the pinned generator's output has no such check.
    with open(os.path.join(PB_DIR, name), encoding="utf-8") as f:
        text = f.read()
    assert "runtime_version" not in text
    assert "# Protobuf Python Version: 4.25.1\n" in text


def test_generated_modules_round_trip_with_the_installed_protobuf():
    import google.protobuf
    from norvane.pb import Quotation_pb2, api_pb2, type_pb2

    # The range that pyproject.toml declares: protobuf>=3.20,<8.
    release = tuple(int(part) for part in google.protobuf.__version__.split(".")[:2])
    assert (3, 20) <= release < (8, 0)
    header = api_pb2.ReportHeader(api_id=type_pb2.APP_ID_REPORT_FILL, code=0, message="成交")
    fill = api_pb2.FillReport(order_original_id="7", code="600000", quantity=100, price=10.5)
    back_header, back_fill = api_pb2.ReportHeader(), api_pb2.FillReport()
    back_header.ParseFromString(header.SerializeToString())
    back_fill.ParseFromString(fill.SerializeToString())
    assert (back_header, back_fill) == (header, fill)
    assert type_pb2.AppId.Name(back_header.api_id) == "APP_ID_REPORT_FILL"
    data = Quotation_pb2.MarketData(type=Quotation_pb2.MarketData.STOCK)
    data.stock.szCode = "600000"
    data.stock.nAskPrice.extend([105000, 105100])
    back = Quotation_pb2.MarketData.FromString(data.SerializeToString())
    assert back.type == Quotation_pb2.MarketData.STOCK
    assert (back.stock.szCode, list(back.stock.nAskPrice)) == ("600000", [105000, 105100])
