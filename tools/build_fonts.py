#!/usr/bin/python3
"""Builds the fonts the client registers at start-up from third-party files.

- PlimorLine.ttf and PlimorFill.ttf: the two icon fonts, one glyph per row of
  app/assets/icons/icon_table.tsv, drawn from Phosphor's regular and fill SVGs.
- SourceSans3-<Weight>.ttf: Fontsource ships Source Sans 3 cut into subsets
  (latin, cyrillic, greek, ...); each weight is merged back into one face so
  that a mixed-script text never falls back mid-word.

Usage: build_fonts.py <npm node_modules> <icon table> <output folder>
Needs Debian's python3-fontforge (run with /usr/bin/python3).
"""
import os
import sys

import fontforge

EM = 1024
ICON_ASCENT = 819  # the SVG's 256-unit box maps onto [-205, 819]
ICON_DESCENT = EM - ICON_ASCENT

SUBSETS = ["latin", "latin-ext", "cyrillic", "cyrillic-ext", "greek", "greek-ext", "vietnamese"]
WEIGHTS = {400: "Regular", 600: "SemiBold", 700: "Bold", 900: "Black"}


def quiet(action):
    # fontforge reports naming quirks of the sources on stderr; they are harmless.
    saved = os.dup(2)
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 2)
    try:
        return action()
    finally:
        os.dup2(saved, 2)
        os.close(devnull)
        os.close(saved)


def set_vertical_metrics(font, ascent, descent):
    font.ascent = ascent
    font.descent = descent
    font.hhea_ascent = ascent
    font.hhea_descent = -descent
    font.hhea_linegap = 0
    font.os2_typoascent = ascent
    font.os2_typodescent = -descent
    font.os2_typolinegap = 0
    font.os2_winascent = ascent
    font.os2_windescent = descent
    font.hhea_ascent_add = False
    font.hhea_descent_add = False
    font.os2_typoascent_add = False
    font.os2_typodescent_add = False
    font.os2_winascent_add = False
    font.os2_windescent_add = False


def build_icon_font(family, weight_folder, suffix, rows, assets, output):
    font = fontforge.font()
    font.em = EM
    set_vertical_metrics(font, ICON_ASCENT, ICON_DESCENT)
    font.familyname = family
    font.fontname = family
    font.fullname = family
    font.copyright = "Glyphs from Phosphor Icons (MIT licence)"
    space = font.createChar(0x20, "space")
    space.width = EM
    for code, icon in rows:
        glyph = font.createChar(code, "uni%04X" % code)
        glyph.importOutlines(os.path.join(assets, weight_folder, icon + suffix + ".svg"))
        glyph.width = EM
        glyph.removeOverlap()
        glyph.correctDirection()
    quiet(lambda: font.generate(output))


def build_source_sans(files, weight, name, output):
    def path(subset):
        return os.path.join(files, "source-sans-3-%s-%d-normal.woff" % (subset, weight))

    font = quiet(lambda: fontforge.open(path(SUBSETS[0])))
    for subset in SUBSETS[1:]:
        if os.path.exists(path(subset)):
            quiet(lambda: font.mergeFonts(path(subset)))
    # The legacy names allow only Regular and Bold per family; the other
    # weights get a family of their own there and the typographic names tie
    # them together, which is what fontconfig and Qt read.
    legacy_style = name if name in ("Regular", "Bold") else "Regular"
    legacy_family = "Source Sans 3" if legacy_style == name else "Source Sans 3 " + name
    font.familyname = legacy_family
    font.fontname = "SourceSans3-" + name
    font.fullname = "Source Sans 3 " + name
    font.os2_weight = weight
    font.weight = name
    font.sfnt_names = ()
    for key, value in (
        ("Family", legacy_family),
        ("SubFamily", legacy_style),
        ("Fullname", "Source Sans 3 " + name),
        ("PostScriptName", "SourceSans3-" + name),
        ("Preferred Family", "Source Sans 3"),
        ("Preferred Styles", name),
        ("Copyright", "Source Sans 3, Copyright 2010-2020 Adobe; SIL Open Font License 1.1"),
    ):
        font.appendSFNTName("English (US)", key, value)
    quiet(lambda: font.generate(output))


def main():
    npm, table, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    assets = os.path.join(npm, "@phosphor-icons", "core", "assets")
    line, fill = [], []
    with open(table, encoding="utf-8") as rows:
        for row in rows:
            if row.startswith("#") or not row.strip():
                continue
            kind, code, icon = row.rstrip("\n").split("\t")[:3]
            (line if kind == "line" else fill).append((int(code), icon))
    build_icon_font("PlimorLine", "regular", "", line, assets, os.path.join(out, "PlimorLine.ttf"))
    build_icon_font("PlimorFill", "fill", "-fill", fill, assets, os.path.join(out, "PlimorFill.ttf"))
    files = os.path.join(npm, "@fontsource", "source-sans-3", "files")
    for weight, name in WEIGHTS.items():
        build_source_sans(files, weight, name, os.path.join(out, "SourceSans3-%s.ttf" % name))


if __name__ == "__main__":
    main()
