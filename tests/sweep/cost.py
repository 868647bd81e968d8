#!/usr/bin/env python3
"""The cost of large arguments, counted as work: runs the sweep's cost mode
twice under callgrind, with arguments of SIZE bytes and of FACTOR x SIZE,
and cuts each run's main-thread instruction count at every call of the
marker (one function's calls and the frames after them between two
calls). A function whose work past its idle frames grows more than
BOUND x FACTOR times, and to more than FLOOR instructions, fails: linear
and n log n work pass, work that grows with the square of its argument
does not.

usage: cost.py PROGRAM PROJECT WORKDIR SIZE FACTOR BOUND FLOOR
"""
import os
import re
import shutil
import statistics
import subprocess
import sys

MARKER = "*Sys_GetEngineInfo*"
CASE = re.compile(r"COST CASE (\S+) (\d+)$")


def start(program, project, workdir, size):
    """Starts one run under callgrind in a home of its own."""
    home = os.path.join(workdir, "home_%d" % size)
    out = os.path.join(workdir, "callgrind_%d" % size)
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env.update(HOME=home, XDG_DATA_HOME="", VK_UIKIT_BACKEND="headless", VK_UIKIT_FIXED_CLOCK="1",
               VK_UIKIT_TICK_US="0", VK_UIKIT_SCREEN="96x64", LP_NUM_THREADS="0")
    # One file for every dump; each thread's counts apart, so that what
    # other threads do meanwhile is not counted.
    command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, "--dump-before=" + MARKER,
               "--separate-threads=yes", "--combine-dumps=yes", "--dump-line=no",
               program, "--config=sweep.cost_size=%d" % size, project]
    log = open(os.path.join(workdir, "log_%d.txt" % size), "w")
    return subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT), log, out


def main_thread_counts(path):
    """The main thread's instruction count of each dump, in order."""
    counts = []
    thread = None
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith("thread:"):
                thread = line.split()[1]
            elif line.startswith("summary:") and thread == "1":
                counts.append(int(line.split()[1]))
    return counts


def measure(run, size):
    """Each stretch's name, frames and main-thread instructions."""
    process, log, out = run
    code = process.wait()
    log.close()
    with open(log.name, errors="replace") as f:
        text = f.read()
    if code != 0 or "SWEEP PASSED" not in text:
        tail = "\n".join(text.splitlines()[-20:])
        sys.exit("COST FAILED: the run with %d-byte arguments ended with status %d:\n%s" % (size, code, tail))
    cases = [(m.group(1), int(m.group(2))) for m in map(CASE.search, text.splitlines()) if m]
    # The first dump holds the start-up; each later one the stretch named
    # after the marker that began it.
    counts = main_thread_counts(out)
    os.remove(out)
    if len(counts) != len(cases) + 1:
        sys.exit("COST FAILED: the main thread's counts were cut %d times for %d stretches (%d-byte run)" %
                 (len(counts) - 1, len(cases), size))
    return [(name, frames, n) for (name, frames), n in zip(cases, counts[1:])]


def main():
    program, project, workdir = sys.argv[1:4]
    size, factor, bound, floor = (int(a) for a in sys.argv[4:8])
    if not program:
        print("COST SKIPPED: no program without sanitizers to count")
        sys.exit(77)
    if not shutil.which("valgrind"):
        print("COST SKIPPED: no valgrind")
        sys.exit(77)
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    runs = [(s, start(program, project, workdir, s)) for s in (size, size * factor)]
    small, large = (measure(run, s) for s, run in runs)
    differ = [(a[0], b[0]) for a, b in zip(small, large) if a[0] != b[0]]
    if differ or len(small) != len(large):
        first = "%s against %s" % differ[0] if differ else "one run's are fewer"
        sys.exit("COST FAILED: the two runs made different stretches (%d and %d; %s)" % (len(small), len(large), first))
    idle_small = statistics.median(n for name, _, n in small if name == "idle")
    idle_large = statistics.median(n for name, _, n in large if name == "idle")
    print("COST: %d functions; an idle frame %d and %d instructions" %
          (sum(1 for c in small if c[0] not in ("idle", "rest")), idle_small, idle_large))
    rows = []
    for (name, frames_small, n_small), (_, frames_large, n_large) in zip(small, large):
        if name in ("idle", "rest"):
            continue
        work_small = max(n_small - frames_small * idle_small, 0)
        work_large = max(n_large - frames_large * idle_large, 0)
        rows.append((work_large, work_small, name))
    rows.sort(reverse=True)
    for work_large, work_small, name in rows[:10]:
        print("COST %s: %d -> %d instructions (%.1fx)" % (name, work_small, work_large, work_large / max(work_small, 1)))
    failures = [r for r in rows if r[0] > floor and r[0] > bound * factor * r[1]]
    for work_large, work_small, name in failures:
        print("COST FAILED: %s: %d instructions at %d bytes, %d at %d (%.0fx; the bound is %dx)" %
              (name, work_small, size, work_large, size * factor, work_large / max(work_small, 1), bound * factor))
    if failures:
        sys.exit(1)
    shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
