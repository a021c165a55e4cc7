#!/usr/bin/env python3
"""Writes the named character references of HTML (the path given, a C++
source) from Python's own table, html.entities.html5: the Markdown reader
passes entities through as written and the message text decodes them. Only
the names that end in ";" are taken: Markdown knows no others. The build
runs it; nothing it writes is committed."""

import html.entities
import pathlib
import sys


def utf16_units(text):
    units = []
    for character in text:
        code = ord(character)
        if code > 0xFFFF:
            code -= 0x10000
            units.append(0xD800 + (code >> 10))
            units.append(0xDC00 + (code & 0x3FF))
        else:
            units.append(code)
    return units


def main():
    target = pathlib.Path(sys.argv[1])
    names = sorted(name[:-1] for name in html.entities.html5 if name.endswith(";"))
    rows = []
    for name in names:
        units = utf16_units(html.entities.html5[name + ";"])
        padded = units + [0] * (4 - len(units))
        rows.append('    {"%s", {%s}, %d},' % (name, ", ".join("0x%04X" % unit for unit in padded), len(units)))
    source = f"""// Made by tools/make_html_entities.py from Python's html.entities.html5.

#include "ui/chat/markdown/html_entities.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace plimor {{

namespace {{

struct NamedEntity {{
    const char *name;
    char16_t units[4];
    int length;
}};

// Sorted by name as bytes, for the binary search below.
const NamedEntity namedEntities[] = {{
{chr(10).join(rows)}
}};

}} // namespace

std::optional<QString> namedHtmlEntity(QStringView name)
{{
    if (name.isEmpty() || name.size() > 48)
        return std::nullopt;
    const QByteArray key = name.toLatin1();
    if (QString::fromLatin1(key) != name)
        return std::nullopt;
    const auto found = std::lower_bound(std::begin(namedEntities), std::end(namedEntities), key,
                                        [](const NamedEntity &entity, const QByteArray &wanted) {{
                                            return std::strcmp(entity.name, wanted.constData()) < 0;
                                        }});
    if (found == std::end(namedEntities) || key != found->name)
        return std::nullopt;
    return QString(reinterpret_cast<const QChar *>(found->units), found->length);
}}

int namedHtmlEntityCount()
{{
    return int(std::size(namedEntities));
}}

}} // namespace plimor
"""
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_text(source, encoding="utf-8")


if __name__ == "__main__":
    main()
