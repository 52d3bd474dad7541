"""A TCP proxy on 127.0.0.1 that delays every byte, and every close, by a
one-way delay in each direction: a network path between the client and a
server, where a server's close of an idle connection can cross a request."""
import asyncio
import threading


class DelayingProxy(object):
    def __init__(self, upstream_port, delay):
        self.upstream_port = upstream_port
        self.delay = delay  # seconds, each way
        self.port = None
        self._loop = None
        self._thread = None
        self._server = None
        self._writers = set()  # of the open connections, both sides

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def start(self):
        ready = threading.Event()
        self._thread = threading.Thread(target=self._serve, args=(ready,), name="delaying_proxy", daemon=True)
        self._thread.start()
        if not ready.wait(10):
            raise RuntimeError("delaying proxy did not start")
        return self

    def stop(self):
        if self._loop is not None:
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(10)
            self._loop = None

    def _serve(self, ready):
        self._loop = loop = asyncio.new_event_loop()
        self._server = loop.run_until_complete(asyncio.start_server(self._connection, "127.0.0.1", 0))
        self.port = self._server.sockets[0].getsockname()[1]
        ready.set()
        loop.run_forever()
        self._server.close()
        for writer in self._writers:  # each connection then ends by itself
            writer.transport.abort()
        loop.run_until_complete(asyncio.gather(*asyncio.all_tasks(loop), return_exceptions=True))
        loop.close()

    async def _connection(self, client_reader, client_writer):
        writers = [client_writer]
        self._writers.add(client_writer)
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", self.upstream_port)
            writers.append(server_writer)
            self._writers.add(server_writer)
            await asyncio.gather(self._pipe(client_reader, server_writer), self._pipe(server_reader, client_writer))
        except OSError:
            pass
        finally:
            for writer in writers:
                writer.close()
                self._writers.discard(writer)

    async def _pipe(self, reader, writer):
        """Passes what reader gives, then its end, to writer, each `delay`
        seconds after it came."""
        loop = asyncio.get_running_loop()
        queue = asyncio.Queue()

        async def deliver():
            while True:
                due, data = await queue.get()
                await asyncio.sleep(max(0.0, due - loop.time()))
                try:
                    if data is None:
                        writer.write_eof()
                        return
                    writer.write(data)
                    await writer.drain()
                except (OSError, RuntimeError):  # the other side has gone: so does this one
                    writer.transport.abort()
                    return

        delivering = loop.create_task(deliver())
        while True:
            try:
                data = await reader.read(65536)
            except OSError:
                data = b""
            queue.put_nowait((loop.time() + self.delay, data or None))
            if not data:
                break
        await delivering
