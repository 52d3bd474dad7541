"""QuoteApi start-up: login, log set-up, init with its threads and connection
wait, a second init, the keep-alive loops and process exit."""
import json
import logging
import threading
import time

import pytest

from norvane.model import RunContext
from norvane.quote import QuoteApi
from tests.helpers import run_python, wait_until
from tests.platform import FakePlatform, Reply
from tests.quote.conftest import Gate, Recorder, connect, open_conn, stock_frame

WORKERS = ["bar_q_dispatcher", "stock_q_dispatcher", "future_q_dispatcher", "signal_dispatcher"]


def threads_named(name):
    return [t for t in threading.enumerate() if t.name == name]


def test_init_logs_in_starts_the_threads_and_connects(quote_platform, quote_log):
    quote_platform.reset()
    rec = Recorder()
    api = QuoteApi(on_init=rec.cb("init"), on_quote_connected=rec.cb("connected"))
    before = set(threading.enumerate())
    config = {"gateway_url": quote_platform.gateway_url, "username": "alice", "password": "secret"}
    assert api.init(config, logging.INFO) is None

    # the quote client's own login: content type alone, no terminal information, no MAC address
    (login,) = quote_platform.find("POST", "/api/user/token/")
    assert login.body == b'{"userName": "alice", "password": "secret"}'
    assert login.header("Content-Type") == "application/json"
    assert not {"harddisk", "mac", "ip", "token"} & {h.lower() for h in login.header_names()}

    assert list(vars(api))[19:] == ["_gateway_url", "_quote_server_url", "_quote_server", "_zmq_sender"]
    assert api._config is config and isinstance(api._ctx, RunContext) and api._ctx.config is config
    assert api._log is logging.getLogger("quote") and api._log.level == logging.INFO
    assert api._gateway_url == quote_platform.gateway_url and api._token == "tok-alice-0001"
    assert api._quote_server_url == "ws://127.0.0.1:%d/ws?channel=sdk&token=tok-alice-0001" % quote_platform.port
    conn = open_conn(quote_platform, "tok-alice-0001")
    assert conn.target == "/ws?channel=sdk&token=tok-alice-0001"
    assert api._ready is True

    started = [t for t in threading.enumerate() if t not in before]
    assert sorted(t.name for t in started) == sorted(WORKERS + ["quote_server"])
    assert all(t.daemon for t in started)
    # on_init last, on the calling thread; on_connected on the socket thread
    assert rec.named("init") == [("init", "MainThread", (api._ctx,))]
    assert rec.wait("connected") == [("connected", "quote_server", (api._ctx,))]
    assert quote_log.lines(logging.INFO).count("连接行情服务，请稍后") <= 1
    conn.close()


def test_configured_token_skips_the_login_and_a_given_context_is_kept(quote_platform):
    quote_platform.reset()
    ctx = []  # false in a truth test, still the context
    rec = Recorder()
    api = QuoteApi(on_init=rec.cb("init"))
    # a base path is dropped, the token is appended as it stands
    gw = quote_platform.gateway_url + "/base/"
    api.init({"gateway_url": gw, "token": "a&b=c", "username": "x"}, ctx=ctx)
    assert quote_platform.find("POST") == []
    assert api._ctx is ctx and api._token == "a&b=c"
    assert api._quote_server_url == "ws://127.0.0.1:%d/ws?channel=sdk&token=a&b=c" % quote_platform.port
    conn = open_conn(quote_platform, "a&b=c")
    assert conn.target == "/ws?channel=sdk&token=a&b=c"
    assert rec.named("init")[0][2] == (ctx,)
    conn.close()


def test_an_empty_configured_token_is_used_as_it_stands(quote_platform):
    quote_platform.reset()
    api = QuoteApi()
    api.init({"gateway_url": quote_platform.gateway_url, "token": "", "username": "alice", "password": "secret"})
    assert quote_platform.find("POST") == [] and api._token == ""
    assert api._quote_server_url == "ws://127.0.0.1:%d/ws?channel=sdk&token=" % quote_platform.port
    conn = open_conn(quote_platform, "")
    assert conn.target == "/ws?channel=sdk&token="
    conn.close()


