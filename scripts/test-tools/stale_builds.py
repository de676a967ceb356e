#!/usr/bin/env python3
"""Whether a build folder is up to date, asked of Ninja: for scripts/test's
"test bundle" stage, which takes the build folders as they are.

    stale_builds.py FOLDER...    prints what `cmake --build` would remake in
                                 each folder; exits 1 when it would remake any
"""

import os
import re
import subprocess
import sys

# `ninja -n` runs no command and writes nothing into the folder (neither
# .ninja_log nor .ninja_deps); `-d explain` says why each output it would
# remake is out of date: a source, a header the compiler listed, a changed
# command line. A CMakeLists.txt newer than the configuration shows as
# build.ninja, the first output Ninja remakes (and a dry run stops there).
EXPLAINED = re.compile(r"^ninja explain: ((?:restat of )?"
                       r"(?:output |command line changed for |recorded mtime of |deps for ')?([^\s']+).*?)"
                       r"(?: \(\d+ vs \d+\))?$", re.M)
# Of a long list the first few tell what changed.
SHOWN = 5


def stale_targets(folder):
    """What `cmake --build` of folder would remake: [] when it is up to date."""
    dry = subprocess.run(["ninja", "-C", folder, "-n", "-d", "explain"], capture_output=True, text=True)
    if dry.returncode != 0:
        return [f"ninja cannot tell: {(dry.stderr or dry.stdout).strip()}"]
    # A step that runs on every build (a custom target, whose output no
    # build leaves behind: the tests' build brings the program's up to date)
    # is no sign of a change: only outputs the build made count.
    stale = {}
    for why, path in EXPLAINED.findall(dry.stderr):
        if path not in stale and os.path.exists(os.path.join(folder, path)):
            stale[path] = why
    found = list(stale.values())
    return found[:SHOWN] + ([f"and {len(found) - SHOWN} more"] if len(found) > SHOWN else [])


def stale_in(folders):
    """"FOLDER: what" for each of the folders' outputs to be remade."""
    return [f"{folder}: {what}" for folder in folders for what in stale_targets(folder)]


def main(folders):
    stale = stale_in(folders)
    print("\n".join(stale) if stale else "up to date")
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
