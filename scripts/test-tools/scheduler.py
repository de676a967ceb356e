"""Runs a table of stages side by side, each as soon as the stages it needs
have passed, and says which passed, failed, timed out or were skipped.

    from scheduler import Stage, main
    sys.exit(main([Stage("build", build, jobs=4), Stage("test", test, needs=["build"])],
                  weights="scripts/test-tools/stage-weights.json"))

A stage is a Python function of one argument, its `Context`. Every command
it runs goes through that context (`run`, `parallel`, `pipe`), and a failed
command raises `StageFailed`: the stage stops there, whatever the function
that ran it, and no shell decides otherwise.

What the run guarantees:
- A stage's needs are names of other stages; an unknown name, a name used
  twice or a cycle refuses the whole table before anything starts.
- Each stage runs in a process of its own, which the run waits for: its
  result is that process's exit status, never a file read half-written.
- A stage whose need did not pass is skipped and says which need; a stage
  whose every test was skipped (`Context.skip`) is skipped, not passed; a
  skip never counts as passed; the run exits 0 only when every stage passed.
- Each stage has a time limit (`limit`, seconds; DEFAULT_LIMIT unless the
  table says). At the limit the stage's log gets what was running then, its
  tree is ended, and it counts as timed out; one that does not end within
  KILL_GRACE after that is killed.
- Each stage process is a subreaper (PR_SET_CHILD_SUBREAPER), so what its
  commands start stays in its tree even when it detaches itself (a
  wineserver, an X server); when the stage ends, passed or failed, the run
  ends that tree: TERM to all, then after a grace period every survivor is
  frozen (SIGSTOP, again until no new process appears) and killed, so none
  can start another in between. A process it may not signal (one running
  as another user, through sudo) is named and left; the run goes on.
- Stopped by INT or TERM, the run ends every stage and everything they
  started the same way, and exits 130 (INT) or 143 (TERM).

Cores, not slots. The run has a number of cores (`QUELLIS_JOBS`, default
the machine's). A stage's `jobs` is how many commands or tests it may run at
once: a number, or `(least, most)`. What one of its jobs keeps busy, in
cores, is a measured figure of the weights table (`cores_per_job`, from the
user and system time of the stage's whole process tree over its length in
an earlier run: `--record-weights`); so is its length, `seconds`. A stage
starts once `least` jobs' cores are free, and gets as many more jobs as the
free cores hold, less what the other ready stages need to start, up to
`most`: one stage never takes every free core while another ready stage
waits. The stages running at once never hold more cores than the run has
(but for one alone, which may). Of the stages that are ready, the one with
the longest chain of stages waiting on it (by their lengths) starts first.
The stage's commands are handed its jobs (`Context.jobs`).

The logs folder holds one log per stage, and `usage.json`, each stage's
length, CPU time and jobs. The run clears the folder only when an earlier
run made it (it carries `.quellis-test-logs`); a folder that holds anything
else is refused, never removed.

What it prints: one line per stage as it ends, a table of every stage's
start, end, length, CPU time, cores used and result, a line counting passed,
failed and skipped stages, then each failed stage's log's end, the first
failure last.
"""

import ctypes
import json
import math
import os
import shlex
import shutil
import signal
import sys
import tempfile
import time
import traceback
import subprocess

LOGS_STAMP = ".quellis-test-logs"
USAGE_FILE = "usage.json"
ALL_JOBS = 1 << 30  # as many jobs as the run has cores
DEFAULT_LIMIT = 1200  # seconds
KILL_GRACE = 60.0  # after the limit, for the stage to end its own tree
TERM_GRACE_SECONDS = 5.0
PR_SET_CHILD_SUBREAPER = 36
# A stage process's exit codes that are no failure of a command.
SKIPPED_CODE, TIMED_OUT_CODE = 77, 124
# A stage the weights table does not know: one core per job, a minute long.
UNKNOWN_WEIGHT = {"seconds": 60.0, "cores_per_job": 1.0}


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


