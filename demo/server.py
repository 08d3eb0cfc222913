#!/usr/bin/env python3
"""The demo web app: a small chat-style page served over HTTPS on 127.0.0.1, for running the shell
against something that looks like the real thing.

    python3 demo/server.py --cert build/demo-cert/cert.pem --key build/demo-cert/key.pem

Logs one line per request, and "page loaded" lines that the page reports (POST /hello) with what it
saw of the shell, so that scripts can wait until the app is on screen.
"""

import argparse
import http.server
import json
import mimetypes
import ssl
import sys
import time
import urllib.parse
from pathlib import Path

WWW = Path(__file__).resolve().parent / "www"

# Clean paths of the app and the files behind them.
ROUTES = {"/": "index.html", "/auth/callback": "auth/callback.html", "/signin": "signin.html"}


def log(message: str) -> None:
    print(f"[demo {time.strftime('%H:%M:%S')}] {message}", flush=True)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuillfenDemo/1"

    def log_message(self, *args) -> None:
        pass

    def do_GET(self) -> None:
        route = urllib.parse.urlsplit(self.path).path
        log(f"GET {route}")
        name = ROUTES.get(route, urllib.parse.unquote(route).lstrip("/"))
        path = (WWW / name).resolve()
        if WWW not in path.parents or not path.is_file():
            self._send(404, b"not found", "text/plain; charset=utf-8")
            return
        ctype = mimetypes.guess_type(path.name)[0] or "application/octet-stream"
        if ctype.startswith("text/") or ctype.endswith("javascript"):
            ctype += "; charset=utf-8"
        self._send(200, path.read_bytes(), ctype)

    def do_POST(self) -> None:
        route = urllib.parse.urlsplit(self.path).path
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if route != "/hello":
            self._send(404, b"not found", "text/plain; charset=utf-8")
            return
        try:
            facts = json.loads(body)
        except (ValueError, UnicodeDecodeError):
            facts = {}
        log(f"page loaded: {facts.get('page', '?')} (desktop flag: "
            f"{json.dumps(facts.get('desktop'))}, dark: {json.dumps(facts.get('dark'))})")
        self._send(204, b"", "text/plain")

    def _send(self, status: int, body: bytes, ctype: str) -> None:
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address) -> None:
        pass  # a browser that drops a connection is not news


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=47800)
    parser.add_argument("--cert", required=True, help="PEM certificate for localhost")
    parser.add_argument("--key", required=True, help="its private key")
    args = parser.parse_args()

    server = Server(("127.0.0.1", args.port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    log(f"serving https://localhost:{args.port}/ (127.0.0.1 only)")
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
