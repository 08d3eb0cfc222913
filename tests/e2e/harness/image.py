"""Screenshots as plain RGB pixel arrays: region averages for loose look checks, PNG output."""

from __future__ import annotations

import struct
import zlib
from pathlib import Path


class Image:
    """An 8-bit RGB image, rows top to bottom."""

    def __init__(self, width: int, height: int, rgb: bytes):
        assert len(rgb) == width * height * 3
        self.width, self.height, self.rgb = width, height, rgb

    @classmethod
    def from_ppm(cls, data: bytes) -> "Image":
        # P6 header: magic, width, height, maxval, each followed by white space; comments start '#'.
        fields, pos = [], 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos) + 1
                continue
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        if fields[0] != b"P6" or int(fields[3]) != 255:
            raise ValueError("expected an 8-bit binary PPM")
        width, height = int(fields[1]), int(fields[2])
        pos += 1  # the single white-space byte before the raster
        return cls(width, height, data[pos:pos + width * height * 3])

    def pixel(self, x: int, y: int) -> tuple[int, int, int]:
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    def mean(self, x0: int, y0: int, x1: int, y1: int) -> tuple[float, float, float]:
        """Average colour of the rectangle [x0, x1) x [y0, y1), clipped to the image."""
        x0, x1 = max(0, x0), min(self.width, x1)
        y0, y1 = max(0, y0), min(self.height, y1)
        sums, count = [0, 0, 0], 0
        for y in range(y0, y1):
            row = self.rgb[(y * self.width + x0) * 3:(y * self.width + x1) * 3]
            for c in range(3):
                sums[c] += sum(row[c::3])
            count += x1 - x0
        if count == 0:
            raise ValueError("empty region")
        return tuple(s / count for s in sums)

    def region(self, x0: int, y0: int, x1: int, y1: int) -> bytes:
        """The raw RGB bytes of the rectangle [x0, x1) x [y0, y1), clipped: compare two
        screenshots of one area."""
        x0, x1 = max(0, x0), min(self.width, x1)
        return b"".join(self.rgb[(y * self.width + x0) * 3:(y * self.width + x1) * 3]
                        for y in range(max(0, y0), min(self.height, y1)))

    def count_pixels(self, x0: int, y0: int, x1: int, y1: int, predicate) -> int:
        """How many pixels of the rectangle satisfy predicate(r, g, b)."""
        n = 0
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                if predicate(*self.pixel(x, y)):
                    n += 1
        return n

    def find_box(self, colour: tuple[int, int, int]) -> tuple[int, int, int, int] | None:
        """x, y, width, height of the smallest rectangle holding every pixel of exactly `colour`;
        None when there is none. A page in one distinctive colour shows where the content area
        is on screen, whatever the window system says."""
        needle = bytes(colour)
        stride = self.width * 3
        left, right, top, bottom = self.width, -1, -1, -1
        for y in range(self.height):
            row = self.rgb[y * stride:(y + 1) * stride]
            first = row.find(needle)
            while first >= 0 and first % 3:
                first = row.find(needle, first + 1)
            if first < 0:
                continue
            last = row.rfind(needle)
            while last >= 0 and last % 3:
                last = row.rfind(needle, 0, last + 2)
            left, right = min(left, first // 3), max(right, last // 3)
            top = y if top < 0 else top
            bottom = y
        if top < 0:
            return None
        return left, top, right - left + 1, bottom - top + 1

    def save_png(self, path: Path) -> Path:
        raw = b"".join(b"\x00" + self.rgb[y * self.width * 3:(y + 1) * self.width * 3]
                       for y in range(self.height))

        def chunk(kind: bytes, body: bytes) -> bytes:
            return (struct.pack(">I", len(body)) + kind + body
                    + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                         + chunk(b"IDAT", zlib.compress(raw, 3)) + chunk(b"IEND", b""))
        return path


def parse_hex(colour: str) -> tuple[int, int, int]:
    colour = colour.lstrip("#")
    return tuple(int(colour[i:i + 2], 16) for i in (0, 2, 4))


def distance(a, b) -> float:
    """Largest per-channel difference between two colours."""
    return max(abs(x - y) for x, y in zip(a, b))
