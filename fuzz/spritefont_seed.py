#!/usr/bin/env python3
"""Writes the spritefont target's seeds: a few glyphs of the machine's Japanese Gothic font (space, A, g,
W, U+3042, U+78BA), cut down with fontTools' subsetter to well under 4 KB, each after the four bytes the
target reads first (two pixel sizes and the text box's corner). No font file is committed; the fuzz
build runs this.

    spritefont_seed.py FONT.ttf OUT_DIR
"""
import io
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

CHARACTERS = [0x20, 0x41, 0x67, 0x57, 0x3042, 0x78BA]

# name: (prefix, options). With hinting, the glyph programs stay in; the plain one keeps only the
# tables a face needs to open and draw.
SEEDS = {
    "ipagothic-hinted": (bytes([15, 6, 14, 12]), []),
    "ipagothic-plain": (bytes([40, 0, 3, 50]), ["--no-hinting", "--notdef-outline", "--name-IDs=",
                                                 "--layout-features=",
                                                 "--drop-tables+=gasp,GSUB,GPOS,GDEF,BASE,post,name,vhea,vmtx"]),
}


def make(font_path, options):
    parser_options = subset.Options()
    rest = parser_options.parse_opts(options)
    assert not rest, rest
    parser_options.recalc_timestamp = False
    font = TTFont(font_path, lazy=False)
    subsetter = subset.Subsetter(options=parser_options)
    subsetter.populate(unicodes=CHARACTERS)
    subsetter.subset(font)
    out = io.BytesIO()
    font.save(out)
    return out.getvalue()


def main():
    font_path, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    for name, (prefix, options) in SEEDS.items():
        data = prefix + make(font_path, options)
        if len(data) > 4096:
            sys.exit("%s is %d bytes, over the 4096 the target is fuzzed with" % (name, len(data)))
        path = os.path.join(out_dir, name)
        # Rewritten only when it changes, so the build does not run again for nothing.
        if os.path.exists(path) and open(path, "rb").read() == data:
            continue
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
