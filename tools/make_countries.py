#!/usr/bin/env python3
"""Writes app/assets/data/countries.json, the country picker's table, from
Debian's iso-codes package: country code to its name in English, Portuguese
(Brazil) and Japanese. Run it again after an iso-codes update."""

import gettext
import json
import pathlib

ISO = pathlib.Path("/usr/share/iso-codes/json/iso_3166-1.json")
LOCALES = {"pt": "pt_BR", "ja": "ja"}
TARGET = pathlib.Path(__file__).resolve().parent.parent / "app/assets/data/countries.json"


def main():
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
    TARGET.parent.mkdir(parents=True, exist_ok=True)
    # One country a line: small, and a change shows as one line in a diff.
    lines = [f" {json.dumps(code)}: {json.dumps(names, ensure_ascii=False)}" for code, names in table.items()]
    TARGET.write_text("{\n" + ",\n".join(lines) + "\n}\n", encoding="utf-8")


if __name__ == "__main__":
    main()
