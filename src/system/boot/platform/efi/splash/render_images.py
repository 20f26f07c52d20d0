#!/usr/bin/env python3
"""Draws the boot splash: the Orvia logo (372 x 96) and the boot-progress
icons (308 x 80, a lit row of 40 pixels above the dim row the loader shows),
and writes them as a C++ source of zlib-compressed arrays in two forms:
24-bit (blue, green, red per pixel) and 8-bit indices into a fixed palette.

Everything is drawn from geometry with a fixed supersampling grid, so the
output depends only on this file (and zlib's compression at level 9).

Usage: render_images.py OUTPUT.cpp [PREVIEW.ppm]
"""

import math
import sys
import zlib

SAMPLES = 4  # per axis, per pixel


class Canvas:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.pixels = [[0.0, 0.0, 0.0] for _ in range(width * height)]

    def fill(self, inside, box, color):
        """Blends color over the pixels of box (x0, y0, x1, y1) by the share
        of sample points for which inside(x, y) holds."""
        x0, y0, x1, y1 = box
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.width, int(math.ceil(x1))), min(self.height, int(math.ceil(y1)))
        offsets = [(i + 0.5) / SAMPLES for i in range(SAMPLES)]
        total = SAMPLES * SAMPLES
        for y in range(y0, y1):
            for x in range(x0, x1):
                hits = 0
                for dy in offsets:
                    for dx in offsets:
                        if inside(x + dx, y + dy):
                            hits += 1
                if hits:
                    alpha = hits / total
                    pixel = self.pixels[y * self.width + x]
                    for c in range(3):
                        pixel[c] += (color[c] - pixel[c]) * alpha

    def rgb(self):
        return [tuple(min(255, max(0, int(round(v)))) for v in p) for p in self.pixels]


# Shapes: each returns (inside function, bounding box).

def ellipse(cx, cy, rx, ry):
    return (lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0,
            (cx - rx, cy - ry, cx + rx, cy + ry))


def ring(cx, cy, rx, ry, stroke, keep=lambda x, y: True):
    def inside(x, y):
        outer = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0
        inner = ((x - cx) / (rx - stroke)) ** 2 + ((y - cy) / (ry - stroke)) ** 2 <= 1.0
        return outer and not inner and keep(x, y)
    return inside, (cx - rx, cy - ry, cx + rx, cy + ry)


def rect(x0, y0, x1, y1):
    return (lambda x, y: x0 <= x <= x1 and y0 <= y <= y1), (x0, y0, x1, y1)


def stroke(ax, ay, bx, by, width, clip=None):
    """A thick line; clip (y0, y1) cuts its ends flat."""
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    half = width / 2

    def inside(x, y):
        if clip is not None and not clip[0] <= y <= clip[1]:
            return False
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
        px, py = ax + t * dx - x, ay + t * dy - y
        return px * px + py * py <= half * half
    return inside, (min(ax, bx) - half, min(ay, by) - half, max(ax, bx) + half,
                    max(ay, by) + half)


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return inside, (min(xs), min(ys), max(xs), max(ys))


def unite(*shapes):
    return (lambda x, y: any(s[0](x, y) for s in shapes),
            (min(s[1][0] for s in shapes), min(s[1][1] for s in shapes),
             max(s[1][2] for s in shapes), max(s[1][3] for s in shapes)))


def draw(canvas, shape, color):
    canvas.fill(shape[0], shape[1], color)


# The logo: a planet with a tilted orbit and its moon, then the word ORVIA.