def test_login_is_sent_without_credentials(platform):
    with pytest.raises(RuntimeError) as info:
        QuoteApi().init({"gateway_url": platform.gateway_url})
    assert info.value.args == ("认证失败：检查用户名和密码是否正确?",)
    (req,) = platform.find("POST", "/api/user/token/")
    assert req.body == b'{"userName": null, "password": null}'


@pytest.mark.parametrize("case", ["refused", "no token", "null token", "no gateway", "bad level"])
def test_init_failures(platform, case):
    config = {"gateway_url": platform.gateway_url, "username": "alice", "password": "wrong"}
    level = None
    if case == "refused":
        expected = (RuntimeError, "认证失败：检查用户名和密码是否正确?")
    elif case in ("no token", "null token"):
        platform.script("POST", "/api/user/token/", Reply.json({"userId": "1"} if case == "no token" else {"token": None}))
        expected = (AssertionError, "验证失败")
    elif case == "no gateway":
        del config["gateway_url"]
        expected = (AssertionError, "配置项：Norvane网关地址[gateway_url]不能为空")
    else:
        level = "NOT_A_LEVEL"
        expected = (ValueError, None)
    api = QuoteApi()
    before = set(threading.enumerate())
    with pytest.raises(expected[0]) as info:
        api.init(config, level)
    if expected[1] is not None:
        assert info.value.args == (expected[1],)
    assert set(threading.enumerate()) - before == set()  # no thread started (others may end meanwhile)
    assert api._config is config and api._log is logging.getLogger("quote")
    assert not hasattr(api, "_quote_server")
    assert len(platform.find("POST", "/api/user/token/")) == (1 if case in ("refused", "no token", "null token") else 0)
    if case == "refused":
        assert api._token is None


def test_login_is_plain_concatenation_and_returns_the_reply(platform):
    platform.script("POST", "//api/user/token/", Reply.json({"token": "t", "userId": "9", "x": [1]}))
    assert QuoteApi._login(platform.gateway_url + "/", "张三", None) == {"token": "t", "userId": "9", "x": [1]}
    (req,) = platform.find("POST", "//api/user/token/")
    assert req.body == b'{"userName": "\\u5f20\\u4e09", "password": null}'


def test_init_log_levels(quote_log):
    log = logging.getLogger("quote")
    QuoteApi(debug=True)._init_log(None)
    assert log.level == logging.DEBUG
    QuoteApi()._init_log(None)
    assert log.level == logging.WARNING
    QuoteApi(debug=True)._init_log("ERROR")
    assert log.level == logging.ERROR


def test_log_format_goes_to_a_bare_root_logger_only():
    proc = run_python("""
        import logging
        from norvane.quote import QuoteApi
        QuoteApi()._init_log(None)
        print(logging.getLogger().handlers[0].formatter._fmt)
        logging.getLogger().handlers[0].setFormatter(logging.Formatter("X %(message)s"))
        QuoteApi()._init_log(logging.INFO)
        print(len(logging.getLogger().handlers), logging.getLogger().handlers[0].formatter._fmt)
        print(logging.getLogger("quote").handlers)
    """)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["[%(asctime)-15s] %(message)s", "1 X %(message)s", "[]"]


def test_run_forever_refuses_before_init_and_run_background_starts_daemons():
    api = QuoteApi()
    with pytest.raises(AssertionError) as info:
        api.run_forever()
    assert info.value.args == ("API未初始化，请调用init完成初始化!",)
    before = len(threads_named("quote_api_service"))
    assert api.run_background() is None
    assert api.run_background() is None
    services = threads_named("quote_api_service")
    assert len(services) == before + 2 and all(t.daemon and t.is_alive() for t in services)


