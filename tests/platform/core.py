"""The fake platform: one aiohttp server on 127.0.0.1 in a background thread.

It serves the gateway (REST and the /ws WebSocket) at its root, the data
service under /ds and the strategy service under /ss, records every request
and every WebSocket frame the client sends, and lets a test script replies,
delays, pushes and closes.

Routes are plain functions registered with @route in the modules of this
package (gateway.py, data_service.py, strategy_service.py, ...):

    @route("POST", "/api/user/token/")
    def login(p, req):
        return Reply.json({"token": ...})

A pattern segment "{name}" matches one raw (still percent-encoded) path
segment and reaches the handler as req.params["name"]; "{name:regex}" gives
the regex. A handler returns a Reply, or a dict/list (JSON, status 200), or
a str/bytes (status 200).
"""

import asyncio
import json
import re
import ssl
import threading
import time
import urllib.parse

from aiohttp import web, WSMsgType

from tests.helpers import WAIT, wait_until

SERVICES = {"gateway": "", "data": "/ds", "strategy": "/ss"}

GATE_LIMIT = 30.0  # seconds a gated reply waits at most, so that no test can hang on it

_ROUTES = []  # (method, service, pattern text, compiled regex, handler)


def _compile(pattern):
    out, pos = "", 0
    for m in re.finditer(r"\{(\w+)(?::([^}]+))?\}", pattern):
        out += re.escape(pattern[pos:m.start()])
        out += "(?P<%s>%s)" % (m.group(1), m.group(2) or "[^/]+")
        pos = m.end()
    out += re.escape(pattern[pos:])
    return re.compile(out + r"\Z")


def route(method, pattern, service="gateway"):
    """Registers handler(p, req) for METHOD on the path pattern of a service."""
    def deco(fn):
        _ROUTES.append((method.upper(), service, pattern, _compile(SERVICES[service] + pattern), fn))
        return fn
    return deco


class Reply(object):
    def __init__(self, status=200, body=b"", content_type="application/json", headers=None, delay=0.0,
                 gate=None, trickle=0.0):
        self.status = status
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.content_type = content_type
        self.headers = headers or {}
        self.delay = delay
        self.gate = gate      # a threading.Event: the reply waits (at most GATE_LIMIT s) until it is set
        self.trickle = trickle  # > 0: the body goes out one byte at a time, this many seconds apart

    @classmethod
    def json(cls, obj, status=200, **kw):
        return cls(status, json.dumps(obj, ensure_ascii=False), **kw)

    @classmethod
    def text(cls, text, status=200, content_type="text/plain", **kw):
        return cls(status, text, content_type=content_type, **kw)


class Recorded(object):
    """One request as the server received it."""

    def __init__(self, method, target, headers, body, peer=None):
        self.peer = peer                          # the client's (host, port): one per connection
        self.method = method
        self.target = target                      # raw path and query, as sent
        self.path, _, self.query = target.partition("?")
        self.headers = headers                    # [(name, value)] in wire order
        self.body = body                          # raw bytes
        self.params = {}

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def header_names(self):
        return [k for k, _ in self.headers]

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def query_params(self):
        return urllib.parse.parse_qs(self.query, keep_blank_values=True)

    def __repr__(self):
        return "<%s %s>" % (self.method, self.target)


class WsConnection(object):
    def __init__(self, platform, ws, target):
        self.platform = platform
        self.ws = ws
        self.target = target
        self.received = []   # text (str) and binary (bytes) frames from the client
        self.closed = False

    def _run(self, coro, timeout=5):
        return asyncio.run_coroutine_threadsafe(coro, self.platform._loop).result(timeout)

    def send_text(self, text):
        self._run(self.ws.send_str(text))

    def send_json(self, obj):
        self.send_text(json.dumps(obj))

    def send_binary(self, data):
        self._run(self.ws.send_bytes(bytes(data)))

    def close(self, code=1000, message=b""):
        self._run(self.ws.close(code=code, message=message))


