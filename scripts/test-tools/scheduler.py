"""Runs a table of stages side by side, each as soon as the stages it needs
have passed, and says which passed, failed or were skipped.

    from scheduler import Stage, main
    sys.exit(main([Stage("build", build, jobs=4), Stage("test", test, needs=["build"])]))

A stage is a Python function of one argument, its `Context`. Every command
it runs goes through that context (`run`, `parallel`, `pipe`), and a failed
command raises `StageFailed`: the stage stops there, whatever the function
that ran it, and no shell decides otherwise.

What the run guarantees:
- A stage's needs are names of other stages; an unknown name, a name used
  twice or a cycle refuses the whole table before anything starts.
- Each stage runs in a process of its own, which the run waits for: its
  result is that process's exit status, never a file read half-written.
- A stage whose need did not pass is skipped and says which need; a skip
  never counts as passed; the run exits 0 only when every stage passed.
- Each stage process is a subreaper (PR_SET_CHILD_SUBREAPER), so what its
  commands start stays in its tree even when it detaches itself (a
  wineserver, an X server); when the stage ends, passed or failed, the run
  ends that tree: TERM to all, then after a grace period every survivor is
  frozen (SIGSTOP, again until no new process appears) and killed, so none
  can start another in between.
- Stopped by INT or TERM, the run ends every stage and everything they
  started the same way, and exits 130 (INT) or 143 (TERM).
- The run holds a number of job slots (`QUELLIS_JOBS`, default the
  machine's cores). A stage takes `jobs` of them while it runs (at most all
  of them) and starts only when they are free; `jobs=(least, most)` starts
  it once `least` are free and gives it as many more as are free then, up to
  `most`. The stage's commands are handed the number it holds
  (`Context.jobs`), so jobs and tests at once never exceed the slots.
- The logs folder holds one log per stage. The run clears it only when an
  earlier run made it (it carries `.quellis-test-logs`); a folder that holds
  anything else is refused, never removed.

What it prints: one line per stage as it ends, a table of every stage's
start, end, length and result, a line counting passed, failed and skipped
stages, then each failed stage's log's end, the first failure last.
"""

import ctypes
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

LOGS_STAMP = ".quellis-test-logs"
ALL_JOBS = 1 << 30  # a stage that takes every slot the run has
TERM_GRACE_SECONDS = 5.0
PR_SET_CHILD_SUBREAPER = 36


class Stage:
    def __init__(self, name, body, needs=(), jobs=1):
        self.name, self.body, self.needs = name, body, list(needs)
        self.least, self.most = jobs if isinstance(jobs, tuple) else (jobs, jobs)

    def slots(self, free, slots):
        """How many slots it takes when free of the run's slots are free; 0: it waits."""
        least = min(self.least, slots)
        return min(self.most, free) if free >= least else 0


class StageFailed(Exception):
    def __init__(self, message, exit_code=1):
        super().__init__(message)
        self.exit_code = exit_code


class Stopped(Exception):
    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.exit_code = 128 + signum


def _print(*words):
    print(*words, flush=True)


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


