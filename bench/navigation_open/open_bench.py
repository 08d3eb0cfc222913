#!/usr/bin/python3
"""Click-to-open benchmark: from a person's click on a link to another site until the desktop's
default handler for it has started, through the navigation guard in the page process, the
window's decision and the external open.

One e2e session (Xvfb, openbox, private bus, fresh HOME, the HTTPS fixture on loopback, a
recording default handler) shows a page of links to another loopback site. Each run clicks the
next link with xdotool; the page notes the click's wall-clock time, and the default handler notes
the time it started. Prints the median and 90th percentile of the difference; the goal is a
median under 50 ms.

The shell must be built for the fixture (QUILLFEN_APP_URL=https://localhost:<port>,
QUILLFEN_TRUSTED_CERT=<cert>); bench/navigation_open/run.sh builds it in release mode. Not a test.
"""

import json
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from bench_setup import arguments, fixture_config, quantile  # noqa: E402
from harness import RecordingServer, Session, display, wait_until  # noqa: E402

TIMEOUT = 90.0
GOAL_MS = 50.0

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Links</title>
<script src="/report.js"></script>
<style>body { margin: 0; } a { position: absolute; left: 10px; top: 10px; width: 400px;
  height: 40px; display: block; }</style></head><body>
<a id="link" href="{foreign}/0">elsewhere</a><script>
  let n = 0;
  const link = document.getElementById("link");
  // Each click goes to an address of its own; the next one is set once this click is decided.
  link.addEventListener("click", () => {
    qfReport("clicked", { at: Date.now(), href: link.href });
    setTimeout(() => { link.href = "{foreign}/" + (++n); }, 0);
  });
  addEventListener("load", () => {
    const r = link.getBoundingClientRect();
    qfReport("layout", { x: Math.round(r.left + 40), y: Math.round(r.top + r.height / 2) });
  });
</script></body></html>"""


def main() -> int:
    parser = arguments(__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--warmup", type=int, default=3)
    parser.add_argument("--json", type=Path, help="also write all samples and the summary here")
    args = parser.parse_args()

    config = fixture_config(args, "build/bench-artifacts/navigation-open")
    samples = []
    elsewhere = RecordingServer("127.0.0.2")
    try:
        with Session("bench-navigation-open", config=config) as s:
            # The default handler notes when it started, in the page's clock (wall time).
            launches = s.root / "launches.txt"
            recorder = s.root / "recorder.sh"
            recorder.write_text("#!/bin/sh\nt=$(date +%s%N)\n"
                                f"for a in \"$@\"; do printf '%s %s\\n' \"$t\" \"$a\" >> '{launches}'; "
                                f"printf '%s\\n' \"$a\" >> '{s.opened_log}'; done\n")
            s.server.add_page("/", PAGE.replace("{foreign}", elsewhere.origin))
            shell = s.start_shell()
            shell.wait_window("Quillfen", TIMEOUT)
            layout = s.server.wait_report("layout", TIMEOUT, page="/")
            x0, y0, _, _ = shell.geometry()
            for i in range(args.warmup + args.runs):
                since = time.monotonic()
                display.x_command(s.env, "xdotool", "mousemove", "--sync", "1", "1")
                display.x_command(s.env, "xdotool", "mousemove", "--sync", str(x0 + layout["x"]),
                                  str(y0 + layout["y"]), "click", "1")
                clicked = s.server.wait_report("clicked", TIMEOUT, page="/", since=since)
                wait_until(lambda: launches.exists() and len(launches.read_text().splitlines()) > i,
                           TIMEOUT, 0.02, f"launch {i}")
                stamp, address = launches.read_text().splitlines()[i].split(" ", 1)
                if address != clicked["href"]:
                    raise RuntimeError(f"opened {address}, clicked {clicked['href']}")
                if i >= args.warmup:
                    samples.append(int(stamp) / 1e6 - clicked["at"])
                # The opener's budget refills at one open a second; a person clicks no faster.
                time.sleep(1.0)
            if elsewhere.requests() or elsewhere.connections():
                raise RuntimeError("a refused navigation reached the other site")
    finally:
        elsewhere.close()

    summary = {"median_ms": statistics.median(samples), "p90_ms": quantile(samples, 0.9),
               "min_ms": min(samples), "goal_ms": GOAL_MS}
    summary["within_goal"] = summary["median_ms"] < GOAL_MS
    print(f"runs: {args.runs} (after {args.warmup} warm-up clicks)")
    print(f"  click to launch: median {summary['median_ms']:7.2f} ms   p90 {summary['p90_ms']:7.2f} ms   "
          f"min {summary['min_ms']:7.2f} ms")
    print(f"  goal: median < {GOAL_MS:.0f} ms -> {'met' if summary['within_goal'] else 'NOT met'}")
    if args.json:
        args.json.write_text(json.dumps({"samples": samples, "summary": summary}, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
