"""A ctest stage of scripts/test: runs a preset's tests and holds them to
what a green stage means.

Before the run, from ctest's listing: the selection runs each of the
programs the stage stands for (a CMakeLists change that drops one must fail
the stage, not leave it green on what is left), and each entry is given the
PC settings that tests/pc-settings.txt names, no other.

Every entry of a case program says where its report goes: a GoogleTest
entry (label `gtest`) GoogleTest's own XML report (`--gtest_output=xml:PATH`,
as gtest_discover_tests' XML_OUTPUT_DIR writes it, or QUELLIS_REPORT=NAME in
its environment: NAME.xml in the folder of the stage's own reports, which
the run is given as QUELLIS_TEST_REPORTS, so that two stages running the same
entries of one build folder at once keep theirs apart), a Python one (label
`unittest`) the same report from tests/support/unittest_main.py. GoogleTest writes it only when the program
reaches its normal end, so after the run an entry whose report is missing
ended early (a case that called exit(0) passes in ctest's eyes), and one
whose report lacks a case that the program lists for the entry's filter and
shard (`--gtest_list_tests`, once per program) did not run it: either fails
the stage, naming the entry.

After the run, from ctest's JUnit file (which must be there): each failed
test's last lines (what its program printed, Wine's messages and the exit
status scripts/wine-rig/with-wine adds) at the log's end; every skipped entry
and every case skipped inside one (from the reports) named and counted. The
rig gives every setting, so a skipped entry fails the stage, and so does a
skipped case unless tests/expected-skips.txt allows its skip on the rig.
"""

import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from xml.etree import ElementTree

import test_tables
from scheduler import StageFailed

FAILED_TEST_LINES = 25
# Passed entries' output in full, or its end where it is long.
OUTPUT_OPTIONS = ("--test-output-size-passed", "1048576", "--test-output-size-failed", "1048576",
                  "--test-output-truncation", "tail")
CASE_PROGRAMS = ("gtest", "unittest")
# A report's path on the command line.
GTEST_OUTPUT = re.compile(r"^--gtest_output=xml:(.+)$")
REPORTS = "QUELLIS_TEST_REPORTS"
REPORTS_FOLDER = os.path.join("build", "test-reports")
# A program's listing of its cases may take a Wine start under emulation.
LISTING_LIMIT = 600


