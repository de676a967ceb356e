#!/usr/bin/env python3
"""The reader of the suite's two tables of the machine: tests/pc-settings.txt
(the locales the suite knows, what each test entry needs of a PC, and what
the rig runs an entry at otherwise) and tests/expected-skips.txt (the cases
that may be skipped, where, and why). scripts/test, scripts/test-bundle,
scripts/test-bundle-run and CMake (tests/CMakeLists.txt, through the file
"cmake" writes) read them here and nowhere else.

    test_tables.py code-page LOCALE    the ANSI code page of a locale the table knows
    test_tables.py values SETTING      the values the table's entries need of SETTING
    test_tables.py cmake FILE          the rig's settings of each entry, as CMake variables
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


def pc_table(project=PROJECT):
    """(locales {LANG: code page}, needs {entry: {setting: value}},
    the rig's locale {setting: value}, dialog fonts {(LANG, Wine): face})."""
    locales, needs, rig, fonts = {}, {}, {}, {}
    for number, fields in rows(PC_SETTINGS, project):
        if fields[0] == "locale" and len(fields) == 3 and fields[2].isdigit():
            locales[fields[1]] = int(fields[2])
        elif fields[0] == "needs" and len(fields) == 4 and fields[2] in SETTINGS:
            needs.setdefault(fields[1], {})[fields[2]] = fields[3]
        elif fields[0] == "rig" and len(fields) == 3 and fields[1] == "QUELLIS_LANG":
            rig[fields[1]] = fields[2]
        elif fields[0] == "font" and len(fields) == 4 and fields[2].isdigit() and fields[3].strip():
            fonts[(fields[1], fields[2])] = fields[3]
        else:
            raise TableError(f"{PC_SETTINGS} line {number} is not understood: {chr(9).join(fields)}")
    for entry, settings in [*needs.items(), ("the rig", rig)]:
        if settings.get("QUELLIS_LANG", "") not in locales and "QUELLIS_LANG" in settings:
            raise TableError(f"{PC_SETTINGS}: {entry} needs the locale {settings['QUELLIS_LANG']}, "
                             "which the table does not know")
    for locale, _ in fonts:
        if locale not in locales:
            raise TableError(f"{PC_SETTINGS}: a font row names the locale {locale}, which the table does not know")
    return locales, needs, rig, fonts


def pc_settings(project=PROJECT):
    """(locales {LANG: code page}, needs {entry: {setting: value}})."""
    locales, needs, _, _ = pc_table(project)
    return locales, needs


def told_by_the_rig(entry, project=PROJECT):
    """What the rig tells an entry of the machine it runs it on, beside its
    needs ({variable: value}; tests/support/premises.h): that it is the rig,
    the ANSI code page of its locale (the rig's own where it needs none), and
    the face of the dialog's font there on each Wine the table knows."""
    locales, needs, rig, fonts = pc_table(project)
    if "QUELLIS_LANG" not in rig:
        raise TableError(f"{PC_SETTINGS} names no locale of the rig (a \"rig QUELLIS_LANG\" row)")
    locale = needs.get(entry, {}).get("QUELLIS_LANG", rig["QUELLIS_LANG"])
    told = {"QUELLIS_MACHINE": "rig", "QUELLIS_CODE_PAGE": str(locales[locale])}
    for (font_locale, wine), face in sorted(fonts.items()):
        if font_locale == locale:
            told[f"QUELLIS_DIALOG_FONT_WINE{wine}"] = face
    if not any(name.startswith("QUELLIS_DIALOG_FONT_WINE") for name in told):
        raise TableError(f"{PC_SETTINGS} names no dialog font for the locale {locale}, which {entry} runs at")
    return told


def cmake_text(project=PROJECT):
    """The rig's settings of each entry as CMake lists of variable=value:
    quellis_settings_ENTRY for an entry the table names, and
    quellis_settings_default for every other one."""
    _, needs, _, _ = pc_table(project)

    def quoted(text):
        return '"' + "".join("\\" + c if c in '\\"$;' else c for c in text) + '"'

    def settings(entry):
        return [f"{n}={v}" for n, v in {**needs.get(entry, {}), **told_by_the_rig(entry, project)}.items()]

    lines = [f"# Written by scripts/test-tools/test_tables.py from {PC_SETTINGS}: do not edit."]
    for name, entry in [("default", None), *[(entry, entry) for entry in sorted(needs)]]:
        lines.append(f"set(quellis_settings_{name} {' '.join(quoted(s) for s in settings(entry))})")
    return "\n".join(lines) + "\n"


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
    elif len(argv) == 3 and argv[1] == "cmake":
        text = cmake_text()
        # Rewritten only when it changes, so that a configure builds nothing anew.
        if not os.path.exists(argv[2]) or open(argv[2], encoding="utf-8").read() != text:
            with open(argv[2], "w", encoding="utf-8") as out:
                out.write(text)
    else:
        sys.exit(__doc__.strip().split("\n\n")[-1])


if __name__ == "__main__":
    try:
        main(sys.argv)
    except TableError as error:
        sys.exit(f"test_tables.py: {error}")
