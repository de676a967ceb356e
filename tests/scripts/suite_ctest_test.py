#!/usr/bin/env python3
"""The ctest stages of scripts/test (scripts/test-tools/ctest_stage.py) on a
stand-in CMake project: what a failed entry leaves at the end of the
stage's log, an entry whose program ended early or ran fewer cases than it
lists, what a skipped entry and a skipped case do to the stage
(tests/expected-skips.txt), a lost JUnit file, and an entry given a PC
setting that tests/pc-settings.txt does not name.

    suite_ctest_test.py [unittest options]      (cmake and ctest installed)
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")
sys.path.insert(0, SUPPORT)
import unittest_main  # noqa: E402
from suite_module import LOAD_SUITE  # noqa: E402

# Runs scripts/test's ctest() on the stand-in project in the current folder,
# as a stage's body would; prints how it ended. With LOSE_JUNIT, ctest's
# JUnit file is gone after the run, as when ctest dies before writing it.
STAGE = LOAD_SUITE + """
os.chdir(project)
from scheduler import Context, StageFailed, StageSkipped

class Stage(Context):
    def run(self, *argv, **kwargs):
        try:
            super().run(*argv, **kwargs)
        finally:
            if os.environ.get("LOSE_JUNIT") and "--output-junit" in argv:
                os.remove(argv[argv.index("--output-junit") + 1])

try:
    suite.ctest(Stage(2, tempfile.mkdtemp()), "stand-in", runs=[])
    print("ENDED: passed")
except (StageFailed, StageSkipped) as end:
    print(f"ENDED: {type(end).__name__}: {end}")
"""

# A stand-in GoogleTest program: lists the cases of its first argument
# (comma-separated) for --gtest_list_tests; otherwise runs those of its
# second (Suite.Case=passed|failed|skipped:reason, comma-separated), writes
# GoogleTest's report of them where the project's main puts it
# (QUELLIS_TEST_REPORTS/QUELLIS_REPORT.xml) unless told "no-report", and
# exits with its third argument.
PROGRAM = textwrap.dedent("""\
    import os, sys
    from xml.sax.saxutils import quoteattr
    listed, ran, code = sys.argv[1:4]
    if "--gtest_list_tests" in sys.argv:
        suites = {}
        for name in listed.split(","):
            suites.setdefault(name.split(".")[0], []).append(name.split(".")[1])
        for suite, cases in suites.items():
            print(suite + ".")
            for case in cases:
                print("  " + case + "  # a comment GoogleTest may add")
        sys.exit(0)
    cases = []
    for case in filter(None, ran.split(",")):
        name, _, outcome = case.partition("=")
        outcome, _, reason = outcome.partition(":")
        print(f"[ {outcome} ] {name}")
        inner = (f'<failure message="it failed"/>' if outcome == "failed" else
                 f'<skipped message={quoteattr("file.cpp:1" + chr(10) + reason)}/>' if outcome == "skipped" else "")
        cases.append(f'<testcase name="{name.split(".")[1]}" classname="{name.split(".")[0]}" status="run" '
                     f'result="{"skipped" if outcome == "skipped" else "completed"}">{inner}</testcase>')
    if "no-report" not in sys.argv:
        with open(os.path.join(os.environ["QUELLIS_TEST_REPORTS"], os.environ["QUELLIS_REPORT"] + ".xml"), "w") as report:
            report.write('<testsuites name="AllTests"><testsuite name="all">' + "".join(cases) + "</testsuite></testsuites>")
    sys.exit(int(code))
""")

# A stand-in Python test program on the project's unittest_main.
PYTHON_TESTS = textwrap.dedent(f"""\
    import sys, unittest
    sys.path.insert(0, {os.path.abspath(SUPPORT)!r})
    import unittest_main

    class Probe(unittest.TestCase):
        def test_runs(self):
            pass

        def test_skips(self):
            if "--skip" in sys.argv:
                self.skipTest("the machine lacks it")

    if __name__ == "__main__":
        unittest_main.main(argv=[sys.argv[0]])
