#!/usr/bin/env python3
"""The scheduler of scripts/test (scripts/test-tools/scheduler.py) on stand-in stages:
quick commands, no build. What it decides is what a green run means, so it
is tested before the suite runs (.ci/run).

    scheduler_test.py [unittest options]
"""

import json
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
import scheduler
from scheduler import ALL_JOBS, Stage, main
HERE = os.path.dirname(os.path.abspath(__file__))
WEIGHTS = os.path.join(HERE, "weights.json")
def mark(name):
    open(os.path.join(HERE, name), "w").close()
def timed(ctx):  # writes when it starts (with its jobs) and ends; lasts SLEEP[its name]
    name = os.path.basename(ctx.scratch).replace("-", " ")
    with open(os.path.join(HERE, "events"), "a") as f:
        f.write(f"{{time.monotonic()}} + {{ctx.jobs}} {{name}}\\n")
    time.sleep(SLEEP[name])
    with open(os.path.join(HERE, "events"), "a") as f:
        f.write(f"{{time.monotonic()}} - {{ctx.jobs}} {{name}}\\n")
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

    def __init__(self, folder, stages, jobs=4, argv=(), weights=None, reader_gone=False, prefix=()):
        self.folder, self.prefix = folder, list(prefix)  # prefix: a command the run goes through
        self.table = os.path.join(folder, "table.py")
        with open(self.table, "w") as table:
            table.write(PREAMBLE + textwrap.dedent(stages) + "\nsys.exit(main(STAGES, weights=WEIGHTS))\n")
        if weights is not None:
            with open(os.path.join(folder, "weights.json"), "w") as table:
                json.dump(weights, table)
        self.logs = os.path.join(folder, "logs")
        self.env = dict(os.environ, QUELLIS_TEST_LOGS=self.logs, QUELLIS_JOBS=str(jobs))
        self.argv = list(argv)
        self.reader_gone = reader_gone

    def start(self):
        """The run, its output and errors to a pipe of ours; with reader_gone,
        one that we close before the run writes to it (`| head -0`)."""
        process = subprocess.Popen([*self.prefix, sys.executable, self.table, *self.argv], env=self.env,
                                   cwd=self.folder,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                   start_new_session=True)
        if self.reader_gone:
            process.stdout.close()
            process.stdout = None
        return process

    def __call__(self):
        process = self.start()
        self.output, _ = process.communicate(timeout=120)
        self.output = self.output or ""
        self.code = process.returncode
        return self

    def lines(self):
        return self.output.splitlines()

    def result(self, name):
        """A stage's result in the table: passed, skipped or failed (N)."""
        for line in self.lines():
            found = re.match(rf"test: {re.escape(name)} +\d+ +\d+ +\d+ +\d+ +\S+  (.*)$", line)
            if found:
                return found.group(1)
        return None

    def last_screen(self):
        """What the run prints after its table's count line: the failures' logs."""
        return self.output[self.output.index(" stages passed"):]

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


