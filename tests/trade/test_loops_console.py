"""norvane.trade: the admin web console over real HTTP, run_forever and run_background."""
import logging
import socket
import threading
import textwrap

import pytest
import requests

import norvane
from norvane.trade import TradeApi
from tests.helpers import run_python, wait_until

from .conftest import ACCOUNT, records

OFFLINE_CLIENT = """
    import logging, os, sys, threading
    import norvane.trade as nt

    class Api(nt.TradeApi):
        def _connect_ws(self):
            pass

    api = Api()
    config = {"gateway_url": "http://127.0.0.1:9", "token": "t", "stock_account_no": "880001", "headers": {}}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("", 0))
        return s.getsockname()[1]


@pytest.fixture
def console(ready_api):
    """The trade client's console, served from a daemon thread; yields its URL."""
    port = free_port()
    threading.Thread(target=ready_api._create_web_ui, args=(port,), daemon=True).start()

    def listening():
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False
    wait_until(listening, what="console start")
    yield "http://127.0.0.1:%d" % port


def raw_request(url, data):
    host, port = url.rsplit("/", 1)[1].split(":")
    with socket.create_connection((host, int(port)), timeout=10) as s:
        s.sendall(data)
        chunks = []
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)


def console_lines(caplog):
    return [r.getMessage() for r in records(caplog, logging.INFO) if r.getMessage().startswith("admin > ")]


def test_console_page_and_request_log(console, ready_api, caplog):
    for path in ("/", "/x?y=1"):
        resp = requests.get(console + path, timeout=10)
        assert resp.status_code == 200 and resp.reason == "OK"
        assert resp.headers["Content-Type"] == "text/html;charset=UTF-8"
        assert "Content-Length" not in resp.headers and "Server" in resp.headers and "Date" in resp.headers
        assert resp.content == ("交易控制台： " + ACCOUNT).encode("utf-8")
    assert console_lines(caplog) == ['admin > 127.0.0.1 -- "GET / HTTP/1.1" 200 -',
                                     'admin > 127.0.0.1 -- "GET /x?y=1 HTTP/1.1" 200 -']
    ready_api._stock_account_no = 12345
    assert requests.get(console, timeout=10).content == "交易控制台： 12345".encode("utf-8")
    ready_api._stock_account_no = None
    assert requests.get(console, timeout=10).text == "交易控制台： None"


@pytest.mark.parametrize("method", ["HEAD", "POST", "PUT"])
def test_other_methods_get_the_standard_answer(console, caplog, method):
    resp = requests.request(method, console, timeout=10)
    assert resp.status_code == 501
    lines = console_lines(caplog)
    assert len(lines) == 2 and lines[0].startswith("admin > 127.0.0.1 -- code 501")
    assert lines[1] == 'admin > 127.0.0.1 -- "%s / HTTP/1.1" 501 -' % method


def test_control_characters_are_escaped_in_the_log(console, caplog):
    raw_request(console, b"GET /\x1b[2J\\x\x7f HTTP/1.0\r\n\r\n")
    [line] = console_lines(caplog)
    assert line == 'admin > 127.0.0.1 -- "GET /\\x1b[2J\\\\x\\x7f HTTP/1.0" 200 -'
    assert not any(ord(c) < 0x20 or 0x7f <= ord(c) < 0xa0 for c in line)


def test_a_failing_value_ends_the_page_after_the_headers(console, ready_api):
    del ready_api._stock_account_no
    answer = raw_request(console, b"GET / HTTP/1.0\r\n\r\n")
    head, _, body = answer.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.0 200 OK") and b"Content-Type: text/html;charset=UTF-8" in head
    assert body == b""
    ready_api._stock_account_no = ACCOUNT
    assert requests.get(console, timeout=10).text == "交易控制台： " + ACCOUNT  # and it goes on serving


@pytest.fixture
def short_console_timeout(monkeypatch):
    """The console's per-connection time-out, shortened; set before the console starts."""
    monkeypatch.setattr(norvane._timeouts, "console", 0.5)


