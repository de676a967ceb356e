#!/usr/bin/env python3
"""The bundle's runner (tests/bundle/runner.cpp) on a bundle of its own, made
of a probe program (runner_probe.cpp) whose cases pass, skip, crash, stop the
runner, fail printing text in the machine's ANSI code page, end with 0 after
a failed case line, and crash the runner or end it as a crash does, under
the host's Wine as a Chinese PC (scripts/wine-rig/with-wine: code page 936,
96 DPI, one monitor): what its user and a CI system see of it, its exit
code, its lines and results.xml; filters that select nothing; a bundle whose
tests.txt is broken; and scripts/test-bundle-run's verdict on runners that
pass, crash, and end before they can write their code.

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
import zipfile

PROJECT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(PROJECT, "tests", "support"))
sys.path.insert(0, os.path.join(PROJECT, "scripts", "test-tools"))
import bundle_tests  # noqa: E402
import unittest_main  # noqa: E402

BIN = sys.argv.pop(1) if len(sys.argv) > 1 else None

# name, the probe's arguments, what it needs of the machine: the bundle's
# tests.txt, written as scripts/test-bundle writes it (bundle_tests.py).
TESTS = [
    ("probe_passes", ["--gtest_filter=Probe.Passes"], []),
    ("probe_prints_ansi_text_and_fails", ["--gtest_filter=Probe.FailsPrintingAnsiText"], []),
    ("probe_skips", ["--gtest_filter=Probe.Skips"], []),
    ("probe_hides_a_skip", ["--gtest_filter=Probe.Passes:Probe.Skips"], []),
    ("probe_crashes_at_start", ["--crash-at-start"], []),
    ("probe_<&>_named_in_xml", ["--gtest_filter=Probe.Passes"], []),
    # Skipped as they may be: by the runner, for a setting the machine
    # lacks, and by the program, whose skipped cases the table names.
    ("probe_needs_another_dpi", ["--gtest_filter=Probe.Passes"], [("QUELLIS_DPI", "120")]),
    ("probe_needs_english", ["--gtest_filter=Probe.Passes"], [("QUELLIS_LANG", "en_US.UTF-8")]),
    ("probe_needs_a_skip_the_table_allows", ["--gtest_filter=Probe.MaySkip"], []),
    ("probe_passes_and_may_skip", ["--gtest_filter=Probe.Passes:Probe.MaySkip"], []),
    # Exit code 0, yet a case line that says a case failed, or none can read.
    ("probe_ends_0_after_a_failed_case", ["--gtest_filter=Probe.EndsWith0AfterAFailedCase"], []),
    ("probe_ends_0_after_an_unreadable_case_line", ["--gtest_filter=Probe.EndsWith0AfterAnUnreadableCaseLine"], []),
]
# Tests that end the runner itself: a crash its handler tells, and an end
# with a crash's code that leaves it no time to write it (as a kill does).
CRASHES = ("probe_crashes_the_runner", ["--gtest_filter=Probe.CrashesTheRunner"], [])
ENDS = ("probe_ends_the_runner_as_a_crash", ["--gtest_filter=Probe.EndsTheRunnerAsACrash"], [])
STOPS = ("probe_runs_until_stopped", ["--gtest_filter=Probe.RunsOnUntilEnded", "--running-mark={bundle}\\running"], [])
# Its deadline, far longer than a stop may take.
STOP_DEADLINE = 60


def tests_txt(tests, deadline=120):
    bundle = bundle_tests.Bundle("0.0.0.0", {"zh_CN.UTF-8": 936, "en_US.UTF-8": 1252},
                                 {"Probe.MaySkip": "the table allows it"})
    for name, arguments, needs in tests:
        bundle.entries.append(bundle_tests.Entry("win64", name, deadline, "runner_probe.exe", arguments,
                                                 needs=dict(needs)))
    return bundle_tests.text(bundle)


class Runner(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="quellis-runner-test.")
        bundles = {"bundle": tests_txt(TESTS),
                   "stop": tests_txt([STOPS, TESTS[0]], deadline=STOP_DEADLINE),
                   "crash": tests_txt([CRASHES, TESTS[0]]),
                   # A letter where the deadline's number goes, on line 5.
                   "broken": tests_txt(TESTS[:1]).replace("\t120\n", "\t12O\n")}
        for name, text in bundles.items():
            folder = os.path.join(cls.work, name)
            os.mkdir(folder)
            for program in ("Quellis-tests.exe", "runner_probe.exe"):
                shutil.copy(os.path.join(BIN, program), folder)
            with open(os.path.join(folder, "tests.txt"), "w", encoding="utf-8") as file:
                file.write(text)
        # The runs in one Wine: everything but the stop, the skips alone,
        # filters that select nothing, the stop, the crash, the broken
        # bundle. Each writes its code in full too.
        script = ('cd "$1/bundle" && wine Quellis-tests.exe --wine 8 --exit-code-file all.code '
                  ' >all.txt 2>wine-all.txt; echo $? >all.exit; mv results.xml all.xml; '
                  'wine Quellis-tests.exe --filter "probe_needs_another_dpi:NEEDS_ENGLISH::probe_needs_a_*" >skipped.txt 2>&1; echo $? >skipped.exit; '
                  'wine Quellis-tests.exe --filter "::" >empty.txt 2>&1; echo $? >empty.exit; '
                  'wine Quellis-tests.exe --filter "probe_passes:no_such_test:win32?probe_*" >unmatched.txt 2>&1; '
                  'echo $? >unmatched.exit; '
                  'wine Quellis-tests.exe --list --filter "no_such_test" >unmatched-list.txt 2>&1; '
                  'echo $? >unmatched-list.exit; '
                  'cd "$1/crash" && wine Quellis-tests.exe --exit-code-file crash.code >crash.txt 2>&1; '
                  'echo $? >crash.exit; '
                  # Ctrl-C in a terminal: SIGINT, which Wine hands to the
                  # runner's console handler, once the probe runs.
                  'cd "$1/stop" && { wine Quellis-tests.exe --wine 8 >stop.txt 2>&1 & runner=$!; '
                  'for _ in $(seq 1200); do [ -f running ] && break; sleep 0.1; done; kill -INT $runner; '
                  'wait $runner; echo $? >stop.exit; }; '
                  'cd "$1/broken" && wine Quellis-tests.exe --exit-code-file broken.code >broken.txt 2>&1; '
                  'echo $? >broken.exit')
        subprocess.run([os.path.join(PROJECT, "scripts/wine-rig/with-wine"), "sh", "-c", script, "sh", cls.work],
                       check=True, env={k: v for k, v in os.environ.items() if not k.startswith("QUELLIS_")})

        def read(name):
            with open(os.path.join(cls.work, name), "rb") as file:
                return file.read()
        cls.all_bytes = read("bundle/all.txt")
        cls.all, cls.all_exit = cls.all_bytes.decode("utf-8", "replace"), int(read("bundle/all.exit"))
        cls.all_code = read("bundle/all.code").decode()
        cls.skipped, cls.skipped_exit = read("bundle/skipped.txt").decode("utf-8", "replace"), \
            int(read("bundle/skipped.exit"))
        cls.stop, cls.stop_exit = read("stop/stop.txt").decode("utf-8", "replace"), int(read("stop/stop.exit"))
        cls.broken, cls.broken_exit = read("broken/broken.txt").decode("utf-8", "replace"), \
            int(read("broken/broken.exit"))
        cls.broken_code = read("broken/broken.code").decode()
        cls.xml = read("bundle/all.xml")
        cls.selects_nothing = {name: (read(f"bundle/{name}.txt").decode("utf-8", "replace"),
                                      int(read(f"bundle/{name}.exit")))
                               for name in ("empty", "unmatched", "unmatched-list")}
        cls.crash, cls.crash_exit = read("crash/crash.txt").decode("utf-8", "replace"), int(read("crash/crash.exit"))
        cls.crash_code = read("crash/crash.code").decode()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def line_of(self, name, output=None):
        output = self.all if output is None else output
        found = [line for line in output.splitlines()
                 if re.match(rf"(passed  |skipped |FAILED  )win64/{re.escape(name)}[: ]", line)]
        self.assertEqual(len(found), 1, f"no one line of {name} in:\n{output}")
        return found[0]

    # Catches an all-skipped program read as passed, a skip the table does
    # not name read as a skip or hidden among passed cases, a crash read as
    # anything but a failure with its code, and an exit code that says
    # nothing failed.
    def test_each_test_ends_with_its_outcome(self):
        unexpected = ": an unexpected skip of Probe.Skips: no case may be skipped that the table of expected " \
                     "skips does not name"
        for name, start in [
            ("probe_passes", "passed  win64/probe_passes (1 cases"),
            ("probe_prints_ansi_text_and_fails", "FAILED  win64/probe_prints_ansi_text_and_fails: exit code 1"),
            ("probe_skips", "FAILED  win64/probe_skips" + unexpected),
            ("probe_hides_a_skip", "FAILED  win64/probe_hides_a_skip" + unexpected),
            ("probe_crashes_at_start", "FAILED  win64/probe_crashes_at_start: exit code 0xC0000005 (access violation)"),
            ("probe_needs_another_dpi", "skipped win64/probe_needs_another_dpi: needs the screen at 120 DPI; "
                                        "this one is at 96 DPI"),
            ("probe_needs_english", "skipped win64/probe_needs_english: needs the ANSI code page 1252 "
                                    "(en_US.UTF-8); this machine's is 936"),
            ("probe_needs_a_skip_the_table_allows", "skipped win64/probe_needs_a_skip_the_table_allows: every case was skipped, as the table of expected "
                               "skips allows"),
            ("probe_passes_and_may_skip", "passed  win64/probe_passes_and_may_skip (2 cases, 1 skipped"),
            ("probe_ends_0_after_a_failed_case", "FAILED  win64/probe_ends_0_after_a_failed_case: exit code 0, "
                                                 "yet its case lines show a failure: Probe.Fails (2 cases"),
            ("probe_ends_0_after_an_unreadable_case_line",
             "FAILED  win64/probe_ends_0_after_an_unreadable_case_line: exit code 0, yet its case lines show a "
             "failure: (unreadable) (2 cases"),
        ]:
            with self.subTest(name):
                self.assertTrue(self.line_of(name).startswith(start), self.line_of(name))
        lines = self.all.splitlines()
        self.assertEqual(lines[-1], "3 passed, 6 failed, 3 skipped")
        self.assertEqual(lines[-2], "Skipped cases (4): win64/probe_skips Probe.Skips, win64/probe_hides_a_skip "
                                    "Probe.Skips, win64/probe_needs_a_skip_the_table_allows Probe.MaySkip, win64/probe_passes_and_may_skip "
                                    "Probe.MaySkip")
        self.assertTrue(lines[-3].startswith("This machine: ") and lines[-3].endswith("; ANSI code page 936"),
                        lines[-3])
        self.assertEqual((self.all_exit, self.all_code), (1, "1\n"))

    # Catches the output of a test that failed on a skip lost with its folder.
    def test_an_unexpected_skip_shows_the_tests_output(self):
        for name in ("probe_skips", "probe_hides_a_skip"):
            with self.subTest(name):
                block = self.all[self.all.index(self.line_of(name)):].split("\n----\n")[0].splitlines()
                self.assertEqual(block[1], "---- the end of its output:", block)
                self.assertIn("the probe's last words before its skip", [line.rstrip("\r") for line in block])

    # Catches a run of skips alone that exits as passed, and a filter of
    # several patterns (a name, a part of one in another case, a wildcard,
    # and a stray colon) that selects fewer than the three tests they name,
    # or others too.
    def test_a_run_of_skips_alone_is_skipped(self):
        lines = self.skipped.splitlines()
        self.assertEqual(lines[-2:], ["Every test was skipped: nothing ran here.", "0 passed, 0 failed, 3 skipped"])
        self.assertEqual(self.skipped_exit, 77)

    # Catches a filter of empty patterns that selects every test, and a
    # pattern that names no test dropped while the others run.
    def test_a_filter_that_names_no_test_is_refused(self):
        for name, said in [
            ("empty", ["Quellis-tests: no test is selected"]),
            ("unmatched", ['Quellis-tests: the filter\'s pattern "no_such_test" names no test',
                           'Quellis-tests: the filter\'s pattern "win32?probe_*" names no test']),
            ("unmatched-list", ['Quellis-tests: the filter\'s pattern "no_such_test" names no test',
                                "Quellis-tests: no test is selected"]),
        ]:
            with self.subTest(name):
                output, code = self.selects_nothing[name]
                self.assertEqual(output.splitlines()[-len(said):], said, output)
                self.assertNotIn("win64/probe_", output)
                self.assertEqual(code, 2)

    # Catches a crash handler that does not tell the crash, or writes no
    # code into --exit-code-file.
    def test_a_crash_of_the_runner_is_told_with_its_code(self):
        self.assertEqual(self.crash.splitlines()[-1],
                         "Quellis-tests: the runner crashed: 0xC0000005 (access violation)", self.crash)
        self.assertNotIn("win64/probe_passes", self.crash)
        # Wine hands on the low 8 bits; the file has the code in full.
        self.assertEqual((self.crash_exit, self.crash_code), (5, "0xC0000005 (access violation)\n"))

    # Catches a verdict on Wine's low 8 bits of the runner's code ("exited
    # 5"), a runner that ended before it wrote its code told as anything but
    # that code in full, and a passed runner failed with them.
    def test_test_bundle_run_tells_each_runners_code_in_full(self):
        top = "Quellis-tests-0.0.0.0"
        archive_path = os.path.join(self.work, "crashes.zip")
        with zipfile.ZipFile(archive_path, "w") as archive:
            archive.writestr(f"{top}/tests.txt", tests_txt([TESTS[0], CRASHES, ENDS]))
            for program in ("Quellis-tests.exe", "runner_probe.exe"):
                archive.write(os.path.join(BIN, program), f"{top}/{program}")
        run = subprocess.run([os.path.join(PROJECT, "scripts/test-bundle-run"), archive_path, "8",
                              *[word for name, _, _ in (TESTS[0], CRASHES, ENDS) for word in ("--filter", name)]],
                             capture_output=True, text=True,
                             env={k: v for k, v in os.environ.items() if not k.startswith("QUELLIS_")})
        kept = re.search(r"^test-bundle-run: kept: (\S+)$", run.stdout, re.M)
        if kept:
            shutil.rmtree(kept.group(1), ignore_errors=True)
        verdicts = re.findall(r"^test-bundle-run: runner (\d)/3, Wine 8 as [^:]*: the runner exited ([^;]*);",
                              run.stdout, re.M)
        self.assertEqual(verdicts, [("1", "0"), ("2", "0xC0000005 (access violation)"),
                                    ("3", "0xC0000005 (access violation)")], run.stdout[-3000:])
        failed = re.findall(r"^test-bundle-run: ---- runner (\d)/3 FAILED: (.*)$", run.stdout, re.M)
        self.assertEqual(failed, [("2", "the runner exited 0xC0000005 (access violation)"),
                                  ("3", "the runner exited 0xC0000005 (access violation)")], run.stdout[-3000:])
        self.assertEqual(run.returncode, 1, run.stdout[-3000:])

    # Catches a stop that leaves the running test to its deadline (a job
    # object read as it closed, or no wait for the stop), and a run that
    # goes on to the next test or exits as passed.
    def test_a_stop_ends_the_running_test_and_the_run(self):
        self.assertTrue(self.line_of("probe_runs_until_stopped", self.stop).startswith(
            "FAILED  win64/probe_runs_until_stopped: stopped"), self.stop)
        self.assertNotIn("win64/probe_passes", self.stop)
        self.assertIn("Quellis-tests: stopped after 1 of 2 tests\n", self.stop)
        self.assertEqual(self.stop.splitlines()[-1], "0 passed, 1 failed, 0 skipped")
        self.assertEqual(self.stop_exit, 1)

    # Catches a bad line of tests.txt that crashes the runner (std::stoi on a
    # letter) instead of saying which line it is.
    def test_a_broken_tests_txt_is_named_by_its_line(self):
        self.assertEqual(self.broken.splitlines()[-1],
                         "Quellis-tests: tests.txt line 5 is not understood: entry\twin64\tprobe_passes\t12O",
                         self.broken)
        self.assertEqual((self.broken_exit, self.broken_code), (2, "2\n"))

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

    # Catches a name escaped twice ("&amp;amp;"), which a reader shows as "&amp;".
    def test_results_xml_holds_names_as_they_are(self):
        suites = [suite.get("name") for suite in ElementTree.fromstring(self.xml).iter("testsuite")]
        self.assertIn("win64.probe_<&>_named_in_xml", suites)
        cases = {case.get("name"): case for case in ElementTree.fromstring(self.xml).iter("testcase")}
        self.assertEqual(cases["Probe.MaySkip"].find("skipped").get("message"),
                         "what the table of expected skips allows")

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
