"""Runs a table of stages side by side, each as soon as the stages it needs
have passed, and says which passed, failed, timed out or were skipped.

    from scheduler import Stage, main
    sys.exit(main([Stage("build", build, jobs=4), Stage("test", test, needs=["build"])],
                  weights="scripts/test-tools/stage-weights.json"))

A stage is a Python function of one argument, its `Context`. Every command
it runs goes through that context (`run`), and a failed command raises
`StageFailed`: the stage stops there, whatever the function that ran it,
and no shell decides otherwise.

What the run guarantees:
- A stage's needs are names of other stages; an unknown name, a name used
  twice or a cycle refuses the whole table before anything starts.
- Each stage runs in a process of its own, which the run waits for: its
  result is that process's exit status, never a file read half-written.
- A stage whose need did not pass is skipped and says which need; a stage
  whose every test was skipped (`Context.skip`) is skipped, not passed; a
  skip never counts as passed; the run exits 0 only when every stage passed.
- A stage always says why it did not pass: the failed command, or the
  traceback of its own code, in its log, wherever its process raised it
  (before its body, in it, or after), and its result in the table.
- Each stage has a time limit (`limit`, seconds; DEFAULT_LIMIT unless the
  table says). At the limit the stage's log gets what was running then, its
  tree is ended, and it counts as timed out. One whose process does not end
  within KILL_GRACE after that is killed from outside, with every process
  it started (and so whatever they hold: a lock, a display).
- Each stage process is a subreaper (PR_SET_CHILD_SUBREAPER), so what its
  commands start stays in its tree even when it detaches itself (a
  wineserver, an X server); when the stage ends, passed or failed, the run
  ends that tree: TERM to all, then after a grace period every survivor is
  frozen (SIGSTOP, again until no new process appears) and killed, so none
  can start another in between. A process it may not signal (one running
  as another user, through sudo), or one that outlives SIGKILL, is named
  and left, and the stage fails; the run goes on.
- However the run ends (every stage ended, INT or TERM, an error of the run
  itself), it first ends every stage and everything they started. Stopped
  by INT or TERM it exits 130 (INT) or 143 (TERM). A reader of its output
  that has gone (`scripts/test | tee run.txt`, Ctrl-C, tee ends first)
  changes nothing but that the rest is printed nowhere.

Cores, not slots. The run has a number of cores (`QUELLIS_JOBS`, default
the machine's). A stage's `jobs` is how many commands or tests it may run at
once: a number, or `(least, most)`. What one of its jobs keeps busy, in
cores, is a measured figure of the weights table (`cores_per_job`, from the
user and system time of the stage's whole process tree over its length in
an earlier run: `--record-weights`); so is its length, `seconds`. The stages
running at once hold at most the run's cores, all of them counted in one
pool. A stage starts once `least` jobs' cores are free, and gets as many
more jobs as the free cores hold, less what the other ready stages of its
side need to start, up to `most`: one stage never takes every free core
while another ready stage waits. A stage whose one job needs more than the
run's cores (one core of a hungry stage on `QUELLIS_JOBS=1`) starts when no
other stage of its side runs; so does one below the path that only the
path keeps out, where some core is free (the one stage that may take the
pool past the run's cores).

The critical path first. The stages of the run's longest chain (by the same
lengths, within CRITICAL_SLACK of it) are one side, every other stage the
other. Of the ready stages the path's start first, then the others, each
side's longest chain first. The path's stages get the cores first: while one
of them is ready and waits for cores, no stage below it starts; and while the
path's next stage waits for its needs to end, a stage below the path takes
only the cores that the next stage will not want, unless its length ends
before those needs are expected to (by the weights: backfilling). Every
stage runs at the run's own CPU priority: none is starved by another, and
what a stage did is what it needs, which is what `--record-weights` keeps.
The stage's commands are handed its jobs (`Context.jobs`).

The logs folder holds one log per stage, and `usage.json`, each stage's
length, CPU time and jobs. The run clears the folder only when an earlier
run made it (it carries `.quellis-test-logs`); a folder that holds anything
else is refused, never removed.

What it prints: one line per stage as it ends, a table of every stage's
start, end, length, CPU time, cores used and result, a line counting passed,
failed and skipped stages, then each failed stage's log's end, the first
failure last. One stage alone (`--stage NAME`) runs in the foreground, its
output to the terminal, and ends with its length and CPU time.
"""

