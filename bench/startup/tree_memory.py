"""Memory of a process tree with each page shared only among the tree's own processes.

The kernel's PSS divides a page among every process on the machine that maps it, so the PSS of a
browser's tree swings with whatever else runs: the pages of the web engine's library count half as
much while another engine's processes (another engine test, another browser) map them too. Here a
page counts only among the processes of the measured tree. Summed over the tree, that is each
physical page the tree maps, counted once: the tree's resident memory as if it ran alone.

The pages are found by their frame numbers: for every mapping of every process of the tree with a
resident part (smaps' Rss), /proc/<pid>/pagemap gives the frame of each present page (bit 63 set,
frame in bits 0-54), and the tree's memory is the number of distinct frames times the page size.
Memory-mapped files, shared memory between the tree's processes and copy-on-write pages of a zygote
are counted once; a page of a library that other programs also map counts in full. Frame numbers
need CAP_SYS_ADMIN (the kernel shows 0 otherwise), so this needs root; swapped-out pages are not
resident and are not counted (their number is returned apart), as the kernel's Pss leaves them out.
"""

from __future__ import annotations

import os
import re
from array import array

PAGE = os.sysconf("SC_PAGE_SIZE")
_PRESENT = 1 << 63
_SWAPPED = 1 << 62
_FRAME = (1 << 55) - 1
_MAPPING = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) ")


def _resident_ranges(pid: int) -> list[tuple[int, int]]:
    ranges, current = [], None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            match = _MAPPING.match(line)
            if match:
                current = (int(match.group(1), 16), int(match.group(2), 16))
            elif line.startswith("Rss:") and current and int(line.split()[1]) > 0:
                ranges.append(current)
    return ranges


def tree_memory(pids: list[int]) -> dict:
    """{"kib": distinct resident pages of the pids in KiB, "swapped_pages": n, "processes": n}."""
    frames: set[int] = set()
    swapped = 0
    counted = 0
    for pid in pids:
        try:
            ranges = _resident_ranges(pid)
            with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
                for start, end in ranges:
                    pagemap.seek(start // PAGE * 8)
                    entries = array("Q")
                    entries.frombytes(pagemap.read((end - start) // PAGE * 8))
                    frames.update(e & _FRAME for e in entries if e & _PRESENT)
                    swapped += sum(1 for e in entries if e & _SWAPPED)
            counted += 1
        except OSError:
            continue  # the process ended meanwhile
    if frames == {0}:
        raise PermissionError("pagemap shows no frame numbers: tree memory needs root")
    return {"kib": len(frames) * PAGE // 1024, "swapped_pages": swapped, "processes": counted}
