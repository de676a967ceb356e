#!/usr/bin/env python3
"""scripts/wine-rig/with-wine stops the wineserver of its own prefix and never one of
the caller's: a caller that runs Wine in a prefix of its own (WINEPREFIX in
its environment) keeps its wineserver when a run of with-wine ends, whether
the run got its prefix or failed before. A failed command's last line names
the program it ran.

    with_wine_test.py [unittest options]      (Wine installed: scripts/bootstrap)
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
WITH_WINE = os.path.join(HERE, "..", "..", "scripts", "wine-rig", "with-wine")
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import unittest_main  # noqa: E402


class CallersWineserver(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="with-wine-test.")
        self.addCleanup(subprocess.call, ["rm", "-rf", self.folder])
        self.prefix = os.path.join(self.folder, "callers-prefix")
        os.mkdir(self.prefix)
        self.env = dict(os.environ, WINEPREFIX=self.prefix, QUELLIS_WINE="8")
        self.server = subprocess.Popen(["wineserver", "--foreground", "--persistent"], env=self.env,
                                       stderr=subprocess.DEVNULL)
        self.addCleanup(self.server.wait)
        self.addCleanup(subprocess.call, ["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        time.sleep(1)  # the server's socket is made
        self.assertIsNone(self.server.poll(), "the caller's wineserver did not start")

    def assert_callers_wineserver_runs(self):
        time.sleep(1)  # a wineserver told to stop takes a moment
        self.assertIsNone(self.server.poll(), "with-wine stopped the caller's wineserver")

    # A failed start: the pristine prefix cannot be made (a file where its
    # folder must go), and the clean-up runs before the run's own prefix.
    def test_a_run_that_fails_before_its_prefix_leaves_the_callers_wineserver(self):
        cache = os.path.join(self.folder, "cache")
        os.mkdir(cache)
        open(os.path.join(cache, "quellis"), "w").close()
        run = subprocess.run([WITH_WINE, "true"], env=dict(self.env, XDG_CACHE_HOME=cache),
                             capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assert_callers_wineserver_runs()

    def test_a_run_that_ends_leaves_the_callers_wineserver(self):
        run = subprocess.run([WITH_WINE, "wine", "cmd", "/c", "exit", "0"], env=self.env,
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assert_callers_wineserver_runs()


class FailedCommand(unittest.TestCase):
    # A command whose first argument is an option (basename took it for one
    # of its own), or a Windows program named by wine alone.
    def test_the_last_line_names_the_program_that_ran(self):
        for command, line in [
            (["sh", "-c", "exit 3", "--inside"], "with-wine: sh ended with exit status 3"),
            (["wine", "cmd", "/c", "exit", "5"], "with-wine: wine cmd ended with exit status 5"),
        ]:
            with self.subTest(command=command):
                run = subprocess.run([WITH_WINE, *command], env=dict(os.environ, QUELLIS_WINE="8"),
                                     capture_output=True, text=True)
                self.assertEqual(run.stderr.splitlines()[-1:], [line], run.stderr)


if __name__ == "__main__":
    unittest_main.main()
