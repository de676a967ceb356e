#!/usr/bin/env python3
"""The reader of the suite's two tables of the machine: tests/pc-settings.txt
(the locales the suite knows, and what each test entry needs of a PC) and
tests/expected-skips.txt (the cases that may be skipped, where, and why).
scripts/test, scripts/test-bundle and scripts/test-bundle-run read them here
and nowhere else.

    test_tables.py code-page LOCALE    the ANSI code page of a locale the table knows
    test_tables.py values SETTING      the values the table's entries need of SETTING
"""

import os
import sys

PROJECT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PC_SETTINGS = "tests/pc-settings.txt"
EXPECTED_SKIPS = "tests/expected-skips.txt"
SETTINGS = ("QUELLIS_LANG", "QUELLIS_DPI", "QUELLIS_MONITORS", "QUELLIS_SCREEN")
# Where a skip may happen: on a PC that runs the test bundle, on the rig
# (scripts/test's stages).
PLACES = ("pc", "rig")


class TableError(Exception):
    pass


def rows(relative, project=PROJECT):
    """(line number, fields) of each row of a table; # starts a comment."""
    with open(os.path.join(project, relative), encoding="utf-8") as table:
        for number, line in enumerate(table, start=1):
            line = line.rstrip("\n")
            if line.strip() and not line.startswith("#"):
                yield number, line.split("\t")


def pc_settings(project=PROJECT):
    """(locales {LANG: code page}, needs {entry: {setting: value}})."""
    locales, needs = {}, {}
    for number, fields in rows(PC_SETTINGS, project):
        if fields[0] == "locale" and len(fields) == 3 and fields[2].isdigit():
            locales[fields[1]] = int(fields[2])
        elif fields[0] == "needs" and len(fields) == 4 and fields[2] in SETTINGS:
            needs.setdefault(fields[1], {})[fields[2]] = fields[3]
        else:
            raise TableError(f"{PC_SETTINGS} line {number} is not understood: {chr(9).join(fields)}")
    for entry, settings in needs.items():
        if settings.get("QUELLIS_LANG", "") not in locales and "QUELLIS_LANG" in settings:
            raise TableError(f"{PC_SETTINGS}: {entry} needs the locale {settings['QUELLIS_LANG']}, "
                             "which the table does not know")
    return locales, needs


def skip_places(project=PROJECT):
    """{Suite.Case: (the places its skip is allowed, why)}."""
    skips = {}
    for number, fields in rows(EXPECTED_SKIPS, project):
        places = fields[1].split(",") if len(fields) == 3 else []
        if len(fields) != 3 or "." not in fields[0] or not places or not set(places) <= set(PLACES) \
                or not fields[2].strip():
            raise TableError(f"{EXPECTED_SKIPS} line {number} is not a case, where it may skip ({' or '.join(PLACES)},"
                             f" commas between) and why: {chr(9).join(fields)}")
        skips[fields[0]] = (tuple(places), fields[2])
    return skips


def expected_skips(project=PROJECT, where="pc"):
    """{Suite.Case: why it may be skipped} of the skips allowed where."""
    return {case: why for case, (places, why) in skip_places(project).items() if where in places}


def main(argv):
    locales, needs = pc_settings()
    if len(argv) == 3 and argv[1] == "code-page" and argv[2] in locales:
        print(locales[argv[2]])
    elif len(argv) == 3 and argv[1] == "values" and argv[2] in SETTINGS:
        print(" ".join(sorted({entry[argv[2]] for entry in needs.values() if argv[2] in entry})))
    else:
        sys.exit(__doc__.strip().split("\n\n")[-1])


if __name__ == "__main__":
    main(sys.argv)
