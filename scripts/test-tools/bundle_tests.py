"""The bundle's tests.txt, written and read here alone on the Python side
(scripts/test-bundle writes it, scripts/test and its bundle checks read it;
on a PC, which has no Python, the runner reads it itself:
tests/bundle/bundle_file.cpp, to the same format).

One record per line, its fields separated by tabs; # starts a comment:

    version     VERSION
    locale      LANG    CODE_PAGE        a locale of tests/pc-settings.txt
    skip        Suite.Case  REASON       a case that may be skipped
    entry       BUILD   NAME    SECONDS  a test as ctest runs it, then its own:
    program     PATH                     relative to the bundle, Windows' way
    argument    TEXT                     "{bundle}" stands for the bundle's folder
    environment NAME    VALUE
    needs       SETTING VALUE            what it needs of the machine
    requires    PATH                     a file it needs
"""

import dataclasses
import zipfile

NAME = "tests.txt"
# The mark that stands for the bundle's folder in a path.
BUNDLE = "{bundle}"


class FormatError(Exception):
    pass


@dataclasses.dataclass
class Entry:
    build: str  # win32 or win64
    name: str
    deadline: int  # seconds
    program: str = ""
    arguments: list = dataclasses.field(default_factory=list)
    environment: list = dataclasses.field(default_factory=list)  # [(name, value)]
    needs: dict = dataclasses.field(default_factory=dict)
    required: list = dataclasses.field(default_factory=list)

    def bundled_files(self):
        """The files of the bundle it starts or names: its program, and each
        argument, setting and required file that holds a path into it."""
        named = [text for text in [*self.arguments, *(value for _, value in self.environment), *self.required]
                 if BUNDLE in text]
        return {self.program, *named}


@dataclasses.dataclass
class Bundle:
    version: str = ""
    locales: dict = dataclasses.field(default_factory=dict)  # {LANG: code page}
    skips: dict = dataclasses.field(default_factory=dict)  # {Suite.Case: reason}
    entries: list = dataclasses.field(default_factory=list)


def text(bundle):
    """tests.txt of a bundle."""
    records = [("version", bundle.version)]
    records += [("locale", name, str(code_page)) for name, code_page in bundle.locales.items()]
    records += [("skip", name, why) for name, why in bundle.skips.items()]
    for entry in bundle.entries:
        records += [("entry", entry.build, entry.name, str(entry.deadline)), ("program", entry.program)]
        records += [("argument", argument) for argument in entry.arguments]
        records += [("environment", name, value) for name, value in entry.environment]
        records += [("needs", name, value) for name, value in entry.needs.items()]
        records += [("requires", path) for path in entry.required]
    for record in records:
        if any(mark in field for field in record for mark in "\t\r\n"):
            raise FormatError(f"a field of {record} holds a tab or a line end, which {NAME} cannot hold")
    return "".join("\t".join(record) + "\n" for record in records)


def parse(source):
    """The bundle a tests.txt describes."""
    bundle = Bundle()
    for number, line in enumerate(source.splitlines(), start=1):
        if not line or line.startswith("#"):
            continue
        kind, *fields = line.split("\t")
        entry = bundle.entries[-1] if bundle.entries else None
        if kind == "version" and len(fields) == 1:
            bundle.version = fields[0]
        elif kind == "locale" and len(fields) == 2 and fields[1].isdigit():
            bundle.locales[fields[0]] = int(fields[1])
        elif kind == "skip" and len(fields) == 2:
            bundle.skips[fields[0]] = fields[1]
        elif kind == "entry" and len(fields) == 3 and fields[2].isdigit() and len(fields[2]) <= 6:
            bundle.entries.append(Entry(fields[0], fields[1], int(fields[2])))
        elif kind == "program" and len(fields) == 1 and entry:
            entry.program = fields[0]
        elif kind == "argument" and len(fields) == 1 and entry:
            entry.arguments.append(fields[0])
        elif kind == "environment" and len(fields) == 2 and entry:
            entry.environment.append((fields[0], fields[1]))
        elif kind == "needs" and len(fields) == 2 and entry:
            entry.needs[fields[0]] = fields[1]
        elif kind == "requires" and len(fields) == 1 and entry:
            entry.required.append(fields[0])
        else:
            raise FormatError(f"{NAME} line {number} is not understood: {line}")
    return bundle


def of_zip(path):
    """The bundle a zip of scripts/test-bundle holds."""
    with zipfile.ZipFile(path) as archive:
        names = [name for name in archive.namelist() if name.count("/") == 1 and name.endswith("/" + NAME)]
        if len(names) != 1:
            raise FormatError(f"{path} holds {len(names)} {NAME} at its top, not one")
        return parse(archive.read(names[0]).decode("utf-8"))
