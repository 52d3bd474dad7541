"""Helpers shared by the tests."""
import os
import subprocess
import sys
import textwrap
import threading
import time

WAIT = 10.0  # default bound of a wait, in seconds


def wait_until(predicate, timeout=WAIT, what="condition", cond=None):
    """Returns the first true value of predicate(); raises AssertionError when
    none came within timeout seconds. With cond, a threading.Condition that is
    notified whenever the watched state changes, predicate is tested under it
    at each notification; otherwise every few milliseconds. what names the
    condition in the failure message, or is a callable that gives the text then.
    """
    if cond is not None:
        with cond:
            value = cond.wait_for(predicate, timeout)
    else:
        deadline = time.monotonic() + timeout
        pause = threading.Event()  # not time.sleep: some tests patch it
        while True:
            value = predicate()
            if value or time.monotonic() >= deadline:
                break
            pause.wait(0.005)
    if not value:
        raise AssertionError("%s not met within %.1f s" % (what() if callable(what) else what, timeout))
    return value


def _python(code, args, env, flags, no_network):
    """The command line and environment of run_python."""
    full_env = dict(os.environ)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    full_env["PYTHONPATH"] = os.pathsep.join(filter(None, [root, os.environ.get("PYTHONPATH", "")]))
    full_env.update(env or {})
    command = [sys.executable, *flags, "-c", (NO_NETWORK if no_network else "") + textwrap.dedent(code), *args]
    return command, full_env


def run_python(code, *args, timeout=60, env=None, flags=(), no_network=False):
    """Runs code in a fresh interpreter; returns the CompletedProcess.
    no_network: any use of the network in it fails loudly."""
    command, full_env = _python(code, args, env, flags, no_network)
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout, env=full_env)


def run_python_async(code, *args, env=None, flags=()):
    """Starts code in a fresh interpreter, as run_python does, and returns the
    Popen with its output as text pipes: the caller reads it with time-outs
    and kills the process in the end."""
    command, full_env = _python(code, args, env, flags, False)
    return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=full_env)


# Put in front of a run_python script: any network use fails loudly.
NO_NETWORK = """
import socket as _socket
def _refuse(*a, **k):
    raise AssertionError("network used")
_socket.socket.connect = _refuse
_socket.create_connection = _refuse
_socket.getaddrinfo = _refuse
"""


def assert_full_traceback(text, where, error_line):
    """A failure report in the interpreter's usual form: the header line, a
    frame that names the handler or operation, and the error line last."""
    lines = text.rstrip("\n").splitlines()
    assert lines[0] == "Traceback (most recent call last):", text
    assert any(l.startswith("  File ") and l.endswith(", in " + where) for l in lines[1:-1]), text
    assert lines[-1] == error_line, text
