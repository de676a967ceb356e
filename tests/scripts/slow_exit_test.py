#!/usr/bin/env python3
"""A GoogleTest program of the suite keeps its exit code when Wine's own
exit of it is slow. Wine kills (SIGKILL) a process one second after it told
its wineserver that it ends, and a program that returns from main spends
that second in the C library's exit: the destructors of Wine's Unix-side
libraries, which under emulation on a busy machine take longer. Here a
library destructor that takes two seconds (LD_PRELOAD, on the host's Wine)
stands in for that slow exit; tests/support/gtest_main.cpp must end the
program before it runs, and so must the bundle's runner (tests/bundle/runner.cpp).

    slow_exit_test.py ENGINE_TESTS_EXE RUNNER_EXE [unittest options]
        (Windows builds of engine_tests and Quellis-tests; gcc and the host's
        Wine installed)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
WITH_WINE = os.path.join(HERE, "..", "..", "scripts", "wine-rig", "with-wine")
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "test-tools"))
import test_tables  # noqa: E402
import unittest_main  # noqa: E402

PROGRAM = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
RUNNER = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
SLOW_EXIT = "#include <unistd.h>\n__attribute__((destructor)) static void slow(void) { sleep(2); }\n"


class SlowExit(unittest.TestCase):
    # An exit code lost to Wine's kill at a slow exit: a passing run read as
    # killed (137), a failing or skipped one too.
    # The runner's code too, here from a folder without a bundle (2).
    def test_the_exit_code_survives_a_slow_exit(self):
        folder = tempfile.mkdtemp(prefix="slow-exit-test.")
        self.addCleanup(subprocess.call, ["rm", "-rf", folder])
        with open(os.path.join(folder, "slow_exit.c"), "w") as source:
            source.write(SLOW_EXIT)
        library = os.path.join(folder, "slow_exit.so")
        subprocess.run(["gcc", "-shared", "-fPIC", "-o", library, os.path.join(folder, "slow_exit.c")], check=True)
        runner = shutil.copy(RUNNER, folder)
        for program, argument, code in [(PROGRAM, "--gtest_filter=BuildInstallArguments.*", 0),
                                        (PROGRAM, "--gtest_filter=NoSuchSuite.*", 1), (runner, "--list", 2)]:
            with self.subTest(program=os.path.basename(program), argument=argument):
                run = subprocess.run([WITH_WINE, "sh", "-c", 'LD_PRELOAD="$0" exec wine "$1" "$2"', library,
                                      program, argument],
                                     env=dict(os.environ, QUELLIS_WINE="8",
                                              **test_tables.told_by_the_rig("engine_tests")),
                                     stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
                self.assertEqual(run.returncode, code, run.stdout)


if __name__ == "__main__":
    if not RUNNER:
        sys.exit("usage: slow_exit_test.py ENGINE_TESTS_EXE RUNNER_EXE [unittest options]")
    unittest_main.main()
