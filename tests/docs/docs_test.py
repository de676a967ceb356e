#!/usr/bin/env python3
"""The words of README.md and docs/ against the tree they describe, so that
a page never sends a maintainer to a file, a script or an option that is not
there:

- every path a page names into one of the tree's folders (`scripts/test`,
  `tests/support/`), and every file it names by its bare name
  (`bare_dialog.cpp`), exists; pages name paths from the tree's top, and
  link relative to their own folder;
- every relative link resolves, and so does its #heading;
- every command a page shows with one of the scripts takes the options it
  is shown with, as the script's argument parser defines them (its
  argparse arguments, its shell case patterns, its comparisons of an
  argument, in the script or in a module of scripts/ it imports), and the stages (`scripts/test --stage "..."`) and presets
  (`cmake --preset ...`) it names exist;
- every other file of the tree (CMake, the tests, the workflow, .ci/run, the
  scripts themselves) names only scripts that exist (but for the few files
  NOT_SCANNED names, and this file, whose cases name missing ones on
  purpose);
- the program's #includes keep to the layers in docs/architecture.md;
- every file beneath scripts/ has its row in the table of the tooling in
  docs/architecture.md, and every module a file of scripts/ imports and
  every file it sources is one its row lets it use.

    docs_test.py [unittest options]
"""

import ast
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import unittest_main  # noqa: E402

# Made by builds and releases, not part of the tree: never named as missing.
GENERATED = {".git", "build", "dist"}
# Files the scan of the whole tree leaves out: CHANGELOG.md names scripts as
# they were then; the bytes of wine-prefix-settings, its comments included,
# are the recipe of every pristine prefix, so a change to its words makes each
# machine build new prefixes beside the old ones (docs/wine-rig.md).
NOT_SCANNED = {"CHANGELOG.md", os.path.join("scripts", "wine-rig", "wine-prefix-settings")}
# Bare file names a page may name and the tree must hold (a file of the
# release zip or of a run, such as Quellis-README.txt, is none of these).
SOURCE_NAME = re.compile(r"[\w-]+(?:\.[\w-]+)*\.(?:cpp|h|py|cmake|conf|manifest|rc|in|sh|yml|png|md|json|ico)")
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)|<(?:img|a)\b[^>]*\b(?:src|href)=\"([^\"]+)\"")
SPAN = re.compile(r"`([^`\n]+)`")
WORD = re.compile(r"[\w.-]+")
OPTION = re.compile(r"(?<![\w-])--[a-z][\w-]*")
# Where a script's argument parser names the options it takes: argparse's
# add_argument("-o", "--out", ...); a shell case pattern, `--out) ...` or
# `-h | --help) ...`; and an argument compared with one, `[ "${1:-}" =
# "--host-only" ]` or `argv[0] == "--stage"` and `argv == ["--list"]`.
# Anywhere else (a usage text, a comment, a command the script runs) an
# option's name is no sign that the script takes it.
PARSED = [
    re.compile(r"add_argument\(\s*((?:[\"']-[\w-]+[\"']\s*,\s*)*[\"']-[\w-]+[\"'])"),
    re.compile(r"^\s*(-[\w-]+(?:\s*\|\s*-[\w-]+)*)\)", re.M),
    re.compile(r"\[\[?\s*\"\$\{?[\w@#]+(?::-[^}\"]*)?\}?\"\s*!?==?\s*\"(--[\w-]+)\""),
    re.compile(r"\bargv(?:\[\d+\])?\s*[!=]=\s*\[?\s*[\"'](--[\w-]+)[\"']"),
]
IMPORT = re.compile(r"^\s*(?:from\s+(\w+)\s+import|import\s+(\w+)\s*$)", re.M)


def read(path, errors="strict"):
    with open(path, encoding="utf-8", errors=errors) as file:
        return file.read()


