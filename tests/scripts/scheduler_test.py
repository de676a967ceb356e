#!/usr/bin/env python3
"""The scheduler of scripts/test (scripts/test-tools/scheduler.py) on stand-in stages:
quick commands, no build. What it decides is what a green run means, so it
is tested before the suite runs (.ci/run).

    scheduler_test.py [unittest options]
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_TOOLS = os.path.join(HERE, "..", "..", "scripts", "test-tools")
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import unittest_main  # noqa: E402

# A table file starts with this; its stages follow.
PREAMBLE = f"""
import os, sys, time
sys.path.insert(0, {os.path.abspath(TEST_TOOLS)!r})
from scheduler import ALL_JOBS, Stage, main
HERE = os.path.dirname(os.path.abspath(__file__))
def mark(name):
    open(os.path.join(HERE, name), "w").close()
"""

# A process that detaches itself as a wineserver does (a session of its
# own, its parent gone) and ignores TERM, and one that stays a child as the
# X server of scripts/wine-rig/with-wine does. Each writes its pid to a file.
DAEMON = ["sh", "-c", "setsid sh -c 'trap \"\" TERM; echo $$ >\"$0\"; while :; do sleep 1; done' \"$0\" &", "{pidfile}"]
CHILD = ["sh", "-c", "sleep 300 & echo $! >\"$0\"; wait", "{pidfile}"]


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class Run:
    """One run of the scheduler on a table of stages."""

    def __init__(self, folder, stages, jobs=4, argv=()):
        self.folder = folder
        self.table = os.path.join(folder, "table.py")
        with open(self.table, "w") as table:
            table.write(PREAMBLE + textwrap.dedent(stages) + "\nsys.exit(main(STAGES))\n")
        self.logs = os.path.join(folder, "logs")
        self.env = dict(os.environ, QUELLIS_TEST_LOGS=self.logs, QUELLIS_JOBS=str(jobs))
        self.argv = list(argv)

    def start(self):
        return subprocess.Popen([sys.executable, self.table, *self.argv], env=self.env, cwd=self.folder,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                start_new_session=True)

    def __call__(self):
        process = self.start()
        self.output, _ = process.communicate(timeout=120)
        self.code = process.returncode
        return self

    def lines(self):
        return self.output.splitlines()

    def result(self, name):
        """A stage's result in the table: passed, skipped or failed (N)."""
        for line in self.lines():
            found = re.match(rf"test: {re.escape(name)} +\d+ +\d+ +\d+  (.*)$", line)
            if found:
                return found.group(1)
        return None

    def exists(self, name):
        return os.path.exists(os.path.join(self.folder, name))

    def pid(self, name):
        with open(os.path.join(self.folder, name)) as file:
            return int(file.read())


MIXED = """
STAGES = [
    Stage("compile", lambda ctx: ctx.run("sh", "-c", "echo the cause of the failure; exit 3")),
    Stage("link", lambda ctx: mark("linked"), needs=["compile"]),
    Stage("package", lambda ctx: mark("packaged"), needs=["link"]),
    Stage("lint", lambda ctx: (ctx.run("sleep", "0.3"), mark("linted"))),
    Stage("docs", lambda ctx: ctx.run("sh", "-c", "echo the docs failed too; exit 5"), needs=["lint"]),
]
"""


