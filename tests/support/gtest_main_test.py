#!/usr/bin/env python3
"""GoogleTest's main (gtest_main.cpp) on a program of cases of every outcome:
the exit code, the lines a run of each selection ends with and the case
lines it writes, as ctest, scripts/test and the bundle's runner read them.

    gtest_main_test.py PROBE [unittest options]
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import unittest_main  # noqa: E402

PROBE = sys.argv.pop(1) if len(sys.argv) > 1 else None
SKIPPED_MARKER = "[ SKIPPED  ] every test of this run was skipped"


def run_probe(selection, **environment):
    return subprocess.run([PROBE, f"--gtest_filter={selection}"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, env=dict(os.environ, **environment))


class GtestMain(unittest.TestCase):
    # A run of skips alone read as passed (GoogleTest's own main exits 0);
    # a skip that hides a failure or a missing case; a pass read as a skip.
    def test_each_selection_exits_with_its_outcome(self):
        for selection, code, marked in [
            ("Probe.Passes", 0, False),
            ("Probe.Skips", 77, True),
            ("Probe.Skips:Probe.SkipsToo", 77, True),
            ("Probe.Skips:Probe.Passes", 0, False),
            ("Probe.Skips:Probe.Fails", 1, False),
            ("Probe.Skips:Probe.Renamed", 1, False),
            ("Nothing.*", 1, False),
        ]:
            with self.subTest(selection=selection):
                run = run_probe(selection)
                self.assertEqual(run.returncode, code, run.stdout)
                self.assertEqual(SKIPPED_MARKER in run.stdout.splitlines(), marked, run.stdout)

    # A skipped case hidden among passed ones: the run exits 0, so only its
    # line at the end can show it.
    def test_every_skipped_case_is_named_at_the_end(self):
        run = run_probe("Probe.Skips:Probe.Passes:Probe.SkipsToo")
        self.assertEqual(run.returncode, 0, run.stdout)
        named = [line for line in run.stdout.splitlines() if line.startswith("[ SKIPPED  ] case ")]
        self.assertEqual(named, ["[ SKIPPED  ] case Probe.Skips: the machine lacks what this case needs",
                                 "[ SKIPPED  ] case Probe.SkipsToo: the machine lacks this as well"], run.stdout)

    # A global environment whose SetUp skips or fails fatally: GoogleTest
    # alone runs no case and counts each passed (or skipped); here the exit
    # code, the summary at the end and the case lines say what happened.
    def test_a_global_environment_that_stops_every_case_gives_them_its_outcome(self):
        for variable, code, outcome, label, why in [
            ("PROBE_ENVIRONMENT_SKIPS", 77, "skipped", "[  SKIPPED ]",
             "a global environment skipped every case: the machine lacks what every case needs"),
            ("PROBE_ENVIRONMENT_FAILS", 1, "failed", "[  FAILED  ]",
             "a global environment failed, so this case never ran: "),
        ]:
            with self.subTest(variable=variable), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "cases.txt")
                run = run_probe("Probe.Passes:Probe.Fails", **{variable: "1", "QUELLIS_CASE_LINES": path})
                self.assertEqual(run.returncode, code, run.stdout)
                lines = run.stdout.splitlines()
                self.assertEqual(SKIPPED_MARKER in lines, outcome == "skipped", run.stdout)
                self.assertFalse([line for line in lines if line.startswith("[  PASSED  ]")], run.stdout)
                summary = lines.index(f"{label} 2 tests, listed below:")
                self.assertEqual(lines[summary + 1:summary + 3], [f"{label} Probe.Passes", f"{label} Probe.Fails"])
                with open(path, encoding="utf-8") as file:
                    rows = [line.rstrip("\n").split("\t") for line in file]
                self.assertEqual([(row[0], row[2]) for row in rows],
                                 [(outcome, "Probe.Passes"), (outcome, "Probe.Fails")], rows)
                self.assertTrue(all(row[3].startswith(why) for row in rows), rows)
                if outcome == "failed":
                    self.assertTrue(all(row[3].endswith("the machine could not be set up") for row in rows), rows)
                else:
                    for case in ("Probe.Passes", "Probe.Fails"):
                        self.assertIn(f"[ SKIPPED  ] case {case}: {why}", lines, run.stdout)

    # The file the bundle's runner reads: a case missing, an outcome wrong,
    # a message cut at its tab or line end.
    def test_the_case_lines_name_each_case_with_its_outcome(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "cases.txt")
            run_probe("Probe.Passes:Probe.Skips:Probe.Fails", QUELLIS_CASE_LINES=path)
            with open(path, encoding="utf-8") as file:
                rows = [line.rstrip("\n").split("\t") for line in file]
        self.assertEqual([(row[0], row[2]) for row in rows],
                         [("passed", "Probe.Passes"), ("skipped", "Probe.Skips"), ("failed", "Probe.Fails")])
        self.assertTrue(all(len(row) == 4 and float(row[1]) >= 0 for row in rows), rows)
        self.assertEqual(rows[1][3], "the machine lacks what this case needs")
        self.assertRegex(rows[2][3], r"gtest_main_probe\.cpp:\d+: .*\\n.*one\\tline\\\\and another$")


if __name__ == "__main__":
    if not PROBE:
        sys.exit("usage: gtest_main_test.py PROBE [unittest options]")
    unittest_main.main()