class FakePlatform(object):
    def __init__(self, https=False, keepalive_timeout=75.0, reply_headers=None):
        self.https = https
        self.keepalive_timeout = keepalive_timeout  # seconds an idle connection stays open
        self.reply_headers = dict(reply_headers or {})  # sent with every REST reply
        self.ca = None
        self.requests = []
        self.ws_connections = []
        self.state = {}
        self._scripted = []          # [method, path, reply-or-callable, times-left]
        self._lock = threading.Lock()
        self._loop = None
        self._thread = None
        self.port = None
        # Answer every "SUB" envelope with a SUB_RESPONSE.
        self.ws_auto_sub_response = True
        # Optional hook(conn, text) called for each text frame from the client.
        self.ws_on_text = None
        # Optional hook(req) consulted before the scripts and the routes: a
        # Reply answers the request, None leaves it to them.
        self.intercept = None

    # -- life cycle -------------------------------------------------------
    def start(self):
        ready = threading.Event()
        self._thread = threading.Thread(target=self._serve, args=(ready,), name="fake_platform", daemon=True)
        self._thread.start()
        if not ready.wait(10):
            raise RuntimeError("fake platform did not start")
        return self

    def _serve(self, ready):
        self._loop = loop = asyncio.new_event_loop()
        asyncio.set_event_loop(loop)
        app = web.Application(client_max_size=64 * 1024 * 1024)
        app.router.add_route("*", "/{tail:.*}", self._handle)
        self._runner = web.AppRunner(app, access_log=None, keepalive_timeout=self.keepalive_timeout)
        self._loop.run_until_complete(self._runner.setup())
        ctx = None
        if self.https:
            import trustme
            self.ca = trustme.CA()
            cert = self.ca.issue_cert("127.0.0.1", "localhost")
            ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            cert.configure_cert(ctx)
        site = web.TCPSite(self._runner, "127.0.0.1", 0, ssl_context=ctx)
        self._loop.run_until_complete(site.start())
        self.port = site._server.sockets[0].getsockname()[1]
        ready.set()
        loop.run_forever()
        loop.close()  # after stop(): the loop goes with its server

    def stop(self):
        if self._loop is None:
            return
        fut = asyncio.run_coroutine_threadsafe(self._runner.cleanup(), self._loop)
        try:
            fut.result(10)
        finally:
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(10)
            self._loop = None

    def reset(self):
        """Forgets records, scripts and state; keeps the server running."""
        with self._lock:
            self.requests = []
            self._scripted = []
            self.state = {}
        self.ws_auto_sub_response = True
        self.ws_on_text = None
        self.intercept = None
        for conn in list(self.ws_connections):
            if not conn.closed:
                try:
                    conn.close()
                except Exception:
                    pass
        self.ws_connections = []

    # -- addresses --------------------------------------------------------
    @property
    def url(self):
        return "%s://127.0.0.1:%d" % ("https" if self.https else "http", self.port)

    gateway_url = url

    @property
    def data_url(self):
        return self.url + SERVICES["data"]

    @property
    def strategy_url(self):
        return self.url + SERVICES["strategy"]

    # -- scripting --------------------------------------------------------
    def script(self, method, path, reply, times=None, service="gateway"):
        """Answers METHOD path (exact raw path, without query) with reply,
        a Reply or a callable(p, req), ahead of the routes; times=None: always."""
        with self._lock:
            self._scripted.insert(0, [method.upper(), SERVICES[service] + path, reply, times])

    def find(self, method=None, path=None, service="gateway"):
        full = None if path is None else SERVICES[service] + path
        return [r for r in list(self.requests)
                if (method is None or r.method == method.upper()) and (full is None or r.path == full)]

    def wait_ws(self, count=1, timeout=WAIT):
        """Waits until `count` WebSocket connections are open and returns the last."""
        wait_until(lambda: len([c for c in self.ws_connections if not c.closed]) >= count, timeout,
                   what="%d open WebSocket connection(s)" % count)
        return [c for c in self.ws_connections if not c.closed][-1]

    # -- dispatch ---------------------------------------------------------
    async def _handle(self, request):
        body = await request.read()
        headers = [(k.decode("latin-1"), v.decode("latin-1")) for k, v in request.raw_headers]
        rec = Recorded(request.method, request.raw_path, headers, body,
                       request.transport.get_extra_info("peername") if request.transport else None)
        if rec.path == "/ws" and request.headers.get("Upgrade", "").lower() == "websocket":
            with self._lock:
                self.requests.append(rec)
            return await self._websocket(request, rec)
        with self._lock:
            self.requests.append(rec)
            reply = self.intercept(rec) if self.intercept is not None else None
            for entry in self._scripted if reply is None else ():
                if entry[0] == rec.method and entry[1] == rec.path and entry[3] != 0:
                    if entry[3] is not None:
                        entry[3] -= 1
                    reply = entry[2]
                    break
        try:
            if reply is None:
                reply = self._route(rec)
            if callable(reply) and not isinstance(reply, Reply):
                reply = reply(self, rec)
            reply = self._as_reply(reply)
        except Exception as exc:  # a broken handler is a test bug: answer 599 with the error
            import traceback
            reply = Reply.text(traceback.format_exc(), status=599)
        if reply.delay:
            await asyncio.sleep(reply.delay)
        if reply.gate is not None:
            deadline = time.monotonic() + GATE_LIMIT
            while not reply.gate.is_set() and time.monotonic() < deadline:
                await asyncio.sleep(0.005)
        headers = dict(self.reply_headers, **reply.headers)
        if reply.trickle:
            return await self._trickle(request, reply, headers)
        resp = web.Response(status=reply.status, body=reply.body, headers=headers)
        if reply.content_type:
            resp.content_type = reply.content_type.split(";")[0]
            if "charset=" in reply.content_type:
                resp.charset = reply.content_type.split("charset=")[1]
        return resp

    @staticmethod
    async def _trickle(request, reply, headers):
        resp = web.StreamResponse(status=reply.status, headers=headers)
        resp.content_length = len(reply.body)
        if reply.content_type:
            resp.content_type = reply.content_type.split(";")[0]
        try:
            await resp.prepare(request)
            for i in range(len(reply.body)):
                await resp.write(reply.body[i:i + 1])
                await asyncio.sleep(reply.trickle)
            await resp.write_eof()
        except (ConnectionError, RuntimeError):
            pass  # the client went away in the middle
        return resp

    def _route(self, rec):
        for method, _service, _pattern, regex, fn in _ROUTES:
            if method != rec.method:
                continue
            m = regex.match(rec.path)
            if m:
                rec.params = m.groupdict()
                return lambda p, r: fn(p, r)
        return Reply.json({"message": "no route"}, status=404)

    @staticmethod
    def _as_reply(value):
        if isinstance(value, Reply):
            return value
        if isinstance(value, (dict, list)):
            return Reply.json(value)
        if isinstance(value, (str, bytes)):
            return Reply(200, value, content_type="text/plain")
        if value is None:
            return Reply(200, b"")
        raise TypeError("handler returned %r" % (value,))

    async def _websocket(self, request, rec):
        ws = web.WebSocketResponse(autoping=True)
        await ws.prepare(request)
        conn = WsConnection(self, ws, rec.target)
        self.ws_connections.append(conn)
        try:
            async for msg in ws:
                if msg.type == WSMsgType.TEXT:
                    conn.received.append(msg.data)
                    await self._on_ws_text(conn, msg.data)
                elif msg.type == WSMsgType.BINARY:
                    conn.received.append(msg.data)
                elif msg.type == WSMsgType.ERROR:
                    break
        finally:
            conn.closed = True
        return ws

    async def _on_ws_text(self, conn, text):
        if self.ws_on_text is not None:
            await self._loop.run_in_executor(None, self.ws_on_text, conn, text)
            return
        if not self.ws_auto_sub_response:
            return
        try:
            msg = json.loads(text)
        except ValueError:
            return
        if isinstance(msg, dict) and msg.get("type") == "SUB":
            topic = (msg.get("body") or {}).get("topic")
            await conn.ws.send_str(json.dumps({"type": "SUB_RESPONSE", "topic": topic, "message": "success"}))