class TimedOut(BaseException):  # no `except Exception` of a stage's code may catch it
    pass


class Stopped(Exception):
    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.exit_code = 128 + signum


def _print(*words):
    print(*words, flush=True)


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


# ---- The process tree ------------------------------------------------------

def _parents():
    """Every live process's parent, from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
        except (FileNotFoundError, ProcessLookupError, IndexError):
            continue
        parents[int(entry)] = int(fields[1])
    return parents


def descendants(root):
    """The processes below root, at this moment."""
    children = {}
    for pid, parent in _parents().items():
        children.setdefault(parent, []).append(pid)
    found, todo = [], list(children.get(root, []))
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            words = cmdline.read().split(b"\0")[:-1]
    except (FileNotFoundError, ProcessLookupError):
        return "(ended)"
    return shlex.join(w.decode(errors="replace") for w in words) or "(ending)"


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
    """Collects every child that has ended; returns their statuses by pid."""
    ended = {}
    while True:
        try:
            pid, status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return ended
        if pid == 0:
            return ended
        ended[pid] = status


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def end_tree(grace=TERM_GRACE_SECONDS):
    """Ends every process below this one (a subreaper, so that includes what
    detached itself): TERM, which lets them clean up, then, for what is
    left after the grace period, SIGSTOP until no new process appears and
    SIGKILL. A process it may not signal is named and left. Returns the
    statuses of the children it collected."""
    me = os.getpid()
    ended = {}
    refused = set()

    def left():
        return [pid for pid in descendants(me) if pid not in refused]

    pids = left()
    if not pids:
        return _reap()
    refused |= _signal(pids, signal.SIGTERM)
    _signal(pids, signal.SIGCONT)  # a stopped process acts on TERM only once running
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        ended.update(_reap())
        if not left():
            break
        time.sleep(0.05)
    frozen = set()
    while True:
        new = set(left()) - frozen
        if not new:
            break
        refused |= _signal(new, signal.SIGSTOP)
        frozen |= new - refused
    _signal(frozen, signal.SIGKILL)
    deadline = time.monotonic() + 30
    while left() and time.monotonic() < deadline:
        ended.update(_reap())
        time.sleep(0.02)
    ended.update(_reap())
    if left():
        print(f"scheduler: processes {left()} did not end after SIGKILL", file=sys.stderr, flush=True)
    refused &= set(descendants(me))
    for pid in sorted(refused):
        print(f"scheduler: process {pid} runs as another user and may not be ended from here: "
              f"{command_line(pid)}", file=sys.stderr, flush=True)
    return ended


def _exit_code(status):
    return os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)


# ---- What a stage's body sees ------------------------------------------------

class Context:
    """A stage's commands: each one that fails raises StageFailed."""

    def __init__(self, jobs, scratch):
        self.jobs = jobs        # how many commands or tests the stage may run at once
        self.scratch = scratch  # a folder of the stage's own, removed after the run

    @staticmethod
    def _show(argv):
        _print("+ " + shlex.join(str(word) for word in argv))

    @staticmethod
    def _failed(argv, code):
        """code: a return code as subprocess gives it, -N for signal N."""
        command = shlex.join(str(w) for w in argv)
        if code < 0:  # as a shell says it: 128 + N
            return StageFailed(f"test: `{command}` was killed by {signal_name(-code)}", 128 - code)
        return StageFailed(f"test: `{command}` failed (exit {code})", code)

    def run(self, *argv, env=None, cwd=None, output=None):
        """Runs one command, its output into the stage's log or into output."""
        self._show(argv)
        environment = dict(os.environ, **env) if env else None
        if output is None:
            code = subprocess.call([str(word) for word in argv], env=environment, cwd=cwd,
                                   stdin=subprocess.DEVNULL)
        else:
            with open(output, "wb") as out:
                code = subprocess.call([str(word) for word in argv], env=environment, cwd=cwd,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        if code != 0:
            raise self._failed(argv, code)

    def parallel(self, *commands):
        """Runs commands at once and waits for all; the first that fails ends
        the others (and what they started) and fails the stage."""
        running = {}
        for argv in commands:
            self._show(argv)
            process = subprocess.Popen([str(word) for word in argv], stdin=subprocess.DEVNULL)
            running[process.pid] = argv, process  # kept: a Popen let go may reap its process itself
        while running:
            pid, status = os.wait()
            if pid not in running:
                continue  # something a command left behind, now ended
            argv, _ = running.pop(pid)
            if status != 0:
                end_tree()
                raise self._failed(argv, -os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status))

    def pipe(self, *commands):
        """Runs a pipeline; it fails when any of its commands fails."""
        self._show([word for argv in commands for word in (*argv, "|")][:-1])
        processes, previous = [], subprocess.DEVNULL
        for index, argv in enumerate(commands):
            last = index == len(commands) - 1
            process = subprocess.Popen([str(word) for word in argv], stdin=previous,
                                       stdout=None if last else subprocess.PIPE)
            if previous is not subprocess.DEVNULL:
                previous.close()
            previous = process.stdout
            processes.append((argv, process))
        for argv, process in processes:
            code = process.wait()
            if code != 0:
                raise self._failed(argv, code)

    def fail(self, message):
        raise StageFailed(f"test: {message}")

    def skip(self, reason):
        """Ends the stage as skipped, not passed: every test it ran was skipped."""
        raise StageSkipped(f"test: skipped: {reason}")


