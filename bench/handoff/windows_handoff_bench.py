#!/usr/bin/python3
"""Hand-off benchmark of the Windows build under Wine: a later start of quillfen.exe, from `wine`
to exit with its hand-off delivered, side by side with a trivial Win32 program started the same way.

The first shell runs with the missing-runtime dialog up (Wine has no WebView2 runtime), which is
where its hand-off window answers; then, alternately, the trivial program and a later start with a
deep link are timed until they exit. The dialog is closed at the end. Prints medians and 90th
percentiles. Needs the Windows build (scripts/build-windows.sh); bench/handoff/windows_run.sh
provides the Wine prefix and display. Not a test.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BIN = ROOT / "build" / "windows" / "bin"


def wine(args, timeout=60):
    # Output to nowhere, never to a pipe: a Wine server started by `wine` would hold it.
    return subprocess.run(["wine", *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)


def timed(args) -> float:
    started = time.monotonic()
    status = wine(args).returncode
    elapsed = time.monotonic() - started
    if status != 0:
        sys.exit(f"{args[0]} ended with status {status}")
    return elapsed


def summary(name, samples):
    ordered = sorted(samples)
    p90 = ordered[max(0, int(len(ordered) * 0.9) - 1)]
    print(f"{name}: median {statistics.median(ordered) * 1000:.0f} ms, p90 {p90 * 1000:.0f} ms, n={len(ordered)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=20)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        trivial = Path(folder) / "trivial.exe"
        subprocess.run(["x86_64-w64-mingw32-gcc", "-O2", "-o", str(trivial),
                        str(Path(__file__).with_name("trivial_win32.c"))], check=True)
        first = subprocess.Popen(["wine", str(BIN / "quillfen.exe")], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            if wine([str(BIN / "dialog-probe.exe"), "text", "Error", "90"], timeout=120).returncode != 0:
                sys.exit("the first shell showed no dialog")
            # One of each first, so that neither pays for loading Wine's libraries into the page cache.
            timed([str(trivial)])
            timed([str(BIN / "quillfen.exe"), "quillfen://cb?token=warm"])
            trivial_times, handoff_times = [], []
            for i in range(options.runs):
                trivial_times.append(timed([str(trivial)]))
                handoff_times.append(timed([str(BIN / "quillfen.exe"), f"quillfen://cb?token={i}"]))
            summary("trivial Win32 program", trivial_times)
            summary("later start with hand-off", handoff_times)
            if first.poll() is not None:
                sys.exit("the first shell ended during the hand-offs")
        finally:
            wine([str(BIN / "dialog-probe.exe"), "ok", "Error", "10"])
            try:
                first.wait(timeout=60)
            except subprocess.TimeoutExpired:
                first.kill()


if __name__ == "__main__":
    main()
