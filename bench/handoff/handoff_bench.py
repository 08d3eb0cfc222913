#!/usr/bin/python3
"""Hand-off benchmark: a later start of the shell, from spawn to exit with its hand-off delivered,
side by side with a trivial process (/bin/true) started the same way in the same run.

One e2e session (Xvfb, openbox, private bus, fresh HOME, the HTTPS fixture on loopback) runs the
first shell until the app page has loaded; then, alternately, /bin/true and a later start of the
shell are spawned and timed until they exit. A later start exits only once the running shell has
answered that its hand-off callback ran (or after its wait limit, which would show as seconds).
Prints medians and 90th percentiles, and the goal: a later start within 1.5 x /bin/true + 20 ms.

The shell must be built for the fixture (QUILLFEN_APP_URL=https://localhost:<port>,
QUILLFEN_TRUSTED_CERT=<cert>); bench/handoff/run.sh builds it in release mode. Not a test.
"""

import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from bench_setup import arguments, fixture_config, quantile  # noqa: E402
from harness import Session  # noqa: E402

TIMEOUT = 90.0


def timed(argv, env) -> float:
    started = time.perf_counter()
    done = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=30)
    elapsed = time.perf_counter() - started
    if done.returncode != 0:
        raise RuntimeError(f"{argv[0]} exited with {done.returncode}")
    return elapsed * 1000


def main() -> int:
    parser = arguments(__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=60)
    parser.add_argument("--warmup", type=int, default=5)
    parser.add_argument("--json", type=Path, help="also write all samples and the summary here")
    args = parser.parse_args()

    config = fixture_config(args, "build/bench-artifacts/handoff")
    samples = {"true": [], "later_start": []}
    with Session("bench-handoff", config=config) as s:
        first = s.start_shell()
        first.wait_window("Quillfen", TIMEOUT)
        s.server.wait_report("load", TIMEOUT, page="/")
        time.sleep(1.0)  # let the page settle; the loop is then idle, as a user's shell is
        for i in range(args.warmup + args.runs):
            pair = [("true", ["/bin/true"]), ("later_start", [str(args.shell)])]
            if i % 2:
                pair.reverse()
            for name, argv in pair:
                ms = timed(argv, s.env)
                if i >= args.warmup:
                    samples[name].append(ms)
            time.sleep(0.05)
        if not first.proc.running():
            raise RuntimeError("the first shell ended during the benchmark")

    summary = {name: {"median_ms": statistics.median(v), "p90_ms": quantile(v, 0.9),
                      "min_ms": min(v)} for name, v in samples.items()}
    goal = 1.5 * summary["true"]["median_ms"] + 20.0
    summary["goal_ms"] = goal
    summary["within_goal"] = summary["later_start"]["median_ms"] < goal
    print(f"runs: {args.runs} (after {args.warmup} warm-up pairs), alternating order")
    for name in ("true", "later_start"):
        m = summary[name]
        print(f"  {name:12} median {m['median_ms']:7.2f} ms   p90 {m['p90_ms']:7.2f} ms   "
              f"min {m['min_ms']:7.2f} ms")
    print(f"  goal: later start < 1.5 x {summary['true']['median_ms']:.2f} + 20 = {goal:.2f} ms "
          f"-> {'met' if summary['within_goal'] else 'NOT met'}")
    if args.json:
        args.json.write_text(json.dumps({"samples": samples, "summary": summary}, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
