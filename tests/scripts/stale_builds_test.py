#!/usr/bin/env python3
"""The "test bundle" stage of scripts/test takes the build folders as they
are, so it first asks whether make would remake anything there: here on a
stand-in CMake project of one C program, built with the host's compiler.

    stale_builds_test.py [unittest options]      (cmake, make and cc installed)
"""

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

# Prints what scripts/test's stale_targets() finds in the stand-in's build folder.
ASK = LOAD_SUITE + """
print(suite.stale_targets(os.path.join(project, "build")))
"""


class StaleBuilds(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="stale-builds-test.")
        self.addCleanup(subprocess.call, ["rm", "-rf", self.folder])
        files = {
            "CMakeLists.txt": """
                cmake_minimum_required(VERSION 3.21)
                project(stand_in C)
                add_library(part STATIC part.c)
                add_executable(program main.c)
                target_link_libraries(program part)
            """,
            "part.h": "int part(void);\n",
            "part.c": '#include "part.h"\nint part(void) { return 1; }\n',
            "main.c": '#include "part.h"\nint main(void) { return part() - 1; }\n',
        }
        for name, text in files.items():
            with open(os.path.join(self.folder, name), "w") as file:
                file.write(textwrap.dedent(text))
        build = os.path.join(self.folder, "build")
        subprocess.run(["cmake", "-S", self.folder, "-B", build], check=True, capture_output=True)
        subprocess.run(["cmake", "--build", build], check=True, capture_output=True)
        # Every file as old as the build or older, so that a touch below is newer than anything made.
        for name in files:
            os.utime(os.path.join(self.folder, name), (1, 1))

    def stale(self):
        run = subprocess.run([sys.executable, "-c", ASK], cwd=self.folder, check=True,
                             capture_output=True, text=True)
        return run.stdout.strip()

    def touch(self, name):
        os.utime(os.path.join(self.folder, name))

    # A changed source or header, or CMakeLists.txt, read as up to date: the
    # bundle made of programs older than the tree it says it tests.
    def test_what_make_would_remake_is_found_and_an_up_to_date_build_passes(self):
        self.assertEqual(self.stale(), "[]")
        for changed, found in [("main.c", "CMakeFiles/program.dir"), ("part.h", "CMakeFiles/part.dir"),
                               ("CMakeLists.txt", "its configuration (older than")]:
            with self.subTest(changed=changed):
                self.touch(changed)
                self.assertIn(found, self.stale())
                os.utime(os.path.join(self.folder, changed), (1, 1))
        self.assertEqual(self.stale(), "[]")
        # Asking wrote nothing: make's question mode remakes nothing.
        self.touch("part.c")
        self.assertIn("CMakeFiles/part.dir", self.stale())
        self.assertIn("CMakeFiles/part.dir", self.stale())


if __name__ == "__main__":
    unittest_main.main()