def test_assertions_are_skipped_under_optimize():
    proc = run_python("""
        from norvane.quote import QuoteApi
        try:
            QuoteApi().init({"username": "u"})
        except Exception as e:
            print(type(e).__name__)
    """, flags=("-O",))
    assert proc.returncode == 0, proc.stderr
    # no gateway: the login's concatenation fails instead of the assertion
    assert proc.stdout.split() == ["TypeError"]


def test_connection_waits(quote_platform, quote_log, monkeypatch):
    """Ten polls a second apart: a connection that opens during the third or
    the tenth sleep is a success, one that never opens a failure; and the
    WebSocket URLs of gateways that never answer. All run side by side.
    The polls' sleeps take no real second: one whose gate is open lasts until
    the connection is up, any other returns at once."""
    quote_platform.reset()
    gates = {"third": Gate(quote_platform.port), "tenth": Gate(quote_platform.port), "never": Gate(quote_platform.port)}
    open_after = {"third": 3, "tenth": 10}
    counts = {}

    class Opener(logging.Handler):
        def emit(self, record):
            name = threading.current_thread().name
            if record.getMessage() == "连接行情服务，请稍后" and name in gates:
                counts[name] = counts.get(name, 0) + 1
                if counts[name] == open_after.get(name):
                    gates[name].open()

    unreachable = {
        "https://localhost": "wss://localhost/ws?channel=sdk&token=T",
        "http://127.0.0.1:9/base/?q=1#f": "ws://127.0.0.1:9/ws?channel=sdk&token=T",
        "https://127.0.0.1:443": "wss://127.0.0.1:443/ws?channel=sdk&token=T",
        "HTTPS://LOCALHOST:1": "wss://localhost:1/ws?channel=sdk&token=T",
        "wss://localhost:1": "wss://localhost:1/ws?channel=sdk&token=T",
        "ws://[::1]:1": "ws://[::1]:1/ws?channel=sdk&token=T",
        "ftp://user:pw@localhost:1/x": "ws://localhost:1/ws?channel=sdk&token=T",
    }
    results, apis = {}, {}
    rec = Recorder()
    real_sleep = time.sleep

    def sleep(seconds):
        name = threading.current_thread().name
        if name not in apis:                # the process's other threads sleep as usual
            return real_sleep(seconds)
        if name in gates and gates[name].opened.is_set():
            wait_until(lambda: apis[name]._ready, what="connection of " + name)

    monkeypatch.setattr(time, "sleep", sleep)

    def run(name, gateway_url):
        api = apis[name] = QuoteApi(on_init=rec.cb("init:" + name))
        try:
            api.init({"gateway_url": gateway_url, "token": "T"}, logging.INFO)
            results[name] = "ok"
        except Exception as e:  # noqa: BLE001 - recorded for the assertions below
            results[name] = e

    opener = Opener()
    logging.getLogger("quote").addHandler(opener)
    try:
        threads = [threading.Thread(target=run, name=name, args=(name, gate.url)) for name, gate in gates.items()]
        threads += [threading.Thread(target=run, name=url, args=(url, url)) for url in unreachable]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        assert not any(t.is_alive() for t in threads)
    finally:
        logging.getLogger("quote").removeHandler(opener)

    assert results["third"] == "ok" and counts["third"] == 3
    assert results["tenth"] == "ok" and counts["tenth"] == 10      # opened during the tenth sleep
    assert rec.named("init:third") and rec.named("init:tenth")
    failed = results["never"]
    assert type(failed) is RuntimeError and failed.args == ("连接行情服务失败！",) and counts["never"] == 10
    assert not rec.named("init:never")
    for url, expected in unreachable.items():
        assert type(results[url]) is RuntimeError, url
        assert apis[url]._quote_server_url == expected
    # a failed init leaves its dispatchers running and its connection attempt going on
    never = apis["never"]
    gates["never"].open()
    wait_until(lambda: never._ready, what="late connection")
    for g in gates.values():
        g.close()