@pytest.mark.parametrize("opening", [b"", b"GET / HTTP/1.1\r\nHost: x\r\n"], ids=["nothing", "half a request"])
def test_a_silent_connection_holds_the_console_no_longer(short_console_timeout, console, caplog, opening):
    port = int(console.rsplit(":", 1)[1])
    with socket.create_connection(("127.0.0.1", port), timeout=10) as silent:
        silent.sendall(opening)
        # served after the silent connection's time-out, well within this wait
        assert requests.get(console, timeout=5).text == "交易控制台： " + ACCOUNT
        assert silent.recv(1024) == b""  # closed, with no answer
    lines = console_lines(caplog)
    assert lines[0].startswith("admin > 127.0.0.1 -- Request timed out: ")
    assert lines[1:] == ['admin > 127.0.0.1 -- "GET / HTTP/1.1" 200 -']


def test_loops_before_init():
    with pytest.raises(AttributeError):
        TradeApi().run_forever()
    assert not any(t.name == "admin_web_ui" for t in threading.enumerate())
    proc = run_python("""
        import threading
        import norvane.trade as nt
        from tests.helpers import wait_until
        seen = []
        threading.excepthook = lambda args: seen.append((args.thread.name, args.exc_type.__name__))
        print(nt.TradeApi().run_background())
        wait_until(lambda: seen, timeout=5, what="thread error")
        print(seen)
    """, timeout=30)
    assert proc.stdout.splitlines() == ["None", "[('trade_api_service', 'AttributeError')]"], proc.stderr


def test_run_background_heartbeat():
    proc = run_python(textwrap.dedent(OFFLINE_CLIENT) + textwrap.dedent("""
        api.init(config, log_level=logging.INFO)
        beats = threading.Event()
        class Count(logging.Handler):
            def emit(self, record):
                if record.getMessage() == "服务心跳":
                    beats.set()
        logging.getLogger("trade").addHandler(Count())
        print(api.run_background())
        [thread] = [t for t in threading.enumerate() if t.name == "trade_api_service"]
        print(thread.daemon, beats.wait(20))
    """), timeout=60)
    assert proc.stdout.splitlines() == ["None", "True True"], proc.stderr
    assert "] 服务心跳\n" in proc.stderr


def test_run_forever_serves_the_console_and_beats():
    proc = run_python(textwrap.dedent(OFFLINE_CLIENT) + textwrap.dedent("""
        import urllib.request
        api.init(config, log_level=logging.INFO)
        class Watch(logging.Handler):
            beats = 0
            def emit(self, record):
                text = record.getMessage()
                if text.startswith("控制台启动： http://127.0.0.1:"):
                    self.port = int(text.rsplit(":", 1)[1])
                if text == "服务心跳":
                    Watch.beats += 1
                    if Watch.beats == 2:
                        threading.Thread(target=self.finish).start()
            def finish(self):
                page = urllib.request.urlopen("http://127.0.0.1:%d/" % self.port, timeout=10).read()
                [console] = [t for t in threading.enumerate() if t.name == "admin_web_ui"]
                print(page.decode("utf-8"), console.daemon, threading.current_thread() is not console, flush=True)
                os._exit(0)
        logging.getLogger("trade").addHandler(Watch())
        api.run_forever()
    """), timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["交易控制台： 880001 False True"]
    lines = [line.split("] ", 1)[1] for line in proc.stderr.splitlines() if line.startswith("[")]
    assert lines[0].startswith("控制台启动： http://127.0.0.1:") and lines[1] == "服务心跳"
    assert lines.count("服务心跳") == 2 and lines[2:].count("服务心跳") == 1


EXIT_WHILE_THREADS_WAIT = """
    import time
    api.init(config)
    api.run_background()
    for _ in range(3):
        port = __import__("socket").socket()
        port.bind(("127.0.0.1", 0))
        number = port.getsockname()[1]
        port.close()
        threading.Thread(target=api._create_web_ui, args=(number,), daemon=True).start()
    time.sleep(2.8)
    junk = [{"n": [i]} for i in range(1500000)]  # a long exit, during which the waiting threads wake up
    print("exiting", flush=True)
"""


def test_interpreter_exit_while_the_loop_and_console_threads_wait():
    """Daemon threads of the client that wake while the interpreter exits must not crash it."""
    from concurrent.futures import ThreadPoolExecutor
    script = textwrap.dedent(OFFLINE_CLIENT) + textwrap.dedent(EXIT_WHILE_THREADS_WAIT)
    with ThreadPoolExecutor(4) as pool:
        procs = list(pool.map(lambda _: run_python(script, timeout=120), range(4)))
    assert [(p.returncode, p.stdout) for p in procs] == [(0, "exiting\n")] * 4, [p.stderr for p in procs]
