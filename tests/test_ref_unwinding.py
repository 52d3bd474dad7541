"""A release asked for while a C++ exception unwinds (src/common/ref.cpp).

While an exception unwinds a thread's C++ frames, safe::decref puts off the
release of a last reference, and safe::release_deferred() must then leave the
list alone, not put each entry off again for ever (holding the GIL). No
operation of the package calls it in that state, so the test module
tests/native/ref_probe.cpp does: built by dev-build and CI's exit-safety leg
(next to its source, or in the folder NORVANE_PROBE_DIR names), not by a
plain pip install, where this test is skipped.
"""
import glob
import os
import subprocess
import sysconfig

import pytest

from tests.helpers import run_python

# A folder named by NORVANE_PROBE_DIR must hold the probe: the test then
# fails, not skips, without it.
NAMED = os.environ.get("NORVANE_PROBE_DIR")
PROBE_DIR = NAMED or os.path.join(os.path.dirname(os.path.abspath(__file__)), "native")
BUILT = glob.glob(os.path.join(PROBE_DIR, "_ref_probe" + sysconfig.get_config_var("EXT_SUFFIX")))

pytestmark = pytest.mark.skipif(not BUILT and not NAMED, reason="the probe _ref_probe is not built in " + PROBE_DIR)


def test_release_deferred_during_an_unwinding_returns_and_releases_after():
    # The object is freed neither during the unwinding nor by the catch
    # itself, and once by release_deferred() after it.
    code = """
        import sys
        sys.path.insert(0, sys.argv[1])
        import _ref_probe
        freed = []

        class Tracked(object):
            def __del__(self):
                freed.append(1)
        print(_ref_probe.release_while_unwinding(Tracked, freed))
    """
    assert BUILT, "the probe _ref_probe is not built in " + PROBE_DIR
    try:
        proc = run_python(code, PROBE_DIR, timeout=30)
    except subprocess.TimeoutExpired:
        pytest.fail("release_deferred() during an unwinding did not return within 30 s")
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "(0, 0, 1)"
