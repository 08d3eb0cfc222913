"""The HTTPS fixture: the web app as the shell sees it, on 127.0.0.1, with the test certificate.

It serves the files of tests/e2e/fixture (GET / serves index.html), answers routes that a test adds,
records every connection and request, and collects what pages report with POST /report (a JSON
object; pages use fixture/report.js). Responses are never cacheable, so every start of the shell
asks again.
"""

from __future__ import annotations

import errno
import http.server
import json
import mimetypes
import socket
import ssl
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from pathlib import Path

# A handler may keep a request waiting on a gate for at most this long.
GATE_LIMIT = 30.0
# How long to wait for the fixed port when another run holds it.
PORT_WAIT = 30.0
HANDSHAKE_LIMIT = 10.0  # seconds a client may take over its TLS handshake


@dataclass
class Request:
    method: str
    path: str                 # path and query, as sent
    headers: dict[str, str]   # names in lower case
    time: float               # time.monotonic() when the request line arrived
    body: bytes = b""
    connection: int = -1      # index into FixtureServer.connections() of the one it came on

    @property
    def route(self) -> str:
        """The path without query."""
        return urllib.parse.urlsplit(self.path).path


@dataclass
class Response:
    status: int = 200
    body: bytes | str = b""
    content_type: str = "text/html; charset=utf-8"
    headers: dict[str, str] = field(default_factory=dict)


class Gate:
    """Keeps responses to a path waiting until release() (or GATE_LIMIT seconds)."""

    def __init__(self):
        self._event = threading.Event()

    def release(self) -> None:
        self._event.set()

    def wait(self) -> None:
        self._event.wait(GATE_LIMIT)


