"""Kills a process that saves the window-state file in a loop (SIGKILL at random moments, many
times) and checks after each kill that the file is whole: it reads as a state file with the
shell's own reader and parses as JSON.

    kill_during_save.py PATH_OF_state-save-flood [ROUNDS]
"""

import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

STATE_FILE = ".window-state.json"


def main() -> int:
    flood = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 25
    failures = []
    with tempfile.TemporaryDirectory(prefix="qf-save-flood-") as folder:
        for round_ in range(rounds):
            proc = subprocess.Popen([flood, folder], stdout=subprocess.PIPE, text=True)
            try:
                if proc.stdout.readline().strip() != "saving":
                    raise RuntimeError(f"the flood did not start (status {proc.wait(10)})")
                # Anywhere from mid-first-write to many saves later.
                time.sleep(random.uniform(0.0, 0.3))
            finally:
                proc.send_signal(signal.SIGKILL)
                proc.wait(10)
            check = subprocess.run([flood, "--check", folder], capture_output=True, text=True,
                                   timeout=30)
            if check.returncode != 0:
                failures.append(f"round {round_}: {check.stderr.strip()}")
                continue
            try:
                document = json.loads(Path(folder, STATE_FILE).read_text())
                if "main" not in document:
                    failures.append(f"round {round_}: no main entry")
            except ValueError as error:
                failures.append(f"round {round_}: not JSON: {error}")
        left = sorted(os.listdir(folder))
    print(f"{rounds} kills, {len(failures)} broken files; folder held {left}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
