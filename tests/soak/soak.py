#!/usr/bin/python3
"""Soak of the whole shell: for a given time (30 minutes by default) the app page keeps calling the
bridge, showing notifications and navigating inside the app, while later starts hand their command
lines over, some with a sign-in deep link. The shell process's RSS, PSS and open file descriptors
are sampled throughout; after a warm-up each must stay within 5% of its value at the end of the
warm-up, and the shell must still run and then end cleanly.

Run through tests/soak/run.sh, which builds the shell for the loopback fixture and sets the
environment the e2e harness reads (QF_E2E_*). Prints one line per sample and a summary; --json
keeps every sample. Exit status 0 when everything stayed flat and nothing crashed.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

from harness import Session, wait_until  # noqa: E402

START = 60.0
GROWTH_LIMIT = 0.05

# Each app page makes a round of bridge calls and one notification, then moves on to the next page
# of the app; the sign-in callback page does the same, so a deep link never ends the loop.
SOAK_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Soak</title>
<script src="/report.js"></script>
<script>
  const n = Number(new URLSearchParams(location.search).get("n") || 0);
  const invoke = (command, args) => window.__QUILLFEN_INTERNALS__.invoke(command, args)
    .then(() => true, () => false);
  setTimeout(async () => {
    let ok = 0;
    for (let i = 0; i < 20; i++) {
      const answers = await Promise.all([
        invoke("plugin:notification|is_permission_granted"),
        invoke("plugin:notification|request_permission"),
        invoke("plugin:notification|permission_state", {}),
        invoke("plugin:window-state|filename"),
      ]);
      ok += answers.filter(Boolean).length;
    }
    new Notification("soak " + n, { body: "page " + n });
    if (n % 50 === 0) qfReport("round", { n: n, ok: ok });
    location.href = "/soak?n=" + (n + 1) + "&pad=" + "x".repeat(n % 200);
  }, 50);
</script></head><body><p>soak</p></body></html>"""


def sample(pid: int) -> dict:
    status = Path(f"/proc/{pid}/status").read_text()
    rss = next(int(line.split()[1]) for line in status.splitlines() if line.startswith("VmRSS:"))
    pss = next(int(line.split()[1])
               for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines()
               if line.startswith("Pss:"))
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    threads = next(int(line.split()[1]) for line in status.splitlines()
                   if line.startswith("Threads:"))
    return {"rss_kib": rss, "pss_kib": pss, "fds": fds, "threads": threads}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--minutes", type=float, default=30.0)
    parser.add_argument("--warmup-minutes", type=float, default=None,
                        help="default: a sixth of the run, at least one minute")
    parser.add_argument("--sample-seconds", type=float, default=20.0)
    parser.add_argument("--handoff-seconds", type=float, default=4.0)
    parser.add_argument("--json", type=Path, help="write every sample and the summary here")
    args = parser.parse_args()
    warmup = args.warmup_minutes if args.warmup_minutes is not None else max(1.0, args.minutes / 6)

    samples: list[dict] = []
    handoffs = {"started": 0, "ok": 0, "failed": 0}
    with Session("soak") as s:
        s.server.add_page("/soak", SOAK_PAGE)
        s.server.add_page("/auth/callback", SOAK_PAGE)
        s.server.add_redirect("/", "/soak?n=1")
        shell = s.start_shell()
        shell.wait_window("Quillfen", START)
        s.server.wait_report("round", START, page="/soak")

        began = time.monotonic()
        end = began + args.minutes * 60
        next_sample = began
        next_handoff = began
        crashed = None
        later = None
        while time.monotonic() < end:
            now = time.monotonic()
            if not shell.proc.running():
                crashed = shell.proc.popen.returncode
                break
            if later is not None and not later.running():
                handoffs["ok" if later.popen.returncode == 0 else "failed"] += 1
                later.stop()
                later = None
            if later is None and now >= next_handoff:
                i = handoffs["started"]
                handoffs["started"] += 1
                extra = [f"quillfen://auth?token=soak{i}"] if i % 5 == 0 else [f"--arg={i}"]
                later = s.start("later", [str(s.config.shell), *extra])
                next_handoff = now + args.handoff_seconds
            if now >= next_sample:
                values = sample(shell.pid)
                values["t"] = round(now - began, 1)
                values["pages"] = len(s.server.reports("load"))
                values["toasts"] = sum(1 for _ in open(s.notification_log))
                samples.append(values)
                print(json.dumps(values), flush=True)
                next_sample = now + args.sample_seconds
            time.sleep(0.2)
        if later is not None:
            later.wait(30)
            handoffs["ok" if later.popen.returncode == 0 else "failed"] += 1

        exit_status = None
        if crashed is None:
            shell.close_window()
            exit_status = shell.wait_exit(60)
        calls = len(s.server.requests("/soak")) + len(s.server.requests("/auth/callback"))

    after_warmup = [x for x in samples if x["t"] >= warmup * 60]
    summary = {"minutes": args.minutes, "warmup_minutes": warmup, "samples": len(samples),
               "navigations": calls, "handoffs": handoffs, "crashed": crashed,
               "exit_status": exit_status}
    flat = crashed is None and exit_status == 0 and handoffs["failed"] == 0
    if len(after_warmup) >= 6:
        # Three samples on each side, so that one busy moment neither hides nor fakes growth.
        for key in ("rss_kib", "pss_kib", "fds", "threads"):
            first = sum(x[key] for x in after_warmup[:3]) / 3
            last = sum(x[key] for x in after_warmup[-3:]) / 3
            growth = (last - first) / first
            summary[key] = {"after_warmup": round(first, 1), "end": round(last, 1),
                            "max": max(x[key] for x in after_warmup),
                            "growth_percent": round(100 * growth, 2)}
            if key != "threads" and growth >= GROWTH_LIMIT:
                flat = False
    else:
        flat = False
        summary["error"] = "too few samples after the warm-up"
    summary["pass"] = flat
    print(json.dumps(summary, indent=2))
    if args.json:
        args.json.write_text(json.dumps({"summary": summary, "samples": samples}, indent=1))
    return 0 if flat else 1


if __name__ == "__main__":
    sys.exit(main())