def test_second_init_replaces_the_connection(quote_platform):
    quote_platform.reset()
    rec = Recorder()
    api = connect(quote_platform, QuoteApi(on_tick_stock=rec.cb("stock"), on_quote_disconnected=rec.cb("down")),
                  token="tok-first")
    old_app, old_sender = api._quote_server, api._zmq_sender
    old_conn = open_conn(quote_platform, "tok-first")
    workers = {name: threads_named(name) for name in WORKERS}
    connect(quote_platform, api, token="tok-second")
    assert api._quote_server is not old_app and api._zmq_sender is old_sender
    wait_until(lambda: old_conn.closed, what="old connection closed")
    new_conn = open_conn(quote_platform, "tok-second")
    assert {name: threads_named(name) for name in WORKERS} == workers  # nothing started twice
    assert api._ready is True and rec.named("down") == []
    # the old connection's late frames and close are ignored
    api._on_ws_data(old_app, stock_frame("000001"), 2, True)
    api._on_ws_close(old_app, 1000, "old")
    assert api._ready is True and len(api._tick_stock_q) == 0 and rec.named("down") == []
    new_conn.send_binary(stock_frame("600000"))
    assert [c[2][1].szCode for c in rec.wait("stock")] == ["600000"]
    new_conn.close()
    rec.wait("down")
    wait_until(lambda: not api._ready, what="close seen")


def test_process_exits_cleanly_with_live_daemon_threads():
    proc = run_python("""
        import logging, sys, threading
        from tests.platform import FakePlatform
        from tests.quote.conftest import stock_frame, signal_message
        from norvane.quote import quote_api
        p = FakePlatform().start()
        seen = threading.Event()
        quote_api._on_tick_stock = lambda ctx, s: seen.set()
        quote_api._on_signal = lambda ctx, s: None
        quote_api.init({"gateway_url": p.gateway_url, "token": "t"})
        quote_api.run_background()
        quote_api.subscribe_stock("600000")
        conn = p.wait_ws()
        conn.send_json(signal_message({"k": 1}))
        for i in range(200):
            conn.send_binary(stock_frame("600000", i))
        assert seen.wait(10)
        print("done", sorted(t.name for t in threading.enumerate() if t.daemon and t.name != "fake_platform"))
        sys.stdout.flush()
    """, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert "FATAL" not in proc.stderr and "terminate" not in proc.stderr
    assert proc.stdout.splitlines()[-1] == (
        "done ['bar_q_dispatcher', 'future_q_dispatcher', 'quote_api_service', 'quote_server', "
        "'signal_dispatcher', 'stock_q_dispatcher']")


def test_secure_gateway_gets_a_secure_websocket(tmp_path, monkeypatch):
    """An https or wss gateway URL in any case gives "wss": the token crosses TLS,
    with the server's certificate verified."""
    secure = FakePlatform(https=True).start()
    try:
        ca = tmp_path / "ca.pem"
        secure.ca.cert_pem.write_to_path(str(ca))
        monkeypatch.setenv("REQUESTS_CA_BUNDLE", str(ca))
        monkeypatch.setenv("WEBSOCKET_CLIENT_CA_BUNDLE", str(ca))
        host = "127.0.0.1:%d" % secure.port
        apis = {}

        def run(gateway_url, **extra):
            apis[gateway_url] = api = QuoteApi()
            api.init(dict({"gateway_url": gateway_url}, **extra))

        threads = [threading.Thread(target=run, args=("HTTPS://" + host,),
                                    kwargs={"username": "alice", "password": "secret"}),
                   threading.Thread(target=run, args=("wss://" + host,), kwargs={"token": "tok-alice-0001"})]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        assert {url: api._quote_server_url for url, api in apis.items()} == {
            "HTTPS://" + host: "wss://%s/ws?channel=sdk&token=tok-alice-0001" % host,
            "wss://" + host: "wss://%s/ws?channel=sdk&token=tok-alice-0001" % host,
        }
        assert all(api._ready for api in apis.values())
        wait_until(lambda: len([c for c in secure.ws_connections if not c.closed]) == 2, what="two connections")
    finally:
        secure.reset()
        secure.stop()
