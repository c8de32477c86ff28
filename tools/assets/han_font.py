#!/usr/bin/python3
"""The Han glyph set of the renderer and the font cut to it.

    han_font.py set    [--output FILE] SOURCE...
    han_font.py subset --font TTC --output TTF [--set-output FILE] SOURCE...
    han_font.py check  --han TTF --latin TTF [--set FILE] SOURCE...
    han_font.py rule

A SOURCE is a file or a directory; a directory stands for its *.cpp and *.hpp
files. The renderer's text is those files joined in byte-wise sorted path
order, read as UTF-8. The Han set is every character of it at or above
U+2E80, plus 32..126, 183 (middle dot), 215 (multiplication sign) and the
arrows 8592..8595, sorted ascending without repeats: the same set the renderer
builds at run time from the same text.

`set` prints the set (decimal code points, one a line) or writes it to FILE.
`subset` cuts face 0 of the WenQuanYi Micro Hei collection to exactly that set
and renames the family "Nyrel UI Han", style "Regular". `check` proves that
the built fonts serve the renderer; `rule` checks the set rule on a fixture.
Both exit 1 with a line for each fault. Run with the system /usr/bin/python3,
which has Debian's python3-fonttools.
"""

import argparse
import hashlib
import logging
import os
import sys

FIRST_HAN = 0x2E80
COMMON = list(range(32, 127)) + [183, 215]
ARROWS = list(range(8592, 8596))

FAMILY = "Nyrel UI Han"
STYLE = "Regular"

# The Debian package fonts-wqy-microhei 0.2.0-beta-3.1 (Apache-2.0).
SOURCE_FONT_SHA256 = "2420e8078af796b19a3f6ef13de527a1a91c1e7171eea115926c614ced1009b3"


def source_files(sources):
    files = []
    for source in sources:
        if os.path.isdir(source):
            for name in os.listdir(source):
                path = os.path.join(source, name)
                if name.endswith((".cpp", ".hpp")) and os.path.isfile(path):
                    files.append(path)
        else:
            files.append(source)
    return sorted(files, key=os.fsencode)


def renderer_text(sources):
    data = b"".join(open(path, "rb").read() for path in source_files(sources))
    return data.decode("utf-8")  # the renderer's sources are UTF-8; anything else stops the build


def han_set(text):
    return sorted(set(ord(c) for c in text if ord(c) >= FIRST_HAN) | set(COMMON) | set(ARROWS))


def write_set(path, codepoints):
    with open(path + ".part", "w") as out:
        out.write("".join(f"{c}\n" for c in codepoints))
    os.replace(path + ".part", path)


def family_and_style(font):
    names = font["name"]
    return names.getDebugName(1), names.getDebugName(2)


def command_set(args):
    codepoints = han_set(renderer_text(args.sources))
    if args.output:
        write_set(args.output, codepoints)
    else:
        sys.stdout.write("".join(f"{c}\n" for c in codepoints))
    return 0


def command_subset(args):
    from fontTools import subset
    from fontTools.ttLib import TTFont

    with open(args.font, "rb") as source:
        digest = hashlib.sha256(source.read()).hexdigest()
    if digest != SOURCE_FONT_SHA256:
        print(f"han_font.py: {args.font} has SHA-256 {digest}, expected {SOURCE_FONT_SHA256} "
              "(fonts-wqy-microhei 0.2.0-beta-3.1)", file=sys.stderr)
        return 1

    codepoints = han_set(renderer_text(args.sources))
    font = TTFont(args.font, fontNumber=0, recalcTimestamp=False)
    missing = [c for c in codepoints if c not in font.getBestCmap()]
    if missing:
        print("han_font.py: the source font lacks " + " ".join(f"U+{c:04X}" for c in missing), file=sys.stderr)
        return 1

    logging.getLogger("fontTools.subset").setLevel(logging.ERROR)  # tables it drops are no fault
    options = subset.Options()
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=codepoints)
    subsetter.subset(font)

    # A new family name for the cut face; the copyright and licence records
    # (name IDs 0, 13, 14) stay as they are.
    names = font["name"]
    for name_id in (1, 2, 3, 4, 5, 6, 10, 16, 17, 18, 21, 22):
        names.removeNames(nameID=name_id)
    records = {
        1: FAMILY,
        2: STYLE,
        3: f"{FAMILY} {STYLE}; subset of WenQuanYi Micro Hei 0.2.0-beta",
        4: f"{FAMILY} {STYLE}",
        5: "Version 0.2.0-beta; subset",
        6: "NyrelUIHan-Regular",
        10: "Cut from WenQuanYi Micro Hei to the characters of the Nyrel Stack user interface, "
            "and renamed.",
    }
    for name_id, text in records.items():
        names.setName(text, name_id, 3, 1, 0x409)
        names.setName(text, name_id, 1, 0, 0)

    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    font.save(args.output + ".part")
    os.replace(args.output + ".part", args.output)
    if args.set_output:
        write_set(args.set_output, codepoints)
    return 0


