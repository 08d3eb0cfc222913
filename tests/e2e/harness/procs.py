"""Process helpers: start tracked processes, walk a process tree, read its memory and CPU time.

Every process the harness starts is a `Tracked` process; `stop()` ends it and whatever it spawned,
by pid, with bounded waits. Nothing here touches a process the harness did not start.
"""

from __future__ import annotations

import ctypes
import os
import signal
import subprocess
import time
from pathlib import Path

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _end_with_parent() -> None:
    # Runs in the child before exec: if the harness dies without cleaning up (killed by a
    # time-out), the kernel sends the child SIGTERM, so nothing it started is left behind.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def _children_map() -> dict[int, list[int]]:
    children: dict[int, list[int]] = {}
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            stat = Path(entry.path, "stat").read_text()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: the fields start after the last ')'.
        fields = stat[stat.rfind(")") + 2:].split()
        children.setdefault(int(fields[1]), []).append(int(entry.name))
    return children


def tree_pids(root: int) -> list[int]:
    """The pid and the pids of all its living descendants, root first."""
    children = _children_map()
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid in out:
            continue
        out.append(pid)
        todo.extend(children.get(pid, []))
    return [p for p in out if Path(f"/proc/{p}").exists()]


def pss_kib(pids: list[int]) -> int:
    """Proportional set size summed over the pids (KiB); pids that are gone count 0."""
    total = 0
    for pid in pids:
        try:
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
                    break
        except OSError:
            pass
    return total


def cpu_seconds(pids: list[int]) -> float:
    """User plus system CPU time of the pids, including their reaped children."""
    ticks = 0
    for pid in pids:
        try:
            stat = Path(f"/proc/{pid}/stat").read_text()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        # utime, stime, cutime, cstime are fields 14-17 of stat(5); fields[0] is field 3.
        ticks += sum(int(fields[i]) for i in (11, 12, 13, 14))
    return ticks / CLOCK_TICKS


def process_name(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def _stat_fields(pid: int) -> list[str] | None:
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    return stat[stat.rfind(")") + 2:].split()


def start_time(pid: int) -> int | None:
    """Start time of the process in clock ticks since boot (tells a reused pid apart)."""
    fields = _stat_fields(pid)
    return int(fields[19]) if fields else None


def _same_process_alive(pid: int, started: int) -> bool:
    fields = _stat_fields(pid)
    return bool(fields) and fields[0] != "Z" and int(fields[19]) == started


class Tracked:
    """A process started by the harness. Its output goes to `log_path`."""

    def __init__(self, name: str, argv: list[str], env: dict[str, str], log_path: Path,
                 stdout_path: Path | None = None, pass_fds=(), cwd: str | None = None):
        """Output goes to log_path; standard output to stdout_path instead, when given."""
        self.name = name
        self.argv = argv
        self.log_path = log_path
        self._log = open(log_path, "ab")
        self._out = open(stdout_path, "ab") if stdout_path else None
        self.started = time.monotonic()
        try:
            self.popen = subprocess.Popen(
                argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                stdout=self._out or self._log, stderr=self._log,
                pass_fds=pass_fds, start_new_session=True, preexec_fn=_end_with_parent)
        except OSError:
            self._close_files()
            raise
        self.pid = self.popen.pid
        self._start_ticks = start_time(self.pid)
        # Descendants seen while the process ran: a child re-parented to init after its parent
        # died is still ours to end.
        self._seen: dict[int, int] = {}

    def tree(self) -> list[int]:
        """The process and its living descendants (also those re-parented away from it)."""
        pids = tree_pids(self.pid) if self.running() else []
        pids += [p for p in self._session_members() if p not in pids]
        for pid in pids:
            started = start_time(pid)
            if started is not None:
                self._seen.setdefault(pid, started)
        return pids

    def _session_members(self) -> list[int]:
        # The process leads a session of its own (start_new_session); a process of that session
        # that started no earlier than the leader is one of its descendants.
        if self._start_ticks is None:
            return []
        members = []
        for entry in os.scandir("/proc"):
            if not entry.name.isdigit():
                continue
            fields = _stat_fields(int(entry.name))
            if fields and int(fields[3]) == self.pid and int(fields[19]) >= self._start_ticks \
                    and fields[0] != "Z":
                members.append(int(entry.name))
        return members

    def running(self) -> bool:
        return self.popen.poll() is None

    def wait(self, timeout: float) -> int | None:
        """Exit status, or None when the process still runs after `timeout` seconds."""
        try:
            return self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self, grace: float = 5.0) -> int | None:
        """Ends the process and its descendants: SIGTERM, then SIGKILL after `grace` seconds."""
        self.tree()
        if self.running():
            try:
                self.popen.send_signal(signal.SIGTERM)
            except ProcessLookupError:
                pass
            if self.wait(grace) is None:
                self.tree()
                self.popen.kill()
                self.wait(grace)
        # Helpers the process spawned (web and network processes, sandboxes) normally leave with
        # it; any that linger are ended by pid.
        deadline = time.monotonic() + grace
        leftovers = [(p, t) for p, t in self._seen.items()
                     if p != self.pid and _same_process_alive(p, t)]
        for pid, _ in leftovers:
            _signal(pid, signal.SIGTERM)
        while leftovers and time.monotonic() < deadline:
            time.sleep(0.05)
            leftovers = [(p, t) for p, t in leftovers if _same_process_alive(p, t)]
        for pid, _ in leftovers:
            _signal(pid, signal.SIGKILL)
        self._close_files()
        return self.popen.returncode

    def _close_files(self) -> None:
        self._log.close()
        if self._out:
            self._out.close()


def _signal(pid: int, sig: int) -> None:
    try:
        os.kill(pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def wait_until(predicate, timeout: float, interval: float = 0.05, what: str = "condition"):
    """Polls `predicate` until it returns a truthy value, which is returned; raises TimeoutError."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out after {timeout:.1f}s waiting for {what}")
        time.sleep(interval)