def events(folder, weights):
    """What the stages of timed() wrote: each stage's jobs, when each started and ended
    ({(name, "+" or "-"): time}), and the most cores held at once by the weights."""
    with open(os.path.join(folder, "events")) as lines:
        changes = sorted((line.rstrip("\n").split(" ", 3) for line in lines), key=lambda w: float(w[0]))
    jobs, at, held, most = {}, {}, 0.0, 0.0
    for when, sign, count, name in changes:
        at[(name, sign)] = float(when)
        if sign == "+":
            jobs[name] = int(count)
        held += (1 if sign == "+" else -1) * int(count) * weights[name]["cores_per_job"]
        most = max(most, held)
    return jobs, at, most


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
    # result the body ignores or combines; a stage's own code that raised
    # read as a failed command.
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
            def late_in_a_command(ctx):
                ctx.run("sh", "-c", "echo x; exit 6")
                mark("after-late")
            def broken_code(ctx):
                {}["no such key"]
                mark("after-exception")
            STAGES = [Stage(f.__name__, f) for f in (in_a_condition, combined, late_in_a_command, broken_code)]
        """)
        self.assertNotEqual(run.code, 0)
        for stage, result in [("in_a_condition", "failed (1)"), ("combined", "failed (1)"),
                              ("late_in_a_command", "failed (6)"), ("broken_code", "failed (its code raised)")]:
            with self.subTest(stage=stage):
                self.assertEqual(run.result(stage), result, run.output)
        for marker in ("after-condition", "after-combined", "after-late", "after-exception"):
            self.assertFalse(run.exists(marker), marker)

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

    # A reader of the run's output that has gone (`scripts/test | tee run.txt`
    # and Ctrl-C, where tee ends first; `| head -1`): the run dying at its
    # next line, its stages and what they started left running.
    def test_a_reader_that_has_gone_changes_nothing_but_where_the_output_goes(self):
        daemon = [w.replace("{pidfile}", "daemon.pid") for w in DAEMON]
        child = [w.replace("{pidfile}", "child.pid") for w in CHILD]
        for stop in (None, signal.SIGINT):
            with self.subTest(stop=stop and stop.name):
                for name in ("daemon.pid", "child.pid", "after"):
                    if os.path.exists(os.path.join(self.folder, name)):
                        os.remove(os.path.join(self.folder, name))
                # The quick stage's line comes while the servers run.
                run = Run(self.folder, f"""
                    def server(ctx):
                        ctx.run(*{daemon!r})
                        ctx.run(*{child!r}[:2] + ["sleep 300 & echo $! >child.pid"])
                        ctx.run("sh", "-c", "while [ ! -s daemon.pid ]; do sleep 0.05; done; sleep 2")
                        if {stop is not None}:
                            ctx.run("sleep", "300")
                    STAGES = [Stage("server", server), Stage("quick", lambda ctx: ctx.run("true")),
                              Stage("after", lambda ctx: mark("after"), needs=["server"])]
                """, reader_gone=True)
                process = run.start()
                if stop is not None:
                    deadline = time.monotonic() + 30
                    while not (run.exists("daemon.pid") and os.path.getsize(os.path.join(self.folder, "daemon.pid"))
                               and run.exists("child.pid") and os.path.getsize(os.path.join(self.folder, "child.pid"))):
                        self.assertLess(time.monotonic(), deadline, "the stand-in servers did not start")
                        time.sleep(0.05)
                    os.killpg(process.pid, stop)  # its line that says so meets the closed pipe
                process.wait(timeout=60)
                self.assertEqual(process.returncode, 0 if stop is None else 130)
                for name in ("daemon.pid", "child.pid"):
                    self.assertFalse(alive(run.pid(name)), f"{name} outlived the run")
                if stop is None:
                    self.assertTrue(run.exists("after"), "the run did not go on to its end")
                    with open(os.path.join(run.logs, "usage.json")) as usage:
                        self.assertEqual({name: used["result"] for name, used in json.load(usage).items()},
                                         {"server": "passed", "quick": "passed", "after": "passed"})

    # An error of the run itself (here a failed fork) leaving the stages
    # that run and what they started running on.
    def test_an_error_of_the_run_itself_ends_every_stage_first(self):
        daemon = [w.replace("{pidfile}", "daemon.pid") for w in DAEMON]
        run = self.run_table(f"""
            forks = []
            real_fork = os.fork
            def fork():
                forks.append(1)
                if len(forks) == 3:
                    raise BlockingIOError(11, "stand-in: no fork")
                return real_fork()
            scheduler.os.fork = fork
            STAGES = [Stage("server", lambda ctx: (ctx.run(*{daemon!r}), ctx.run("sleep", "300"))),
                      Stage("quick", lambda ctx: ctx.run("sh", "-c", "while [ ! -s daemon.pid ]; do sleep 0.05; done")),
                      Stage("after quick", lambda ctx: mark("ran"), needs=["quick"])]
        """)
        self.assertNotIn(run.code, (0, None), run.output)
        self.assertIn("BlockingIOError: [Errno 11] stand-in: no fork", run.output)
        self.assertFalse(alive(run.pid("daemon.pid")), f"the server's daemon outlived the run:\n{run.output}")
        self.assertFalse(run.exists("ran"))

    # A stage deaf to TERM at its limit, and one whose own process does not
    # end at its limit, each with a child holding a lock: the lock held
    # until the whole run ends, so the stage that waits for it fails.
    def test_a_stage_past_its_limit_ends_with_its_whole_tree_and_its_locks(self):
        def holder(n):
            return ["sh", "-c", f"trap '' TERM; exec flock lock-{n} sh -c "
                                f"'trap \"\" TERM; echo $$ >holder-{n}.pid; exec sleep 300'"]
        taker = "while [ ! -s holder-{n}.pid ]; do sleep 0.05; done; exec flock -w 60 lock-{n} echo took lock {n}"
        run = self.run_table(f"""
            import signal
            scheduler.KILL_GRACE = 10  # the run's kill from outside: after the stage's own ending of its tree
            def deaf(ctx):
                ctx.run(*{holder(1)!r})
            def stuck(ctx):
                signal.pthread_sigmask(signal.SIG_BLOCK, {{signal.SIGALRM}})  # its process never acts on its limit
                ctx.run(*{holder(2)!r})
            STAGES = [Stage("deaf", deaf, limit=1), Stage("stuck", stuck, limit=1),
                      Stage("takes lock 1", lambda ctx: ctx.run("sh", "-c", {taker.format(n=1)!r})),
                      Stage("takes lock 2", lambda ctx: ctx.run("sh", "-c", {taker.format(n=2)!r}))]
        """)
        for stage, result in [("deaf", "timed out"), ("stuck", "timed out"),
                              ("takes lock 1", "passed"), ("takes lock 2", "passed")]:
            with self.subTest(stage=stage):
                self.assertEqual(run.result(stage), result, run.output)
        for n in (1, 2):
            self.assertFalse(alive(run.pid(f"holder-{n}.pid")), f"the holder of lock {n} outlived the run")
        with open(os.path.join(run.logs, "stuck.log")) as log:
            said = log.read()
        self.assertIn("test: not ended 10 s after its limit of 1 s: killed, and every process it started:", said)
        self.assertIn(f" {run.pid('holder-2.pid')} sleep 300", said)

    # The stages killed from outside kept by pid: a later stage given a
    # killed one's pid (pids are reused) that fails counts as timed out, and
    # is never killed at its own limit. The run goes through a pid namespace of its
    # own, where the next pid can be set, so that the pid is reused.
    def test_a_stage_given_the_pid_of_one_killed_before_is_judged_by_itself(self):
        namespace = ["unshare", "--pid", "--fork", "--mount", "--mount-proc"]
        if os.geteuid() != 0:
            namespace[1:1] = ["--user", "--map-root-user"]
        run = Run(self.folder, """
            import signal
            scheduler.KILL_GRACE = 1
            real_fork = os.fork
            def fork():  # the first fork after the killed stage is gone gets its pid
                try:
                    killed = int(open(os.path.join(HERE, "stuck.pid")).read())
                except (OSError, ValueError):
                    killed = None
                if killed and not os.path.exists(f"/proc/{killed}") and not os.path.exists(os.path.join(HERE, "reused")):
                    mark("reused")
                    with open("/proc/sys/kernel/ns_last_pid", "w") as last:
                        last.write(str(killed - 1))
                return real_fork()
            scheduler.os.fork = fork
            def stuck(ctx):
                signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGALRM})  # never acts on its limit
                with open(os.path.join(HERE, "stuck.pid"), "w") as f:
                    f.write(str(os.getpid()))
                ctx.run("sleep", "300")
            def reuser(ctx):
                with open(os.path.join(HERE, "reuser.pid"), "w") as f:
                    f.write(str(os.getpid()))
                ctx.run("sh", "-c", "exit 3")
            waits = "while [ ! -s stuck.pid ]; do sleep 0.05; done; while [ -e /proc/$(cat stuck.pid) ]; do sleep 0.05; done"
            STAGES = [Stage("stuck", stuck, limit=1), Stage("waits", lambda ctx: ctx.run("sh", "-c", waits)),
                      Stage("reuser", reuser, needs=["waits"])]
        """, prefix=namespace)()
        self.assertEqual(run.pid("reuser.pid"), run.pid("stuck.pid"), "no pid was reused: this case proves nothing")
        self.assertEqual(run.result("stuck"), "timed out", run.output)
        self.assertEqual(run.result("reuser"), "failed (3)", run.output)

    # The limit's handler printing (print) from inside the signal handler:
    # print writes wherever the interrupted code has put sys.stderr at that
    # moment (a body that captures it, here), or into a buffer it is halfway
    # through, so the lines of the limit go missing from the stage's log.
    def test_what_the_limit_says_reaches_the_log_wherever_the_body_stands(self):
        run = self.run_table("""
            import contextlib, io
            real_kill = os.kill
            def kill(pid, signum):  # one process it may not end: the ending names it
                if "another-user" in scheduler.command_line(pid):
                    raise PermissionError(1, "Operation not permitted")
                real_kill(pid, signum)
            scheduler.os.kill = kill
            def captures(ctx):
                ctx.run("bash", "-c", "(exec -a another-user sleep 4) &")
                with contextlib.redirect_stderr(io.StringIO()), contextlib.redirect_stdout(io.StringIO()):
                    ctx.run("sleep", "30")
            STAGES = [Stage("captures", captures, limit=1)]
        """)
        self.assertEqual(run.result("captures"), "timed out", run.output)
        with open(os.path.join(run.logs, "captures.log")) as log:
            said = log.read()
        for line in ["test: the stage's time limit of 1 s is up; what was running then:",
                     "runs as another user and may not be ended from here: another-user 4",
                     "test: timed out after 1 s, the stage's limit"]:
            self.assertIn(line, said)

    # What a stage's process raises outside its body (setting its time
    # limit, here), said nowhere: a red stage with an empty log.
    def test_an_error_before_a_stages_body_leaves_its_traceback_in_the_log(self):
        run = self.run_table("""
            import signal
            real_alarm = signal.alarm
            def alarm(seconds):
                if seconds == 7:
                    raise OSError(22, "stand-in: no alarm")
                return real_alarm(seconds)
            scheduler.signal.alarm = alarm
            STAGES = [Stage("no alarm", lambda ctx: mark("ran"), limit=7),
                      Stage("beside", lambda ctx: ctx.run("true"))]
        """)
        self.assertEqual(run.code, 1, run.output)
        self.assertEqual(run.result("no alarm"), "failed (its code raised)", run.output)
        self.assertEqual(run.result("beside"), "passed", run.output)
        self.assertFalse(run.exists("ran"))
        with open(os.path.join(run.logs, "no-alarm.log")) as log:
            said = log.read()
        for line in ["Traceback (most recent call last):", "OSError: [Errno 22] stand-in: no alarm",
                     "test: the stage's process raised OSError outside its body: [Errno 22] stand-in: no alarm"]:
            self.assertIn(line, said)
            self.assertIn(line, run.last_screen())

    # A stage below the critical path run at a lower CPU priority: beside
    # full-priority work it gets a tenth of a core, and the wall-clock
    # deadlines of its tests (the Windows tests') pass with nothing wrong.
    def test_every_stage_runs_at_the_runs_own_cpu_priority(self):
        table = """
            def stage(ctx):
                name = os.path.basename(ctx.scratch)
                ctx.run("sh", "-c", f"cut -d' ' -f19 /proc/$$/stat >{name}.nice")
            STAGES = [Stage("head", stage), Stage("tail", stage, needs=["head"]),
                      Stage("beside tail", stage, needs=["head"]), Stage("short", stage)]
        """
        weights = {"head": {"seconds": 100, "cores_per_job": 1.0}, "tail": {"seconds": 50, "cores_per_job": 1.0},
                   "beside tail": {"seconds": 5, "cores_per_job": 1.0}, "short": {"seconds": 20, "cores_per_job": 1.0}}
        run = Run(self.folder, table, weights=weights)()
        self.assertEqual(run.code, 0, run.output)
        with open("/proc/self/stat") as stat:
            ours = int(stat.read().rsplit(")", 1)[1].split()[16])  # field 19, the nice value
        nice = {}
        for name in ("head", "tail", "beside-tail", "short"):
            with open(os.path.join(self.folder, name + ".nice")) as file:
                nice[name] = int(file.read())
        self.assertEqual(nice, dict.fromkeys(nice, ours))

    # Weights recorded from a stage that got less than its share of a CPU
    # (a lower priority beside the critical path): a longer length and fewer
    # cores per job than it needs, which the next run schedules by. Here
    # both stages share one CPU that the run counts as two cores.
    def test_a_stage_below_the_critical_path_records_what_it_needs(self):
        loop = "python3 -c 'import time; sum(range({n})); print(time.process_time())' >>{name}.cpu"
        table = f"""
            STAGES = [Stage("head", lambda ctx: ctx.run("sh", "-c", {loop.format(n=400_000_000, name="head")!r})),
                      Stage("tail", lambda ctx: ctx.run("true"), needs=["head"]),
                      Stage("below", lambda ctx: ctx.run("sh", "-c", {loop.format(n=50_000_000, name="below")!r}))]
        """
        weights = {"head": {"seconds": 100, "cores_per_job": 1.0}, "tail": {"seconds": 50, "cores_per_job": 1.0},
                   "below": {"seconds": 5, "cores_per_job": 1.0}}
        one_cpu = ["taskset", "-c", str(max(os.sched_getaffinity(0)))]
        run = Run(self.folder, table, jobs=2, weights=weights, prefix=one_cpu)()
        self.assertEqual(run.code, 0, run.output)
        times = {name: re.search(rf"^test: {name} +(\d+) +(\d+) ", run.output, re.M).groups() for name in ("head", "below")}
        self.assertLess(int(times["below"][0]), int(times["head"][1]), ("the two did not run at once", times))
        record = Run(self.folder, table, jobs=2, argv=["--record-weights"])()
        self.assertEqual(record.code, 0, record.output)
        with open(os.path.join(self.folder, "weights.json")) as recorded:
            below = json.load(recorded)["below"]
        with open(os.path.join(self.folder, "below.cpu")) as cpu:
            work = float(cpu.read())
        # An equal share of the CPU: half of it (a third with one busy process
        # of another's on it); ten nice levels down it would be a tenth.
        self.assertGreater(below["cores_per_job"], 0.25, (below, work))
        self.assertLess(below["seconds"], work * 5 + 1, (below, work))

    # The critical path's next stage started with the cores a stage below it
    # happened to leave (the whole run then waits on a stage that runs one
    # job at a time), or the two counting their cores apart, together more
    # than the run's. A stage below the path that ends before the path's
    # next stage is ready runs beside it; one that would not waits.
    def test_the_critical_path_gets_the_cores_first(self):
        table = """
            STAGES = [Stage("head", timed), Stage("tail", timed, jobs=(1, ALL_JOBS), needs=["head"]),
                      Stage("long", timed, jobs=3), Stage("quick", timed, jobs=2),
                      Stage("late", timed, needs=["head"])]
            SLEEP = {"head": 1.0, "tail": 0.3, "long": 0.3, "quick": 0.1, "late": 0.1}
        """
        weights = {"head": {"seconds": 1, "cores_per_job": 1.0}, "tail": {"seconds": 50, "cores_per_job": 1.0},
                   "long": {"seconds": 10, "cores_per_job": 1.0}, "quick": {"seconds": 0.1, "cores_per_job": 1.0},
                   "late": {"seconds": 5, "cores_per_job": 1.0}}
        run = Run(self.folder, table, jobs=4, weights=weights)()
        self.assertEqual(run.code, 0, run.output)
        jobs, at, most = events(self.folder, weights)
        # The tail got every core; "quick" (ending before the head) ran beside the head.
        self.assertEqual(jobs, {"head": 1, "quick": 2, "tail": 4, "long": 3, "late": 1}, at)
        self.assertLess(at[("quick", "+")], at[("head", "-")], at)
        # "long" and "late" did not take the tail's cores.
        self.assertGreaterEqual(at[("long", "+")], at[("tail", "-")], at)
        self.assertGreaterEqual(at[("late", "+")], at[("tail", "-")], at)
        self.assertLessEqual(most, 4 + 1e-9, at)

    # A stage below the path kept out by the path's stage alone (one core
    # of two idle beside the 32-bit environment; on QUELLIS_JOBS=1, a stage
    # whose one job needs more than the run's cores waiting behind all of
    # it: "alone" judged across both sides); or two such stages of one side
    # at once, more than the run's cores for nothing.
    def test_a_stage_alone_on_its_side_starts_beside_the_path(self):
        table = """
            STAGES = [Stage("environment", timed), Stage("tests", timed, needs=["environment"]),
                      Stage("packages", timed), Stage("more packages", timed),
                      Stage("build", timed, needs=["packages", "more packages"])]
            SLEEP = {"environment": 1.5, "tests": 0.1, "packages": 0.3, "more packages": 0.3, "build": 0.1}
        """
        weights = {"environment": {"seconds": 100, "cores_per_job": 1.04},
                   "tests": {"seconds": 100, "cores_per_job": 0.9},
                   "packages": {"seconds": 10, "cores_per_job": 1.56},
                   "more packages": {"seconds": 10, "cores_per_job": 1.2},
                   "build": {"seconds": 10, "cores_per_job": 0.8}}
        for cores in (1, 2):
            with self.subTest(cores=cores):
                if os.path.exists(os.path.join(self.folder, "events")):
                    os.remove(os.path.join(self.folder, "events"))
                run = Run(self.folder, table, jobs=cores, weights=weights)()
                self.assertEqual(run.code, 0, run.output)
                _jobs, at, _most = events(self.folder, weights)
                for before, after, fault in [
                        (("packages", "+"), ("environment", "-"), "the stage below the path waited for it"),
                        (("packages", "-"), ("more packages", "+"), "two beside the path at once on one side"),
                        (("more packages", "+"), ("environment", "-"), "the second waited for the path"),
                        (("environment", "-"), ("tests", "+"), "the path's stages at once")]:
                    with self.subTest(fault=fault):
                        self.assertLess(at[before], at[after], at)

    # The walker scripts/test-bundle-run ends its runners with: a process of
    # the tree missed, or the walker's own subshell (or itself) in its list.
    def test_the_process_tree_walker_lists_what_a_shell_started_and_not_itself(self):
        script = f"""
            sleep 30 & echo $! >first
            ( echo $BASHPID >subshell; sleep 30 & echo $! >second; wait ) &
            while [ ! -s second ]; do sleep 0.05; done
            mapfile -t found < <(python3 {os.path.join(os.path.abspath(TEST_TOOLS), "process_tree.py")} $$)
            printf '%s\n' "${{found[@]}}" >found
            kill $(cat first second subshell)
        """
        subprocess.run(["bash", "-c", textwrap.dedent(script)], cwd=self.folder, check=True, timeout=30)
        with open(os.path.join(self.folder, "found")) as found:
            listed = sorted(int(line) for line in found if line.strip())
        started = [Run.pid(self, name) for name in ("first", "subshell", "second")]
        self.assertEqual(listed, sorted(started))

    # A stage whose jobs barely use a core holding a whole core per job
    # (slots, not cores); stages at once holding more cores than the run has;
    # one stage taking every free core while another ready stage waits.
    def test_stages_at_once_hold_the_cores_their_measured_weights_say_never_more(self):
        table = """
            def stage(ctx):
                with open(os.path.join(HERE, "held"), "a") as f:
                    f.write(f"{time.monotonic()} {ctx.jobs} +\\n")
                time.sleep(0.6)
                with open(os.path.join(HERE, "held"), "a") as f:
                    f.write(f"{time.monotonic()} {ctx.jobs} -\\n")
            STAGES = [Stage(f"light {i}", stage) for i in range(4)]
            STAGES.append(Stage("gate", stage, jobs=2, needs=[f"light {i}" for i in range(4)]))
            STAGES.append(Stage("wide", stage, jobs=(1, ALL_JOBS), needs=["gate"]))
            STAGES.append(Stage("beside wide", stage, needs=["gate"]))
        """
        weights = {f"light {i}": {"seconds": 1, "cores_per_job": 0.5} for i in range(4)}
        weights["gate"] = {"seconds": 1, "cores_per_job": 1.0}
        weights["wide"] = {"seconds": 1, "cores_per_job": 1.0}
        weights["beside wide"] = {"seconds": 1, "cores_per_job": 1.0}
        run = Run(self.folder, table, jobs=2, weights=weights)()
        self.assertEqual(run.code, 0, run.output)
        with open(os.path.join(self.folder, "held")) as held:
            changes = sorted((line.split() for line in held), key=lambda words: float(words[0]))
        stages_at_once, most_stages = 0, 0
        for _, _, sign in changes:
            stages_at_once += 1 if sign == "+" else -1
            most_stages = max(most_stages, stages_at_once)
        # The four light stages (half a core each) ran at once on two cores.
        self.assertEqual(most_stages, 4, changes)
        # The gate held both cores; then the wide stage started beside another
        # ready stage and left that one its core.
        self.assertEqual(sorted(int(jobs) for _, jobs, sign in changes if sign == "+"), [1] * 6 + [2], changes)

    # The bound itself: what the stages at once hold, by the weights, never
    # more than the run's cores, whatever the mix, on the critical path or not.
    def test_the_cores_held_at_once_never_exceed_the_runs(self):
        table = """
            def stage(ctx):
                with open(os.path.join(HERE, "held"), "a") as f:
                    f.write(f"{time.monotonic()} {ctx.jobs} + {os.path.basename(ctx.scratch)}\\n")
                time.sleep(0.3)
                with open(os.path.join(HERE, "held"), "a") as f:
                    f.write(f"{time.monotonic()} {ctx.jobs} - {os.path.basename(ctx.scratch)}\\n")
            MIX = [(1, 1), (2, 2), ((1, ALL_JOBS), 3), (1, 4), ((2, 4), 5), (3, 6), (1, 7)]
            STAGES = [Stage(f"s{i}", stage, jobs=jobs) for jobs, i in MIX] + [Stage("s0", stage)]
        """
        # s0, far the longest, is the critical path; the others share with it.
        per_job = {"s0": 1.0, "s1": 0.5, "s2": 1.0, "s3": 0.25, "s4": 2.0, "s5": 0.5, "s6": 1.0, "s7": 0.5}
        weights = {name: {"seconds": 100 if name == "s0" else 1, "cores_per_job": c} for name, c in per_job.items()}
        run = Run(self.folder, table, jobs=3, weights=weights)()
        self.assertEqual(run.code, 0, run.output)
        with open(os.path.join(self.folder, "held")) as held:
            changes = sorted((line.split() for line in held), key=lambda words: float(words[0]))
        held_now, most = 0.0, 0.0
        for _, jobs, sign, name in changes:
            cores = int(jobs) * per_job[name]
            held_now += cores if sign == "+" else -cores
            most = max(most, held_now)
        self.assertLessEqual(most, 3 + 1e-9, changes)
        self.assertGreater(most, 2, "the mix never filled the run's cores")

    # Weights ignored, or the table's order taken for the priority: the
    # stage at the head of the long chain waits behind a short one. Both
    # chains are below the critical path (a stage far longer than either),
    # which runs first; then the two compete for the one core.
    def test_of_the_ready_stages_the_longest_chain_starts_first(self):
        table = """
            def stage(ctx):
                with open(os.path.join(HERE, "order"), "a") as f:
                    f.write(os.path.basename(ctx.scratch) + "\\n")
                time.sleep(0.2)
            STAGES = [Stage("critical", stage),
                      Stage("short", stage), Stage("short tail", stage, needs=["short"]),
                      Stage("head", stage), Stage("long tail", stage, needs=["head"])]
        """
        # By the stages' count alone the two chains are alike; by their measured lengths they are not.
        weights = {"critical": {"seconds": 1000, "cores_per_job": 1.0},
                   "short": {"seconds": 5, "cores_per_job": 1.0},
                   "short tail": {"seconds": 5, "cores_per_job": 1.0},
                   "head": {"seconds": 1, "cores_per_job": 1.0},
                   "long tail": {"seconds": 100, "cores_per_job": 1.0}}
        run = Run(self.folder, table, jobs=1, weights=weights)()
        self.assertEqual(run.code, 0, run.output)
        with open(os.path.join(self.folder, "order")) as order:
            started = [name for name in order.read().split("\n") if name and name != "critical"]
        self.assertEqual(started[0], "head", started)

    # A run's usage not measured over the stage's whole tree (a detached
    # child's CPU time lost), or not written where --record-weights reads it.
    def test_each_stages_cpu_time_is_recorded_and_becomes_its_weight(self):
        # Two loops, one detached from the stage's command: each writes the CPU time it took.
        busy = "python3 -c 'import time; sum(range(20_000_000)); print(time.process_time())' >>loops"
        table = f"""
            STAGES = [Stage("busy", lambda ctx: ctx.run("sh", "-c", "setsid sh -c \\"{busy}\\" & {busy}; wait"), jobs=2),
                      Stage("idle", lambda ctx: ctx.run("sleep", "2"))]
        """
        run = Run(self.folder, table, jobs=2)()
        self.assertEqual(run.code, 0, run.output)
        with open(os.path.join(run.logs, "usage.json")) as usage:
            used = json.load(usage)
        with open(os.path.join(self.folder, "loops")) as loops:
            loops = [float(line) for line in loops]
        self.assertEqual(len(loops), 2)
        self.assertGreaterEqual(used["busy"]["cpu"], sum(loops) - 0.1, (used, loops))
        self.assertLess(used["idle"]["cpu"], 0.5, used)
        record = Run(self.folder, table, jobs=2, argv=["--record-weights"])()
        self.assertEqual(record.code, 0, record.output)
        self.assertRegex(record.output, r"test: the longest chain by it, run first: (busy|idle)\n")
        with open(os.path.join(self.folder, "weights.json")) as weights:
            table = json.load(weights)
        self.assertAlmostEqual(table["busy"]["cores_per_job"],
                               used["busy"]["cpu"] / max(used["busy"]["seconds"], 1) / 2, delta=0.02,
                               msg=(used, table))
        self.assertLess(table["idle"]["cores_per_job"], 0.25, table)
        self.assertGreaterEqual(table["idle"]["seconds"], 2, table)

    # A red stage whose run ends without saying why: a command's exit code,
    # a signal by name, what a hung stage was running, the name of a file the
    # stage's own code did not find.
    def test_a_red_stage_says_why_on_the_runs_last_screen(self):
        run = self.run_table("""
            def exits_3(ctx):
                ctx.run("sh", "-c", "echo the runner started; exit 3")
            def killed(ctx):
                ctx.run("sh", "-c", "echo about to be killed; kill -KILL $$")
            def crashed(ctx):
                ctx.run("sh", "-c", "kill -SEGV $$")
            def hangs(ctx):
                ctx.run("sh", "-c", "echo waiting for ever; exec sleep infinity")
            def reads_a_missing_file(ctx):
                open(os.path.join(ctx.scratch, "results.xml")).read()
            STAGES = [Stage("exits 3", exits_3), Stage("killed", killed),
                      Stage("crashed", crashed),
                      Stage("hangs", hangs, limit=2), Stage("reads a missing file", reads_a_missing_file),
                      Stage("after the hang", lambda ctx: mark("ran"), needs=["hangs"]),
                      Stage("beside", lambda ctx: ctx.run("sleep", "3"))]
        """, jobs=8)
        self.assertEqual(run.code, 1, run.output)
        for stage, result in [("exits 3", "failed (3)"), ("killed", "failed (137)"),
                              ("crashed", "failed (139)"), ("hangs", "timed out"),
                              ("reads a missing file", "failed (its code raised)"), ("after the hang", "skipped"),
                              ("beside", "passed")]:
            with self.subTest(stage=stage):
                self.assertEqual(run.result(stage), result, run.output)
        screen = run.last_screen()
        for said in ["the runner started", "test: `sh -c 'echo the runner started; exit 3'` failed (exit 3)",
                     "about to be killed", "was killed by SIGKILL", "was killed by SIGSEGV",
                     "waiting for ever", "the stage's time limit of 2 s is up; what was running then:",
                     "sleep infinity", "test: timed out after 2 s, the stage's limit",
                     "test: ---- hangs timed out",
                     "FileNotFoundError: [Errno 2] No such file or directory:", "results.xml'"]:
            self.assertIn(said, screen)
        self.assertTrue(any(re.match(r"test: hangs timed out after \d+ s \(limit 2 s\); log ", line)
                            for line in run.lines()), run.output)  # its length: what a busy machine gave
        self.assertFalse(run.exists("ran"))

    # A stage whose every test was skipped counted as passed, or letting what
    # needs it run.
    def test_a_stage_whose_every_test_skipped_is_skipped_and_the_run_is_not_green(self):
        run = self.run_table("""
            STAGES = [Stage("all skipped", lambda ctx: ctx.skip("every test needs a second monitor")),
                      Stage("after it", lambda ctx: mark("ran"), needs=["all skipped"]),
                      Stage("exits 77", lambda ctx: ctx.run("sh", "-c", "exit 77"))]
        """)
        self.assertEqual(run.code, 1, run.output)
        self.assertEqual(run.result("all skipped"), "skipped (every test was skipped)", run.output)
        self.assertEqual(run.result("after it"), "skipped", run.output)
        self.assertEqual(run.result("exits 77"), "failed (1)", run.output)  # a command's 77 is a failure
        self.assertIn("test: skipped: every test needs a second monitor", run.last_screen())
        self.assertFalse(run.exists("ran"))

    # A process of the stage that the run may not signal (another user's,
    # through sudo: stood in for here): the stage passing though what it
    # started outlives it, or the run ending without its table.
    def test_a_stage_whose_processes_could_not_all_be_ended_fails_and_names_them(self):
        run = self.run_table("""
            real_kill = os.kill
            def kill(pid, signum):
                if "another-user" in scheduler.command_line(pid):
                    raise PermissionError(1, "Operation not permitted")
                real_kill(pid, signum)
            scheduler.os.kill = kill
            def leaves_one(ctx):
                ctx.run("bash", "-c", "(exec -a another-user sleep 3) &")
            def leaves_one_and_skips(ctx):
                leaves_one(ctx)
                ctx.skip("every test needs a second monitor")
            STAGES = [Stage("leaves one", leaves_one), Stage("after", lambda ctx: mark("ran"), needs=["leaves one"]),
                      Stage("leaves one and skips", leaves_one_and_skips),
                      Stage("ends all", lambda ctx: ctx.run("sh", "-c", "sleep 30 &"))]
        """)
        self.assertEqual(run.code, 1, run.output)
        for stage, result in [("leaves one", "failed (1)"), ("leaves one and skips", "failed (1)"),
                              ("after", "skipped"), ("ends all", "passed")]:
            with self.subTest(stage=stage):
                self.assertEqual(run.result(stage), result, run.output)
                if stage.startswith("leaves"):
                    with open(os.path.join(run.logs, stage.replace(" ", "-") + ".log")) as log:
                        said = log.read()
                    survivor = re.search(r"scheduler: process (\d+) runs as another user and may not be ended "
                                         r"from here: another-user 3\n", said)
                    self.assertTrue(survivor, said)
                    self.assertIn(f"test: 1 of the stage's processes could not be ended (pids {survivor.group(1)}, "
                                  "named above): it fails", said)
        self.assertFalse(run.exists("ran"))
        self.assertIn("test: 1 of 4 stages passed; failed: ", run.output)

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
        self.assertEqual(sorted(os.listdir(logs)), [".quellis-test-logs", "one.log", "usage.json"])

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