def command_check(args):
    from fontTools.ttLib import TTFont

    faults = []
    codepoints = han_set(renderer_text(args.sources))
    if codepoints != sorted(set(codepoints)):
        faults.append("the Han set is not sorted and unique")

    han = TTFont(args.han)
    cmap = set(han.getBestCmap())
    missing = [c for c in codepoints if c not in cmap]
    if missing:
        faults.append("the Han font lacks " + " ".join(f"U+{c:04X}" for c in missing))
    extra = sorted(cmap - set(codepoints))
    if extra:
        faults.append("the Han font holds more than the set: " + " ".join(f"U+{c:04X}" for c in extra[:20]))
    if family_and_style(han) != (FAMILY, STYLE):
        faults.append(f"the Han font is named {family_and_style(han)}, not {(FAMILY, STYLE)}")

    latin = TTFont(args.latin)
    latin_cmap = set(latin.getBestCmap())
    for c in COMMON:
        if c not in latin_cmap:
            faults.append(f"the Latin font lacks U+{c:04X}")
    if family_and_style(latin) != ("Barlow Condensed", "Bold"):
        faults.append(f"the Latin font is {family_and_style(latin)}, not Barlow Condensed Bold")

    if args.set:
        with open(args.set) as listed:
            written = [int(line) for line in listed if line.strip()]
        if written != codepoints:
            faults.append(f"{args.set} differs from the set of the current sources (rebuild the fonts)")

    for fault in faults:
        print("FAIL: " + fault)
    print(f"Han set of {len(codepoints)} code points, {len(codepoints) - len(COMMON) - len(ARROWS)} at or above "
          f"U+2E80; Han font {os.path.getsize(args.han)} bytes, Latin font {os.path.getsize(args.latin)} bytes")
    return 1 if faults else 0


def command_rule(_args):
    faults = []
    # U+2E7F lies just below the first Han block; the arrow U+2192 and the
    # accented letter are below it too, the full-width punctuation above.
    fixture = "tr(\"Next\", \"\u9884\u89c8\"); // \u00e9\u2192\u2e7f\u2e80\u3002\uff0c\u9884\U00020000\n"
    got = han_set(fixture)
    expected = sorted(COMMON + ARROWS + [0x2E80, 0x3002, 0x89C8, 0x9884, 0xFF0C, 0x20000])
    if got != expected:
        faults.append(f"han_set of the fixture gave {got}, expected {expected}")
    if han_set("") != sorted(COMMON + ARROWS) or len(han_set("")) != 101:
        faults.append("the set of an empty text is not the 101 common code points")
    for fault in faults:
        print("FAIL: " + fault)
    return 1 if faults else 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)

    p = commands.add_parser("set")
    p.add_argument("--output")
    p.add_argument("sources", nargs="+")
    p.set_defaults(run=command_set)

    p = commands.add_parser("subset")
    p.add_argument("--font", required=True)
    p.add_argument("--output", required=True)
    p.add_argument("--set-output")
    p.add_argument("sources", nargs="+")
    p.set_defaults(run=command_subset)

    p = commands.add_parser("check")
    p.add_argument("--han", required=True)
    p.add_argument("--latin", required=True)
    p.add_argument("--set")
    p.add_argument("sources", nargs="+")
    p.set_defaults(run=command_check)

    p = commands.add_parser("rule")
    p.set_defaults(run=command_rule)

    args = parser.parse_args(argv)
    return args.run(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