def _signal(pids, signum):
    for pid in pids:
        try:
            os.kill(pid, signum)
        except ProcessLookupError:
            pass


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
    SIGKILL. Returns the statuses of the children it collected."""
    me = os.getpid()
    ended = {}
    pids = descendants(me)
    if not pids:
        return _reap()
    _signal(pids, signal.SIGTERM)
    _signal(pids, signal.SIGCONT)  # a stopped process acts on TERM only once running
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        ended.update(_reap())
        if not descendants(me):
            return ended
        time.sleep(0.05)
    frozen = set()
    while True:
        new = set(descendants(me)) - frozen
        if not new:
            break
        _signal(new, signal.SIGSTOP)
        frozen |= new
    _signal(frozen, signal.SIGKILL)
    deadline = time.monotonic() + 30
    while descendants(me) and time.monotonic() < deadline:
        ended.update(_reap())
        time.sleep(0.02)
    ended.update(_reap())
    left = descendants(me)
    if left:
        print(f"scheduler: processes {left} did not end after SIGKILL", file=sys.stderr, flush=True)
    return ended


def _exit_code(status):
    return os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)


# ---- What a stage's body sees ------------------------------------------------

class Context:
    """A stage's commands: each one that fails raises StageFailed."""

    def __init__(self, jobs, scratch):
        self.jobs = jobs        # the job slots this stage holds
        self.scratch = scratch  # a folder of the stage's own, removed after the run

    @staticmethod
    def _show(argv):
        _print("+ " + shlex.join(str(word) for word in argv))

    @staticmethod
    def _failed(argv, code):
        code = code if code > 0 else 128 - code  # a command killed by signal N: 128 + N, as a shell says
        return StageFailed(f"test: `{shlex.join(str(w) for w in argv)}` failed (exit {code})", code)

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
            running[process.pid] = argv
        while running:
            pid, status = os.wait()
            if pid not in running:
                continue  # something a command left behind, now ended
            argv = running.pop(pid)
            code = _exit_code(status)
            if code != 0:
                end_tree()
                raise self._failed(argv, code)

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


# ---- One stage, in a process of its own ---------------------------------------

def _run_body(stage, context):
    """The stage's body; returns the stage's exit code. Ends its tree."""
    try:
        stage.body(context)
        code = 0
    except StageFailed as failure:
        print(str(failure), file=sys.stderr, flush=True)
        code = failure.exit_code or 1
    except Exception as error:  # a fault of the stage's own code fails it, said in its log
        print(f"test: the stage's code raised {error!r}", file=sys.stderr, flush=True)
        code = 1
    sys.stdout.flush()
    sys.stderr.flush()
    end_tree()
    return code


def _start(stage, jobs, log_path, scratch):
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


