#!/usr/bin/python3
"""Whole-process start-up benchmark: the shell against WebKitGTK's MiniBrowser on the same page.

Each run starts a fresh e2e session (Xvfb, openbox, private bus, fresh HOME, the HTTPS fixture on
loopback) for each browser in turn (order alternates between runs) and measures:

  first request  time from process start to the fixture receiving the app's first request
                 (the shell shows its splash page first; MiniBrowser opens the app directly)
  first paint    time from process start to the app page's first contentful paint, reported
                 by the page itself (a PerformanceObserver), so both browsers are measured alike;
                 the shell's splash stays over the app until then
  load           time from process start to the app page's load event (reported by the page)
  cpu            user + system CPU time of the process tree when the load event arrives
  pss            proportional set size summed over the process tree, 2 s after the load event

and prints medians and the ratio shell / MiniBrowser. The shell must be built for the fixture:
QUILLFEN_APP_URL=https://localhost:<port> and QUILLFEN_TRUSTED_CERT=<cert> (bench/startup/run.sh
does that). Not a test: nothing here passes or fails.
"""

import json
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from bench_setup import arguments, fixture_config  # noqa: E402
from harness import Config, Session  # noqa: E402

METRICS = [("first_request_s", "first request", "s"), ("first_paint_s", "first paint", "s"),
           ("load_s", "load", "s"),
           ("cpu_s", "cpu", "s"), ("pss_mib", "pss", "MiB")]
TIMEOUT = 90.0
# The fixture's app page with a report of its first contentful paint, sent when it happens.
PAINT_REPORT = """<script>
new PerformanceObserver((list) => {
  if (list.getEntries().some((e) => e.name === "first-contentful-paint")) qfReport("paint");
}).observe({ type: "paint", buffered: true });
</script>
</head>"""


def one_run(kind: str, config: Config, index: int, settle: float) -> dict:
    with Session(f"bench-{kind}-{index}", config=config) as s:
        page = (config.fixture / "index.html").read_text()
        s.server.add_page("/", page.replace("</head>", PAINT_REPORT, 1))
        if kind == "shell":
            browser = s.start_shell()
        else:
            browser = s.start_minibrowser(s.server.origin + "/")
        started = browser.proc.started
        first = s.server.wait_request("/", TIMEOUT)
        paint = s.server.wait_report("paint", TIMEOUT, page="/")
        load = s.server.wait_report("load", TIMEOUT, page="/")
        cpu = browser.cpu_seconds()
        time.sleep(settle)
        pss = browser.pss_kib()
        processes = len(browser.proc.tree())
        return {"first_request_s": first.time - started, "first_paint_s": paint["t"] - started,
                "load_s": load["t"] - started,
                "cpu_s": cpu, "pss_mib": pss / 1024, "processes": processes}


def main() -> int:
    parser = arguments(__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=2.0,
                        help="seconds between the load event and the memory reading")
    parser.add_argument("--json", type=Path, help="also write all runs and medians here")
    args = parser.parse_args()

    config = fixture_config(args, "build/bench-startup")
    results: dict[str, list[dict]] = {"shell": [], "minibrowser": []}
    for index in range(args.runs):
        order = ["shell", "minibrowser"] if index % 2 == 0 else ["minibrowser", "shell"]
        for kind in order:
            result = one_run(kind, config, index, args.settle)
            results[kind].append(result)
            print(f"run {index + 1}/{args.runs} {kind:11} "
                  + "  ".join(f"{label} {result[key]:.2f}{unit}" for key, label, unit in METRICS)
                  + f"  ({result['processes']} processes)", flush=True)

    medians = {kind: {key: statistics.median(r[key] for r in runs) for key, _, _ in METRICS}
               for kind, runs in results.items()}
    print(f"\nmedians of {args.runs} runs      shell   MiniBrowser   shell/MiniBrowser")
    for key, label, unit in METRICS:
        a, b = medians["shell"][key], medians["minibrowser"][key]
        print(f"  {label + ' (' + unit + ')':22} {a:8.2f} {b:12.2f} {a / b:17.2f}")
    if args.json:
        args.json.write_text(json.dumps({"runs": results, "medians": medians}, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