import ctypes
import json
import math
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

from process_tree import command_line, descendants

LOGS_STAMP = ".quellis-test-logs"
USAGE_FILE = "usage.json"
ALL_JOBS = 1 << 30  # as many jobs as the run has cores
DEFAULT_LIMIT = 1200  # seconds
KILL_GRACE = 60.0  # after the limit, for the stage to end its own tree
TERM_GRACE_SECONDS = 5.0
PR_SET_CHILD_SUBREAPER = 36
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM)
# A stage process's exit codes that are no failure of a command: every test
# skipped, the time limit, its own code raised.
SKIPPED_CODE, TIMED_OUT_CODE, RAISED_CODE = 77, 124, 70
# A stage the weights table does not know: one core per job, a minute long.
UNKNOWN_WEIGHT = {"seconds": 60.0, "cores_per_job": 1.0}
# A chain this much shorter than the longest is still on the critical path
# (the weights are measured, not exact).
CRITICAL_SLACK = 0.05


class Stage:
    def __init__(self, name, body, needs=(), jobs=1, limit=DEFAULT_LIMIT):
        self.name, self.body, self.needs, self.limit = name, body, list(needs), limit
        self.least, self.most = jobs if isinstance(jobs, tuple) else (jobs, jobs)


class StageFailed(Exception):
    def __init__(self, message, exit_code=1):
        super().__init__(message)
        self.exit_code = exit_code


class StageSkipped(Exception):
    pass


class Stopped(Exception):
    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.exit_code = 128 + signum


def _print(*words, file=None):
    """print, flushed; a reader that has gone (a closed pipe) only makes the
    rest go nowhere: the run must still end what it started."""
    stream = file or sys.stdout
    try:
        print(*words, file=stream, flush=True)
    except BrokenPipeError:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, stream.fileno())  # what is buffered, and all after it, goes there
        os.close(null)


def signal_name(signum):
    try:
        return signal.Signals(signum).name
    except ValueError:
        return f"signal {signum}"


def describe_status(status):
    """A waited process's status as a person reads it: exit 3, killed by SIGKILL."""
    if os.WIFSIGNALED(status):
        return f"killed by {signal_name(os.WTERMSIG(status))}"
    return f"exit {os.WEXITSTATUS(status)}"


def _exit_code(status):
    return os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)


# ---- The process tree ------------------------------------------------------

def _signal(pids, signum):
    """Signals each; returns those it may not signal (another user's)."""
    refused = set()
    for pid in pids:
        try:
            os.kill(pid, signum)
        except ProcessLookupError:
            pass
        except PermissionError:
            refused.add(pid)
    return refused


def _reap():
    """Collects every child that has ended."""
    while True:
        try:
            pid, _status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def _freeze(pids, left):
    """SIGSTOP to pids, then to what left() finds new, until nothing new
    appears: none can start another before the kill. Returns (frozen, refused)."""
    frozen, refused, new = set(), set(), set(pids)
    while new:
        refused |= _signal(new, signal.SIGSTOP)
        frozen |= new - refused
        new = set(left()) - frozen - refused
    return frozen, refused


def end_tree(grace=TERM_GRACE_SECONDS, say=None):
    """Ends every process below this one (a subreaper, so that includes what
    detached itself): TERM, which lets them clean up, then, for what is
    left after the grace period, SIGSTOP until no new process appears and
    SIGKILL. A process it may not signal is named and left. Returns the
    pids that outlived it. say: how it names them (a signal handler's own
    writes, never print)."""
    say = say or (lambda line: _print(line, file=sys.stderr))
    me = os.getpid()
    refused = set()

    def left():
        return [pid for pid in descendants(me) if pid not in refused]

    pids = left()
    if not pids:
        _reap()
        return []
    refused |= _signal(pids, signal.SIGTERM)
    _signal(pids, signal.SIGCONT)  # a stopped process acts on TERM only once running
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        _reap()
        if not left():
            break
        time.sleep(0.05)
    frozen, also_refused = _freeze(left(), left)
    refused |= also_refused
    _signal(frozen, signal.SIGKILL)
    deadline = time.monotonic() + 30
    while left() and time.monotonic() < deadline:
        _reap()
        time.sleep(0.02)
    _reap()
    unkilled = sorted(left())
    for pid in unkilled:
        say(f"scheduler: process {pid} did not end after SIGKILL: {command_line(pid)}")
    refused &= set(descendants(me))
    for pid in sorted(refused):
        say(f"scheduler: process {pid} runs as another user and may not be ended from here: "
            f"{command_line(pid)}")
    return unkilled + sorted(refused)