def run_all(stages, logs, slots):
    """Runs the table; returns the run's exit code."""
    problems = check_table(stages)
    if problems:
        for problem in problems:
            print("test: " + problem, file=sys.stderr, flush=True)
        print("test: the stage table is refused; nothing was run", file=sys.stderr, flush=True)
        return 2
    prepare_logs(logs)
    become_subreaper()
    scratch = tempfile.mkdtemp(prefix="quellis-test.")
    t0 = time.monotonic()
    outcome, start, end, holds = {}, {}, {}, {}  # by name
    running = {}  # pid -> stage
    order_failed = []
    free = slots
    old_handlers = {s: signal.signal(s, _stop) for s in (signal.SIGINT, signal.SIGTERM)}
    log_of = {stage.name: os.path.join(logs, slug(stage.name) + ".log") for stage in stages}

    def seconds():
        return int(time.monotonic() - t0)

    try:
        while len(outcome) < len(stages):
            progress = True
            while progress:
                progress = False
                for stage in stages:
                    if stage.name in outcome or stage.name in start:
                        continue
                    blocked = [n for n in stage.needs if n in outcome and outcome[n] != 0]
                    if blocked:
                        outcome[stage.name] = "skipped"
                        start[stage.name] = end[stage.name] = seconds()
                        reason = f"{blocked[0]} did not pass"
                        with open(log_of[stage.name], "w") as log:
                            log.write(f"skipped: {reason}\n")
                        _print(f"test: {stage.name} skipped ({reason})")
                        progress = True
                        continue
                    if any(outcome.get(n) != 0 for n in stage.needs):
                        continue
                    jobs = stage.slots(free, slots)
                    if not jobs:
                        continue
                    free -= jobs
                    holds[stage.name] = jobs
                    start[stage.name] = seconds()
                    pid = _start(stage, jobs, log_of[stage.name], os.path.join(scratch, slug(stage.name)))
                    running[pid] = stage
                    progress = True
            if len(outcome) == len(stages):
                break
            if not running:  # cannot happen with a checked table; never wait for nothing
                raise RuntimeError("no stage runs and none can start: " +
                                   ", ".join(s.name for s in stages if s.name not in outcome))
            pid, status = os.wait()
            stage = running.pop(pid, None)
            if stage is None:
                continue  # a process a stage left behind, reparented to the run
            code = _exit_code(status)
            end[stage.name] = seconds()
            free += holds[stage.name]
            outcome[stage.name] = code
            length = end[stage.name] - start[stage.name]
            if code == 0:
                _print(f"test: {stage.name} took {length} s")
            else:
                order_failed.append(stage.name)
                _print(f"test: {stage.name} FAILED after {length} s (exit {code}; log {log_of[stage.name]})")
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

    _print()
    _print(f"test: {'stage':<40} {'start':>6} {'end':>6} {'length':>6}  result")
    for stage in stages:
        result = outcome[stage.name]
        shown = "passed" if result == 0 else "skipped" if result == "skipped" else f"failed ({result})"
        _print(f"test: {stage.name:<40} {start[stage.name]:>6} {end[stage.name]:>6} "
               f"{end[stage.name] - start[stage.name]:>6}  {shown}")
    _print(f"test: the whole run took {seconds()} s")
    passed = [s.name for s in stages if outcome[s.name] == 0]
    skipped = [s.name for s in stages if outcome[s.name] == "skipped"]
    if len(passed) == len(stages):
        _print(f"test: all {len(stages)} stages passed")
        return 0
    _print(f"test: {len(passed)} of {len(stages)} stages passed; failed: {', '.join(order_failed)}"
           + (f"; skipped: {', '.join(skipped)}" if skipped else ""))
    for name in reversed(order_failed):
        _print()
        _print(f"test: ---- {name} failed; the end of {log_of[name]}:")
        with open(log_of[name], errors="replace") as log:
            for line in log.readlines()[-60:]:
                _print(line.rstrip("\n"))
        _print(f"test: ---- {name} failed (log: {log_of[name]})")
    return 1


def run_one(stages, name, slots):
    """One stage in the foreground, its output to this terminal."""
    for stage in stages:
        if stage.name == name:
            become_subreaper()
            scratch = tempfile.mkdtemp(prefix="quellis-test.")
            for signum in (signal.SIGINT, signal.SIGTERM):
                signal.signal(signum, _stop)
            try:
                os.makedirs(os.path.join(scratch, slug(name)))
                return _run_body(stage, Context(stage.slots(slots, slots), os.path.join(scratch, slug(name))))
            except Stopped as stop:
                signal.signal(signal.SIGINT, signal.SIG_IGN)
                signal.signal(signal.SIGTERM, signal.SIG_IGN)
                end_tree()
                return stop.exit_code
            finally:
                shutil.rmtree(scratch, ignore_errors=True)
    print(f"test: no stage named '{name}'; scripts/test --list names them", file=sys.stderr)
    return 2


def jobs_setting():
    value = os.environ.get("QUELLIS_JOBS") or str(len(os.sched_getaffinity(0)))
    if not value.isdigit() or int(value) < 1:
        raise SystemExit(f"test: QUELLIS_JOBS is a number of at least 1, not '{value}'")
    return int(value)


def main(stages, argv=None, default_logs="build/test-logs"):
    """The command line: no argument runs the table; --stage NAME one stage;
    --list the names."""
    argv = sys.argv[1:] if argv is None else argv
    if argv == ["--list"]:
        for stage in stages:
            print(stage.name)
        return 0
    slots = jobs_setting()
    if len(argv) == 2 and argv[0] == "--stage":
        return run_one(stages, argv[1], slots)
    if argv:
        print("usage: scripts/test [--stage NAME | --list]", file=sys.stderr)
        return 2
    return run_all(stages, os.environ.get("QUELLIS_TEST_LOGS") or default_logs, slots)
