#!/usr/bin/env python3
"""The "test bundle" stage of scripts/test takes the build folders as they
are, so it first asks whether `cmake --build` would remake anything there
(scripts/test-tools/stale_builds.py): here on a stand-in CMake project of one
C program, built with the host's compiler and Ninja as the presets build.

    stale_builds_test.py [unittest options]      (cmake, ninja and cc installed)
"""

import glob
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import unittest_main  # noqa: E402

STALE_BUILDS = os.path.join(HERE, "..", "..", "scripts", "test-tools", "stale_builds.py")
FILES = {
    "CMakeLists.txt": """
        cmake_minimum_required(VERSION 3.21)
        project(stand_in C)
        add_library(part STATIC part.c)
        add_executable(program main.c)
        target_link_libraries(program part)
        # A step of every build, as the tests' build brings the program's up to date.
        add_custom_target(every_build ALL COMMAND ${CMAKE_COMMAND} -E true)
        add_dependencies(program every_build)
    """,
    "part.h": "int part(void);\n",
    "part.c": '#include "part.h"\nint part(void) { return 1; }\n',
    "main.c": '#include "part.h"\nint main(void) { return part() - 1; }\n',
}


class StaleBuilds(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="stale-builds-test.")
        self.addCleanup(subprocess.call, ["rm", "-rf", self.folder])
        for name, text in FILES.items():
            self.write(name, textwrap.dedent(text))
        self.build = os.path.join(self.folder, "build")
        subprocess.run(["cmake", "-G", "Ninja", "-S", self.folder, "-B", self.build], check=True, capture_output=True)
        subprocess.run(["cmake", "--build", self.build], check=True, capture_output=True)

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w") as file:
            file.write(text)
        # As old as the build or older, so that a touch below is newer than anything made.
        os.utime(path, (1, 1))

    def ask(self):
        """(exit code, output) of the check, and that asking left the build folder as it was."""
        before = self.snapshot()
        run = subprocess.run([sys.executable, STALE_BUILDS, self.build], capture_output=True, text=True)
        self.assertEqual(self.snapshot(), before, "asking wrote into the build folder")
        return run.returncode, run.stdout + run.stderr

    def snapshot(self):
        """Every file of the build folder with its size, time and bytes."""
        found = {}
        for root, _, names in os.walk(self.build):
            for name in names:
                path = os.path.join(root, name)
                with open(path, "rb") as file:
                    found[path] = (os.stat(path).st_mtime_ns, hashlib.sha256(file.read()).hexdigest())
        return found

    def made(self, name):
        """The path in the build folder of the one file CMake made of that name."""
        paths = glob.glob(os.path.join(self.build, "**", name), recursive=True)
        self.assertEqual(len(paths), 1, paths)
        return os.path.relpath(paths[0], self.build)

    # A changed source or header, or CMakeLists.txt, or a source gone, read as
    # up to date: the bundle made of programs older than the tree it says it
    # tests. A step that runs on every build is no change.
    def test_what_the_build_would_remake_is_named_and_an_up_to_date_build_passes(self):
        self.assertEqual(self.ask(), (0, "up to date\n"))
        cases = [
            ("main.c", "touched", ["main.c.o"]),
            ("part.h", "touched", ["part.c.o", "main.c.o"]),  # both sources include it
            ("CMakeLists.txt", "touched", ["build.ninja"]),  # a dry run names the configuration first
            ("part.c", "removed", ["part.c.o"]),
        ]
        for changed, how, remade in cases:
            with self.subTest(changed=changed, how=how):
                if how == "touched":
                    os.utime(os.path.join(self.folder, changed))
                else:
                    os.remove(os.path.join(self.folder, changed))
                try:
                    code, output = self.ask()
                    self.assertEqual(code, 1, output)
                    for name in remade:
                        named = rf"(?m)^{re.escape(self.build)}: (output )?{re.escape(self.made(name))} "
                        self.assertRegex(output, named)
                finally:
                    self.write(changed, textwrap.dedent(FILES[changed]))
                self.assertEqual(self.ask(), (0, "up to date\n"))


if __name__ == "__main__":
    unittest_main.main()
