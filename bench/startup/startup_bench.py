#!/usr/bin/python3
"""Whole-process start-up benchmark: the shell, Chromium in --app mode and WebKitGTK's MiniBrowser
on the same loopback page.

Every run starts each browser once, in a fixed rotation (shell, chromium, minibrowser, shell, ...),
and each start is fresh: a new e2e session (Xvfb, openbox, the HTTPS fixture on loopback) with its
own new HOME, XDG folders and private session bus, so that no browser finds a cache, a profile or a
GStreamer registry that an earlier start left. Chromium keeps its sandbox; when the bench runs as
root it runs as the unprivileged --chromium-user (bench/startup/run.sh creates it), in a HOME,
runtime folder and session bus of that user's own, with a new profile (--user-data-dir) and the
fixture's certificate trusted in that HOME's NSS database alone (certutil; a trusted peer), so its
TLS path is the normal one. The shell is built to trust that certificate for the app host;
MiniBrowser ignores TLS errors.

Measured per start:
  first request  process start to the fixture receiving the first request for the app page
                 (the shell shows its splash page first; the others open the app directly);
                 with --rtt, as the fixture sees it behind the proxy, handshake and way there
                 included
  first paint    process start to the app page's first contentful paint
  load           process start to the app page's load event
  cpu            user + system CPU time of the process tree when the load report reaches the
                 fixture (with --rtt, half a round trip or more after the load event)
  pss            memory of the process tree `--settle` seconds after load, each physical page
                 shared only among the tree's own processes (bench/startup/tree_memory.py; the
                 kernel's plain PSS, shared with every process on the machine, is kept in the
                 JSON as pss_plain_mib)
First paint and load come from the page's own clock (performance.timeOrigin plus the paint entry or
the navigation's loadEventStart, bench/startup/app_page.py), related to the process start through
the wall clock, so the time the report takes to reach the fixture does not count.

--page simple is the e2e fixture's app page; --page app is shaped like a real app's first page (a
render-blocking style sheet and script, and an image). --rtt MS puts a delaying proxy
(bench/startup/delay_proxy.py) on the app's port, the one the shell is built for, and moves the
fixture to --fixture-port behind it, so every browser meets the same round trip on every
connection. It prints the medians and the ratios shell / chromium and shell / MiniBrowser;
--json FILE keeps every run. Not a test: nothing here passes or fails.
"""

from __future__ import annotations

import contextlib
import dataclasses
import datetime
import json
import os
import pwd
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
sys.path.insert(0, str(HERE))
from bench_setup import arguments, fixture_config  # noqa: E402
from harness import Session  # noqa: E402
from harness.procs import pss_kib, wait_until  # noqa: E402
from harness.session import Shell  # noqa: E402

import app_page  # noqa: E402
from delay_proxy import DelayProxy  # noqa: E402
from tree_memory import tree_memory  # noqa: E402

BROWSERS = ["shell", "chromium", "minibrowser"]
LABELS = {"shell": "shell", "chromium": "chromium --app", "minibrowser": "MiniBrowser"}
METRICS = [("first_request_s", "first request", "s"), ("first_paint_s", "first paint", "s"),
           ("load_s", "load", "s"), ("cpu_s", "cpu to load", "s"), ("pss_mib", "pss after load", "MiB")]
CHROMIUM = "/usr/bin/chromium"
TIMEOUT = 90.0

_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


@dataclasses.dataclass
class Account:
    """Who runs Chromium: argv prefix and ids (no prefix when the bench is not root)."""
    prefix: list[str]
    uid: int
    gid: int


def chromium_account(name: str) -> Account:
    if os.geteuid() != 0:
        return Account([], os.getuid(), os.getgid())
    entry = pwd.getpwnam(name)  # bench/startup/run.sh creates it
    # setpriv execs, so the browser keeps the pid the bench started; --pdeathsig, because a change
    # of user clears the parent-death signal the harness sets.
    return Account(["setpriv", f"--reuid={entry.pw_uid}", f"--regid={entry.pw_gid}", "--init-groups",
                    "--pdeathsig=TERM", "--"], entry.pw_uid, entry.pw_gid)


