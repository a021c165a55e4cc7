#!/usr/bin/env python3
"""Writes the country picker's table (the path given, countries.json) from
Debian's iso-codes package, which scripts/setup installs: country code to
its name in English, Portuguese (Brazil) and Japanese. The build runs it."""

import gettext
import json
import pathlib
import sys

ISO = pathlib.Path("/usr/share/iso-codes/json/iso_3166-1.json")
LOCALES = {"pt": "pt_BR", "ja": "ja"}


def main():
    target = pathlib.Path(sys.argv[1])
    countries = json.loads(ISO.read_text(encoding="utf-8"))["3166-1"]
    translations = {
        code: gettext.translation("iso_3166-1", "/usr/share/locale", languages=[locale])
        for code, locale in LOCALES.items()
    }
    table = {}
    for country in sorted(countries, key=lambda entry: entry["alpha_2"]):
        english = country.get("common_name", country["name"])
        names = {"en": english}
        for code, translation in translations.items():
            # The packs translate both forms; the common one reads better
            # in a picker when it has its own translation.
            translated = translation.gettext(english)
            if translated == english:
                translated = translation.gettext(country["name"])
            names[code] = translated
        table[country["alpha_2"]] = names
    target.parent.mkdir(parents=True, exist_ok=True)
    # One country a line: small, and a change shows as one line in a diff.
    lines = [f" {json.dumps(code)}: {json.dumps(names, ensure_ascii=False)}" for code, names in table.items()]
    target.write_text("{\n" + ",\n".join(lines) + "\n}\n", encoding="utf-8")


if __name__ == "__main__":
    main()
