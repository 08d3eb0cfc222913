#!/usr/bin/python3
"""Round trip of a bridge call measured in the page, beside the engine's own floor.

Runs the shell (built with -DQUILLFEN_BENCH_FLOOR=ON, which adds a bare script-message handler
with reply in the page's world) against the e2e HTTPS fixture under Xvfb, on a page that times
invoke("plugin:notification|is_permission_granted") and the bare handler in alternating batches.
The page's clock is coarse (the engine rounds it to whole milliseconds), so each sample is the mean
of one batch of calls, and a batch is made long enough that one step of the clock does not show:
unless --batch fixes it, the page doubles the batch until one batch of the faster call (the floor)
spans --batch-ms of its clock (50 ms: a step is 2 % of it, where a batch of 20 calls of 250 us
would be quantised by 20 %). The page also reports the clock's step it saw.

    bench/bridge_roundtrip.py --build build-bench [--samples 40] [--batch-ms 50 | --batch N]

Prints the median round trip of each and their ratio (goal: bridge / floor <= 1.2).
"""

import argparse
import json
import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Round trip</title>
<script src="/report.js"></script>
<script>
  const SAMPLES = %(samples)d, BATCH_MS = %(batch_ms)f, WARMUP = 200;
  let BATCH = %(batch)d;
  const floor = () => window.webkit.messageHandlers.quillfenFloor.postMessage("x");
  const bridge = () => window.__QUILLFEN_INTERNALS__.invoke("plugin:notification|is_permission_granted");
  const batch = async (call) => {
    const start = performance.now();
    for (let i = 0; i < BATCH; i++) await call();
    return (performance.now() - start) * 1000 / BATCH;
  };
  const median = (values) => { const s = [...values].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
  setTimeout(async () => {
    if (!window.webkit.messageHandlers.quillfenFloor) { qfReport("roundtrip", { error: "no floor handler" }); return; }
    for (let i = 0; i < WARMUP; i++) { await floor(); await bridge(); }
    let step = Infinity;
    for (let i = 0, last = performance.now(); i < 100000 && step === Infinity; i++) {
      const now = performance.now();
      if (now > last) step = now - last;
      last = now;
    }
    if (BATCH === 0) {
      BATCH = 10;
      while (BATCH < 1 << 20) {
        const start = performance.now();
        for (let i = 0; i < BATCH; i++) await floor();
        if (performance.now() - start >= BATCH_MS) break;
        BATCH *= 2;
      }
    }
    const samples = { floor: [], bridge: [] };
    for (let i = 0; i < SAMPLES; i++) {
      samples.floor.push(await batch(floor));
      samples.bridge.push(await batch(bridge));
    }
    qfReport("roundtrip", { floor_us: median(samples.floor), bridge_us: median(samples.bridge),
                            batch: BATCH, clock_step_ms: step, samples: samples });
  }, 500);
</script></head><body>round trip</body></html>"""


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, type=Path, help="build folder with QUILLFEN_BENCH_FLOOR=ON")
    parser.add_argument("--samples", type=int, default=40, help="batches of each call")
    parser.add_argument("--batch", type=int, default=0, help="calls per batch (0: sized by --batch-ms)")
    parser.add_argument("--batch-ms", type=float, default=50.0,
                        help="the shortest batch of the floor's calls, on the page's clock")
    parser.add_argument("--port", type=int, default=47443)
    parser.add_argument("--cert", type=Path, required=True, help="QUILLFEN_TRUSTED_CERT of the build")
    options = parser.parse_args()

    os.environ.update({"QF_E2E_SHELL": str(options.build.resolve() / "src/main/quillfen"),
                       "QF_E2E_PORT": str(options.port),
                       "QF_E2E_CERT": str(options.cert.resolve()),
                       "QF_E2E_KEY": str(options.cert.resolve().parent / "key.pem")})
    from harness import Config, Session  # noqa: E402  (needs the environment above)

    with Session("bench-bridge-roundtrip") as session:
        session.server.add_page("/", PAGE % {"samples": options.samples, "batch": options.batch,
                                             "batch_ms": options.batch_ms})
        shell = session.start_shell()
        shell.wait_window("Quillfen", 60)
        result = session.server.wait_report("roundtrip", 300, page="/")
    if "error" in result:
        print(result["error"], file=sys.stderr)
        return 1
    floor, bridge = result["floor_us"], result["bridge_us"]
    print(json.dumps({"samples": options.samples, "batch": result["batch"],
                      "clock_step_ms": result["clock_step_ms"], "floor_median_us": round(floor, 1),
                      "bridge_median_us": round(bridge, 1), "ratio": round(bridge / floor, 3)}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