def tree_files(root):
    """Every regular file of the tree, as paths from its top: in a git work
    tree the files git does not ignore, so that what a maintainer keeps there
    and excludes (a cache of Wine prefixes) stays out; never a device or a
    socket (a Wine prefix's dosdevices/com1 links to a serial port), whose
    read may block."""
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True)
    if listed.returncode == 0:
        yield from (path for path in listed.stdout.decode().split("\0")
                    if path and os.path.isfile(os.path.join(root, path)))
        return
    for folder, subfolders, names in os.walk(root):
        if folder == root:
            subfolders[:] = [name for name in subfolders if name not in GENERATED]
        for name in names:
            if os.path.isfile(os.path.join(folder, name)):
                yield os.path.relpath(os.path.join(folder, name), root)


def used_files(path):
    """(line, file name) of each module a Python file imports (as NAME.py)
    and each file a shell file sources."""
    text = read(path, errors="replace")
    if path.endswith(".py") or text.startswith("#!/usr/bin/env python"):
        try:
            tree = ast.parse(text)
        except SyntaxError:
            return []
        return [(node.lineno, f"{name}.py") for node in ast.walk(tree)
                for name in ([alias.name for alias in node.names] if isinstance(node, ast.Import) else
                             [node.module] if isinstance(node, ast.ImportFrom) and node.module else [])]
    return [(number, sourced.group(1).strip("\"'").rsplit("/", 1)[-1])
            for number, line in enumerate(text.split("\n"), 1)
            for sourced in [re.match(r"\s*(?:\.|source)\s+(\S.*?)\s*$", line)] if sourced]


def pages(root):
    found = ["README.md"] if os.path.isfile(os.path.join(root, "README.md")) else []
    docs = os.path.join(root, "docs")
    if os.path.isdir(docs):
        found += sorted(os.path.join("docs", name) for name in os.listdir(docs) if name.endswith(".md"))
    return found


def split_code(text):
    """The page's lines, each with whether it is code (an indented block
    after a blank line, or fenced)."""
    lines, fenced, previous_blank, in_block = [], False, True, False
    for line in text.split("\n"):
        if line.startswith("```"):
            fenced = not fenced
            lines.append((line, True))
            continue
        indented = line.startswith("    ") and line.strip()
        in_block = bool(indented) and (previous_blank or in_block)
        lines.append((line, fenced or in_block))
        previous_blank = not line.strip()
        if line.strip() and not indented:
            in_block = False
    return lines


