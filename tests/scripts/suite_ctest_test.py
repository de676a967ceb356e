#!/usr/bin/env python3
"""The ctest stages of scripts/test on a stand-in CMake project: what a
failed entry leaves at the end of the stage's log, what a skipped entry and
a skipped case do to the stage (tests/expected-skips.txt), and an entry
given a PC setting that tests/pc-settings.txt does not name.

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
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import unittest_main  # noqa: E402
from suite_module import LOAD_SUITE  # noqa: E402

# Runs scripts/test's ctest() on the stand-in project in the current folder,
# as a stage's body would; prints how it ended.
STAGE = LOAD_SUITE + """
os.chdir(project)
from scheduler import Context, StageFailed, StageSkipped
try:
    suite.ctest(Context(2, tempfile.mkdtemp()), "stand-in", runs=["sh"])
    print("ENDED: passed")
except (StageFailed, StageSkipped) as end:
    print(f"ENDED: {type(end).__name__}: {end}")
"""


class SuiteCtest(unittest.TestCase):
    def run_stage(self, tests, settings=()):
        """tests: (name, shell command) of the stand-in project's entries;
        settings: (name, VARIABLE=value) that ctest gives an entry."""
        folder = tempfile.mkdtemp(prefix="suite-ctest-test.")
        self.addCleanup(subprocess.call, ["rm", "-rf", folder])
        lines = ["cmake_minimum_required(VERSION 3.21)", "project(stand_in NONE)", "enable_testing()"]
        for name, command in tests:
            lines.append(f"add_test(NAME {name} COMMAND sh -c {json.dumps(command)})")
            lines.append(f"set_tests_properties({name} PROPERTIES SKIP_RETURN_CODE 77)")
        for name, setting in settings:
            lines.append(f"set_tests_properties({name} PROPERTIES ENVIRONMENT {setting})")
        with open(os.path.join(folder, "CMakeLists.txt"), "w") as cmake:
            cmake.write("\n".join(lines) + "\n")
        with open(os.path.join(folder, "CMakePresets.json"), "w") as presets:
            json.dump({"version": 3,
                       "configurePresets": [{"name": "stand-in", "binaryDir": "${sourceDir}/build"}],
                       "testPresets": [{"name": "stand-in", "configurePreset": "stand-in",
                                        "output": {"outputOnFailure": True}}]}, presets)
        os.mkdir(os.path.join(folder, "tests"))
        with open(os.path.join(folder, "tests", "expected-skips.txt"), "w") as skips:
            skips.write("# case<TAB>why\nProbe.MaySkip\tanother listener of debug output runs\n")
        with open(os.path.join(folder, "tests", "pc-settings.txt"), "w") as table:
            table.write("locale\ten_US.UTF-8\t1252\nneeds\tat_120dpi\tQUELLIS_DPI\t120\n")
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

    # An entry that skips on the rig, which gives every setting; a case
    # skipped inside an entry that passes, unseen or not in the table.
    def test_no_entry_skips_and_a_case_skips_only_where_the_table_names_it(self):
        may = "echo '[ SKIPPED  ] case Probe.MaySkip: a listener runs'"
        must = "echo '[ SKIPPED  ] case Probe.MustRun: it found no monitor'"
        for tests, ending, counted in [
            ([("passes", "true"), ("skips_a_case", may)], "ENDED: passed", "0 entries and 1 cases"),
            ([("passes", "true"), ("skips_whole", "echo needs two monitors; exit 77")],
             "ENDED: StageFailed: test: skips_whole was skipped: on the rig, which gives every setting, no entry "
             "may skip (1 did): needs two monitors", "1 entries and 0 cases"),
            ([("passes", "true"), ("hides_a_case", f"{may}; {must}")],
             "ENDED: StageFailed: test: case Probe.MustRun was skipped in hides_a_case, and no skip of it is "
             "expected (tests/expected-skips.txt; 1 such): it found no monitor", "0 entries and 2 cases"),
        ]:
            with self.subTest(tests=tests):
                output = self.run_stage(tests)
                self.assertEqual(output.splitlines()[-1], ending, output)
                self.assertIn(f"test: {counted} skipped\n", output)
        self.assertIn("test: case Probe.MaySkip skipped in skips_a_case, as it may (another listener of debug "
                      "output runs): a listener runs\n", self.run_stage([("skips_a_case", may)]))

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
