"""The WebSocket handlers when the interpreter's own objects change under them:
a print that replaces itself while it prints, a standard error stream that is
gone."""
import builtins
import json
import logging

import pytest

from norvane.quote import QuoteApi
from tests.helpers import run_python
from tests.quote.conftest import signal_message


@pytest.fixture
def idle(quote_log):
    """A client whose handlers are driven directly; no thread runs."""
    api = QuoteApi()
    api._init_log(logging.DEBUG)
    return api


def test_a_print_that_replaces_itself_lives_through_its_own_call(idle, capsys, monkeypatch):
    events = []
    real_print = builtins.print

    def second(*args, **kwargs):
        events.append("second")

    class First(object):
        def __call__(self, *args, **kwargs):
            builtins.print = second
            del self  # the last reference but the one of its caller
            real_print(*args, **kwargs)
            events.append("printed")

        def __del__(self):
            events.append("freed")

    monkeypatch.setattr(builtins, "print", First())
    idle._on_signal = lambda ctx, body: None
    message = signal_message({"k": 1})
    idle._on_ws_data(None, json.dumps(message), 1, True)
    assert events == ["printed", "freed"]
    assert builtins.print is second
    assert capsys.readouterr().out == "%s\n" % (message,)


# Each handler fails in the middle (its callback is set but not callable) with
# sys.stderr gone; the handler's report of the failure goes nowhere, and the
# handler returns as usual.
NO_STDERR = r'''
import logging, sys
from norvane.quote import QuoteApi

api = QuoteApi()
api._log = logging.getLogger("quote.silent")
api._log.propagate = False
api._log.addHandler(logging.NullHandler())
api._on_quote_connected = api._on_quote_disconnected = api._on_error = 5
if sys.argv[1] == "deleted":
    del sys.stderr
else:
    sys.stderr = None
done = [api._on_ws_open(None), api._on_ws_close(None, 1000, "bye"), api._on_ws_error(None, OSError("lost"))]
# back for the interpreter's own exit, which reports a missing one (3.8)
sys.stderr = sys.__stderr__
sys.stdout.write("returned %r, ready %r\n" % (done, api._ready))
'''


@pytest.mark.parametrize("stderr", ["deleted", "None"])
def test_handlers_fail_quietly_without_a_standard_error_stream(stderr):
    proc = run_python(NO_STDERR, stderr)
    assert proc.returncode == 0, proc.stderr
    out = proc.stdout.splitlines()
    assert out[-1] == "returned [None, None, None], ready False"
    assert "SystemError" not in proc.stdout + proc.stderr
    if stderr == "deleted":
        assert out == out[-1:] and proc.stderr == ""
