#!/usr/bin/env python3
"""Draws the Quillfen mark and writes the logo and the application icons.

The mark is one pen stroke: an infinity sign whose right loop, like the bowl of a capital Q,
lets the stroke run out below it into a tail that ends in an upturned hook. It is drawn with a
broad nib held at a fixed angle, so the stroke is thick where it runs across the nib and thin
where it runs along it, and it is coloured by horizontal position from cyan on the left through
indigo to violet on the right.

Only the standard library is used, so the artwork can be redrawn anywhere:

    python3 tools/art/draw_mark.py            # writes dist/logo.png, icons/* and icons/hicolor/*
    python3 tools/art/draw_mark.py --out DIR  # writes the same files under DIR

The output is deterministic; the build embeds the committed files, it does not run this script.
"""

import argparse
import math
import os
import struct
import zlib

LOGO_SIZE = (669, 359)
ICON_BACKGROUND = (5, 5, 8)
GRADIENT = [(0.0, (0x22, 0xD3, 0xEE)), (0.5, (0x63, 0x66, 0xF1)), (1.0, (0xA8, 0x55, 0xF7))]

# The curve in logo pixels: a lemniscate of Gerono x = A sin t, y = B sin t cos t around the centre.
CENTRE = (322.0, 170.0)
A = 262.0
B = 250.0
NIB_ANGLE = math.radians(-38.0)  # the broad nib's edge, as seen on screen (y down)
NIB_LENGTH = 26.0  # length of the nib's edge: the stroke is this much wider across it
NIB_ROUND = 10.5  # the nib's corners are rounded with this radius

# The stroke starts at the right loop's lowest point, runs round the right loop, through the
# crossing, round the left loop and back to where it started, so the sign looks closed; there it
# leaves the loop as a tail that sweeps down to the right and flicks up into a hook.
T_START = 0.25 * math.pi
T_END = 2.0 * math.pi + 0.25 * math.pi
TAIL_END = (104.0, 46.0)  # end of the tail, relative to the loop's lowest point
TAIL_PULL = 46.0  # how far the tail keeps the loop's direction before it bends down
TAIL_HEADING = math.radians(24.0)  # the tail's direction where the hook begins (screen, y down)
HOOK_RADIUS = 24.0  # radius of the upward flick
HOOK_TURN = math.radians(165.0)  # how far the flick turns


def curve_point(t):
    return (CENTRE[0] + A * math.sin(t), CENTRE[1] + B * math.sin(t) * math.cos(t))


def centre_line():
    """Returns the stroke's centre line as (x, y) points about half a logo pixel apart."""
    points = []
    steps = 6000
    for i in range(steps + 1):
        points.append(curve_point(T_START + (T_END - T_START) * i / steps))
    # The tail: a cubic curve that leaves the loop along its direction and bends down-right.
    p0 = points[-1]
    p3 = (p0[0] + TAIL_END[0], p0[1] + TAIL_END[1])
    p1 = (p0[0] + TAIL_PULL, p0[1])
    p2 = (p3[0] - 40.0 * math.cos(TAIL_HEADING), p3[1] - 40.0 * math.sin(TAIL_HEADING))
    for i in range(1, 241):
        u = i / 240
        v = 1 - u
        points.append(tuple(v ** 3 * p0[j] + 3 * v * v * u * p1[j] + 3 * v * u * u * p2[j] + u ** 3 * p3[j]
                            for j in range(2)))
    # The hook: an arc that turns the pen upwards, to the left of its heading as seen on screen.
    x, y = points[-1]
    centre_x = x + HOOK_RADIUS * math.sin(TAIL_HEADING)
    centre_y = y - HOOK_RADIUS * math.cos(TAIL_HEADING)
    start = TAIL_HEADING + math.pi / 2
    arc_steps = int(HOOK_RADIUS * HOOK_TURN * 2)
    for i in range(1, arc_steps + 1):
        angle = start - HOOK_TURN * i / arc_steps
        points.append((centre_x + HOOK_RADIUS * math.cos(angle), centre_y + HOOK_RADIUS * math.sin(angle)))
    return points