class FixtureServer:
    def __init__(self, root: Path, port: int, cert: Path, key: Path, host: str = "127.0.0.1"):
        self.root = root
        self.port = port
        self._lock = threading.Condition()
        self._requests: list[Request] = []
        self._connections: list[float] = []
        self._reports: list[dict] = []
        self._routes: dict[str, object] = {}
        self._gates: dict[str, Gate] = {}
        self._cut_armed = False
        self._cut_until = 0.0
        self._cut_window = 0.0
        self.cuts: list[float] = []  # time.monotonic() of every handshake cut on purpose
        self._httpd = _bind((host, port))
        self._httpd.fixture = self
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(cert), str(key))
        # The handshake runs in each connection's own thread (_Server.finish_request), as a real
        # server's do: one slow client, or a browser opening several connections at once behind a
        # delaying proxy, holds up no other connection.
        self._httpd.socket = context.wrap_socket(self._httpd.socket, server_side=True,
                                                 do_handshake_on_connect=False)
        self._thread = threading.Thread(target=self._httpd.serve_forever, name="fixture-https",
                                        kwargs={"poll_interval": 0.1}, daemon=True)
        self._thread.start()

    @property
    def origin(self) -> str:
        return f"https://localhost:{self.port}"

    def close(self) -> None:
        for gate in list(self._gates.values()):
            gate.release()
        self._httpd.shutdown()
        self._httpd.server_close()
        # A server that stops ends its connections too: one kept alive, or opened ahead and not
        # used yet, must not answer after the stop.
        self._httpd.end_connections()
        self._thread.join(5)

    def cut_handshakes(self, window: float = 0.5) -> None:
        """The next connection, and any other that arrives within `window` seconds of it, is
        accepted and closed in the middle of its TLS handshake (once the client's hello is in), as
        a server that restarts or sheds load does. Connections after that are served as usual."""
        with self._lock:
            self._cut_armed = True
            self._cut_window = window

    def _cuts_next(self) -> bool:
        with self._lock:
            now = time.monotonic()
            if self._cut_armed:
                self._cut_armed = False
                self._cut_until = now + self._cut_window
            if now >= self._cut_until:
                return False
            self.cuts.append(now)
            return True

    # Routes ------------------------------------------------------------------------------------

    def add_route(self, path: str, handler) -> None:
        """handler(Request) -> Response, for GET and POST of `path` (matched without query)."""
        with self._lock:
            self._routes[path] = handler

    def add_page(self, path: str, body: str | bytes, content_type="text/html; charset=utf-8",
                 headers: dict[str, str] | None = None) -> None:
        self.add_route(path, lambda _req: Response(200, body, content_type, dict(headers or {})))

    def add_redirect(self, path: str, location: str, status: int = 302) -> None:
        self.add_route(path, lambda _req: Response(status, b"", "text/plain",
                                                   {"Location": location}))

    def hold(self, path: str) -> Gate:
        """Responses to `path` wait until the returned gate is released."""
        gate = Gate()
        with self._lock:
            self._gates[path] = gate
        return gate

    # Observations ------------------------------------------------------------------------------

    def requests(self, route: str | None = None) -> list[Request]:
        with self._lock:
            return [r for r in self._requests if route is None or r.route == route]

    def connections(self) -> list[float]:
        """time.monotonic() of every TLS connection accepted, once its handshake was done."""
        with self._lock:
            return list(self._connections)

    def reports(self, kind: str | None = None, page: str | None = None) -> list[dict]:
        """Reports posted by pages: each holds at least kind, page (path) and t (arrival)."""
        with self._lock:
            return [r for r in self._reports
                    if (kind is None or r.get("kind") == kind)
                    and (page is None or r.get("page") == page)]

    def wait_request(self, route: str, timeout: float, since: float = 0.0) -> Request:
        """The first request for `route` that arrived at or after `since` (time.monotonic())."""
        return self._wait(lambda: next((r for r in self._requests
                                        if r.route == route and r.time >= since), None),
                          timeout, f"a request for {route}")

    def wait_report(self, kind: str, timeout: float, page: str | None = None,
                    since: float = 0.0) -> dict:
        return self._wait(lambda: next((r for r in self._reports
                                        if r.get("kind") == kind and r["t"] >= since
                                        and (page is None or r.get("page") == page)), None),
                          timeout, f"a '{kind}' report" + (f" from {page}" if page else ""))

    def _wait(self, find, timeout: float, what: str):
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                found = find()
                if found is not None:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"timed out after {timeout:.1f}s waiting for {what}")
                self._lock.wait(min(left, 0.5))

    # Called by the handler ----------------------------------------------------------------------

    def _accepted(self) -> int:
        with self._lock:
            self._connections.append(time.monotonic())
            self._lock.notify_all()
            return len(self._connections) - 1

    def _record(self, request: Request) -> None:
        with self._lock:
            self._requests.append(request)
            if request.route == "/report" and request.method == "POST":
                try:
                    report = json.loads(request.body.decode("utf-8"))
                except (UnicodeDecodeError, json.JSONDecodeError):
                    report = {"kind": "malformed", "body": request.body.decode("latin-1")}
                if not isinstance(report, dict):
                    report = {"kind": "malformed", "body": report}
                report["t"] = request.time
                self._reports.append(report)
            self._lock.notify_all()

    def _respond(self, request: Request) -> Response:
        with self._lock:
            gate = self._gates.get(request.route)
            handler = self._routes.get(request.route)
        if gate is not None:
            gate.wait()
        if handler is not None:
            return handler(request)
        if request.route == "/report":
            return Response(204, b"", "text/plain")
        if request.method != "GET" and request.method != "HEAD":
            return Response(405, "method not allowed", "text/plain")
        return self._static(request.route)

    def _static(self, route: str) -> Response:
        name = "index.html" if route == "/" else urllib.parse.unquote(route).lstrip("/")
        path = (self.root / name).resolve()
        if self.root.resolve() not in path.parents or not path.is_file():
            return Response(404, "not found", "text/plain")
        ctype = mimetypes.guess_type(path.name)[0] or "application/octet-stream"
        if ctype.startswith("text/") or ctype == "application/javascript":
            ctype += "; charset=utf-8"
        return Response(200, path.read_bytes(), ctype)