def slugs(text):
    """The anchors GitHub gives a page's headings."""
    seen, anchors = {}, set()
    for line, code in split_code(text):
        heading = re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", line)
        if code or not heading:
            continue
        slug = re.sub(r"[^\w\- ]", "", heading.group(1).lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        anchors.add(slug if count == 0 else f"{slug}-{count}")
    return anchors


def parsed_options(root, script):
    """The options the script's argument parser takes: in the script, and in
    each module of scripts/ that it imports (scripts/test's command line is
    its scheduler's)."""
    modules = {os.path.splitext(name)[0]: os.path.join(folder, name)
               for folder, _, names in os.walk(os.path.join(root, "scripts"))
               for name in names if name.endswith(".py")}
    text = read(os.path.join(root, script), errors="replace")
    texts = [text] + [read(modules[name], errors="replace")
                      for name in {a or b for a, b in IMPORT.findall(text)} if name in modules]
    return {option for text in texts for pattern in PARSED for found in pattern.findall(text)
            for option in OPTION.findall(found)}


def stages(root):
    try:
        return set(re.findall(r'\bStage\("([^"]+)"', read(os.path.join(root, "scripts", "test"))))
    except FileNotFoundError:
        return set()


def presets(root):
    try:
        with open(os.path.join(root, "CMakePresets.json")) as file:
            return {preset["name"] for preset in json.load(file).get("configurePresets", [])}
    except FileNotFoundError:
        return set()


class Checker:
    def __init__(self, root):
        self.root = root
        self.files = set(tree_files(root))
        self.basenames = {os.path.basename(path) for path in self.files}
        self.folders = sorted(name for name in os.listdir(root)
                              if os.path.isdir(os.path.join(root, name)) and name not in GENERATED)
        # A path into one of the tree's folders, from the tree's top.
        self.path = re.compile(r"(?<![\w./~$-])((?:%s)/[\w./<>*{}-]*)" % "|".join(map(re.escape, self.folders)))
        self.stages = stages(root)
        self.presets = presets(root)
        self.problems = []

    def problem(self, where, message):
        self.problems.append(f"{where}: {message}")

    def exists(self, path):
        return os.path.exists(os.path.join(self.root, path))

    def check_path(self, where, path):
        path = path.rstrip(".,;:")
        if re.search(r"[<>*{}]|\.\.\.", path):
            return  # a pattern or a placeholder: dist/Quellis-<version>.zip, tests/**/CMakeLists.txt
        if path.endswith("/") and not os.path.isdir(os.path.join(self.root, path)):
            self.problem(where, f"names the folder {path}, which does not exist")
        elif not self.exists(path):
            self.problem(where, f"names {path}, which does not exist")

    def check_link(self, page, where, target):
        if re.match(r"[a-z][\w+.-]*:", target):
            return  # https:, mailto:
        file, _, anchor = target.partition("#")
        resolved = os.path.normpath(os.path.join(os.path.dirname(page), file)) if file else page
        if not self.exists(resolved):
            self.problem(where, f"links to {target}, which does not exist")
        elif anchor and resolved.endswith(".md"):
            if anchor not in slugs(read(os.path.join(self.root, resolved))):
                self.problem(where, f"links to {target}, but {resolved} has no heading #{anchor}")

    def check_command(self, where, command):
        """A command line that starts with one of the scripts (after any
        VARIABLE=value): its options, and the stages and presets it names."""
        words = command.split()
        while words and re.fullmatch(r"[A-Z_][A-Z0-9_]*=\S*", words[0]):
            words.pop(0)
        if not words or not words[0].startswith("scripts/") or not os.path.isfile(os.path.join(self.root, words[0])):
            return  # not a script's command (a missing script is named as a path)
        script = words[0]
        line = command.split("#", 1)[0]
        taken = parsed_options(self.root, script)
        for option in OPTION.findall(line):
            if option not in taken:
                self.problem(where, f"shows {script} with {option}, which it does not take")
        if script in ("scripts/test", "scripts/soak"):
            for stage in re.findall(r'"([^"]+)"', line):
                if stage not in self.stages:
                    self.problem(where, f"names the stage \"{stage}\", which scripts/test does not have")

    def check_presets(self, where, code):
        for preset in re.findall(r"--preset\s+([\w-]+)", code):
            if not preset.isupper() and preset not in self.presets:
                self.problem(where, f"names the preset {preset}, which CMakePresets.json does not have")

    def check_page(self, page):
        text = read(os.path.join(self.root, page))
        lines = split_code(text)
        # Lines a backslash continues are one command.
        joined, pending = [], None
        for number, (line, code) in enumerate(lines, 1):
            if pending:
                pending = (pending[0], pending[1] + " " + line.strip(), pending[2])
            else:
                pending = (number, line, code)
            if code and line.endswith("\\"):
                pending = (pending[0], pending[1][:-1], pending[2])
                continue
            joined.append(pending)
            pending = None
        for number, line, code in joined:
            where = f"{page}:{number}"
            for path in self.path.findall(line):
                self.check_path(where, path)
            spans = [line.strip()] if code else SPAN.findall(line)
            for span in spans:
                self.check_command(where, span)
                self.check_presets(where, span)
                if SOURCE_NAME.fullmatch(span) and span not in self.basenames and not self.exists(span):
                    self.problem(where, f"names {span}, which no file of the tree is called")
            if not code:
                for target in LINK.findall(SPAN.sub("", line)):
                    self.check_link(page, where, target[0] or target[1])

    def check_callers(self):
        """Every file of the tree that names a script by its path names one
        that exists."""
        own = os.path.relpath(os.path.abspath(__file__), PROJECT)
        for path in sorted(self.files):
            if path in NOT_SCANNED or path == own or path in pages(self.root):
                continue
            try:
                text = read(os.path.join(self.root, path))
            except (UnicodeDecodeError, OSError):
                continue  # not a text file
            for number, line in enumerate(text.split("\n"), 1):
                where = f"{path}:{number}"
                # ${CMAKE_SOURCE_DIR}/scripts/X, ../scripts/X, "$project/scripts/X", tests/scripts/X
                for prefix, name in re.findall(r"((?:[\w.${}()-]+/)*)scripts/([\w.-]*[\w-])", line):
                    if prefix.rstrip("/").split("/")[-1] == "tests":
                        continue  # tests/scripts/, which the path check of the pages covers
                    if not self.exists(os.path.join("scripts", name)):
                        self.problem(where, f"names scripts/{name}, which does not exist")
                # os.path.join(PROJECT, "scripts", "X")
                for name in re.findall(r"[\"']scripts[\"']\s*,\s*[\"']([\w.-]+)[\"']", line):
                    if not self.exists(os.path.join("scripts", name)):
                        self.problem(where, f"names scripts/{name}, which does not exist")

    def check_layers(self):
        """docs/architecture.md's table of which folder may use which, held
        against the #includes of those folders."""
        try:
            text = read(os.path.join(self.root, "docs", "architecture.md"))
        except FileNotFoundError:
            return
        section = re.search(r"^## The layers\n(.*?)(?=^## |\Z)", text, re.M | re.S)
        rules = {}
        for row in re.findall(r"^\| `(\w+)/` \| (.*) \|$", section.group(1) if section else "", re.M):
            rules[row[0]] = set(re.findall(r"`(\w+)/`", row[1]))
        if not rules:
            self.problem("docs/architecture.md", "has no table of the layers under \"## The layers\"")
        for path in sorted(self.files):
            folder = path.split(os.sep)[0]
            if folder not in rules:
                continue
            text = read(os.path.join(self.root, path), errors="replace")
            for number, line in enumerate(text.split("\n"), 1):
                used = re.match(r'\s*#\s*include\s+"(\w+)/', line)
                if used and used.group(1) != folder and used.group(1) in self.folders and \
                        used.group(1) not in rules[folder]:
                    self.problem(f"{path}:{number}", f"{folder}/ uses {used.group(1)}/, which the layers of "
                                 "docs/architecture.md do not let it use")

    def check_tooling(self):
        """docs/architecture.md's table of the tooling (a row per file: its
        job, what it may use), held against every file beneath scripts/ and
        against what the files of scripts/ import and source."""
        try:
            text = read(os.path.join(self.root, "docs", "architecture.md"))
        except FileNotFoundError:
            return
        section = re.search(r"^## The scripts\n(.*?)(?=^## |\Z)", text, re.M | re.S)
        if not section:
            return
        table = re.search(r"^\| File \| Its one job \| May use \|\n\|[-|]+\|\n((?:\|.*\|\n?)*)",
                          section.group(1), re.M)
        if not table:
            self.problem("docs/architecture.md", "has no table of the tooling (| File | Its one job | May use |) "
                         "under \"## The scripts\"")
            return
        allowed = {}
        for row in table.group(1).strip("\n").split("\n"):
            cells = row.strip("|").split("|")
            names = re.findall(r"`([^`]+)`", cells[0])
            uses = set(re.findall(r"`([^`]+)`", cells[-1]))
            for name in names:  # a bare name after the first stands in the first's folder
                path = name if "/" in name else os.path.join(os.path.dirname(names[0]), name)
                allowed[os.path.normpath(path)] = {os.path.basename(use) for use in uses}
        modules = {os.path.splitext(os.path.basename(path))[0] for path in self.files
                   if path.startswith("scripts" + os.sep) and path.endswith(".py")}
        for path in sorted(self.files):
            if not path.startswith("scripts" + os.sep):
                continue
            if path.count(os.sep) > 1 and path not in allowed:
                self.problem(path, "has no row in the table of the tooling in docs/architecture.md")
            mine = allowed.get(path, set())
            for number, used in used_files(os.path.join(self.root, path)):
                if used.endswith(".py") and used[:-3] not in modules:
                    continue  # Python's own, or a package's
                if used not in mine:
                    self.problem(f"{path}:{number}", f"uses {used.removesuffix('.py')}, which its row of the "
                                 "tooling in docs/architecture.md does not name")

    def run(self):
        for page in pages(self.root):
            self.check_page(page)
        self.check_callers()
        self.check_layers()
        self.check_tooling()
        return self.problems


def problems(root):
    return Checker(root).run()


class TheTree(unittest.TestCase):
    # README, docs/ and every caller of a script follow the tree as it is.
    def test_pages_and_callers_name_what_exists(self):
        found = problems(PROJECT)
        self.assertEqual(found, [], "\n" + "\n".join(found))

    # The check reads the pages it is meant to: README and every page of docs/.
    def test_reads_readme_and_every_page_of_docs(self):
        self.assertIn("README.md", pages(PROJECT))
        self.assertGreaterEqual(len([page for page in pages(PROJECT) if page.startswith("docs/")]), 6)


# A small tree: scripts with their options (a shell script's, one of
# argparse's, and scripts/test's in the module it imports), a stage table, a
# preset, a CMake file that runs a script, the layers, a build folder, and
# pages that name them.
FIXTURE = {
    "scripts/tool": textwrap.dedent("""\
        #!/bin/sh
        # tool [--fast] [--out DIR] | --version
        if [ "${1:-}" = "--version" ]; then echo 1; exit 0; fi
        while [ $# -gt 0 ]; do
          case $1 in
            --fast) fast=1; shift ;;
            -o | --out) out=$2; shift 2 ;;
          esac
        done
        """),
    "scripts/pack": textwrap.dedent("""\
        #!/usr/bin/env python3
        parser.add_argument("--zip", help="a zip, not a folder (--tar some day)")
        """),
    "scripts/test": textwrap.dedent("""\
        # test [--stage NAME]
        from runner import main
        Stage("build native", f)
        Stage("docs check", g)
        """),
    "scripts/lib/runner.py": 'def main(argv):\n    return len(argv) == 2 and argv[0] == "--stage"\n',
    "scripts/lib/helper.sh": "# sourced\n",
    "CMakePresets.json": '{"configurePresets": [{"name": "native"}]}',
    "cmake/tools.cmake": "set(TOOL ${CMAKE_CURRENT_LIST_DIR}/../scripts/tool)\n",
    "engine/patch.h": '#include "framework/file.h"\n',
    "framework/file.h": "// files\n",
    "bench/bench_main.cpp": '#include "engine/patch.h"\n',
    "build/CMakeCache.txt": "",  # a build folder, whose outputs a page names before they exist
    "README.md": textwrap.dedent("""\
        # Tool

        Run it:

            scripts/tool --fast     # quickly
            scripts/test --stage "build native"
            cmake --preset native

        See [the guide](docs/guide.md#the-tool), `scripts/lib/helper.sh` and
        `bench_main.cpp`; it writes `build/out.zip` and `dist/Tool-<version>.zip`.
        Also `scripts/tool --version` and `scripts/pack --zip`.
        """),
    "docs/guide.md": textwrap.dedent("""\
        # Guide

        ## The tool

        `scripts/tool --out DIR` writes DIR. Back to [the top](../README.md).

        ## The layers

        | Folder | May use |
        |---|---|
        | `framework/` | nothing of ours |
        | `engine/` | `framework/` |
        """),
}
FIXTURE["docs/architecture.md"] = FIXTURE["docs/guide.md"] + textwrap.dedent("""
    ## The scripts

    | File | Its one job | May use |
    |---|---|---|
    | `scripts/test` | the stages | `runner.py` |
    | `scripts/lib/runner.py` | runs them | |
    | `scripts/lib/helper.sh` | what the shell scripts share | |
    """)

# Each case changes one file of the fixture (None: removes it) and names
# the problem the check must report, where.
CASES = [
    ("a page names a script by an old path", "README.md", ("scripts/tool --fast", "scripts/old-tool --fast"),
     "README.md:5: names scripts/old-tool, which does not exist"),
    ("a script a page names is gone", "scripts/lib/helper.sh", None,
     "README.md:9: names scripts/lib/helper.sh, which does not exist"),
    ("a relative link to a file that is gone", "docs/guide.md", ("../README.md", "../INSTALL.md"),
     "docs/guide.md:5: links to ../INSTALL.md, which does not exist"),
    ("a link to a heading that is gone", "docs/guide.md", ("## The tool", "## The program"),
     "README.md:9: links to docs/guide.md#the-tool, but docs/guide.md has no heading #the-tool"),
    ("an option the script does not take", "README.md", ("--fast", "--quick"),
     "README.md:5: shows scripts/tool with --quick, which it does not take"),
    ("an option in a code span", "docs/guide.md", ("--out DIR` writes", "--output DIR` writes"),
     "docs/guide.md:5: shows scripts/tool with --output, which it does not take"),
    # An option the script's words still name, but its parser no longer
    # takes: in a usage comment, a help text, the module's docstring.
    ("a shell case pattern renamed", "scripts/tool", ("--fast)", "--quick)"),
     "README.md:5: shows scripts/tool with --fast, which it does not take"),
    ("a shell comparison renamed", "scripts/tool", ('= "--version"', '= "--about"'),
     "README.md:11: shows scripts/tool with --version, which it does not take"),
    ("an argparse argument renamed", "scripts/pack", ('add_argument("--zip"', 'add_argument("--archive"'),
     "README.md:11: shows scripts/pack with --zip, which it does not take"),
    ("an option named only in a help text", "README.md", ("scripts/pack --zip", "scripts/pack --tar"),
     "README.md:11: shows scripts/pack with --tar, which it does not take"),
    ("the imported parser renamed its option", "scripts/lib/runner.py", ('"--stage"', '"--only"'),
     "README.md:6: shows scripts/test with --stage, which it does not take"),
    ("a stage that is gone", "scripts/test", ('"build native"', '"build host"'),
     'README.md:6: names the stage "build native", which scripts/test does not have'),
    ("a preset that is gone", "CMakePresets.json", ('"native"', '"host"'),
     "README.md:7: names the preset native, which CMakePresets.json does not have"),
    ("a file named by its bare name is gone", "bench/bench_main.cpp", None,
     "README.md:10: names bench_main.cpp, which no file of the tree is called"),
    ("a caller in CMake left on an old path", "cmake/tools.cmake", ("scripts/tool", "scripts/old-tool"),
     "cmake/tools.cmake:1: names scripts/old-tool, which does not exist"),
    ("a layer uses one it may not", "framework/file.h", ("// files", '#include "engine/patch.h"'),
     "framework/file.h:1: framework/ uses engine/, which the layers of docs/architecture.md do not let it use"),
    ("a script imports a module its row does not name", "scripts/pack",
     ("#!/usr/bin/env python3", "#!/usr/bin/env python3\nimport runner"),
     "scripts/pack:2: uses runner, which its row of the tooling in docs/architecture.md does not name"),
    ("a script sources a file its row does not name", "scripts/tool",
     ("#!/bin/sh", '#!/bin/sh\n. "$(dirname "$0")/lib/helper.sh"'),
     "scripts/tool:2: uses helper.sh, which its row of the tooling in docs/architecture.md does not name"),
    ("a file beneath scripts/ without its row", "docs/architecture.md",
     ("| `scripts/lib/helper.sh` | what the shell scripts share | |\n", ""),
     "scripts/lib/helper.sh: has no row in the table of the tooling in docs/architecture.md"),
]


class OnASmallTree(unittest.TestCase):
    def make(self, change=None):
        root = tempfile.mkdtemp(prefix="docs-test.")
        self.addCleanup(shutil.rmtree, root)
        for path, text in FIXTURE.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as file:
                file.write(text)
        if change:
            path, edit = change
            if edit is None:
                os.remove(os.path.join(root, path))
            else:
                text = FIXTURE[path]
                self.assertIn(edit[0], text, f"the case's text is not in {path}")
                with open(os.path.join(root, path), "w", encoding="utf-8") as file:
                    file.write(text.replace(edit[0], edit[1]))
        return root

    # The fixture as it is passes: the check does not cry wolf on generated
    # paths, placeholders, links that resolve or a layer that keeps its rule.
    def test_a_tree_whose_words_hold_passes(self):
        self.assertEqual(problems(self.make()), [])

    # Each fault is named with the file and line where it stands.
    def test_each_fault_is_named_where_it_stands(self):
        for name, path, edit, expected in CASES:
            with self.subTest(name):
                found = problems(self.make((path, edit)))
                self.assertIn(expected, found)


if __name__ == "__main__":
    unittest_main.main()
