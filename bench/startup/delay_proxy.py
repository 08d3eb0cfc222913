"""A TCP proxy on loopback that adds a round-trip time, for a start-up measured as over a network.

The kernel here has no netem, so the delay is made in user space: every chunk read from one side is
written to the other half a round trip later, in order, and a new connection behaves as if its
handshake had taken one round trip (the kernel has already completed the real one on loopback):
what the client sends is held until one round trip after the connection was accepted, plus the half
round trip of the way there. So a client's first byte reaches the server 1.5 round trips after its
connect, and the first answer comes back after 2, as over a real link. There is no bandwidth limit
and no loss. TLS passes through untouched.

    proxy = DelayProxy(listen_port, target_port, rtt_s)   # serving on 127.0.0.1:listen_port
    proxy.connections                                   # how many connections it accepted
    proxy.close()
"""

from __future__ import annotations

import asyncio
import threading

HOST = "127.0.0.1"
CHUNK = 65536


class DelayProxy:
    def __init__(self, listen_port: int, target_port: int, rtt_s: float):
        self.listen_port = listen_port
        self.target_port = target_port
        self.rtt = rtt_s
        self.connections = 0
        self._loop = asyncio.new_event_loop()
        self._ready = threading.Event()
        self._error: BaseException | None = None
        self._server: asyncio.base_events.Server | None = None
        self._thread = threading.Thread(target=self._run, name="delay-proxy", daemon=True)
        self._thread.start()
        self._ready.wait(10)
        if self._error is not None:
            raise self._error
        if self._server is None:
            raise RuntimeError("the delaying proxy did not start")

    def _run(self) -> None:
        asyncio.set_event_loop(self._loop)
        try:
            self._server = self._loop.run_until_complete(
                asyncio.start_server(self._serve, HOST, self.listen_port, reuse_address=True))
        except BaseException as error:  # reported to the constructor
            self._error = error
            self._ready.set()
            return
        self._ready.set()
        self._loop.run_forever()
        self._loop.close()

    def close(self) -> None:
        async def stop():
            self._server.close()
            for task in asyncio.all_tasks():
                if task is not asyncio.current_task():
                    task.cancel()
        if self._loop.is_running():
            asyncio.run_coroutine_threadsafe(stop(), self._loop).result(5)
            self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(5)

    async def _serve(self, client_reader, client_writer) -> None:
        accepted = self._loop.time()
        self.connections += 1
        try:
            server_reader, server_writer = await asyncio.open_connection(HOST, self.target_port)
        except OSError:
            client_writer.close()
            return
        half = self.rtt / 2
        # Upstream bytes leave the client once its handshake would have completed (one round trip
        # after the connect) and take half a round trip to arrive.
        upstream = self._pipe(client_reader, server_writer, lambda t: max(t, accepted + self.rtt) + half)
        downstream = self._pipe(server_reader, client_writer, lambda t: t + half)
        await asyncio.gather(upstream, downstream, return_exceptions=True)
        for writer in (client_writer, server_writer):
            writer.close()

    async def _pipe(self, reader, writer, due) -> None:
        """Copies reader to writer, each chunk (and the end of the stream) at due(arrival)."""
        queue: asyncio.Queue = asyncio.Queue()

        async def deliver():
            while True:
                at, data = await queue.get()
                wait = at - self._loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if data is None:
                    if writer.can_write_eof():
                        writer.write_eof()
                    return
                writer.write(data)
                await writer.drain()

        delivering = asyncio.ensure_future(deliver())
        try:
            while True:
                try:
                    data = await reader.read(CHUNK)
                except (ConnectionError, OSError):
                    data = b""
                queue.put_nowait((due(self._loop.time()), data or None))
                if not data:
                    break
            await delivering
        except (ConnectionError, OSError):
            pass
        finally:
            delivering.cancel()