# ---- One stage, in a process of its own ---------------------------------------

_timed_out = []  # set once the stage's limit is up


def _time_is_up(limit):
    def handler(_signum, _frame):
        _timed_out.append(limit)
        # What was running, before the body's unwinding kills its command.
        print(f"test: the stage's time limit of {limit} s is up; what was running then:", flush=True)
        for pid in sorted(descendants(os.getpid())):
            print(f"test:   {pid} {command_line(pid)}", flush=True)
        raise TimedOut(f"test: timed out after {limit} s, the stage's limit")
    return handler


def _run_body(stage, context):
    """The stage's body; returns the stage's exit code. Ends its tree."""
    signal.signal(signal.SIGALRM, _time_is_up(stage.limit))
    signal.alarm(stage.limit)
    try:
        stage.body(context)
        code = 0
    except StageFailed as failure:
        print(str(failure), file=sys.stderr, flush=True)
        code = failure.exit_code or 1
        if code in (SKIPPED_CODE, TIMED_OUT_CODE):  # a command's code, not the stage's skip or limit
            code = 1
    except StageSkipped as skipped:
        print(str(skipped), file=sys.stderr, flush=True)
        code = SKIPPED_CODE
    except TimedOut as timed_out:
        print(str(timed_out), file=sys.stderr, flush=True)
        code = TIMED_OUT_CODE
    except Exception as error:  # a fault of the stage's own code fails it, said in its log
        traceback.print_exc()
        print(f"test: the stage's code raised {type(error).__name__}: {error}", file=sys.stderr, flush=True)
        code = 1
    signal.alarm(0)
    if _timed_out and code != TIMED_OUT_CODE:  # what the limit's unwinding raised on its way
        print(f"test: timed out after {stage.limit} s, the stage's limit", file=sys.stderr, flush=True)
        code = TIMED_OUT_CODE
    sys.stdout.flush()
    sys.stderr.flush()
    end_tree()
    return code


