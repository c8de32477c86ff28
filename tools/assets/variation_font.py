#!/usr/bin/python3
"""A test font with Unicode variation sequences (cmap format 14).

    variation_font.py INPUT OUTPUT

Copies the TrueType font INPUT to OUTPUT with one more character map
subtable: format 14 (platform 0, encoding 5), the kind the common CJK font
families carry for their variation sequences. It maps "0" with VS1 to the
font's own glyph of "O" and lists "A" with VS1 as a default sequence, so the
subtable holds both of its record kinds. Everything else stays as it was.
Run with the system /usr/bin/python3, which has Debian's python3-fonttools.
"""

import sys

from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable

VS1 = 0xFE00


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    font = TTFont(argv[1])
    cmap = font["cmap"]
    best = cmap.getBestCmap()
    subtable = CmapSubtable.newSubtable(14)
    subtable.platformID = 0
    subtable.platEncID = 5
    subtable.language = 0
    subtable.cmap = {}
    subtable.uvsDict = {VS1: [(ord("0"), best[ord("O")]), (ord("A"), None)]}
    cmap.tables.append(subtable)
    font.save(argv[2])
    # The saved file must hold the subtable it was asked for.
    saved = TTFont(argv[2])
    if not any(t.format == 14 for t in saved["cmap"].tables):
        print("variation_font.py: no format 14 subtable in the output", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