""")


def gtest(name, listed, ran, code=0, *more, environment=None):
    """A GoogleTest entry of the stand-in program."""
    return {"name": name, "command": ["python3", "${CMAKE_SOURCE_DIR}/program.py", listed, ran, str(code), *more],
            "label": "gtest", "environment": environment or {}}


class SuiteCtest(unittest.TestCase):
    def run_stage(self, tests, settings=(), **environment):
        """tests: (name, shell command) of the stand-in project's single
        checks, or dicts of case programs (gtest()); settings: (name,
        VARIABLE=value) that ctest gives an entry."""
        folder = self.folder = tempfile.mkdtemp(prefix="suite-ctest-test.")
        self.addCleanup(subprocess.call, ["rm", "-rf", folder])
        lines = ["cmake_minimum_required(VERSION 3.21)", "project(stand_in NONE)", "enable_testing()"]
        for test in tests:
            if isinstance(test, tuple):
                test = {"name": test[0], "command": ["sh", "-c", test[1]], "environment": {}}
            name, words = test["name"], " ".join(json.dumps(word) for word in test["command"])
            lines.append(f"add_test(NAME {name} COMMAND {words})")
            lines.append(f"set_tests_properties({name} PROPERTIES SKIP_RETURN_CODE 77)")
            given = dict(test["environment"], **dict(s.split("=", 1) for n, s in settings if n == name))
            if test.get("label"):
                lines.append(f"set_tests_properties({name} PROPERTIES LABELS {test['label']})")
                given["QUELLIS_REPORT"] = name
            if given:
                values = ";".join(f"{key}={value}" for key, value in given.items())
                lines.append(f'set_tests_properties({name} PROPERTIES ENVIRONMENT "{values}")')
        with open(os.path.join(folder, "CMakeLists.txt"), "w") as cmake:
            cmake.write("\n".join(lines) + "\n")
        with open(os.path.join(folder, "CMakePresets.json"), "w") as presets:
            json.dump({"version": 3,
                       "configurePresets": [{"name": "stand-in", "binaryDir": "${sourceDir}/build"}],
                       "testPresets": [{"name": "stand-in", "configurePreset": "stand-in",
                                        "output": {"outputOnFailure": True}}]}, presets)
        with open(os.path.join(folder, "program.py"), "w") as program:
            program.write(PROGRAM)
        with open(os.path.join(folder, "python_tests.py"), "w") as program:
            program.write(PYTHON_TESTS)
        os.mkdir(os.path.join(folder, "tests"))
        with open(os.path.join(folder, "tests", "expected-skips.txt"), "w") as skips:
            skips.write("# case<TAB>where<TAB>why\nProbe.MaySkip\tpc,rig\tanother listener of debug output runs\n"
                        "Probe.OnAPC\tpc\tnot on Wine\n")
        with open(os.path.join(folder, "tests", "pc-settings.txt"), "w") as table:
            table.write("locale\ten_US.UTF-8\t1252\nneeds\tat_120dpi\tQUELLIS_DPI\t120\n")
        subprocess.run(["cmake", "--preset", "stand-in"], cwd=folder, check=True, capture_output=True)
        run = subprocess.run([sys.executable, "-c", STAGE], cwd=folder, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, env=dict(os.environ, **environment))
        return run.stdout

    # A failed Windows test whose log ends without what its program printed,
    # or without saying it printed nothing.
    def test_each_failed_entry_leaves_its_last_lines_at_the_logs_end(self):
        noise = "; ".join(f"echo noise {n}" for n in range(40))
        output = self.run_stage([("passes", "echo fine"),
                                 ("fails", f"{noise}; echo the cause; echo with-wine: ended with exit status 3; exit 3"),
                                 ("silent_crash", "kill -SEGV $$")])
        tail = output[output.index("The following tests FAILED:"):]
        self.assertIn("test: ---- fails failed; the last 25 lines it printed:\n", tail)
        self.assertIn("    the cause\n    with-wine: ended with exit status 3\n", tail)
        self.assertNotIn("noise 10\n", tail)  # its last lines, not all of them
        self.assertIn("test: ---- silent_crash failed; it printed nothing\n", tail)
        self.assertRegex(output.splitlines()[-1], r"^ENDED: StageFailed: test: `ctest .*` failed \(exit 8\)$")

    # A program that ended early with 0 (no report), one that ran fewer
    # cases than it lists for its filter and shard, and one given no report;
    # beside those that ran every case they select.
    def test_an_entry_passes_only_when_its_program_ran_every_case_it_selects(self):
        for tests, ending in [
            ([gtest("whole", "A.a,A.b", "A.a=passed,A.b=passed"),
              gtest("filtered", "A.a,A.b,A.c,B.d", "A.c=passed,B.d=passed", 0, "--gtest_filter=A.*:B.d-A.a:A.b"),
              gtest("sharded", "A.a,A.b,A.c,B.d", "A.c=passed", 0, "--gtest_filter=A.*:B.d-A.b",
                    environment={"GTEST_TOTAL_SHARDS": "2", "GTEST_SHARD_INDEX": "1"})],
             "ENDED: passed"),
            ([gtest("whole", "A.a,A.b", "A.a=passed,A.b=passed"), gtest("ends_early", "A.a,A.b", "A.a=passed", 0,
                                                                          "no-report")],
             "ENDED: StageFailed: test: ends_early wrote no report of its cases ({reports}/ends_early.xml): "
             "its program ended before its normal end, so its cases are not known to have run "
             "(1 entries did not run every case)"),
            ([gtest("runs_fewer", "A.a,A.b,A.c", "A.a=passed,A.c=passed")],
             "ENDED: StageFailed: test: runs_fewer reports 2 cases, not the 3 its program lists for its filter and "
             "shard; missing: A.b; not listed: none (1 entries did not run every case)"),
            ([gtest("sharded", "A.a,A.b,A.c", "A.a=passed,A.c=passed",
                    environment={"GTEST_TOTAL_SHARDS": "2", "GTEST_SHARD_INDEX": "1"})],
             "ENDED: StageFailed: test: sharded reports 2 cases, not the 1 its program lists for its filter and "
             "shard; missing: A.b; not listed: A.a, A.c (1 entries did not run every case)"),
        ]:
            with self.subTest(tests=[test["name"] for test in tests]):
                output = self.run_stage(tests)
                # The stage's reports are in a folder of its own run.
                expected = re.escape(ending).replace(re.escape("{reports}"), r"/\S+")
                self.assertRegex(output.splitlines()[-1], f"^{expected}$", output)

    # An entry that skips on the rig, which gives every setting; a case
    # skipped inside an entry that passes, unseen, not in the table, or in it
    # for a PC alone; a Python case skipped, which its main holds to the
    # project's table.
    def test_no_entry_skips_and_a_case_skips_only_where_the_table_allows_it_on_the_rig(self):
        python = {"name": "python_skips", "command": ["python3", "${CMAKE_SOURCE_DIR}/python_tests.py", "--skip"],
                  "label": "unittest", "environment": {}}
        for tests, ending, counted in [
            ([("passes", "true"), gtest("skips_a_case", "Probe.MaySkip", "Probe.MaySkip=skipped:a listener runs")],
             "ENDED: passed", "0 entries and 1 cases"),
            ([("passes", "true"), ("skips_whole", "echo needs two monitors; exit 77")],
             "ENDED: StageFailed: test: skips_whole was skipped: on the rig, which gives every setting, no entry "
             "may skip (1 did): needs two monitors", "1 entries and 0 cases"),
            ([("passes", "true"), gtest("hides_a_case", "Probe.MaySkip,Probe.MustRun",
                                        "Probe.MaySkip=skipped:a listener runs,Probe.MustRun=skipped:no monitor")],
             "ENDED: StageFailed: test: case Probe.MustRun was skipped in hides_a_case, and no skip of it is "
             "expected (tests/expected-skips.txt; 1 such): no monitor", "0 entries and 2 cases"),
            ([gtest("skips_as_on_a_pc", "Probe.OnAPC,Probe.Runs", "Probe.OnAPC=skipped:on Wine 7,Probe.Runs=passed")],
             "ENDED: StageFailed: test: case Probe.OnAPC was skipped in skips_as_on_a_pc, and its skip is allowed "
             "only on pc (tests/expected-skips.txt; 1 such): on Wine 7", "0 entries and 1 cases"),
            ([python],
             "ENDED: StageFailed: test: `ctest --preset stand-in --parallel 2 --output-junit {junit} "
             "--test-output-size-passed 1048576 --test-output-size-failed 1048576 --test-output-truncation tail` "
             "failed (exit 8)", "0 entries and 1 cases"),
        ]:
            with self.subTest(tests=[test if isinstance(test, tuple) else test["name"] for test in tests]):
                output = self.run_stage(tests)
                self.assertRegex(output.splitlines()[-1], "^" + ending.replace("(", r"\(").replace(")", r"\)")
                                 .replace(".", r"\.").replace("{junit}", r"\S+") + "$", output)
                self.assertIn(f"test: {counted} skipped\n", output)
        output = self.run_stage([python])
        self.assertIn("[ SKIPPED  ] case Probe.test_skips: the machine lacks it\n", output)
        self.assertIn("unittest_main: case Probe.test_skips was skipped, and tests/expected-skips.txt does not allow "
                      "its skip on the rig\n", output)
        self.assertIn("test: case Probe.test_skips skipped in python_skips, and no skip of it is expected "
                      "(tests/expected-skips.txt): the machine lacks it\n", output)
        self.assertIn("test: case Probe.MaySkip skipped in skips_a_case, as it may on the rig (another listener of "
                      "debug output runs): a listener runs\n",
                      self.run_stage([gtest("skips_a_case", "Probe.MaySkip", "Probe.MaySkip=skipped:a listener runs")]))

    # ctest ended without its JUnit file: which entries and cases skipped is
    # then unknown, which must not read as none.
    def test_a_lost_junit_file_fails_the_stage(self):
        output = self.run_stage([gtest("skips_a_case", "Probe.MustRun", "Probe.MustRun=skipped:no monitor")],
                                LOSE_JUNIT="1")
        self.assertRegex(output.splitlines()[-1], r"^ENDED: StageFailed: test: ctest wrote no JUnit file \(\S+\), so "
                         r"which entries and cases passed or skipped is not known$", output)

    # A PC setting given to an entry from anywhere but the table, or one the
    # table names and the entry lacks.
    def test_an_entry_has_the_pc_settings_of_the_table_alone(self):
        for settings, ending in [
            ([("at_120dpi", "QUELLIS_DPI=120")], "ENDED: passed"),
            ([("at_120dpi", "QUELLIS_DPI=144")],
             "ENDED: StageFailed: test: ctest gives at_120dpi the PC settings {'QUELLIS_DPI': '144'}, but "
             "tests/pc-settings.txt names {'QUELLIS_DPI': '120'}: settings of a PC come from that table alone"),
            ([("at_120dpi", "QUELLIS_DPI=120"), ("passes", "QUELLIS_LANG=en_US.UTF-8")],
             "ENDED: StageFailed: test: ctest gives passes the PC settings {'QUELLIS_LANG': 'en_US.UTF-8'}, but "
             "tests/pc-settings.txt names {}: settings of a PC come from that table alone"),
        ]:
            with self.subTest(settings=settings):
                output = self.run_stage([("passes", "true"), ("at_120dpi", "true")], settings)
                self.assertEqual(output.splitlines()[-1], ending, output)


if __name__ == "__main__":
    unittest_main.main()