def properties_of(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def environment_of(test):
    return dict(setting.partition("=")[::2] for setting in properties_of(test).get("ENVIRONMENT", []))


def check_settings(ctx, tests):
    """Each entry of ctest's listing has the table's PC settings, and no other."""
    _, needs = test_tables.pc_settings(os.getcwd())
    for test in tests:
        given = {name: value for name, value in environment_of(test).items() if name in test_tables.SETTINGS}
        if given != needs.get(test["name"], {}):
            ctx.fail(f"ctest gives {test['name']} the PC settings {given}, but {test_tables.PC_SETTINGS} names "
                     f"{needs.get(test['name'], {})}: settings of a PC come from that table alone")


def report_of(ctx, test, reports):
    """The kind (gtest, unittest or None: a single check, its exit code its
    outcome) and the report file of an entry; `reports` is the folder of
    the run's own."""
    labels = [label for label in properties_of(test).get("LABELS", []) if label in CASE_PROGRAMS]
    if not labels:
        return None, None
    paths = [match.group(1) for match in map(GTEST_OUTPUT.match, test.get("command", [])) if match]
    if environment_of(test).get("QUELLIS_REPORT"):
        paths.append(os.path.join(reports, environment_of(test)["QUELLIS_REPORT"] + ".xml"))
    if len(labels) != 1 or len(paths) != 1:
        ctx.fail(f"{test['name']} runs a {labels[0]} program but names {len(paths)} reports of its cases, not one "
                 "(--gtest_output=xml:PATH or QUELLIS_REPORT=NAME): whether each of its cases ran is not known")
    return labels[0], paths[0]


# ---- Which cases an entry selects, as GoogleTest selects them ------------------

def listing_command(test):
    """The entry's command without GoogleTest's flags: the program and what
    runs it (scripts/wine-rig/with-wine)."""
    command = list(test["command"])
    while command and command[-1].startswith("--gtest_"):
        command.pop()
    return command


def flag(test, name, default):
    """A GoogleTest flag as the program takes it: the last --gtest_NAME on
    its command line, else GTEST_NAME in its environment."""
    given = [word.split("=", 1)[1] for word in test["command"] if word.startswith(f"--gtest_{name}=")]
    return given[-1] if given else environment_of(test).get(f"GTEST_{name.upper()}", default)


def matches(patterns, name):
    return any(re.fullmatch(re.escape(p).replace(r"\*", ".*").replace(r"\?", "."), name)
               for p in patterns.split(":"))


def selected_cases(test, listed):
    """The cases of `listed` (in the program's order) that the entry runs:
    its filter (positive patterns before the first '-', none meaning every
    case), then its shard of the runnable ones."""
    positive, _, negative = flag(test, "filter", "*").partition("-")
    chosen = [name for name in listed if matches(positive or "*", name) and not (negative and matches(negative, name))]
    total, index = int(flag(test, "total_shards", "1")), int(flag(test, "shard_index", "0"))
    also_disabled = any(word.startswith("--gtest_also_run_disabled_tests") for word in test["command"])
    selected, runnable = [], 0
    for name in chosen:
        if not also_disabled and any(part.startswith("DISABLED_") for part in name.split(".")):
            selected.append(name)  # listed and never run: its report says notrun
            continue
        if runnable % total == index:
            selected.append(name)
        runnable += 1
    return selected


def list_cases(command, env):
    """The cases a GoogleTest program lists, or the reason it listed none."""
    try:
        run = subprocess.run(command + ["--gtest_list_tests"], stdin=subprocess.DEVNULL, capture_output=True,
                             text=True, errors="replace", timeout=LISTING_LIMIT, env=dict(os.environ, **(env or {})))
    except (OSError, subprocess.TimeoutExpired) as error:
        return None, str(error)
    if run.returncode != 0:
        return None, f"exit {run.returncode}: {run.stderr.strip()[-300:]}"
    cases, suite = [], None
    for line in run.stdout.replace("\r", "").splitlines():
        if line and not line.startswith(" ") and line.endswith("."):
            suite = line
        elif line.startswith("  ") and suite:
            cases.append(suite + line.split("#", 1)[0].strip())
    return cases, None


# ---- What ran, from the reports and ctest's JUnit file --------------------------

def report_cases(path):
    """{Suite.Case: (status, skip message or None)} of a report, or None
    when there is none."""
    if not os.path.exists(path):
        return None
    cases = {}
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        skipped = case.find("skipped")
        message = None
        if skipped is not None or case.get("result") == "skipped":
            # GoogleTest's message is the place of the skip, then its reason.
            message = (skipped.get("message", "") if skipped is not None else "").split("\n", 1)[-1]
        cases[f"{case.get('classname')}.{case.get('name')}"] = (case.get("status", "run"), message)
    return cases


def junit_cases(junit):
    """(name, status, output) of each test of ctest's JUnit file; status:
    passed, failed or skipped."""
    cases = []
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        status = "failed" if case.find("failure") is not None else \
            "skipped" if case.find("skipped") is not None or case.get("status") == "notrun" else "passed"
        cases.append((case.get("name"), status, case.findtext("system-out") or ""))
    return cases


def show_failed_tests(junit):
    for name, status, output in junit_cases(junit):
        if status != "failed":
            continue
        lines = output.rstrip("\n").splitlines()
        print(f"test: ---- {name} failed; " + (f"the last {min(len(lines), FAILED_TEST_LINES)} lines it printed:"
                                               if lines else "it printed nothing"), flush=True)
        for line in lines[-FAILED_TEST_LINES:]:
            print(f"    {line}", flush=True)


def check_cases(entries, listings):
    """[(entry, what is wrong)] of the entries whose program did not reach
    its end or did not run every case it selects."""
    problems = []
    for test, kind, path in entries:
        cases = report_cases(path)
        if cases is None:
            problems.append((test["name"], f"wrote no report of its cases ({path}): its program ended before its "
                                           "normal end, so its cases are not known to have run"))
            continue
        notrun = [name for name, (status, _) in cases.items() if status != "run"]
        if notrun:
            problems.append((test["name"], f"did not run {len(notrun)} of its cases: {', '.join(notrun[:5])}"))
        if kind != "gtest":
            continue
        listed, why = listings[tuple(listing_command(test))]
        if listed is None:
            problems.append((test["name"], f"its program did not list its cases ({why})"))
            continue
        selected = selected_cases(test, listed)
        missing = [name for name in selected if name not in cases]
        extra = [name for name in cases if name not in selected]
        if missing or extra:
            problems.append((test["name"], f"reports {len(cases)} cases, not the {len(selected)} its program lists "
                                           f"for its filter and shard; missing: {', '.join(missing[:5]) or 'none'}"
                                           f"; not listed: {', '.join(extra[:5]) or 'none'}"))
    for entry, problem in problems:
        print(f"test: {entry} {problem}", flush=True)
    return problems


def show_skips(junit, entries):
    """Prints every skipped entry and every case skipped inside an entry;
    returns (skipped entries, [(entry, case, reason)] of the cases whose
    skip the table of expected skips does not allow on the rig)."""
    allowed, anywhere = test_tables.expected_skips(os.getcwd(), "rig"), test_tables.skip_places(os.getcwd())
    reports = {test["name"]: path for test, _, path in entries}
    skipped, unexpected, counted = [], [], 0
    for name, status, output in junit_cases(junit):
        if status == "skipped":
            last = (output.rstrip("\n").splitlines() or ["(it printed nothing)"])[-1]
            print(f"test: the entry {name} was skipped: {last}", flush=True)
            skipped.append((name, last))
        cases = report_cases(reports[name]) if name in reports else None
        for case, (_, reason) in (cases or {}).items():
            if reason is None:
                continue
            counted += 1
            if case in allowed:
                print(f"test: case {case} skipped in {name}, as it may on the rig ({allowed[case]}): {reason}",
                      flush=True)
                continue
            where = (f"its skip is allowed only on {' and '.join(anywhere[case][0])}" if case in anywhere
                     else "no skip of it is expected")
            print(f"test: case {case} skipped in {name}, and {where} ({test_tables.EXPECTED_SKIPS}): {reason}",
                  flush=True)
            unexpected.append((name, case, where, reason))
    print(f"test: {len(skipped)} entries and {counted} cases skipped", flush=True)
    return skipped, unexpected


def ctest(ctx, preset, *options, runs, env=None):
    """Runs a preset's tests (every test preset errors when it finds none:
    CMakePresets.json) and holds them to what a green stage means (above)."""
    argv = ["ctest", "--preset", preset, *options, "--show-only=json-v1"]
    listing = subprocess.run(argv, capture_output=True, text=True, env=dict(os.environ, **(env or {})))
    if listing.stderr.strip():
        print(listing.stderr.rstrip("\n"), file=sys.stderr, flush=True)
    if listing.returncode != 0:
        ctx.fail(f"`{shlex.join(argv)}` failed (exit {listing.returncode}; its stderr above)")
    tests = json.loads(listing.stdout)["tests"]
    check_settings(ctx, tests)
    commands = [os.path.basename(word) for test in tests for word in test.get("command", [])]
    missing = [program for program in runs if not any(re.fullmatch(rf"{re.escape(program)}(\.exe)?", word)
                                                      for word in commands)]
    if missing:
        ctx.fail(f"ctest --preset {preset} {' '.join(options)} runs no {', '.join(missing)}")
    # In the project, which every Wine of the rig sees at its own path (a
    # chroot's /tmp is its own), and of this run alone.
    os.makedirs(REPORTS_FOLDER, exist_ok=True)
    reports = tempfile.mkdtemp(prefix=f"{preset}.", dir=os.path.abspath(REPORTS_FOLDER))
    try:
        run_and_check(ctx, preset, options, env, tests, reports)
    finally:
        shutil.rmtree(reports, ignore_errors=True)


def run_and_check(ctx, preset, options, env, tests, reports):
    entries = [(test, *report_of(ctx, test, reports)) for test in tests]
    entries = [(test, kind, path) for test, kind, path in entries if kind]
    for _, _, path in entries:  # an earlier run's report proves nothing of this one
        if os.path.exists(path):
            os.remove(path)
    programs = {tuple(listing_command(test)) for test, kind, _ in entries if kind == "gtest"}
    with concurrent.futures.ThreadPoolExecutor(max(1, ctx.jobs)) as pool:
        listed = dict(zip(programs, pool.map(lambda command: list_cases(list(command), env), programs)))
    junit = os.path.join(ctx.scratch, f"ctest-{preset}-{len(os.listdir(ctx.scratch))}.xml")
    failed = None
    try:
        ctx.run("ctest", "--preset", preset, "--parallel", ctx.jobs, "--output-junit", junit, *OUTPUT_OPTIONS,
                *options, env=dict(env or {}, **{REPORTS: reports}))
    except StageFailed as failure:
        failed = failure
    if not os.path.exists(junit):
        ctx.fail(f"ctest wrote no JUnit file ({junit}), so which entries and cases passed or skipped is not known")
    if failed:
        show_failed_tests(junit)
    problems = check_cases(entries, listed)
    skipped, unexpected = show_skips(junit, entries)
    if failed:
        raise failed
    if problems:
        ctx.fail(f"{problems[0][0]} {problems[0][1]} ({len(problems)} entries did not run every case)")
    if skipped:
        ctx.fail(f"{skipped[0][0]} was skipped: on the rig, which gives every setting, no entry may skip "
                 f"({len(skipped)} did): {skipped[0][1]}")
    if unexpected:
        entry, case, where, reason = unexpected[0]
        ctx.fail(f"case {case} was skipped in {entry}, and {where} "
                 f"({test_tables.EXPECTED_SKIPS}; {len(unexpected)} such): {reason}")
