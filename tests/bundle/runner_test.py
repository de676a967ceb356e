#!/usr/bin/env python3
"""The bundle's runner (tests/bundle/runner.cpp) on a bundle of its own, made
of a probe program (runner_probe.cpp) whose cases pass, skip, crash and fail
printing text in the machine's ANSI code page, under the host's Wine as a
Chinese PC (scripts/wine-rig/with-wine: code page 936, 96 DPI, one monitor): what its
user and a CI system see of it, its exit code, its lines and results.xml.

    runner_test.py BIN [unittest options]    BIN: the win64-tests build's bin folder
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

PROJECT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(PROJECT, "tests", "support"))
import unittest_main  # noqa: E402

BIN = sys.argv.pop(1) if len(sys.argv) > 1 else None

# name, the probe's arguments, settings: the bundle's tests.txt.
TESTS = [
    ("probe_passes", ["--gtest_filter=Probe.Passes"], []),
    ("probe_prints_ansi_text_and_fails", ["--gtest_filter=Probe.FailsPrintingAnsiText"], []),
    ("probe_skips", ["--gtest_filter=Probe.Skips"], []),
    ("probe_crashes_at_start", ["--crash-at-start"], []),
    ("probe_needs_another_dpi", ["--gtest_filter=Probe.Passes"], [("QUELLIS_DPI", "120")]),
    # Tests that may be skipped: by the runner, for a setting the machine
    # lacks, and by the program, whose every case skips.
    ("dialog_e2e_text_fit_120dpi", ["--gtest_filter=Probe.Passes"], [("QUELLIS_DPI", "120")]),
    ("dialog_e2e_text_fit_144dpi", ["--gtest_filter=Probe.Skips"], []),
]


# The tests that may be skipped (as tests/expected-skips.txt gives them).
EXPECTED_SKIPS = ["dialog_e2e_text_fit_120dpi", "dialog_e2e_text_fit_144dpi"]


def tests_txt():
    lines = ["version\t0.0.0.0"] + [f"skip\t{name}\ta screen at another DPI" for name in EXPECTED_SKIPS]
    for name, arguments, settings in TESTS:
        lines += [f"entry\twin64\t{name}\t120", "program\trunner_probe.exe"]
        lines += [f"argument\t{argument}" for argument in arguments]
        lines += [f"environment\t{variable}\t{value}" for variable, value in settings]
    return "\n".join(lines) + "\n"


class Runner(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="quellis-runner-test.")
        bundle = os.path.join(cls.work, "bundle")
        os.mkdir(bundle)
        for program in ("Quellis-tests.exe", "runner_probe.exe"):
            shutil.copy(os.path.join(BIN, program), bundle)
        with open(os.path.join(bundle, "tests.txt"), "w", encoding="utf-8") as file:
            file.write(tests_txt())
        # Two runs in one Wine: everything, then the skipped tests alone.
        script = ('cd "$1" && wine Quellis-tests.exe --wine 8 >all.txt 2>wine-all.txt; echo $? >all.exit; '
                  'mv results.xml all.xml; '
                  'wine Quellis-tests.exe --wine 8 --filter "dialog_e2e_text_fit_*" >skipped.txt 2>wine-skipped.txt; '
                  'echo $? >skipped.exit')
        subprocess.run([os.path.join(PROJECT, "scripts/wine-rig/with-wine"), "sh", "-c", script, "sh", bundle], check=True,
                       env={k: v for k, v in os.environ.items() if not k.startswith("QUELLIS_")})

        def read(name):
            with open(os.path.join(bundle, name), "rb") as file:
                return file.read()
        cls.all_bytes = read("all.txt")
        cls.all, cls.all_exit = cls.all_bytes.decode("utf-8", "replace"), int(read("all.exit"))
        cls.skipped, cls.skipped_exit = read("skipped.txt").decode("utf-8", "replace"), int(read("skipped.exit"))
        cls.xml = read("all.xml")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def line_of(self, name):
        found = [line for line in self.all.splitlines()
                 if re.match(rf"(passed  |skipped |FAILED  )win64/{re.escape(name)}[: ]", line)]
        self.assertEqual(len(found), 1, f"no one line of {name} in:\n{self.all}")
        return found[0]

    # Catches an all-skipped program read as passed, a skip that no need
    # allows read as a skip, a crash read as anything but a failure with its
    # code, and an exit code that says nothing failed.
    def test_each_test_ends_with_its_outcome(self):
        for name, start in [
            ("probe_passes", "passed  win64/probe_passes (1 cases"),
            ("probe_prints_ansi_text_and_fails", "FAILED  win64/probe_prints_ansi_text_and_fails: exit code 1"),
            ("probe_skips", "FAILED  win64/probe_skips: an unexpected skip (every case was skipped): no test may be "
                            "skipped that the table of expected skips does not name"),
            ("probe_crashes_at_start", "FAILED  win64/probe_crashes_at_start: exit code 0xC0000005 (access violation)"),
            ("probe_needs_another_dpi", "FAILED  win64/probe_needs_another_dpi: an unexpected skip (needs the screen "
                                        "at 120 DPI; this one is at 96 DPI)"),
            ("dialog_e2e_text_fit_120dpi", "skipped win64/dialog_e2e_text_fit_120dpi: needs the screen at 120 DPI; "
                                           "this one is at 96 DPI"),
            ("dialog_e2e_text_fit_144dpi", "skipped win64/dialog_e2e_text_fit_144dpi: every case was skipped"),
        ]:
            with self.subTest(name):
                self.assertTrue(self.line_of(name).startswith(start), self.line_of(name))
        lines = self.all.splitlines()
        self.assertEqual(lines[-1], "1 passed, 4 failed, 2 skipped")
        self.assertTrue(lines[-2].startswith("This machine: ") and lines[-2].endswith("; ANSI code page 936"),
                        lines[-2])
        self.assertEqual(self.all_exit, 1)

    # Catches a run of skips alone that exits as passed.
    def test_a_run_of_skips_alone_is_skipped(self):
        lines = self.skipped.splitlines()
        self.assertEqual(lines[-2:], ["Every test was skipped: nothing ran here.", "0 passed, 0 failed, 2 skipped"])
        self.assertEqual(self.skipped_exit, 77)

    # Catches the bytes of the machine's code page copied into a file that
    # says it is UTF-8, and characters that XML forbids.
    def test_results_xml_is_well_formed_and_holds_the_text_as_printed(self):
        suites = {suite.get("name"): suite for suite in ElementTree.fromstring(self.xml).iter("testsuite")}
        ansi = suites["win64.probe_prints_ansi_text_and_fails"]
        failure = ansi.find("testcase/failure").get("message")
        self.assertIn("错误: the system's message", failure)
        self.assertIn("-- ]]> & <end>", failure)
        self.assertIn("错误: the system's message", ansi.find("system-out").text)
        crashed = suites["win64.probe_crashes_at_start"].find("testcase/failure")
        self.assertEqual(crashed.get("message"), "exit code 0xC0000005 (access violation)")

    # Catches results that cannot say which machine they are of.
    def test_every_suite_names_the_machine(self):
        for suite in ElementTree.fromstring(self.xml).iter("testsuite"):
            with self.subTest(suite.get("name")):
                properties = {p.get("name"): p.get("value") for p in suite.findall("properties/property")}
                self.assertEqual((properties.get("dpi"), properties.get("ansi_code_page")), ("96", "936"))
                self.assertTrue(properties.get("wine", "").startswith("8."), properties)
                self.assertTrue(properties.get("machine", "").endswith("; ANSI code page 936"), properties)
                self.assertTrue(properties.get("monitors", "").startswith("1:"), properties)

    # Catches the console shown the code page's bytes instead of their text.
    def test_the_console_shows_a_failed_test_s_text(self):
        self.assertIn("错误: the system's message", self.all_bytes.decode("utf-8"))


if __name__ == "__main__":
    if not BIN:
        sys.exit("usage: runner_test.py BIN [unittest options]")
    unittest_main.main()