def _start(stage, jobs, log_path, scratch):
    """Forks the stage's process; with log_path None its output stays the run's."""
    pid = os.fork()
    if pid:
        return pid
    # The child: nothing of the run's own handlers, a process group of its
    # own (the terminal's Ctrl-C reaches the run, which stops the stages).
    code = 1
    try:
        for signum in (signal.SIGINT, signal.SIGTERM):
            signal.signal(signum, signal.SIG_DFL)
        os.setpgid(0, 0)
        become_subreaper()
        if log_path:
            log = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            null = os.open(os.devnull, os.O_RDONLY)
            os.dup2(null, 0)
            os.dup2(log, 1)
            os.dup2(log, 2)
        os.makedirs(scratch)
        code = _run_body(stage, Context(jobs, scratch))
    finally:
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


def _stop(signum, _frame):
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


def _jobs_range(stage, cores, per_job):
    """The stage's (least, most) jobs, neither more than the run's cores hold."""
    room = max(1, math.floor(cores / per_job + 1e-9))
    least = min(stage.least, room)
    return least, max(least, min(stage.most, room))


def plan(ready, free, cores, nothing_runs, weights):
    """Which of the ready stages (longest chain first) start now, with how
    many jobs: [(stage, jobs, cores held)]."""
    starts = []
    for index, stage in enumerate(ready):
        per_job = max(weight(weights, stage.name)["cores_per_job"], 0.01)
        least, most = _jobs_range(stage, cores, per_job)
        if least * per_job > free + 1e-9 and not (nothing_runs and not starts):
            continue  # it waits; one behind it that fits may start (its chain is shorter)
        # What the others need to start, kept back from this one's share.
        others = 0.0
        for other in ready[index + 1:]:
            other_per_job = max(weight(weights, other.name)["cores_per_job"], 0.01)
            others += _jobs_range(other, cores, other_per_job)[0] * other_per_job
        room = max(free - others, least * per_job)
        jobs = max(least, min(most, math.floor(room / per_job + 1e-9)))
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

def _wait_any():
    """A child that has ended: (pid, status, CPU seconds), or None."""
    try:
        pid, status, usage = os.wait4(-1, os.WNOHANG)
    except ChildProcessError:
        return None
    if pid == 0:
        return None
    return pid, status, usage.ru_utime + usage.ru_stime