class Scheduler(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="scheduler-test.")
        self.addCleanup(subprocess.call, ["rm", "-rf", self.folder])

    def run_table(self, stages, **options):
        return Run(self.folder, stages, **options)()

    # A false green: every stage passing is the only exit 0, with the table.
    def test_every_stage_passing_exits_0_and_prints_the_table(self):
        run = self.run_table("""
            STAGES = [
                Stage("first", lambda ctx: (ctx.run("sleep", "0.2"), mark("first"))),
                Stage("second", lambda ctx: ctx.run("test", "-e", os.path.join(HERE, "first")), needs=["first"]),
                Stage("beside", lambda ctx: ctx.run("true")),
            ]
        """)
        self.assertEqual(run.code, 0, run.output)
        for name in ("first", "second", "beside"):
            self.assertEqual(run.result(name), "passed", run.output)
        self.assertEqual(run.lines()[-1], "test: all 3 stages passed")

    # A failure read as a pass or a skip; a skip counted as passed; the
    # stages beside a failure cut short; the failure's log not shown last.
    def test_a_failure_fails_the_run_skips_what_needs_it_and_shows_its_log_last(self):
        run = self.run_table(MIXED)
        self.assertNotEqual(run.code, 0)
        self.assertEqual(run.result("compile"), "failed (3)")
        self.assertEqual(run.result("docs"), "failed (5)")
        self.assertEqual(run.result("link"), "skipped")
        self.assertEqual(run.result("package"), "skipped")
        self.assertEqual(run.result("lint"), "passed")
        self.assertTrue(run.exists("linted"), "the stage beside the failure ran to its end")
        self.assertFalse(run.exists("linked") or run.exists("packaged"))
        self.assertIn("test: link skipped (compile did not pass)", run.lines())
        self.assertIn("test: package skipped (link did not pass)", run.lines())
        self.assertIn("test: 1 of 5 stages passed; failed: compile, docs; skipped: link, package", run.lines())
        # Each failure's log, the first failure last.
        tail = run.output[run.output.index("test: 1 of 5"):]
        self.assertLess(tail.index("the docs failed too"), tail.index("the cause of the failure"))
        self.assertTrue(run.lines()[-1].startswith("test: ---- compile failed (log: "), run.lines()[-1])
        with open(os.path.join(run.logs, "compile.log")) as log:
            self.assertIn("the cause of the failure", log.read())

    # A failed command that a stage goes on after: in a function whose
    # result the body ignores or combines, in a pipeline, in a job beside
    # others (whose partner must not outlive it).
    def test_a_stage_stops_at_its_first_failed_command_wherever_it_stands(self):
        run = self.run_table("""
            def build(ctx):
                ctx.run("false")
                ctx.run("true")
            def in_a_condition(ctx):
                if build(ctx) or True:
                    mark("after-condition")
            def combined(ctx):
                build(ctx) and build(ctx)
                mark("after-combined")
            def in_a_pipeline(ctx):
                ctx.pipe(["false"], ["cat"])
                mark("after-pipeline")
            def first_of_a_pipeline_fails_late(ctx):
                ctx.pipe(["sh", "-c", "echo x; exit 6"], ["cat"])
                mark("after-late-pipeline")
            def beside_another(ctx):
                ctx.parallel(["sh", "-c", "sleep 0.3; exit 4"],
                             ["sh", "-c", "echo $$ >partner; exec sleep 60"])
                mark("after-parallel")
            def broken_code(ctx):
                {}["no such key"]
                mark("after-exception")
            STAGES = [Stage(f.__name__, f) for f in
                      (in_a_condition, combined, in_a_pipeline, first_of_a_pipeline_fails_late,
                       beside_another, broken_code)]
        """)
        self.assertNotEqual(run.code, 0)
        for stage, code in [("in_a_condition", 1), ("combined", 1), ("in_a_pipeline", 1),
                            ("first_of_a_pipeline_fails_late", 6), ("beside_another", 4), ("broken_code", 1)]:
            with self.subTest(stage=stage):
                self.assertEqual(run.result(stage), f"failed ({code})", run.output)
        for marker in ("after-condition", "after-combined", "after-pipeline", "after-late-pipeline",
                       "after-parallel", "after-exception"):
            self.assertFalse(run.exists(marker), marker)
        self.assertFalse(alive(run.pid("partner")), "the job beside the failed one outlived its stage")

    # What a stage starts, even detached and deaf to TERM, outliving the stage.
    def test_nothing_a_passing_stage_started_outlives_it(self):
        daemon = [w.replace("{pidfile}", "daemon.pid") for w in DAEMON]
        child = [w.replace("{pidfile}", "child.pid") for w in CHILD[:2]] + ["sleep 300 & echo $! >child.pid"]
        run = self.run_table(f"""
            def starts_servers(ctx):
                ctx.run(*{daemon!r})
                ctx.run(*{child!r})
                ctx.run("sh", "-c", "while [ ! -s daemon.pid ]; do sleep 0.05; done")
            def finds_them_ended(ctx):
                for name in ("daemon.pid", "child.pid"):
                    pid = open(os.path.join(HERE, name)).read().strip()
                    ctx.run("sh", "-c", f"! kill -0 {{pid}} 2>/dev/null")
            STAGES = [Stage("starts servers", starts_servers),
                      Stage("finds them ended", finds_them_ended, needs=["starts servers"])]
        """)
        self.assertEqual(run.code, 0, run.output)
        self.assertFalse(alive(run.pid("daemon.pid")) or alive(run.pid("child.pid")))

    # A typo in a need that hangs the run or runs a stage too early.
    def test_a_table_with_an_unknown_need_or_a_cycle_is_refused_before_anything_runs(self):
        for table, message in [
            ("""STAGES = [Stage("build", lambda ctx: mark("ran")),
                          Stage("test", lambda ctx: mark("ran"), needs=["biuld"])]""",
             "test: stage 'test' needs 'biuld', which is no stage"),
            ("""STAGES = [Stage("a", lambda ctx: mark("ran"), needs=["b"]),
                          Stage("b", lambda ctx: mark("ran"), needs=["a"])]""",
             "test: stages need each other in a circle: a -> b -> a"),
            ("""STAGES = [Stage("a", lambda ctx: mark("ran")), Stage("a", lambda ctx: mark("ran"))]""",
             "test: two stages are named 'a'"),
        ]:
            with self.subTest(message=message):
                run = self.run_table(table)
                self.assertEqual(run.code, 2, run.output)
                self.assertIn(message, run.lines())
                self.assertFalse(run.exists("ran"))

    # Ctrl-C or TERM leaving a wineserver or an X server behind.
    def test_stopped_by_int_or_term_it_ends_everything_it_started(self):
        for signum, code in [(signal.SIGINT, 130), (signal.SIGTERM, 143)]:
            with self.subTest(signal=signum.name):
                for name in ("daemon.pid", "child.pid", "runner.pid"):
                    if os.path.exists(os.path.join(self.folder, name)):
                        os.remove(os.path.join(self.folder, name))
                daemon = [w.replace("{pidfile}", "daemon.pid") for w in DAEMON]
                child = [w.replace("{pidfile}", "child.pid") for w in CHILD]
                run = Run(self.folder, f"""
                    STAGES = [
                        Stage("server", lambda ctx: (ctx.run(*{daemon!r}), ctx.run(*{child!r}))),
                        Stage("tests", lambda ctx: ctx.run("sh", "-c", "echo $$ >runner.pid; exec sleep 300")),
                        Stage("after", lambda ctx: mark("ran"), needs=["tests"]),
                    ]
                """)
                process = run.start()
                deadline = time.monotonic() + 30
                while not all(run.exists(n) and os.path.getsize(os.path.join(self.folder, n))
                              for n in ("daemon.pid", "child.pid", "runner.pid")):
                    self.assertLess(time.monotonic(), deadline, "the stand-in servers did not start")
                    time.sleep(0.05)
                if signum == signal.SIGINT:
                    os.killpg(process.pid, signum)  # as a terminal's Ctrl-C does, to the foreground group
                else:
                    process.send_signal(signum)
                output, _ = process.communicate(timeout=60)
                self.assertEqual(process.returncode, code, output)
                for name in ("daemon.pid", "child.pid", "runner.pid"):
                    self.assertFalse(alive(run.pid(name)), f"{name} outlived the run:\n{output}")
                self.assertFalse(run.exists("ran"))

    # QUELLIS_JOBS not bounding what runs at once.
    def test_stages_at_once_hold_no_more_job_slots_than_the_run_has(self):
        run = self.run_table("""
            def stage(weight):
                def body(ctx):
                    with open(os.path.join(HERE, "slots"), "a") as f:
                        f.write(f"{time.monotonic()} +{ctx.jobs}\\n")
                    time.sleep(0.2)
                    with open(os.path.join(HERE, "slots"), "a") as f:
                        f.write(f"{time.monotonic()} -{ctx.jobs}\\n")
                return body
            STAGES = [Stage(f"s{i}", stage(w), jobs=w) for i, w in enumerate([2, 2, 1, 1, ALL_JOBS, 3, 1])]
            # Two slots at the least, and then all that are free: started
            # after a stage of one, ahead of it in the table, it gets two.
            STAGES.append(Stage("beside ranged", stage(1), needs=["s6"]))
            STAGES.append(Stage("ranged", stage((2, ALL_JOBS)), jobs=(2, ALL_JOBS), needs=["s6"]))
        """, jobs=3)
        self.assertEqual(run.code, 0, run.output)
        held, most, seen = 0, 0, []
        with open(os.path.join(self.folder, "slots")) as slots:
            changes = sorted(slots, key=lambda line: float(line.split()[0]))
        for line in changes:
            change = int(line.split()[1])
            held += change
            most = max(most, held)
            if change > 0:
                seen.append(change)
        self.assertLessEqual(most, 3)
        # Each stage is handed min(its jobs, the run's); the ranged one, which
        # starts beside a stage of one slot, the two that are left.
        self.assertEqual(sorted(seen), [1, 1, 1, 1, 2, 2, 2, 3, 3])

    # The logs setting naming a folder of someone else's, removed whole.
    def test_the_logs_folder_is_cleared_only_when_a_run_made_it(self):
        table = """STAGES = [Stage("one", lambda ctx: ctx.run("true"))]"""
        logs = os.path.join(self.folder, "logs")
        os.makedirs(logs)
        with open(os.path.join(logs, "precious.txt"), "w") as f:
            f.write("keep me")
        run = self.run_table(table)
        self.assertNotEqual(run.code, 0)
        self.assertIn("holds files that no run of this script made", run.output)
        self.assertEqual(os.listdir(logs), ["precious.txt"])
        os.remove(os.path.join(logs, "precious.txt"))
        self.assertEqual(self.run_table(table).code, 0)
        with open(os.path.join(logs, "old.log"), "w") as f:
            f.write("from an earlier run")
        self.assertEqual(self.run_table(table).code, 0)
        self.assertEqual(sorted(os.listdir(logs)), [".quellis-test-logs", "one.log"])

    # One stage alone (scripts/soak's way) giving the stage's own exit code.
    def test_one_stage_alone_runs_in_the_foreground_with_its_exit_code(self):
        run = Run(self.folder, MIXED, argv=["--stage", "compile"])()
        self.assertEqual(run.code, 3, run.output)
        self.assertIn("the cause of the failure", run.output)
        self.assertFalse(os.path.exists(run.logs))
        self.assertEqual(Run(self.folder, MIXED, argv=["--stage", "lint"])().code, 0)
        self.assertEqual(Run(self.folder, MIXED, argv=["--stage", "lnt"])().code, 2)

    # A result that depends on timing: the same table, again and again, with
    # every core kept busy.
    def test_the_results_are_the_same_every_time_under_load(self):
        busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(os.cpu_count() or 2)]
        try:
            outcomes = set()
            for _ in range(int(os.environ.get("QUELLIS_SCHEDULER_RUNS", "50"))):
                for marker in ("linted", "linked", "packaged"):
                    if os.path.exists(os.path.join(self.folder, marker)):
                        os.remove(os.path.join(self.folder, marker))
                run = self.run_table(MIXED)
                outcomes.add((run.code != 0, tuple(run.result(n) for n in
                                                   ("compile", "link", "package", "lint", "docs"))))
        finally:
            for loop in busy:
                loop.kill()
                loop.wait()
        self.assertEqual(outcomes, {(True, ("failed (3)", "skipped", "skipped", "passed", "failed (5)"))})


if __name__ == "__main__":
    unittest_main.main()
