#!/usr/bin/env python3
"""Writes the tiny TrueType fonts the font tests need into a folder:

one-code.ttf  a character map with the single code "A" and no space glyph
wide.ttf      "A", a very wide "W" and a space
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

UNITS = 1000


def box(width, height):
    pen = TTGlyphPen(None)
    if width > 0 and height > 0:
        pen.moveTo((0, 0))
        pen.lineTo((0, height))
        pen.lineTo((width, height))
        pen.lineTo((width, 0))
        pen.closePath()
    return pen.glyph()


def build(path, glyphs, cmap):
    """glyphs: name -> (advance, width, height) in font units."""
    names = [".notdef"] + [name for name in glyphs if name != ".notdef"]
    builder = FontBuilder(UNITS, isTTF=True)
    builder.setupGlyphOrder(names)
    builder.setupCharacterMap(cmap)
    outlines = {".notdef": box(500, 700)}
    metrics = {".notdef": (500, 0)}
    for name, (advance, width, height) in glyphs.items():
        outlines[name] = box(width, height)
        metrics[name] = (advance, 0)
    builder.setupGlyf(outlines)
    builder.setupHorizontalMetrics(metrics)
    builder.setupHorizontalHeader(ascent=800, descent=-200)
    builder.setupNameTable({"familyName": "Veltrane Test", "styleName": "Regular"})
    builder.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    builder.setupPost()
    builder.save(path)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    build(os.path.join(folder, "one-code.ttf"), {"A": (600, 500, 700)}, {0x41: "A"})
    build(os.path.join(folder, "wide.ttf"),
          {"A": (600, 500, 700), "W": (6100, 6000, 100), "space": (250, 0, 0)},
          {0x20: "space", 0x41: "A", 0x57: "W"})


if __name__ == "__main__":
    main()
