"""Dispatchers whose queue or channel keeps failing: each failure is reported,
and the dispatcher then sleeps for its idle period before it tries again, so
the reports come at that pace and not as fast as a processor can go.

Each scenario runs a real client with its real threads against the fake
platform in a process of its own (a dispatcher that fails goes on failing for
the life of its process), for two seconds, and counts the reports."""
import json

import pytest

from tests.helpers import run_python

COMMON = r'''
import collections, json, logging, os, sys, threading, time
from tests.platform import FakePlatform
from norvane.quote import QuoteApi

platform = FakePlatform().start()
config = {"gateway_url": platform.gateway_url, "token": "tok-faults"}

# ERROR lines of the logger "quote", by the thread that wrote them
reports, last = collections.Counter(), {}


class Count(logging.Handler):
    def emit(self, record):
        if record.levelno == logging.ERROR:
            reports[record.threadName] += 1
            last[record.threadName] = record.getMessage()


quote_log = logging.getLogger("quote")
quote_log.addHandler(Count())
quote_log.propagate = False


def finish(start, **extra):
    """Lets the dispatchers run on for two seconds (the bar dispatcher's idle
    period twice), then writes what they did; extra: name -> function giving
    a value then."""
    time.sleep(2.0)
    result = {name: get() for name, get in extra.items()}
    result.update(elapsed=time.monotonic() - start, reports=dict(reports), last=dict(last))
    sys.stdout.write(json.dumps(result) + "\n")
    sys.stdout.flush()
    os._exit(0)  # the failing dispatchers never stop
'''

SCENARIOS = {
    # A subclass that never calls the base __init__ has no queues: init starts
    # the dispatchers, then fails itself.
    "missing": COMMON + r'''
class NoBaseInit(QuoteApi):
    def __init__(self):
        pass


start = time.monotonic()
try:
    NoBaseInit().init(config, log_level=logging.INFO)
    raised = None
except AttributeError as e:
    raised = str(e)
finish(start, raised=lambda: raised)
''',
    # Queues replaced, after a normal start, by ones whose pop fails with an
    # error of its own (not the IndexError of an empty queue).
    "broken": COMMON + r'''
class Jammed(collections.deque):
    def pop(self):
        raise RuntimeError("jammed")


api = QuoteApi()
api.init(config, log_level=logging.INFO)
start = time.monotonic()
api._tick_stock_q, api._tick_future_q, api._bar_q = Jammed(), Jammed(), Jammed()
finish(start)
''',
    # The signal channel's context terminated under the waiting receive: every
    # later receive fails at once. Each failure goes to the error callback.
    "signal": COMMON + r'''
api = QuoteApi()
texts = []
api._on_error = lambda ctx, text: texts.append(text)
api.init(config, log_level=logging.INFO)
start = time.monotonic()
# term() waits for the client's sockets to close, which they never do
threading.Thread(target=api._zmq_context.term, daemon=True).start()
finish(start, callbacks=lambda: len(texts), text=lambda: texts[-1] if texts else "")
''',
}


@pytest.fixture(scope="module")
def outcome():
    """Each scenario run once, on demand: its parsed result."""
    runs = {}

    def get(name):
        if name not in runs:
            proc = run_python(SCENARIOS[name], timeout=60)
            assert proc.returncode == 0, proc.stderr[-3000:]
            runs[name] = json.loads(proc.stdout.splitlines()[-1])
        return runs[name]
    return get


def at_idle_pace(count, elapsed, idle):
    """At least one report, and no more than the idle period allows (with room
    to spare); a dispatcher that retries at once reports thousands a second."""
    return 1 <= count <= 2 + 2 * elapsed / idle


@pytest.mark.parametrize("thread,queue,idle", [
    ("stock_q_dispatcher", "_tick_stock_q", 0.1),
    ("future_q_dispatcher", "_tick_future_q", 0.1),
    ("bar_q_dispatcher", "_bar_q", 1.0),
])
@pytest.mark.parametrize("scenario,error_line", [
    ("missing", "AttributeError: 'NoBaseInit' object has no attribute '{queue}'"),
    ("broken", "RuntimeError: jammed"),
])
def test_a_queue_that_keeps_failing_is_reported_at_the_idle_pace(outcome, scenario, error_line, thread, queue,
                                                                   idle):
    result = outcome(scenario)
    if scenario == "missing":
        assert result["raised"] == "'NoBaseInit' object has no attribute '_zmq_context'"
    count = result["reports"].get(thread, 0)
    assert at_idle_pace(count, result["elapsed"], idle), (count, result["elapsed"])
    assert result["last"][thread].splitlines()[-1] == error_line.format(queue=queue)


def test_a_signal_channel_that_keeps_failing_is_reported_at_the_idle_pace(outcome):
    result = outcome("signal")
    assert at_idle_pace(result["callbacks"], result["elapsed"], 0.1), (result["callbacks"], result["elapsed"])
    assert result["text"].splitlines()[-1] == "zmq.error.ContextTerminated: Context was terminated"
    assert result["reports"] == {}  # the error callback took every report
