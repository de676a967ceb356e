#!/usr/bin/env python3
"""The processes below one, read from /proc: for scripts/test's scheduler
and for scripts/test-bundle-run, which end what they started.

    process_tree.py PID    prints the processes below PID, one a line, but
                           itself and the processes between PID and itself
                           (a shell's subshell that runs it)
"""

import os
import shlex
import sys


def parents():
    """Every live process's parent, from /proc."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
        except (FileNotFoundError, ProcessLookupError, IndexError):
            continue
        found[int(entry)] = int(fields[1])
    return found


def descendants(root, parent_of=None):
    """The processes below root, at this moment."""
    children = {}
    for pid, parent in (parent_of or parents()).items():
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


def main(argv):
    if len(argv) != 1 or not argv[0].isdigit():
        sys.exit("usage: process_tree.py PID")
    root, parent_of = int(argv[0]), parents()
    # This walker and whatever runs it below root are no process of root's to end.
    walker, pid = set(), os.getpid()
    while pid > 1 and pid != root:
        walker.add(pid)
        pid = parent_of.get(pid, 1)
    for pid in descendants(root, parent_of):
        if pid not in walker:
            print(pid)


if __name__ == "__main__":
    main(sys.argv[1:])
