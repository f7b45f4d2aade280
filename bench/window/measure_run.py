#!/usr/bin/env python3
"""Starts one web-view program and measures its start-up and its memory.

Prints one line of JSON: the seconds from starting the process to the first
standard-error line that matches --ready, the processor time the process tree
had used by then, and the memory of the whole process
tree (the program and WebKit's web and network processes): the peak of the
summed PSS and of the summed RSS, sampled every --interval seconds from the
start until --settle seconds after the ready line, the sum of each process's
own peak RSS (VmHWM) at that moment, and each process's PSS then. Then it stops the program and
waits until every process of the tree has ended.
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time

BOUND = 60.0  # seconds: a run that takes longer has failed


def descendants(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as children:
                for child in map(int, children.read().split()):
                    found.append(child)
                    found.extend(descendants(child))
    except OSError:  # ended meanwhile
        pass
    return found


def fields(path, names):
    """The kB values of the named fields of a /proc status-style file."""
    values = dict.fromkeys(names, 0)
    try:
        with open(path) as file:
            for line in file:
                name, _, rest = line.partition(":")
                if name in values:
                    values[name] = int(rest.split()[0])
    except OSError:
        pass  # the process ended between listing and reading
    return values


def name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:  # ended meanwhile
        return "?"


def tree_memory(pids):
    """Summed PSS, RSS and VmHWM of pids, and each process's PSS by name."""
    pss = rss = hwm = 0
    each = {}
    for pid in pids:
        rollup = fields(f"/proc/{pid}/smaps_rollup", ("Pss", "Rss"))
        pss += rollup["Pss"]
        rss += rollup["Rss"]
        hwm += fields(f"/proc/{pid}/status", ("VmHWM",))["VmHWM"]
        each[name(pid)] = each.get(name(pid), 0) + rollup["Pss"]
    return pss, rss, hwm, each


def cpu_seconds(pids):
    """User and system time the processes have used so far."""
    ticks = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                ticks += sum(map(int, stat.read().rsplit(")", 1)[1].split()[11:13]))
        except OSError:
            pass
    return ticks / os.sysconf("SC_CLK_TCK")


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ready", required=True, help="pattern of the standard-error line that ends start-up")
    parser.add_argument("--interval", type=float, default=0.02)
    parser.add_argument("--settle", type=float, default=1.0)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    ready = re.compile(args.ready)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command

    ready_at = []
    cpu_at_ready = []
    started = time.monotonic()
    program = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def watch():
        # Time-stamps the ready line on its own thread, so sampling never
        # delays it; the rest of standard error is drained.
        for line in program.stderr:
            if not ready_at and ready.search(line.decode(errors="replace")):
                ready_at.append(time.monotonic())
                cpu_at_ready.append(cpu_seconds([program.pid] + descendants(program.pid)))

    threading.Thread(target=watch, daemon=True).start()

    peak_pss = peak_rss = hwm = 0
    each = {}
    tree = [program.pid]
    while True:
        now = time.monotonic()
        if ready_at and now >= ready_at[0] + args.settle:
            break
        if now - started > BOUND or program.poll() is not None:
            program.kill()
            print(json.dumps({"error": "no ready line", "status": program.poll()}))
            return 1
        tree = [program.pid] + descendants(program.pid)
        pss, rss, hwm, each = tree_memory(tree)
        peak_pss, peak_rss = max(peak_pss, pss), max(peak_rss, rss)
        time.sleep(args.interval)

    program.send_signal(signal.SIGTERM)
    program.wait(timeout=BOUND)
    deadline = time.monotonic() + BOUND
    while any(alive(pid) for pid in tree[1:]) and time.monotonic() < deadline:
        time.sleep(0.02)
    print(json.dumps({
        "seconds": round(ready_at[0] - started, 4),
        "cpu_seconds": round(cpu_at_ready[0], 3),
        "processes": len(tree),
        "peak_pss_kb": peak_pss,
        "peak_rss_kb": peak_rss,
        "hwm_sum_kb": hwm,
        "pss_kb_by_process": each,
    }))
    return 0


if __name__ == "__main__":
    sys.exit(main())