def kill_tree(root):
    """Kills root and every process below it at once, without waiting: root
    frozen first, so that it starts nothing more, then what is below it."""
    frozen, _refused = _freeze([root] + descendants(root), lambda: descendants(root))
    _signal(frozen, signal.SIGKILL)


# ---- What a stage's body sees ------------------------------------------------

class Context:
    """A stage's commands: each one that fails raises StageFailed."""

    def __init__(self, jobs, scratch):
        self.jobs = jobs        # how many commands or tests the stage may run at once
        self.scratch = scratch  # a folder of the stage's own, removed after the run

    def run(self, *argv, env=None, cwd=None, output=None):
        """Runs one command, its output into the stage's log or into output."""
        command = [str(word) for word in argv]
        _print("+ " + shlex.join(command))
        environment = dict(os.environ, **env) if env else None
        if output is None:
            code = subprocess.call(command, env=environment, cwd=cwd, stdin=subprocess.DEVNULL)
        else:
            with open(output, "wb") as out:
                code = subprocess.call(command, env=environment, cwd=cwd,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        if code < 0:  # as a shell says it: 128 + N
            raise StageFailed(f"test: `{shlex.join(command)}` was killed by {signal_name(-code)}", 128 - code)
        if code != 0:
            raise StageFailed(f"test: `{shlex.join(command)}` failed (exit {code})", code)

    def fail(self, message):
        raise StageFailed(f"test: {message}")

    def skip(self, reason):
        """Ends the stage as skipped, not passed: every test it ran was skipped."""
        raise StageSkipped(f"test: skipped: {reason}")


# ---- One stage, in a process of its own ---------------------------------------

def _flush():
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except (OSError, ValueError, RuntimeError):  # RuntimeError: a flush from a handler, reentrant
            pass


def _say(line):
    """A line into the stage's log straight away, after what its own code
    printed: from a signal handler too, where print may be halfway."""
    _flush()
    try:
        os.write(2, (line + "\n").encode())
    except OSError:
        pass


def _time_is_up(limit):
    """At the limit: what was running, then the tree ended, then the stage's
    exit as timed out. In the handler itself, so that the body starts
    nothing more meanwhile; it writes only with os.write, as print may be
    halfway through a line of the body's when the signal comes."""
    def handler(_signum, _frame):
        _say(f"test: the stage's time limit of {limit} s is up; what was running then:")
        for pid in sorted(descendants(os.getpid())):
            _say(f"test:   {pid} {command_line(pid)}")
        end_tree(say=_say)
        _say(f"test: timed out after {limit} s, the stage's limit")
        os._exit(TIMED_OUT_CODE)
    return handler


def _run_body(stage, context):
    """The stage's body; returns the stage's exit code. Ends its tree."""
    signal.signal(signal.SIGALRM, _time_is_up(stage.limit))
    signal.alarm(stage.limit)
    try:
        stage.body(context)
        code = 0
    except StageFailed as failure:
        _print(str(failure), file=sys.stderr)
        code = failure.exit_code or 1
        if code in (SKIPPED_CODE, TIMED_OUT_CODE, RAISED_CODE):  # a command's code, not the stage's own
            code = 1
    except StageSkipped as skipped:
        _print(str(skipped), file=sys.stderr)
        code = SKIPPED_CODE
    except Exception as error:  # a fault of the stage's own code fails it, said in its log
        traceback.print_exc()
        _print(f"test: the stage's code raised {type(error).__name__}: {error}", file=sys.stderr)
        code = RAISED_CODE
    signal.alarm(0)
    survivors = end_tree()
    if survivors and code in (0, SKIPPED_CODE):  # what it leaves running is not ended: no pass
        _print(f"test: {len(survivors)} of the stage's processes could not be ended (pids "
               f"{', '.join(map(str, survivors))}, named above): it fails", file=sys.stderr)
        code = 1
    return code


def _start(stage, jobs, log_path, scratch):
    """Forks the stage's process; with log_path None its output stays the
    run's."""
    pid = os.fork()
    if pid:
        return pid
    # The child: nothing of the run's own handlers, a process group of its
    # own (the terminal's Ctrl-C reaches the run, which stops the stages).
    code = RAISED_CODE
    try:
        try:
            for signum in STOP_SIGNALS:
                signal.signal(signum, signal.SIG_DFL)
            if log_path:
                log = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                null = os.open(os.devnull, os.O_RDONLY)
                os.dup2(null, 0)
                os.dup2(log, 1)
                os.dup2(log, 2)
            os.setpgid(0, 0)
            become_subreaper()
            os.makedirs(scratch)
            code = _run_body(stage, Context(jobs, scratch))
        except BaseException as error:  # around the body too: no traceback is lost
            code = RAISED_CODE
            traceback.print_exc()
            _say(f"test: the stage's process raised {type(error).__name__} outside its body: {error}")
            end_tree()
    finally:
        _flush()
        os._exit(code)


# ---- The table ----------------------------------------------------------------

def check_table(stages):
    """The reasons the table cannot run: names used twice, unknown needs, cycles."""
    problems, names = [], {}
    for stage in stages:
        if stage.name in names:
            problems.append(f"two stages are named '{stage.name}'")
        names[stage.name] = stage
    for stage in stages:
        for need in stage.needs:
            if need not in names:
                problems.append(f"stage '{stage.name}' needs '{need}', which is no stage")
    state = {}

    def visit(stage, path):
        if state.get(stage.name) == "done":
            return
        if state.get(stage.name) == "on path":
            problems.append("stages need each other in a circle: " + " -> ".join(path + [stage.name]))
            return
        state[stage.name] = "on path"
        for need in stage.needs:
            if need in names:
                visit(names[need], path + [stage.name])
        state[stage.name] = "done"

    for stage in stages:
        visit(stage, [])
    return problems


def slug(name):
    return "".join(c if c.isalnum() else "-" for c in name)


def prepare_logs(logs):
    """Makes the logs folder, or clears one an earlier run made."""
    if os.path.isdir(logs) and os.listdir(logs):
        if not os.path.exists(os.path.join(logs, LOGS_STAMP)):
            raise SystemExit(f"test: {logs} holds files that no run of this script made; "
                             "name an empty or new folder in QUELLIS_TEST_LOGS")
        for entry in os.listdir(logs):
            path = os.path.join(logs, entry)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
    os.makedirs(logs, exist_ok=True)
    open(os.path.join(logs, LOGS_STAMP), "w").close()


_stops = []  # the stop signals the run got, the first of which ends it


def _stop(signum, _frame):
    """INT or TERM: the first ends the run; one while it ends its trees is only noted."""
    _stops.append(signum)
    if len(_stops) == 1:
        raise Stopped(signum)


# ---- Weights and order --------------------------------------------------------

def load_weights(path):
    """The weights table: {stage: {"seconds": s, "cores_per_job": c}}."""
    if not path or not os.path.exists(path):
        return {}
    with open(path) as table:
        return json.load(table)


def weight(weights, name):
    return dict(UNKNOWN_WEIGHT, **weights.get(name, {}))


def chains(stages, weights):
    """Each stage's length plus the longest chain of stages that need it."""
    waiting_on = {stage.name: [] for stage in stages}
    for stage in stages:
        for need in stage.needs:
            waiting_on[need].append(stage.name)
    found = {}

    def chain(name):
        if name not in found:
            found[name] = weight(weights, name)["seconds"] + max((chain(n) for n in waiting_on[name]), default=0)
        return found[name]

    return {stage.name: chain(stage.name) for stage in stages}


def critical_path(stages, weights, chain):
    """The stages on the run's longest chain from its start, by the weights'
    lengths (within CRITICAL_SLACK of it): chain is chains()'s."""
    by_name = {stage.name: stage for stage in stages}
    ahead = {}

    def before(name):  # the longest chain of needs before the stage
        if name not in ahead:
            ahead[name] = max((before(need) + weight(weights, need)["seconds"] for need in by_name[name].needs),
                              default=0.0)
        return ahead[name]

    through = {stage.name: before(stage.name) + chain[stage.name] for stage in stages}
    longest = max(through.values(), default=0.0)
    return {name for name, length in through.items() if length >= longest * (1 - CRITICAL_SLACK)}


def _jobs_range(stage, cores, per_job):
    """The stage's (least, most) jobs, neither more than the run's cores hold."""
    fit = max(1, math.floor(cores / per_job + 1e-9))
    least = min(stage.least, fit)
    return least, max(least, min(stage.most, fit))


def _fit(stage, cores, weights):
    """The stage's cores per job and its (least, most) jobs on the run's cores."""
    per_job = max(weight(weights, stage.name)["cores_per_job"], 0.01)
    return (per_job,) + _jobs_range(stage, cores, per_job)


def plan(ready, free, cores, busy_sides, weights, critical, reserved=()):
    """Which of the ready stages start now, with how many jobs: [(stage,
    jobs, cores held)]. ready: the path's stages first, each side longest
    chain first. free: the cores the running stages leave (one pool; below 0
    while a stage larger than the run runs). busy_sides: the sides (on the
    path or not) with a running stage. reserved: for each of the path's
    stages whose needs still run, (seconds until they are expected to end,
    the cores expected free then beyond what that stage wants). A stage
    below the path that would run past that moment takes only those.
    The one stage below the path that the path's holding keeps out (none
    other below it runs) starts where some core is free, with its least
    jobs: the path takes what it wants first, and the core it leaves is not
    idle beside it (the 32-bit environment on two cores)."""
    free, spare = float(free), [list(r) for r in reserved]
    starts, path_waits = [], False
    for index, stage in enumerate(ready):
        side = stage.name in critical
        if path_waits and not side:
            break  # a stage of the path waits for cores: none below it takes them
        per_job, least, most = _fit(stage, cores, weights)
        alone = side not in busy_sides and all((s.name in critical) != side for s, _, _ in starts)
        if least * per_job > cores + 1e-9 and alone:  # larger than the run: alone on its side
            starts.append((stage, least, least * per_job))
            free -= least * per_job
            continue
        if not side and alone and free > 1e-9:
            pass  # below the path and alone there: only the path keeps it out; it starts on what is left
        elif least * per_job > free + 1e-9:
            path_waits = path_waits or (side and least * per_job <= cores + 1e-9)  # not one waiting for its side
            continue  # it waits; one behind it that fits may start (its chain is shorter)
        # What the others of its side need to start, kept back from its share.
        others = sum(_fit(o, cores, weights)[0] * _fit(o, cores, weights)[1] for o in ready[index + 1:]
                     if (o.name in critical) == side)
        share = max(free - others, least * per_job)
        jobs = max(least, min(most, math.floor(share / per_job + 1e-9)))
        if not side:  # what the path's next stage will want when it is ready
            seconds = weight(weights, stage.name)["seconds"]
            for until, beyond in spare:
                if seconds > until:
                    jobs = min(jobs, math.floor(max(beyond, 0.0) / per_job + 1e-9))
            if jobs < least:
                continue
            for reservation in spare:
                if seconds > reservation[0]:
                    reservation[1] -= jobs * per_job
        starts.append((stage, jobs, jobs * per_job))
        free -= jobs * per_job
    return starts


def record_weights(logs, path):
    """Writes the weights table from a run's usage.json: each stage that
    passed, its length and its cores per job; others keep their figures."""
    with open(os.path.join(logs, USAGE_FILE)) as usage_file:
        usage = json.load(usage_file)
    weights = load_weights(path)
    for name, used in usage.items():
        if used["result"] != "passed":
            continue
        seconds = max(used["seconds"], 1.0)
        weights[name] = {"seconds": round(seconds, 1),
                         "cores_per_job": round(max(used["cpu"] / seconds / used["jobs"], 0.01), 2)}
    with open(path + ".new", "w") as table:
        json.dump(dict(sorted(weights.items())), table, indent=2, ensure_ascii=False)
        table.write("\n")
    os.replace(path + ".new", path)
    return weights


# ---- The run --------------------------------------------------------------------

class _Run:
    """One run of a table: what each stage got and how it ended. logs None:
    the stages' output is the run's own (one stage in the foreground)."""

    def __init__(self, stages, logs, cores, weights):
        self.stages, self.logs, self.cores, self.weights = stages, logs, cores, weights
        self.t0 = time.monotonic()
        self.scratch = tempfile.mkdtemp(prefix="quellis-test.")
        chain = chains(stages, weights)
        self.critical = critical_path(stages, weights, chain)
        # The path's stages first, each side by its chain; stable: the table's order breaks ties.
        self.by_chain = sorted(stages, key=lambda s: (s.name not in self.critical, -chain[s.name]))
        self.log_of = {s.name: logs and os.path.join(logs, slug(s.name) + ".log") for s in stages}
        self.outcome, self.start, self.end, self.holds, self.jobs_of, self.cpu = {}, {}, {}, {}, {}, {}  # by name
        self.status = {}  # by name: the stage process's wait status
        self.reason = {}  # why a stage did not pass, for the table
        self.running = {}  # pid -> stage
        self.killed = set()  # the names of the stages killed from outside after their limit
        self.order_failed = []
        self.free = float(cores)  # what the running stages leave of the run's cores

    def now(self):
        return time.monotonic() - self.t0

    def note(self, name, line):
        """A line of the run's own about a stage, into its log."""
        if self.log_of[name] is None:
            _print(line, file=sys.stderr)
            return
        with open(self.log_of[name], "a") as log:
            log.write(line + "\n")

    def until_every_stage_ended(self):
        while len(self.outcome) < len(self.stages):
            self.skip_blocked()
            self.start_ready()
            if len(self.outcome) == len(self.stages):
                return
            if not self.running:  # cannot happen with a checked table; never wait for nothing
                raise RuntimeError("no stage runs and none can start: " +
                                   ", ".join(s.name for s in self.stages if s.name not in self.outcome))
            try:
                pid, status, usage = os.wait4(-1, os.WNOHANG)
            except ChildProcessError:
                pid = 0
            if pid == 0:
                self.kill_overdue()
                time.sleep(0.05)
            elif pid in self.running:  # else a process a stage left behind, reparented to the run
                self.ended(self.running.pop(pid), status, usage.ru_utime + usage.ru_stime)

    def skip_blocked(self):
        """Skips each stage whose need did not pass, and what needs it, in turn."""
        progress = True
        while progress:
            progress = False
            for stage in self.stages:
                blocked = [n for n in stage.needs if n in self.outcome and self.outcome[n] != "passed"]
                if stage.name not in self.outcome and stage.name not in self.start and blocked:
                    name = stage.name
                    self.outcome[name], self.reason[name] = "skipped", f"{blocked[0]} did not pass"
                    self.start[name] = self.end[name] = self.now()
                    self.note(name, f"skipped: {self.reason[name]}")
                    _print(f"test: {name} skipped ({self.reason[name]})")
                    progress = True

    def reserved(self):
        """For each of the path's stages that waits only for needs that run:
        (seconds until they are expected to end, by the weights; the cores
        expected free then beyond what that stage can use)."""
        now, found = self.now(), []
        ends = {s.name: self.start[s.name] + weight(self.weights, s.name)["seconds"] - now
                for s in self.running.values()}
        for stage in self.stages:
            if stage.name not in self.critical or stage.name in self.start:
                continue
            running = [n for n in stage.needs if n in ends]
            if not running or any(n not in ends and self.outcome.get(n) != "passed" for n in stage.needs):
                continue
            until = max(0.0, max(ends[n] for n in running))
            per_job, _least, most = _fit(stage, self.cores, self.weights)
            then = self.free + sum(self.holds[n] for n, end in ends.items() if n in running or end <= until)
            found.append((until, then - min(most * per_job, self.cores)))
        return found

    def start_ready(self):
        # The path's stages first, so that what they will want next is known
        # when the others are planned.
        for path_only in (True, False):
            ready = [s for s in self.by_chain if s.name not in self.outcome and s.name not in self.start
                     and all(self.outcome.get(n) == "passed" for n in s.needs)
                     and (s.name in self.critical or not path_only)]
            busy = {s.name in self.critical for s in self.running.values()}
            for stage, jobs, held in plan(ready, self.free, self.cores, busy, self.weights, self.critical,
                                          self.reserved()):
                name = stage.name
                self.free -= held
                self.holds[name], self.jobs_of[name], self.start[name] = held, jobs, self.now()
                pid = _start(stage, jobs, self.log_of[name], os.path.join(self.scratch, slug(name)))
                self.running[pid] = stage

    def kill_overdue(self):
        """Kills, with everything it started, a stage whose process did not end at its limit."""
        for pid, stage in self.running.items():
            if stage.name in self.killed or self.now() - self.start[stage.name] <= stage.limit + KILL_GRACE:
                continue
            self.killed.add(stage.name)
            below = [f"test:   {child} {command_line(child)}" for child in sorted(descendants(pid))]
            kill_tree(pid)
            self.note(stage.name, f"test: not ended {KILL_GRACE:.0f} s after its limit of {stage.limit} s: "
                                  "killed, and every process it started:")
            for line in below:
                self.note(stage.name, line)

    def ended(self, stage, status, used):
        name = stage.name
        self.end[name], self.cpu[name], self.status[name] = self.now(), used, status
        self.free += self.holds[name]
        length = self.end[name] - self.start[name]
        code = _exit_code(status)
        if status == 0:
            self.outcome[name] = "passed"
            _print(f"test: {name} took {length:.0f} s")
            return
        if code == SKIPPED_CODE:
            self.outcome[name], self.reason[name] = "skipped", "every test was skipped"
            _print(f"test: {name} skipped after {length:.0f} s: every test it ran was skipped"
                   + (f" (log {self.log_of[name]})" if self.log_of[name] else ""))
            return
        if name in self.killed or code == TIMED_OUT_CODE:
            self.outcome[name] = "timed out"
            said = f"timed out after {length:.0f} s (limit {stage.limit} s)"
        else:
            self.outcome[name] = "failed (its code raised)" if code == RAISED_CODE else \
                f"failed ({code})" if os.WIFEXITED(status) else f"failed ({describe_status(status)})"
            said = f"FAILED after {length:.0f} s ({describe_status(status)})"
        self.order_failed.append(name)
        _print(f"test: {name} {said}" + (f"; log {self.log_of[name]}" if self.log_of[name] else ""))

    def report(self):
        """The table, the count, the failures' logs; returns the run's exit code."""
        usage = {s.name: {"seconds": round(self.end[s.name] - self.start[s.name], 1),
                          "cpu": round(self.cpu.get(s.name, 0.0), 1),
                          "jobs": self.jobs_of.get(s.name, 0), "result": self.outcome[s.name]}
                 for s in self.stages}
        with open(os.path.join(self.logs, USAGE_FILE), "w") as usage_file:
            json.dump(usage, usage_file, indent=2, ensure_ascii=False)
        total = self.now()
        _print()
        _print(f"test: {'stage':<40} {'start':>6} {'end':>6} {'length':>6} {'cpu':>6} {'cores':>5}  result")
        for stage in self.stages:
            name, used = stage.name, usage[stage.name]
            cores_used = f"{used['cpu'] / used['seconds']:.1f}" if used["seconds"] >= 1 else "-"
            shown = self.outcome[name] + (" (every test was skipped)"
                                          if self.reason.get(name) == "every test was skipped" else "")
            _print(f"test: {name:<40} {self.start[name]:>6.0f} {self.end[name]:>6.0f} {used['seconds']:>6.0f} "
                   f"{used['cpu']:>6.0f} {cores_used:>5}  {shown}")
        all_cpu = sum(self.cpu.values())
        _print(f"test: the whole run took {total:.0f} s, {all_cpu:.0f} s of CPU time "
               f"({all_cpu / max(total, 1):.1f} of {self.cores} cores on average)")
        passed = [s.name for s in self.stages if self.outcome[s.name] == "passed"]
        skipped = [s.name for s in self.stages if self.outcome[s.name] == "skipped"]
        if len(passed) == len(self.stages):
            _print(f"test: all {len(self.stages)} stages passed")
            return 0
        _print(f"test: {len(passed)} of {len(self.stages)} stages passed"
               + (f"; failed: {', '.join(self.order_failed)}" if self.order_failed else "")
               + (f"; skipped: {', '.join(skipped)}" if skipped else ""))
        all_skipped = [s for s in skipped if self.reason.get(s) == "every test was skipped"]
        for name in all_skipped + list(reversed(self.order_failed)):
            said = "timed out" if self.outcome[name] == "timed out" else "was skipped" if name in skipped \
                else "failed"
            log = self.log_of[name]
            _print()
            _print(f"test: ---- {name} {said}; the end of {log}:")
            try:
                with open(log, errors="replace") as lines:
                    for line in lines.readlines()[-60:]:
                        _print(line.rstrip("\n"))
            except OSError as error:  # its process could not even open it: said on the run's stderr
                _print(f"test: no log: {error}")
            _print(f"test: ---- {name} {said} (log: {log})")
        return 1

    def report_alone(self):
        """One stage in the foreground: its length and CPU time; returns its exit code."""
        (name, status), = self.status.items()
        length = self.end[name] - self.start[name]
        _print(f"test: {name}: {self.outcome[name]}, {describe_status(status)} after {length:.0f} s, "
               f"{self.cpu[name]:.0f} s of CPU time ({self.cpu[name] / max(length, 1):.1f} cores, "
               f"{self.jobs_of[name]} jobs)")
        return _exit_code(status)


def run_all(stages, logs, cores, weights=None):
    """Runs the table; returns the run's exit code. logs None: the stages'
    output stays the run's, and the exit code is the one stage's own."""
    problems = check_table(stages)
    if problems:
        for problem in problems:
            _print("test: " + problem, file=sys.stderr)
        _print("test: the stage table is refused; nothing was run", file=sys.stderr)
        return 2
    if logs is not None:
        prepare_logs(logs)
    become_subreaper()
    run = _Run(stages, logs, cores, weights or {})
    del _stops[:]
    old_handlers = {signum: signal.signal(signum, _stop) for signum in STOP_SIGNALS}
    try:
        try:
            run.until_every_stage_ended()
        except Stopped as stop:
            _print(f"test: stopped by {stop}; ending every stage and what it started")
        finally:  # however the run ends: nothing it started outlives it
            _stops.append(None)  # a stop from here on is only noted
            end_tree()
            shutil.rmtree(run.scratch, ignore_errors=True)
        if _stops[0] is not None:
            _print(f"test: stopped; {len(run.running)} stage(s) were running: "
                   + ", ".join(stage.name for stage in run.running.values()))
            return 128 + _stops[0]
        return run.report() if logs is not None else run.report_alone()
    finally:
        for signum, handler in old_handlers.items():
            signal.signal(signum, handler)


def jobs_setting():
    value = os.environ.get("QUELLIS_JOBS") or str(len(os.sched_getaffinity(0)))
    if not value.isdigit() or int(value) < 1:
        raise SystemExit(f"test: QUELLIS_JOBS is a number of at least 1, not '{value}'")
    return int(value)


def main(stages, argv=None, default_logs="build/test-logs", weights=None):
    """The command line: no argument runs the table; --stage NAME one stage
    (on what earlier runs built: its needs are not run); --list the names;
    --record-weights writes the weights table from the last run's usage."""
    argv = sys.argv[1:] if argv is None else argv
    logs = os.environ.get("QUELLIS_TEST_LOGS") or default_logs
    if argv == ["--list"]:
        for stage in stages:
            print(stage.name)
        return 0
    if argv == ["--record-weights"]:
        if not weights:
            print("test: this table has no weights file", file=sys.stderr)
            return 2
        if not os.path.exists(os.path.join(logs, USAGE_FILE)):
            print(f"test: {logs} holds no {USAGE_FILE}: run the whole table first", file=sys.stderr)
            return 2
        recorded = record_weights(logs, weights)
        print(f"test: {weights} written from {os.path.join(logs, USAGE_FILE)}")
        # Every stage ran at the run's priority with the cores it held, so
        # its figures are what it needs; the chain is said, not to be checked.
        path = critical_path(stages, recorded, chains(stages, recorded))
        print("test: the longest chain by it, run first: " + ", ".join(s.name for s in stages if s.name in path))
        return 0
    cores = jobs_setting()
    table = load_weights(weights)
    if len(argv) == 2 and argv[0] == "--stage":
        named = [stage for stage in stages if stage.name == argv[1]]
        if not named:
            print(f"test: no stage named '{argv[1]}'; scripts/test --list names them", file=sys.stderr)
            return 2
        alone = Stage(named[0].name, named[0].body, jobs=(named[0].least, named[0].most), limit=named[0].limit)
        return run_all([alone], None, cores, table)
    if argv:
        print("usage: scripts/test [--stage NAME | --list | --record-weights]", file=sys.stderr)
        return 2
    return run_all(stages, logs, cores, table)