def run_all(stages, logs, cores, weights=None):
    """Runs the table; returns the run's exit code."""
    problems = check_table(stages)
    if problems:
        for problem in problems:
            print("test: " + problem, file=sys.stderr, flush=True)
        print("test: the stage table is refused; nothing was run", file=sys.stderr, flush=True)
        return 2
    weights = weights or {}
    prepare_logs(logs)
    become_subreaper()
    scratch = tempfile.mkdtemp(prefix="quellis-test.")
    t0 = time.monotonic()
    chain = chains(stages, weights)
    by_chain = sorted(stages, key=lambda s: -chain[s.name])  # stable: the table's order breaks ties
    outcome, start, end, holds, jobs_of, cpu = {}, {}, {}, {}, {}, {}  # by name
    reason = {}  # why a stage did not pass, for the table
    running = {}  # pid -> stage
    killed = set()
    order_failed = []
    free = float(cores)
    old_handlers = {s: signal.signal(s, _stop) for s in (signal.SIGINT, signal.SIGTERM)}
    log_of = {stage.name: os.path.join(logs, slug(stage.name) + ".log") for stage in stages}

    def now():
        return time.monotonic() - t0

    try:
        while len(outcome) < len(stages):
            progress = True
            while progress:  # a skip skips what needs it, in turn
                progress = False
                for stage in stages:
                    blocked = [n for n in stage.needs if n in outcome and outcome[n] != "passed"]
                    if stage.name not in outcome and stage.name not in start and blocked:
                        outcome[stage.name] = "skipped"
                        start[stage.name] = end[stage.name] = now()
                        reason[stage.name] = f"{blocked[0]} did not pass"
                        with open(log_of[stage.name], "w") as log:
                            log.write(f"skipped: {reason[stage.name]}\n")
                        _print(f"test: {stage.name} skipped ({reason[stage.name]})")
                        progress = True
            ready = [s for s in by_chain if s.name not in outcome and s.name not in start
                     and all(outcome.get(n) == "passed" for n in s.needs)]
            for stage, jobs, held in plan(ready, free, cores, not running, weights):
                free -= held
                holds[stage.name], jobs_of[stage.name], start[stage.name] = held, jobs, now()
                pid = _start(stage, jobs, log_of[stage.name], os.path.join(scratch, slug(stage.name)))
                running[pid] = stage
            if len(outcome) == len(stages):
                break
            if not running:  # cannot happen with a checked table; never wait for nothing
                raise RuntimeError("no stage runs and none can start: " +
                                   ", ".join(s.name for s in stages if s.name not in outcome))
            ended = _wait_any()
            if ended is None:
                for pid, stage in running.items():  # a stage that did not end itself at its limit
                    if pid not in killed and now() - start[stage.name] > stage.limit + KILL_GRACE:
                        killed.add(pid)
                        os.kill(pid, signal.SIGKILL)
                        with open(log_of[stage.name], "a") as log:
                            log.write(f"test: not ended {KILL_GRACE:.0f} s after its limit of {stage.limit} s: "
                                      "killed\n")
                time.sleep(0.05)
                continue
            pid, status, used = ended
            stage = running.pop(pid, None)
            if stage is None:
                continue  # a process a stage left behind, reparented to the run
            name = stage.name
            end[name], cpu[name] = now(), used
            free += holds[name]
            length = end[name] - start[name]
            if status == 0:
                outcome[name] = "passed"
                _print(f"test: {name} took {length:.0f} s")
                continue
            if os.WIFEXITED(status) and os.WEXITSTATUS(status) == SKIPPED_CODE:
                outcome[name], reason[name] = "skipped", "every test was skipped"
                _print(f"test: {name} skipped after {length:.0f} s: every test it ran was skipped "
                       f"(log {log_of[name]})")
                continue
            if pid in killed or (os.WIFEXITED(status) and os.WEXITSTATUS(status) == TIMED_OUT_CODE):
                outcome[name] = "timed out"
                said = f"timed out after {length:.0f} s (limit {stage.limit} s)"
            else:
                outcome[name] = f"failed ({_exit_code(status)})" if os.WIFEXITED(status) \
                    else f"failed ({describe_status(status)})"
                said = f"FAILED after {length:.0f} s ({describe_status(status)})"
            order_failed.append(name)
            _print(f"test: {name} {said}; log {log_of[name]}")
    except Stopped as stop:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        _print(f"test: stopped by {stop}; ending every stage and what it started")
        end_tree()
        shutil.rmtree(scratch, ignore_errors=True)
        _print(f"test: stopped; {len(running)} stage(s) were running: "
               + ", ".join(stage.name for stage in running.values()))
        return stop.exit_code
    finally:
        for signum, handler in old_handlers.items():
            signal.signal(signum, handler)
    end_tree()
    shutil.rmtree(scratch, ignore_errors=True)

    usage = {s.name: {"seconds": round(end[s.name] - start[s.name], 1), "cpu": round(cpu.get(s.name, 0.0), 1),
                      "jobs": jobs_of.get(s.name, 0), "result": outcome[s.name]} for s in stages}
    with open(os.path.join(logs, USAGE_FILE), "w") as usage_file:
        json.dump(usage, usage_file, indent=2, ensure_ascii=False)
    total = now()
    _print()
    _print(f"test: {'stage':<40} {'start':>6} {'end':>6} {'length':>6} {'cpu':>6} {'cores':>5}  result")
    for stage in stages:
        name, used = stage.name, usage[stage.name]
        cores_used = f"{used['cpu'] / used['seconds']:.1f}" if used["seconds"] >= 1 else "-"
        shown = outcome[name] + (f" ({reason[name]})" if name in reason and outcome[name] == "skipped"
                                 and reason[name] == "every test was skipped" else "")
        _print(f"test: {name:<40} {start[name]:>6.0f} {end[name]:>6.0f} {used['seconds']:>6.0f} "
               f"{used['cpu']:>6.0f} {cores_used:>5}  {shown}")
    all_cpu = sum(cpu.values())
    _print(f"test: the whole run took {total:.0f} s, {all_cpu:.0f} s of CPU time "
           f"({all_cpu / max(total, 1):.1f} of {cores} cores on average)")
    passed = [s.name for s in stages if outcome[s.name] == "passed"]
    skipped = [s.name for s in stages if outcome[s.name] == "skipped"]
    if len(passed) == len(stages):
        _print(f"test: all {len(stages)} stages passed")
        return 0
    _print(f"test: {len(passed)} of {len(stages)} stages passed"
           + (f"; failed: {', '.join(order_failed)}" if order_failed else "")
           + (f"; skipped: {', '.join(skipped)}" if skipped else ""))
    shown_logs = [s for s in skipped if reason.get(s) == "every test was skipped"] + list(reversed(order_failed))
    for name in shown_logs:
        said = "timed out" if outcome[name] == "timed out" else "was skipped" if name in skipped else "failed"
        _print()
        _print(f"test: ---- {name} {said}; the end of {log_of[name]}:")
        with open(log_of[name], errors="replace") as log:
            for line in log.readlines()[-60:]:
                _print(line.rstrip("\n"))
        _print(f"test: ---- {name} {said} (log: {log_of[name]})")
    return 1