def draw_logo():
    canvas = Canvas(372, 96)
    sky = (40, 160, 200)
    pale = (232, 238, 246)
    accent = (250, 176, 60)

    # The orbit behind the planet, the planet, then the orbit's front half.
    tilt = math.radians(-18)
    cos_t, sin_t = math.cos(tilt), math.sin(tilt)

    def orbit(front):
        def inside(x, y):
            u = (x - 48) * cos_t - (y - 48) * sin_t
            v = (x - 48) * sin_t + (y - 48) * cos_t
            outer = (u / 42) ** 2 + (v / 13) ** 2 <= 1.0
            inner = (u / 37) ** 2 + (v / 9) ** 2 <= 1.0
            return outer and not inner and ((v > 0) == front)
        return inside, (2, 20, 94, 76)

    draw(canvas, orbit(False), (90, 110, 140))
    draw(canvas, ellipse(48, 48, 25, 25), sky)
    draw(canvas, ellipse(41, 40, 12, 10), (110, 210, 235))
    draw(canvas, orbit(True), pale)
    draw(canvas, ellipse(84, 30, 5, 5), accent)

    top, bottom = 20, 76
    middle = (top + bottom) / 2
    x = 112
    # O
    draw(canvas, ring(x + 22, middle, 22, 28, 9), pale)
    x += 54
    # R: stem, bowl, leg
    draw(canvas, rect(x, top, x + 9, bottom), pale)
    draw(canvas, rect(x, top, x + 18, top + 9), pale)
    draw(canvas, rect(x, top + 23, x + 18, top + 32), pale)
    draw(canvas, ring(x + 18, top + 16, 16, 16, 9, keep=lambda px, py: px >= x + 18), pale)
    draw(canvas, stroke(x + 18, top + 28, x + 36, bottom, 10, clip=(top, bottom)), pale)
    x += 50
    # V, in the accent colour
    draw(canvas, unite(stroke(x + 2, top, x + 23, bottom, 11, clip=(top, bottom)),
                       stroke(x + 44, top, x + 23, bottom, 11, clip=(top, bottom))), accent)
    x += 56
    # I
    draw(canvas, rect(x, top, x + 9, bottom), pale)
    x += 21
    # A
    draw(canvas, unite(stroke(x + 23, top, x + 2, bottom, 11, clip=(top, bottom)),
                       stroke(x + 23, top, x + 44, bottom, 11, clip=(top, bottom)),
                       rect(x + 11, top + 36, x + 35, top + 44)), pale)
    return canvas


# The icons: seven steps of the boot, each in a 40 x 40 cell 44 pixels apart.

def icon_shapes(cx, cy):
    """(shape, shade) pairs of each icon around its centre; shade scales the
    icon's colour."""
    icons = []
    # Firmware chip: body and pins.
    pins = [rect(cx - 14 + 7 * i, cy - 16, cx - 11 + 7 * i, cy + 16) for i in range(5)]
    icons.append([(unite(*pins), 0.6), (rect(cx - 13, cy - 12, cx + 13, cy + 12), 1.0)])
    # Disk: a cylinder.
    icons.append([(unite(rect(cx - 14, cy - 9, cx + 14, cy + 11), ellipse(cx, cy + 11, 14, 5)), 0.7),
                  (ellipse(cx, cy - 9, 14, 5), 1.0)])
    # Package: a box with its strap.
    icons.append([(rect(cx - 14, cy - 12, cx + 14, cy + 14), 0.8),
                  (rect(cx - 3, cy - 12, cx + 3, cy + 14), 1.0),
                  (rect(cx - 14, cy - 12, cx + 14, cy - 7), 1.0)])
    # Gear: eight teeth around a ring.
    def gear(x, y):
        r = math.hypot(x - cx, y - cy)
        teeth = math.cos(8 * math.atan2(y - cy, x - cx)) > 0
        return 5.5 <= r <= (16 if teeth else 12)
    icons.append([((gear, (cx - 16, cy - 16, cx + 16, cy + 16)), 1.0)])
    # Network: three linked nodes.
    nodes = [(cx, cy - 11), (cx - 12, cy + 10), (cx + 12, cy + 10)]
    links = [stroke(*nodes[i], *nodes[(i + 1) % 3], 3) for i in range(3)]
    icons.append([(unite(*links), 0.6)] + [(ellipse(nx, ny, 6, 6), 1.0) for nx, ny in nodes])
    # Screen: a monitor on its stand.
    icons.append([(rect(cx - 16, cy - 13, cx + 16, cy + 9), 1.0),
                  (rect(cx - 13, cy - 10, cx + 13, cy + 6), 0.35),
                  (rect(cx - 3, cy + 9, cx + 3, cy + 13), 0.7),
                  (rect(cx - 9, cy + 13, cx + 9, cy + 16), 0.7)])
    # Star: the system is up.
    star = []
    for i in range(10):
        radius = 17 if i % 2 == 0 else 7
        angle = -math.pi / 2 + i * math.pi / 5
        star.append((cx + radius * math.cos(angle), cy + 1 + radius * math.sin(angle)))
    icons.append([(polygon(star), 1.0)])
    return icons


