#!/usr/bin/env python3
"""Checks a picture of the screen after the loader drew its boot splash: the
logo and the dim row of icons pixel for pixel where the loader puts them for
the screen's size, every other pixel black. The expected pictures are the
ones the loader carries, inflated from the build's generated source.

    splash-screen.py SCREEN.ppm SPLASH_IMAGES.cpp
"""

import re
import sys
import zlib

LOGO = (372, 96)
ICONS = (308, 80)
ICON_ROW = 40


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    # "P6", width, height, maximum, then one whitespace byte and the pixels.
    fields = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    if fields is None or fields.group(3) != b"255":
        sys.exit("splash-screen: %s is no 8-bit PPM picture" % path)
    width, height = int(fields.group(1)), int(fields.group(2))
    pixels = data[fields.end():]
    if len(pixels) != width * height * 3:
        sys.exit("splash-screen: %s is cut short" % path)
    return width, height, pixels


def picture(source, name, size):
    """The inflated picture `name` of the generated source, as RGB rows."""
    body = re.search(r"const uint8 %s\[\] = \{([^}]*)\};" % name, source)
    if body is None:
        sys.exit("splash-screen: no %s in the generated source" % name)
    bgr = zlib.decompress(bytes(int(v, 16) for v in re.findall(r"0x([0-9a-f]{2})", body.group(1))))
    width, height = size
    if len(bgr) != width * height * 3:
        sys.exit("splash-screen: %s does not inflate to %dx%d" % (name, width, height))
    rgb = bytearray(len(bgr))
    rgb[0::3], rgb[1::3], rgb[2::3] = bgr[2::3], bgr[1::3], bgr[0::3]
    return [bytes(rgb[y * width * 3:(y + 1) * width * 3]) for y in range(height)]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    width, height, screen = read_ppm(sys.argv[1])
    with open(sys.argv[2]) as f:
        source = f.read()
    logo = picture(source, "kSplashLogoImage", LOGO)
    icons = picture(source, "kSplashIconsImage", ICONS)

    # The logo and the icons below it are centred as one block 136 pixels
    # high; on a lower screen they start at the top.
    top = (height - 136) * 50 // 100 if height >= 136 else 0
    logo_width = min(LOGO[0], width)
    logo_x = (width - logo_width) * 50 // 100
    icons_width = min(ICONS[0], width)
    icons_x = (width - icons_width) * 50 // 100
    icons_y = top + LOGO[1]

    expected = [bytearray(width * 3) for _ in range(height)]
    for y in range(min(height, LOGO[1])):
        expected[top + y][logo_x * 3:(logo_x + logo_width) * 3] = logo[y][:logo_width * 3]
    for y in range(max(0, min(height - icons_y, ICON_ROW))):
        expected[icons_y + y][icons_x * 3:(icons_x + icons_width) * 3] = \
            icons[ICON_ROW + y][:icons_width * 3]

    wrong = []
    for y in range(height):
        row = screen[y * width * 3:(y + 1) * width * 3]
        if row == expected[y]:
            continue
        for x in range(width):
            if row[x * 3:x * 3 + 3] != expected[y][x * 3:x * 3 + 3]:
                wrong.append((x, y))
    print("splash-screen: %dx%d, logo at %d,%d, icons at %d,%d" %
          (width, height, logo_x, top, icons_x, icons_y))
    if wrong:
        print("splash-screen: %d pixels differ, the first at %s" %
              (len(wrong), ", ".join("%d,%d" % p for p in wrong[:5])))
        return 1
    print("splash-screen: all %d pixels as expected" % (width * height))
    return 0


if __name__ == "__main__":
    sys.exit(main())