def start_chromium(s: Session, url: str, cert: Path, account: Account, stack: contextlib.ExitStack) -> Shell:
    """Chromium --app=url in a world of its own: HOME, XDG folders, runtime folder and session bus
    of its user, a new profile, and the fixture's certificate trusted in that HOME's NSS database."""
    root = Path(tempfile.mkdtemp(prefix="qf-bench-chromium-"))
    stack.callback(shutil.rmtree, root, ignore_errors=True)  # after the processes have ended
    home, runtime = root / "home", root / "runtime"
    folders = {"XDG_CONFIG_HOME": home / ".config", "XDG_DATA_HOME": home / ".local/share",
               "XDG_CACHE_HOME": home / ".cache", "XDG_RUNTIME_DIR": runtime}
    nssdb = home / ".pki/nssdb"
    for folder in [*folders.values(), nssdb]:
        folder.mkdir(parents=True, exist_ok=True)
    subprocess.run(["certutil", "-N", "-d", f"sql:{nssdb}", "--empty-password"], check=True,
                   capture_output=True)
    subprocess.run(["certutil", "-A", "-d", f"sql:{nssdb}", "-n", "quillfen-bench-fixture", "-t", "P,,",
                    "-i", str(cert)], check=True, capture_output=True)
    (root / "bus.conf").write_text(_BUS_CONFIG.format(socket=runtime / "bus"))
    for path in [root, *root.rglob("*")]:
        os.chown(path, account.uid, account.gid)
    os.chmod(runtime, 0o700)
    env = {"HOME": str(home), **{k: str(v) for k, v in folders.items()},
           "DBUS_SESSION_BUS_ADDRESS": f"unix:path={runtime / 'bus'}"}
    bus = s.start("chromium-bus", account.prefix + ["dbus-daemon", f"--config-file={root / 'bus.conf'}",
                                                    "--nofork", "--nopidfile"], env)
    wait_until(lambda: (runtime / "bus").exists() or not bus.running(), 10.0, 0.02,
               "Chromium's session bus")
    # A new profile would open the first-run page beside the app, and with no keyring service on
    # the fresh bus the password store would wait for one; neither is what a user's start waits for.
    argv = account.prefix + [CHROMIUM, f"--app={url}", f"--user-data-dir={home / 'profile'}",
                             "--no-first-run", "--no-default-browser-check", "--password-store=basic"]
    return Shell(s, s.start("chromium", argv, env))


def one_run(kind: str, args, config, index: int, account: Account, proxy: DelayProxy | None) -> dict:
    app_url = f"https://localhost:{args.port}/"
    with contextlib.ExitStack() as stack:
        s = stack.enter_context(Session(f"bench-{kind}-{index}", config=config))
        if args.page == "simple":
            s.server.add_page("/", app_page.simple_page((config.fixture / "index.html").read_text()))
        else:
            for path, (body, content_type) in app_page.app_routes().items():
                s.server.add_page(path, body, content_type)
        connections = proxy.connections if proxy else 0
        # The page's clock is the wall clock; the harness's is the monotonic one.
        wall_offset = time.time() - time.monotonic()
        if kind == "shell":
            browser = s.start_shell()
        elif kind == "chromium":
            browser = start_chromium(s, app_url, config.cert, account, stack)
        else:
            browser = s.start_minibrowser(app_url)
        started = browser.proc.started
        started_wall_ms = (started + wall_offset) * 1000
        try:
            first = s.server.wait_request("/", TIMEOUT)
            paint = s.server.wait_report("bench-paint", TIMEOUT, page="/")
            load = s.server.wait_report("bench-load", TIMEOUT, page="/")
        except TimeoutError as error:
            raise RuntimeError(f"{kind}: {error}\n{s.log_tail(browser.proc.name)}") from error
        cpu = browser.cpu_seconds()
        time.sleep(args.settle)
        pids = browser.proc.tree()
        memory = tree_memory(pids)
        result = {"first_request_s": first.time - started,
                  "first_paint_s": (paint["epoch_ms"] - started_wall_ms) / 1000,
                  "load_s": (load["epoch_ms"] - started_wall_ms) / 1000,
                  "cpu_s": cpu, "pss_mib": memory["kib"] / 1024,
                  "pss_plain_mib": pss_kib(pids) / 1024, "processes": len(pids),
                  "swapped_pages": memory["swapped_pages"], "seccomp_processes": seccomp_count(pids),
                  # when the reports reached the fixture, for comparison with the page's clock
                  "paint_report_s": paint["t"] - started, "load_report_s": load["t"] - started,
                  "resources": load.get("resources")}
        if proxy:
            result["connections"] = proxy.connections - connections
        return result


