#!/usr/bin/python3
"""Rasterises one line of text directly at its drawn size, with FreeType.

    /usr/bin/python3 tools/assets/raster_text.py FONT PIXELS TEXT OUTPUT.pgm [WIDTH HEIGHT X Y]

PIXELS is a size as raylib counts it: the height from the font's ascender to
its descender (hhea), which is what stb_truetype scales a font's pixel height
to. FreeType counts the em instead, so the em size is PIXELS * unitsPerEm /
(ascender - descender), rounded to whole pixels (Pillow takes no fractions).
The text is drawn white on black into a WIDTH x HEIGHT image (default 160 x
40) at X, Y (default 4, 4) and written as an 8-bit greyscale PGM: the
coverage a glyph rasterised at that size gives, the reference for text that
is drawn scaled down from a larger atlas.

Needs Debian's python3-pil (FreeType through Pillow) and python3-fonttools.
"""

import sys

from fontTools.ttLib import TTFont
from PIL import Image, ImageDraw, ImageFont


def em_pixels(path, pixels):
    font = TTFont(path, lazy=True)
    height = font["hhea"].ascent - font["hhea"].descent
    return max(1, round(pixels * font["head"].unitsPerEm / height))


def main(argv):
    if len(argv) not in (4, 8):
        sys.exit(__doc__)
    path, pixels, text, output = argv[0], float(argv[1]), argv[2], argv[3]
    width, height, x, y = (int(v) for v in argv[4:8]) if len(argv) == 8 else (160, 40, 4, 4)
    font = ImageFont.truetype(path, em_pixels(path, pixels))
    image = Image.new("L", (width, height), 0)
    ImageDraw.Draw(image).text((x, y), text, fill=255, font=font)
    image.save(output, format="PPM")


if __name__ == "__main__":
    main(sys.argv[1:])
