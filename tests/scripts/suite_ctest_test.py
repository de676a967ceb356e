#!/usr/bin/env python3
"""The ctest stages of scripts/test on a stand-in CMake project: what a
failed entry leaves at the end of the stage's log, and what a skip does to
the stage (tests/expected-skips.txt).

    suite_ctest_test.py [unittest options]      (cmake and ctest installed)
"""

import json
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SUITE = os.path.abspath(os.path.join(HERE, "..", "..", "scripts", "test"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import unittest_main  # noqa: E402

# Runs scripts/test's ctest() on the stand-in project in the current folder,
# as a stage's body would; prints how it ended.
STAGE = f"""
import importlib.machinery, importlib.util, os, sys, tempfile
project = os.getcwd()
loader = importlib.machinery.SourceFileLoader("suite", {SUITE!r})
suite = importlib.util.module_from_spec(importlib.util.spec_from_loader("suite", loader))
loader.exec_module(suite)
os.chdir(project)
from scheduler import Context, StageFailed, StageSkipped
try:
    suite.ctest(Context(2, tempfile.mkdtemp()), "stand-in", runs=["sh"])
    print("ENDED: passed")
except (StageFailed, StageSkipped) as end:
    print(f"ENDED: {{type(end).__name__}}: {{end}}")
"""


class SuiteCtest(unittest.TestCase):
    def run_stage(self, tests):
        """tests: (name, shell command) of the stand-in project's entries."""
        folder = tempfile.mkdtemp(prefix="suite-ctest-test.")
        self.addCleanup(subprocess.call, ["rm", "-rf", folder])
        lines = ["cmake_minimum_required(VERSION 3.21)", "project(stand_in NONE)", "enable_testing()"]
        for name, command in tests:
            lines.append(f"add_test(NAME {name} COMMAND sh -c {json.dumps(command)})")
            lines.append(f"set_tests_properties({name} PROPERTIES SKIP_RETURN_CODE 77)")
        with open(os.path.join(folder, "CMakeLists.txt"), "w") as cmake:
            cmake.write("\n".join(lines) + "\n")
        with open(os.path.join(folder, "CMakePresets.json"), "w") as presets:
            json.dump({"version": 3,
                       "configurePresets": [{"name": "stand-in", "binaryDir": "${sourceDir}/build"}],
                       "testPresets": [{"name": "stand-in", "configurePreset": "stand-in",
                                        "output": {"outputOnFailure": True}}]}, presets)
        os.mkdir(os.path.join(folder, "tests"))
        with open(os.path.join(folder, "tests", "expected-skips.txt"), "w") as skips:
            skips.write("# entry<TAB>what the machine lacks\nmay_skip\ttwo monitors\n")
        subprocess.run(["cmake", "--preset", "stand-in"], cwd=folder, check=True, capture_output=True)
        run = subprocess.run([sys.executable, "-c", STAGE], cwd=folder, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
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

    # A skip that passes unseen, or one run of skips alone read as passed.
    def test_a_skip_passes_only_where_the_table_expects_it(self):
        for tests, ending in [
            ([("passes", "true"), ("may_skip", "echo needs two monitors; exit 77")], "ENDED: passed"),
            ([("passes", "true"), ("must_run", "echo the machine lacks nothing; exit 77")],
             "ENDED: StageFailed: test: must_run was skipped, and no skip of it is expected "
             "(tests/expected-skips.txt): the machine lacks nothing"),
            ([("may_skip", "echo needs two monitors; exit 77")],
             "ENDED: StageSkipped: test: skipped: every test of `ctest --preset stand-in` was skipped"),
        ]:
            with self.subTest(tests=tests):
                output = self.run_stage(tests)
                self.assertEqual(output.splitlines()[-1], ending, output)
                if any(name == "may_skip" for name, _ in tests):
                    self.assertIn("test: may_skip skipped, as it may where the machine lacks two monitors: "
                                  "needs two monitors", output)


if __name__ == "__main__":
    unittest_main.main()