def run_one(stages, name, cores, weights=None):
    """One stage in the foreground, its output to this terminal, with its
    time limit; ends with its length and CPU time."""
    for stage in stages:
        if stage.name != name:
            continue
        become_subreaper()
        scratch = tempfile.mkdtemp(prefix="quellis-test.")
        old_handlers = {s: signal.signal(s, _stop) for s in (signal.SIGINT, signal.SIGTERM)}
        try:
            jobs = plan([stage], cores, cores, True, weights or {})[0][1]
            t0 = time.monotonic()
            pid = _start(stage, jobs, None, os.path.join(scratch, slug(name)))
            while True:
                ended = _wait_any()
                if ended and ended[0] == pid:
                    break
                if not ended:
                    if time.monotonic() - t0 > stage.limit + KILL_GRACE:
                        os.kill(pid, signal.SIGKILL)
                    time.sleep(0.05)
            _pid, status, used = ended
            length = time.monotonic() - t0
            _print(f"test: {name}: {describe_status(status)} after {length:.0f} s, {used:.0f} s of CPU time "
                   f"({used / max(length, 1):.1f} cores, {jobs} jobs)")
            end_tree()
            return _exit_code(status)
        except Stopped as stop:
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            end_tree()
            return stop.exit_code
        finally:
            for signum, handler in old_handlers.items():
                signal.signal(signum, handler)
            shutil.rmtree(scratch, ignore_errors=True)
    print(f"test: no stage named '{name}'; scripts/test --list names them", file=sys.stderr)
    return 2


def jobs_setting():
    value = os.environ.get("QUELLIS_JOBS") or str(len(os.sched_getaffinity(0)))
    if not value.isdigit() or int(value) < 1:
        raise SystemExit(f"test: QUELLIS_JOBS is a number of at least 1, not '{value}'")
    return int(value)


def main(stages, argv=None, default_logs="build/test-logs", weights=None):
    """The command line: no argument runs the table; --stage NAME one stage;
    --list the names; --record-weights writes the weights table from the
    last run's usage."""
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
        record_weights(logs, weights)
        print(f"test: {weights} written from {os.path.join(logs, USAGE_FILE)}")
        return 0
    cores = jobs_setting()
    table = load_weights(weights)
    if len(argv) == 2 and argv[0] == "--stage":
        return run_one(stages, argv[1], cores, table)
    if argv:
        print("usage: scripts/test [--stage NAME | --list | --record-weights]", file=sys.stderr)
        return 2
    return run_all(stages, logs, cores, table)
