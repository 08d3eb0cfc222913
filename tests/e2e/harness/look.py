"""Loose checks of the splash page's look on a screenshot, so that a broken stylesheet is caught
without pinning pixels: background colour, the cyan-to-violet glow, the wordmark, the colourful
logo and progress bar."""

from __future__ import annotations

from .image import Image, distance, parse_hex

SPLASH_COLOURS = {
    # scheme: (--bg, --fg)
    "light": ("#ffffff", "#0f172a"),
    "dark": ("#0a0a0f", "#f8fafc"),
}


def _colourful(r: int, g: int, b: int) -> bool:
    # Cyan, indigo and violet: blue leads, and the pixel is far from grey.
    return b >= max(r, g) - 10 and max(r, g, b) - min(r, g, b) >= 70


def splash_problems(image: Image, client: tuple[int, int, int, int], scheme: str) -> list[str]:
    """What is wrong with the splash page shown in the client area (x, y, w, h); [] if it looks
    right for the colour scheme ('light' or 'dark')."""
    bg_hex, fg_hex = SPLASH_COLOURS[scheme]
    bg, fg = parse_hex(bg_hex), parse_hex(fg_hex)
    x, y, w, h = client
    problems = []

    # The corners lie outside the glow: plain background.
    for name, (cx, cy) in {"top-left": (x + 8, y + 8), "top-right": (x + w - 28, y + 8),
                           "bottom-left": (x + 8, y + h - 18),
                           "bottom-right": (x + w - 28, y + h - 18)}.items():
        got = image.mean(cx, cy, cx + 20, cy + 10)
        if distance(got, bg) > 6:
            problems.append(f"{name} background is {_fmt(got)}, expected {bg_hex}")

    # The glow, centred at 50% across and 42% down, beside the logo on both sides: tinted towards
    # cyan and violet, and alike on the two sides.
    gy = y + int(h * 0.42)
    sides = [image.mean(x + w // 2 + dx - 10, gy - 10, x + w // 2 + dx + 10, gy + 10)
             for dx in (-170, 170)]
    min_tint = 15 if scheme == "dark" else 8
    for side, got in zip(("left", "right"), sides):
        if got[2] - got[0] < min_tint or distance(got, bg) < min_tint:
            problems.append(f"no cyan/violet glow {side} of the logo: {_fmt(got)} on {bg_hex}")
    if distance(sides[0], sides[1]) > 8:
        problems.append(f"glow is not centred: {_fmt(sides[0])} vs {_fmt(sides[1])}")

    # The content block, centred: logo and progress bar bring cyan-violet pixels; the wordmark
    # brings text in the foreground colour.
    box = (x + w // 2 - 150, y + h // 2 - 130, x + w // 2 + 150, y + h // 2 + 130)
    colourful = image.count_pixels(*box, _colourful)
    if colourful < 150:
        problems.append(f"only {colourful} cyan/violet pixels in the content (logo, bar)")
    text = image.count_pixels(*box, lambda r, g, b: distance((r, g, b), fg) <= 60)
    if text < 20:
        problems.append(f"only {text} pixels of the wordmark colour {fg_hex} in the content")
    return problems


def _fmt(colour) -> str:
    return "#" + "".join(f"{int(round(c)):02x}" for c in colour)