def _bind(address) -> "_Server":
    # The port is fixed by the build. scripts/test.sh reserves it for its run, so no other run of
    # that script uses it meanwhile; a run started some other way (ctest by hand, a benchmark) may
    # still hold it for a while, so wait for it rather than fail at once.
    deadline = time.monotonic() + PORT_WAIT
    while True:
        try:
            return _Server(address, _Handler)
        except OSError as error:
            if error.errno != errno.EADDRINUSE:
                raise
            if time.monotonic() > deadline:
                raise OSError(error.errno, f"port {address[1]} stays in use by another process "
                                           f"(the build fixes the app's port; scripts/test.sh "
                                           f"picks a free one)") from error
            time.sleep(0.5)


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, *args, **kwargs):
        self._live: set[socket.socket] = set()
        self._live_lock = threading.Lock()
        super().__init__(*args, **kwargs)

    def end_connections(self) -> None:
        with self._live_lock:
            live, self._live = self._live, set()
        for conn in live:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def get_request(self):
        if self.fixture._cuts_next():
            # The plain TCP connection, without the handshake that the TLS socket's accept runs.
            conn, _ = socket.socket.accept(self.socket)
            try:
                conn.settimeout(5)
                conn.recv(16384)  # the client's hello
            except OSError:
                pass
            finally:
                conn.close()
            raise OSError("TLS handshake cut on purpose")
        return self.socket.accept()

    def finish_request(self, request, client_address):
        # In the connection's own thread (ThreadingHTTPServer): the TLS handshake, then HTTP.
        # No Nagle delay, as web servers set: the session tickets sent after a TLS 1.3 handshake
        # would otherwise hold the first answer back until the client's delayed acknowledgement
        # (40 ms on Linux).
        try:
            request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            request.settimeout(HANDSHAKE_LIMIT)
            request.do_handshake()
            request.settimeout(None)
        except OSError:
            return  # a client that gave up, or refused the certificate
        request.qf_connection = self.fixture._accepted()
        with self._live_lock:
            self._live.add(request)
        try:
            super().finish_request(request, client_address)
        finally:
            with self._live_lock:
                self._live.discard(request)

    def handle_error(self, request, client_address):
        # A client that drops the connection (a browser closing at the end of a test) is normal.
        pass


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuillfenFixture/1"

    def log_message(self, *args) -> None:
        pass

    def _handle(self) -> None:
        arrived = time.monotonic()
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        request = Request(self.command, self.path,
                          {k.lower(): v for k, v in self.headers.items()}, arrived, body,
                          getattr(self.connection, "qf_connection", -1))
        fixture: FixtureServer = self.server.fixture
        fixture._record(request)
        response = fixture._respond(request)
        # A body given as an iterator of byte strings is written piece by piece, each flushed (a
        # body that trickles); its handler announces its Content-Length.
        pieces = None if isinstance(response.body, (bytes, str)) else response.body
        payload = b"" if pieces is not None else (
            response.body.encode("utf-8") if isinstance(response.body, str) else response.body)
        self.send_response(response.status)
        self.send_header("Content-Type", response.content_type)
        # A handler that announces its own length (more than it sends, say) gets the connection
        # closed after the body, so the client sees a response cut short.
        announced = any(name.lower() == "content-length" for name in response.headers)
        if not announced:
            self.send_header("Content-Length", str(len(payload)))
        self.send_header("Cache-Control", "no-store")
        for name, value in response.headers.items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)
            for piece in pieces or ():
                try:
                    self.wfile.write(piece)
                    self.wfile.flush()
                except OSError:
                    break  # the client went away (a cancelled download)
        if announced:
            self.wfile.flush()
            self.close_connection = True

    do_GET = do_POST = do_HEAD = _handle

    def do_OPTIONS(self) -> None:
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Methods", "GET, POST")
        self.send_header("Access-Control-Allow-Headers", "Content-Type")
        self.send_header("Content-Length", "0")
        self.end_headers()