def stroke(points):
    """Places the nib on every centre-line point: (x, y, half length, corner radius).

    The nib is a short segment with rounded corners held at a fixed angle, so the stroke's edges
    stay smooth while its width follows the direction of travel. The end of the hook tapers."""
    total = 0.0
    lengths = [0.0]
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        total += math.hypot(x1 - x0, y1 - y0)
        lengths.append(total)
    stamped = []
    for i, (x, y) in enumerate(points):
        taper = min(1.0, 0.4 + (total - lengths[i]) / 90.0)
        stamped.append((x, y, 0.5 * NIB_LENGTH * taper, NIB_ROUND * taper))
    return stamped


def mark_bounds(stamped):
    reach = [abs(h * math.cos(NIB_ANGLE)) + r for _, _, h, r in stamped]
    rise = [abs(h * math.sin(NIB_ANGLE)) + r for _, _, h, r in stamped]
    left = min(s[0] - d for s, d in zip(stamped, reach))
    right = max(s[0] + d for s, d in zip(stamped, reach))
    top = min(s[1] - d for s, d in zip(stamped, rise))
    bottom = max(s[1] + d for s, d in zip(stamped, rise))
    return left, top, right, bottom


def gradient_colour(f):
    f = min(1.0, max(0.0, f))
    for (f0, c0), (f1, c1) in zip(GRADIENT, GRADIENT[1:]):
        if f <= f1:
            k = (f - f0) / (f1 - f0)
            return tuple(c0[j] + (c1[j] - c0[j]) * k for j in range(3))
    return GRADIENT[-1][1]


def render(width, height, stamped, scale, offset, min_radius=0.0, weight=1.0):
    """Coverage of the stroke on a width x height grid, with the mark scaled and moved and the
    nib made `weight` times as large."""
    coverage = [0.0] * (width * height)
    ux, uy = math.cos(NIB_ANGLE), math.sin(NIB_ANGLE)
    last = None
    for x, y, half, radius in stamped:
        px = x * scale + offset[0]
        py = y * scale + offset[1]
        ph = half * scale * weight
        pr = max(radius * scale * weight, min_radius)
        if last is not None and math.hypot(px - last[0], py - last[1]) < 0.3:
            continue
        last = (px, py)
        reach_x = abs(ph * ux) + pr
        reach_y = abs(ph * uy) + pr
        x0 = max(0, int(px - reach_x - 1))
        x1 = min(width, int(px + reach_x + 2))
        y0 = max(0, int(py - reach_y - 1))
        y1 = min(height, int(py + reach_y + 2))
        for row in range(y0, y1):
            dy = row + 0.5 - py
            base = row * width
            for col in range(x0, x1):
                dx = col + 0.5 - px
                # Distance to the nib's edge segment, then the rounded corners' radius.
                along = dx * ux + dy * uy
                along = -ph if along < -ph else (ph if along > ph else along)
                ex = dx - along * ux
                ey = dy - along * uy
                c = pr + 0.5 - math.sqrt(ex * ex + ey * ey)
                if c > coverage[base + col]:
                    coverage[base + col] = c if c < 1.0 else 1.0
    return coverage


def pixels(width, height, coverage, colour_left, colour_right, background=None):
    """RGBA rows: the gradient where the stroke covers, over a background or transparent."""
    rows = []
    span = max(colour_right - colour_left, 1e-9)
    for row in range(height):
        out = bytearray()
        for col in range(width):
            alpha = coverage[row * width + col]
            colour = gradient_colour((col + 0.5 - colour_left) / span)
            if background is None:
                if alpha <= 0.0:
                    out += b"\0\0\0\0"
                else:
                    out += bytes(round(c) for c in colour) + bytes([round(alpha * 255)])
            else:
                mixed = (background[j] + (colour[j] - background[j]) * alpha for j in range(3))
                out += bytes(round(c) for c in mixed) + b"\xff"
        rows.append(bytes(out))
    return rows