ICON_COLOURS = [(120, 200, 120), (90, 170, 240), (230, 170, 70), (200, 200, 210),
                (110, 210, 200), (160, 140, 240), (250, 210, 80)]
DIM = (88, 92, 104)


def draw_icons():
    canvas = Canvas(308, 80)
    for index, colour in enumerate(ICON_COLOURS):
        cx = index * 44 + 22
        for row, base in ((0, colour), (1, DIM)):
            for shape, shade in icon_shapes(cx, row * 40 + 20)[index]:
                draw(canvas, shape, tuple(c * shade for c in base))
    return canvas


# The 8-bit form: a 6 x 6 x 6 colour cube, then 40 greys.

def palette():
    levels = [0, 51, 102, 153, 204, 255]
    colours = [(r, g, b) for r in levels for g in levels for b in levels]
    colours += [(round(i * 255 / 39),) * 3 for i in range(40)]
    return colours


def nearest_index(pixel):
    cube = [min(5, (v + 25) // 51) for v in pixel]
    cube_index = cube[0] * 36 + cube[1] * 6 + cube[2]
    grey = sum(pixel) / 3
    grey_index = 216 + min(39, int(round(grey * 39 / 255)))
    cube_colour = [level * 51 for level in cube]
    grey_colour = round((grey_index - 216) * 255 / 39)
    cube_error = sum((a - b) ** 2 for a, b in zip(pixel, cube_colour))
    grey_error = sum((a - grey_colour) ** 2 for a in pixel)
    return grey_index if grey_error < cube_error else cube_index


def forms(canvas):
    pixels = canvas.rgb()
    bgr = bytes(v for r, g, b in pixels for v in (b, g, r))
    indexed = bytes(nearest_index(p) for p in pixels)
    return bgr, indexed


def c_array(name, data):
    lines = ["const uint8 %s[] = {" % name]
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
    lines.append("};")
    lines.append("const size_t %sSize = sizeof(%s);" % (name, name))
    return "\n".join(lines)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    logo = draw_logo()
    icons = draw_icons()
    logo24, logo8 = forms(logo)
    icons24, icons8 = forms(icons)
    assert len(logo24) == 107136 and len(logo8) == 35712
    assert len(icons24) == 73920 and len(icons8) == 24640

    parts = ["// Generated by render_images.py; do not edit.",
             '#include "platform/efi/splash/splash_images.h"', ""]
    for name, data in (("kSplashLogoImage", logo24), ("kSplashLogo8BitImage", logo8),
                       ("kSplashIconsImage", icons24), ("kSplashIcons8BitImage", icons8)):
        parts.append(c_array(name, zlib.compress(data, 9)))
        parts.append("")
    parts.append(c_array("kSplashPalette", bytes(v for colour in palette() for v in colour)))
    with open(sys.argv[1], "w") as out:
        out.write("\n".join(parts) + "\n")

    if len(sys.argv) == 3:
        # Both pictures one above the other, for a person to look at.
        width = max(logo.width, icons.width)
        rows = []
        for canvas in (logo, icons):
            pixels = canvas.rgb()
            for y in range(canvas.height):
                row = pixels[y * canvas.width:(y + 1) * canvas.width]
                row += [(0, 0, 0)] * (width - canvas.width)
                rows.append(bytes(v for p in row for v in p))
        with open(sys.argv[2], "wb") as out:
            out.write(b"P6\n%d %d\n255\n" % (width, len(rows)))
            out.write(b"".join(rows))


if __name__ == "__main__":
    main()
