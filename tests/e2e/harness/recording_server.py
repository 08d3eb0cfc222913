"""A second server on loopback that records everything it receives: every accepted connection,
and every request with its body. It stands for another site, one that answers, so a test sees
whether anything the shell should have kept in reached it.

RecordingServer(host="127.0.0.2", tls=None) listens on a free port of `host` (any 127.x.y.z is
loopback, and a host other than the app's is another site). Plain HTTP unless tls=(cert, key):
then every connection is recorded before the handshake, which fails for a client that does not
trust the certificate (the shell trusts it for the app host only), so a connection is all such a
client leaves. Answers every request 200 with a small page.
    origin -> "http://127.0.0.2:<port>" (or https://);  connections() -> int;
    requests() -> [Request(method, path, headers, time, body)];  wait_connection(timeout);
    close().
"""

from __future__ import annotations

import socket
import socketserver
import ssl
import threading
import time

from .fixture_server import Request
from .procs import wait_until

PAGE = b"<!doctype html><title>elsewhere</title><p>elsewhere</p>"


class RecordingServer:
    def __init__(self, host: str = "127.0.0.2", tls: tuple | None = None):
        self.host = host
        self._lock = threading.Lock()
        self._connections = 0
        self._requests: list[Request] = []
        self._context = None
        if tls:
            self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self._context.load_cert_chain(str(tls[0]), str(tls[1]))
        self._server = _Server((host, 0), _Handler)
        self._server.recorder = self
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, name="recording-server",
                                        kwargs={"poll_interval": 0.1}, daemon=True)
        self._thread.start()

    @property
    def origin(self) -> str:
        return f"{'https' if self._context else 'http'}://{self.host}:{self.port}"

    def connections(self) -> int:
        with self._lock:
            return self._connections

    def requests(self) -> list[Request]:
        with self._lock:
            return list(self._requests)

    def wait_connection(self, timeout: float) -> int:
        return wait_until(lambda: self.connections(), timeout, 0.05,
                          f"a connection to {self.origin}")

    def close(self) -> None:
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(5)

    def _connected(self) -> None:
        with self._lock:
            self._connections += 1

    def _record(self, request: Request) -> None:
        with self._lock:
            self._requests.append(request)


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class _Handler(socketserver.StreamRequestHandler):
    timeout = 10

    def setup(self):
        recorder: RecordingServer = self.server.recorder
        recorder._connected()
        self.request.settimeout(self.timeout)
        if recorder._context:
            try:
                self.request = recorder._context.wrap_socket(self.request, server_side=True)
            except (ssl.SSLError, OSError):
                self.request = None
        if self.request is not None:
            super().setup()

    def handle(self):
        if self.request is None:
            return
        recorder: RecordingServer = self.server.recorder
        try:
            while True:
                line = self.rfile.readline(65537)
                if not line.strip():
                    return
                arrived = time.monotonic()
                method, _, rest = line.decode("latin-1").partition(" ")
                path = rest.rsplit(" ", 1)[0]
                headers = {}
                while True:
                    header = self.rfile.readline(65537).decode("latin-1")
                    if header in ("\r\n", "\n", ""):
                        break
                    name, _, value = header.partition(":")
                    headers[name.strip().lower()] = value.strip()
                length = int(headers.get("content-length") or 0)
                body = self.rfile.read(length) if length else b""
                recorder._record(Request(method, path, headers, arrived, body))
                self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n"
                                 b"Content-Length: " + str(len(PAGE)).encode() + b"\r\n\r\n" + PAGE)
        except (OSError, ValueError, socket.timeout):
            return

    def finish(self):
        if self.request is not None:
            try:
                super().finish()
            except OSError:
                pass