def png(width, height, rows):
    """An 8-bit RGBA, non-interlaced PNG; each row takes the filter that makes it smallest."""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    def paeth(a, b, c):
        p = a + b - c
        pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
        if pa <= pb and pa <= pc:
            return a
        return b if pb <= pc else c

    raw = bytearray()
    previous = bytes(width * 4)
    for row in rows:
        candidates = []
        for kind in range(5):
            filtered = bytearray([kind])
            for i, value in enumerate(row):
                left = row[i - 4] if i >= 4 else 0
                up = previous[i]
                up_left = previous[i - 4] if i >= 4 else 0
                predictor = (0, left, up, (left + up) // 2, paeth(left, up, up_left))[kind]
                filtered.append((value - predictor) & 0xFF)
            candidates.append(filtered)
        raw += min(candidates, key=lambda f: sum(v if v < 128 else 256 - v for v in f[1:]))
        previous = row
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def logo(stamped):
    width, height = LOGO_SIZE
    left, top, right, bottom = mark_bounds(stamped)
    margin = 10.0
    scale = min((width - 2 * margin) / (right - left), (height - 2 * margin) / (bottom - top))
    offset = ((width - (right - left) * scale) / 2 - left * scale,
              (height - (bottom - top) * scale) / 2 - top * scale)
    coverage = render(width, height, stamped, scale, offset)
    return png(width, height, pixels(width, height, coverage, left * scale + offset[0],
                                     right * scale + offset[0]))


def icon(side, stamped):
    """The mark on an opaque near-black square. Small sizes get a heavier stroke, so that the mark
    stays legible at 16 pixels."""
    left, top, right, bottom = mark_bounds(stamped)
    scale = side * 0.84 / (right - left)
    offset = ((side - (right - left) * scale) / 2 - left * scale,
              (side - (bottom - top) * scale) / 2 - top * scale)
    coverage = render(side, side, stamped, scale, offset, min_radius=0.6,
                      weight=max(1.0, 1.9 - side / 110.0))
    rows = pixels(side, side, coverage, left * scale + offset[0], right * scale + offset[0],
                  ICON_BACKGROUND)
    return png(side, side, rows)


def ico(images):
    """A Windows icon group whose entries are PNG images, in the order given."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for side, data in images:
        size_byte = 0 if side >= 256 else side
        entries += struct.pack("<BBBBHHII", size_byte, size_byte, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(data for _, data in images)


def icns(images):
    """An Apple icon file whose entries are PNG images, keyed by their four-letter types."""
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in images)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=root, help="folder that receives dist/ and icons/")
    args = parser.parse_args()

    stamped = stroke(centre_line())
    icons = {side: icon(side, stamped) for side in (16, 24, 32, 48, 64, 128, 256, 512)}

    files = {
        "dist/logo.png": logo(stamped),
        "icons/32x32.png": icons[32],
        "icons/128x128.png": icons[128],
        "icons/128x128@2x.png": icons[256],
        "icons/icon.ico": ico([(side, icons[side]) for side in (32, 16, 24, 48, 64, 256)]),
        "icons/icon.icns": icns([(b"icp4", icons[16]), (b"icp5", icons[32]), (b"icp6", icons[64]),
                                 (b"ic07", icons[128]), (b"ic08", icons[256]), (b"ic09", icons[512])]),
    }
    # Every size of the freedesktop icon theme's hicolor set, which the Debian package installs and
    # the Linux window carries.
    for side, data in icons.items():
        files[f"icons/hicolor/{side}x{side}.png"] = data
    for name, data in files.items():
        path = os.path.join(args.out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