def seccomp_count(pids: list[int]) -> int:
    """How many of the pids run under a seccomp filter: a sign that the browser's sandbox is on."""
    count = 0
    for pid in pids:
        try:
            count += "Seccomp:\t2" in Path(f"/proc/{pid}/status").read_text()
        except OSError:
            pass
    return count


def load_average() -> str:
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def main() -> int:
    parser = arguments(__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--page", choices=["simple", "app"], default="simple")
    parser.add_argument("--rtt", type=float, default=0.0, help="round trip in ms added by a proxy")
    parser.add_argument("--fixture-port", type=int,
                        help="where the fixture listens behind the --rtt proxy (run.sh reserves one)")
    parser.add_argument("--browsers", default=",".join(BROWSERS),
                        help="which of shell,chromium,minibrowser to run, in rotation order")
    parser.add_argument("--chromium-user", default="quillfen-bench",
                        help="the unprivileged user Chromium runs as when the bench runs as root")
    parser.add_argument("--settle", type=float, default=2.0,
                        help="seconds between the load event and the memory reading")
    parser.add_argument("--json", type=Path, help="also write all runs and medians here")
    args = parser.parse_args()
    browsers = [b for b in args.browsers.split(",") if b]
    if not browsers or any(b not in BROWSERS for b in browsers):
        parser.error(f"--browsers takes some of {','.join(BROWSERS)}")
    if args.rtt > 0 and not args.fixture_port:
        parser.error("--rtt needs --fixture-port, a free port for the fixture behind the proxy")

    config = fixture_config(args, "build/bench-startup")
    proxy = None
    if args.rtt > 0:
        config = dataclasses.replace(config, port=args.fixture_port)
        proxy = DelayProxy(args.port, args.fixture_port, args.rtt / 1000)
    account = chromium_account(args.chromium_user) if "chromium" in browsers else None
    meta = {"date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
            "page": args.page, "rtt_ms": args.rtt, "runs": args.runs, "browsers": browsers,
            "load_average_before": load_average(), "cpus": os.cpu_count(),
            "chromium": subprocess.run([CHROMIUM, "--version"], capture_output=True,
                                       text=True).stdout.strip() if "chromium" in browsers else None}
    print(f"page {args.page}, round trip {args.rtt:g} ms, "
          f"load average {meta['load_average_before']}", flush=True)
    results: dict[str, list[dict]] = {kind: [] for kind in browsers}
    try:
        for index in range(args.runs):
            for kind in browsers:
                result = one_run(kind, args, config, index, account, proxy)
                results[kind].append(result)
                print(f"run {index + 1}/{args.runs} {kind:11} "
                      + "  ".join(f"{label} {result[key]:.2f}{unit}" for key, label, unit in METRICS)
                      + f"  ({result['processes']} processes"
                      + (f", {result['connections']} connections" if proxy else "") + ")", flush=True)
    finally:
        if proxy:
            proxy.close()
    meta["load_average_after"] = load_average()

    medians = {kind: {key: statistics.median(r[key] for r in runs) for key, _, _ in METRICS}
               for kind, runs in results.items()}
    others = [k for k in ("chromium", "minibrowser") if k in browsers and "shell" in browsers]
    print(f"\nmedians of {args.runs} runs ({args.page} page, round trip {args.rtt:g} ms, "
          f"load average {meta['load_average_after']})")
    print(" " * 24 + "".join(f"{LABELS[k]:>16}" for k in browsers)
          + "".join(f"{'shell/' + LABELS[k].split()[0]:>18}" for k in others))
    for key, label, unit in METRICS:
        row = f"  {label + ' (' + unit + ')':22}" + "".join(f"{medians[k][key]:16.3f}" for k in browsers)
        row += "".join(f"{medians['shell'][key] / medians[k][key]:18.2f}" for k in others)
        print(row)
    if args.json:
        args.json.write_text(json.dumps({"meta": meta, "runs": results, "medians": medians}, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
