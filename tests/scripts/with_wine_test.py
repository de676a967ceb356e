#!/usr/bin/env python3
"""scripts/wine-rig/with-wine stops the wineserver of its own prefix and never one of
the caller's: a caller that runs Wine in a prefix of its own (WINEPREFIX in
its environment) keeps its wineserver when a run of with-wine ends, whether
the run got its prefix or failed before. A failed command's last line names
the program it ran.

The chroot environments: a work tree's environment is the one of its
recipe, which every file that builds it changes; a bootstrap from a tree of
another recipe leaves an environment alone while a run holds it, and
removes it once it is unused; and a bootstrap run by a user other than root
keeps the cache folder it is given through sudo.

    with_wine_test.py [unittest options]      (Wine installed: scripts/bootstrap)
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.abspath(os.path.join(HERE, "..", ".."))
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


class PristinePrefixes(unittest.TestCase):
    # Two trees whose prefix settings differ, on one cache at the same
    # time: each run's prefix has its own tree's settings (the other tree's
    # adds a key), and neither fails for the other's build.
    def test_trees_of_different_settings_each_get_their_own_prefix(self):
        folder = tempfile.mkdtemp(prefix="with-wine-test.")
        self.addCleanup(subprocess.call, ["rm", "-rf", folder])
        other_rig = copy_rig(os.path.join(folder, "other-tree"))
        with open(os.path.join(other_rig, "wine-prefix-settings"), "a") as settings:
            settings.write("wine reg add 'HKCU\\Software\\Quellis-test' /v Tree /d other /f >/dev/null 2>&1\n")
        query = ["wine", "reg", "query", "HKCU\\Software\\Quellis-test", "/v", "Tree"]
        env = dict(os.environ, QUELLIS_WINE="8", QUELLIS_LANG="en_US.UTF-8", XDG_CACHE_HOME=os.path.join(folder, "cache"))
        runs = [subprocess.Popen([os.path.join(rig, "with-wine"), *query], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, errors="replace")
                for rig in [os.path.dirname(WITH_WINE), other_rig]]
        ours, theirs = [run.communicate(timeout=300)[0] for run in runs]
        self.assertEqual(runs[1].returncode, 0, theirs)
        self.assertRegex(theirs, r"Tree\s+REG_SZ\s+other", theirs)
        self.assertIn("with-wine: wine reg ended with exit status 1", ours)


# A copy of the project's Wine rig, as another work tree holds it.
def copy_rig(tree, changed_file=None):
    rig = os.path.join(tree, "scripts", "wine-rig")
    shutil.copytree(os.path.join(PROJECT, "scripts", "wine-rig"), rig, symlinks=True)
    if changed_file:
        with open(os.path.join(rig, changed_file), "a") as script:
            script.write("# a comment of another tree\n")
    return rig


# A chroot that stands in for a built one: a shell, env and true of the
# host with their libraries, and wine and wineserver that end at once.
def make_stand_in_root(root):
    for folder in ["usr/bin", "proc", "sys", "dev", "tmp", "run/quellis"]:
        os.makedirs(os.path.join(root, folder))
    os.symlink("usr/bin", os.path.join(root, "bin"))
    for name in ["sh", "env", "true"]:
        program = os.path.realpath(shutil.which(name))
        shutil.copy(program, os.path.join(root, "usr/bin", name))
        listing = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
        for library in re.findall(r"(/\S+) \(0x", listing):
            os.makedirs(os.path.dirname(root + library), exist_ok=True)
            shutil.copy(library, root + library)
    for name in ["wine", "wineserver"]:
        with open(os.path.join(root, "usr/bin", name), "w") as stub:
            stub.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(root, "usr/bin", name), 0o755)


# A run that waits for GO: let go, or else ended with all it started.
def end_run(run, go):
    open(go, "w").close()
    try:
        run.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        os.killpg(run.pid, signal.SIGKILL)
        run.communicate()


class ChrootEnvironments(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="with-wine-test.")
        self.addCleanup(subprocess.call, ["rm", "-rf", "--one-file-system", self.folder])
        self.env = dict(os.environ, QUELLIS_WINE10_CACHE=os.path.join(self.folder, "cache"))

    # The folder a tree's run of Wine 10 looks for, as its refusal names it.
    def environment_of(self, rig):
        run = subprocess.run([os.path.join(rig, "with-wine-chroot"), "10", "true"], env=self.env,
                             capture_output=True, text=True, timeout=60)
        found = re.search(r"the environment (\S+) is not ready; run scripts/bootstrap", run.stderr)
        self.assertNotEqual(run.returncode, 0, run.stderr)
        self.assertIsNotNone(found, run.stderr)
        return found.group(1)

    def make_built(self, environment):
        make_stand_in_root(os.path.join(environment, "root"))
        os.makedirs(os.path.join(environment, "prefix"))
        for name in ["lock", "ready", "used"]:
            open(os.path.join(environment, name), "w").close()

    def test_every_file_that_builds_the_environment_makes_another_one(self):
        rig = os.path.join(PROJECT, "scripts", "wine-rig")
        ours = self.environment_of(rig)
        self.assertTrue(ours.startswith(self.env["QUELLIS_WINE10_CACHE"] + "/"), ours)
        for changed, another in [("bootstrap-wine10", True), ("wine-chroot-build.sh", True),
                                 ("wine-prefix-settings", True), ("with-wine-chroot", False)]:
            with self.subTest(changed=changed):
                tree = tempfile.mkdtemp(dir=self.folder)
                theirs = self.environment_of(copy_rig(tree, changed))
                self.assertEqual(theirs != ours, another, (ours, theirs))

    # As with-wine's: the last line names the program that ran, and how it ended.
    def test_a_failed_commands_last_line_names_the_program(self):
        ours = self.environment_of(os.path.join(PROJECT, "scripts", "wine-rig"))
        self.make_built(ours)
        run = subprocess.run([os.path.join(PROJECT, "scripts", "wine-rig", "with-wine-chroot"), "10", "--keep-display",
                              "sh", "-c", "exit 3", "--inside"], env=dict(self.env, DISPLAY=":0"), cwd=PROJECT,
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 3, run.stderr)
        self.assertEqual(run.stderr.splitlines()[-1:], ["with-wine-chroot: sh ended with exit status 3"], run.stderr)

    # A run of this tree's environment, one that no run has used for two
    # hours by its stamp, while a tree of another recipe checks its own:
    # the run keeps it and ends green. Once it has ended, the next check
    # removes it.
    def test_a_bootstrap_of_another_recipe_keeps_a_held_environment_and_removes_it_unused(self):
        ours = self.environment_of(os.path.join(PROJECT, "scripts", "wine-rig"))
        other_rig = copy_rig(os.path.join(self.folder, "other-tree"), "wine-chroot-build.sh")
        theirs = self.environment_of(other_rig)
        self.make_built(ours)
        self.make_built(theirs)
        started, go = os.path.join(self.folder, "started"), os.path.join(self.folder, "go")
        run = subprocess.Popen([os.path.join(PROJECT, "scripts", "wine-rig", "with-wine-chroot"), "10",
                                "--keep-display", "sh", "-c",
                                'touch "$1"; while [ ! -e "$2" ]; do sleep 0.1; done; wine', "sh", started, go],
                               env=dict(self.env, DISPLAY=":0"), cwd=PROJECT, start_new_session=True,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(end_run, run, go)
        for _ in range(600):
            if os.path.exists(started) or run.poll() is not None:
                break
            time.sleep(0.1)
        self.assertTrue(os.path.exists(started), run.communicate()[0] if run.poll() is not None else "no start")
        subprocess.run(["touch", "-d", "2 hours ago", os.path.join(ours, "used")], check=True)
        bootstrap = [os.path.join(other_rig, "bootstrap-wine10")]
        check = subprocess.run(bootstrap, env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertTrue(os.path.exists(os.path.join(ours, "root", "usr", "bin", "wine")),
                        "the held environment was removed: " + check.stdout)
        open(go, "w").close()
        output = run.communicate(timeout=60)[0]
        self.assertEqual(run.returncode, 0, output)

        check = subprocess.run(bootstrap, env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertFalse(os.path.exists(ours), check.stdout)
        self.assertTrue(os.path.exists(os.path.join(theirs, "ready")), check.stdout)


# sudo keeps only the variables it is asked to keep: this one hands on
# those and prints them, as the script run as root would see them.
FAKE_SUDO = """#!/bin/sh
keep=
for argument; do
  case $argument in --preserve-env=*) keep=${argument#--preserve-env=} ;; -*) ;; *) break ;; esac
done
for name in $(echo "$keep" | tr , ' '); do printf '%s=%s\\n' "$name" "$(printenv "$name")"; done
"""


class SudoKeepsTheCache(unittest.TestCase):
    def test_a_bootstrap_by_another_user_keeps_the_cache_it_is_given(self):
        folder = tempfile.mkdtemp(prefix="with-wine-test.")
        self.addCleanup(subprocess.call, ["rm", "-rf", folder])
        os.chmod(folder, 0o755)
        with open(os.path.join(folder, "sudo"), "w") as sudo:
            sudo.write(FAKE_SUDO)
        os.chmod(os.path.join(folder, "sudo"), 0o755)
        as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.getuid() == 0 else []
        caches = {"QUELLIS_WINE32_CACHE": "/var/tmp/their-i386", "QUELLIS_WINE10_CACHE": "/var/tmp/their-wine10"}
        env = dict(os.environ, PATH=folder + ":" + os.environ["PATH"], HOME=folder, **caches)
        for script, kept in [("scripts/wine-rig/bootstrap-wine32", ["QUELLIS_WINE32_CACHE"]),
                             ("scripts/wine-rig/bootstrap-wine10", ["QUELLIS_WINE10_CACHE"]),
                             ("scripts/bootstrap", ["QUELLIS_WINE10_CACHE", "QUELLIS_WINE32_CACHE"])]:
            with self.subTest(script=script):
                run = subprocess.run(as_user + [os.path.join(PROJECT, script)], env=env, cwd=folder,
                                     capture_output=True, text=True, timeout=120)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                seen = [line for line in run.stdout.splitlines() if line.startswith("QUELLIS_")]
                self.assertEqual(seen, [f"{name}={caches[name]}" for name in kept], run.stdout + run.stderr)


if __name__ == "__main__":
    unittest_main.main()
