#!/usr/bin/env python3
"""GoogleTest's main (gtest_main.cpp) on a program of cases of every outcome:
the exit code and the last line a run of each selection ends with, as ctest
and the bundle's runner read them.

    gtest_main_test.py PROBE [unittest options]
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import unittest_main  # noqa: E402

PROBE = sys.argv.pop(1) if len(sys.argv) > 1 else None
SKIPPED_MARKER = "[ SKIPPED  ] every test of this run was skipped"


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
                run = subprocess.run([PROBE, f"--gtest_filter={selection}"], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
                self.assertEqual(run.returncode, code, run.stdout)
                self.assertEqual(SKIPPED_MARKER in run.stdout.splitlines(), marked, run.stdout)


if __name__ == "__main__":
    if not PROBE:
        sys.exit("usage: gtest_main_test.py PROBE [unittest options]")
    unittest_main.main()
