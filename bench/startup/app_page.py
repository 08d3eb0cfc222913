"""The pages the start-up benchmark opens, both served by the loopback fixture at the app's address.

simple  the e2e fixture's own app page (tests/e2e/fixture/index.html): one small script, inline
        style, a frame.
app     a page shaped like a real web app's first page: a render-blocking style sheet and a
        render-blocking script in the head (each its own request, as a bundler emits them), and
        an image in the body, so that first paint waits for two sub-resources and the load event
        for a third. Their content is made here, the same on every run.

Both get BENCH_REPORT, which reports the first contentful paint and the load event as times of the
page's own clock (performance.timeOrigin plus the entry's time, in milliseconds since the epoch),
so that neither the report's trip to the fixture nor the fixture's threads move them.
"""

from __future__ import annotations

import random
import struct
import zlib

# Runs first in the head; qfReport comes from the fixture's report.js.
BENCH_REPORT = """<script>
(function () {
  var origin = performance.timeOrigin;
  new PerformanceObserver(function (list) {
    list.getEntries().forEach(function (e) {
      if (e.name === "first-contentful-paint") qfReport("bench-paint", { epoch_ms: origin + e.startTime });
    });
  }).observe({ type: "paint", buffered: true });
  addEventListener("load", function () {
    var at = performance.now();
    var nav = performance.getEntriesByType("navigation")[0];
    qfReport("bench-load", { epoch_ms: origin + (nav && nav.loadEventStart ? nav.loadEventStart : at),
                             resources: performance.getEntriesByType("resource").length });
  });
})();
</script>
"""

APP_PAGE = """<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Fixture app</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<script src="/report.js"></script>
%(report)s<link rel="stylesheet" href="/bench/app.css">
<script src="/bench/app.js"></script>
</head>
<body>
<header class="bar"><span class="brand">Fixture app</span>
  <nav><a href="#">Inbox</a> <a href="#">Files</a></nav></header>
<main class="content">
  <h1>Good morning</h1>
  <p>The first page of a web app: its style sheet and script block the first paint, its image
  the load event.</p>
  <img src="/bench/hero.png" width="640" height="240" alt="">
  <ul id="list"></ul>
</main>
</body>
</html>
"""


def simple_page(fixture_index: str) -> str:
    return fixture_index.replace("<script src=\"/report.js\"></script>",
                                 "<script src=\"/report.js\"></script>\n" + BENCH_REPORT, 1)


def app_routes() -> dict[str, tuple[bytes, str]]:
    """Path -> (body, content type) of the app-shaped page and its three sub-resources."""
    rng = random.Random(25)
    css = []
    for i in range(900):  # about 70 KB, the size of a component library's base styles
        colour = rng.randrange(1 << 24)
        css.append(f".c{i} {{ margin: {i % 7}px {i % 5}px; padding: {i % 3}px; color: #{colour:06x};"
                   f" border-radius: {i % 4}px; }}\n")
    css.append("html, body { margin: 0; font: 15px sans-serif; background: #fafafa; color: #111; }\n"
               ".bar { display: flex; justify-content: space-between; padding: 12px 24px;"
               " background: #234; color: #fff; }\n"
               ".bar a { color: #cde; } .content { padding: 24px; }\n"
               "img { display: block; max-width: 100%; }\n")
    js = ["\"use strict\";\n"]
    for i in range(1200):  # about 180 KB of functions, a modest bundle; some run at start
        js.append(f"function f{i}(a, b) {{ var s = a + {i};"
                  " for (var k = 0; k < b; k++) s = (s * 31 + k) % 1000003;"
                  f" return {{ id: {i}, value: s, label: \"item {i}\" }}; }}\n")
    js.append("var started = [" + ", ".join(f"f{i}({i}, 50)" for i in range(0, 1200, 3)) + "];\n"
              "document.addEventListener('DOMContentLoaded', function () {\n"
              "  var list = document.getElementById('list');\n"
              "  started.slice(0, 20).forEach(function (r) {\n"
              "    var li = document.createElement('li');\n"
              "    li.className = 'c' + r.id; li.textContent = r.label + ': ' + r.value;\n"
              "    list.appendChild(li);\n"
              "  });\n"
              "});\n")
    return {
        "/": ((APP_PAGE % {"report": BENCH_REPORT}).encode(), "text/html; charset=utf-8"),
        "/bench/app.css": ("".join(css).encode(), "text/css; charset=utf-8"),
        "/bench/app.js": ("".join(js).encode(), "application/javascript; charset=utf-8"),
        "/bench/hero.png": (_png(640, 240, rng), "image/png"),
    }


def _png(width: int, height: int, rng: random.Random) -> bytes:
    """A photo-like image (a gradient with noise) of about 280 KB, a hero picture's size."""
    rows = []
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            n = rng.randrange(4)
            row += bytes(((x * 255 // width + n) & 255, (y * 255 // height + n) & 255, (128 + n) & 255))
        rows.append(bytes(row))
    raw = zlib.compress(b"".join(rows), 9)

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", raw) \
        + chunk(b"IEND", b"")
