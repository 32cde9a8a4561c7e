#!/usr/bin/env python3
"""The manager's own cost per ply, measured on `play` as users start it.

bench/tournament/play_cpu.py [--play PATH ...] [--games N] [--concurrency C ...]
                             [--rounds R] [--pause S]

Plays pellmora against pellmora at 1+0.01 into a fresh run folder with each
`play` binary given (default: build/bin/play), and reads the `play` process
itself from /proc while it runs: its user and system CPU over the whole run
(the process's own counters, which keep the times of threads that ended) and
the context switches of its threads (each thread's last reading before it
ended). The plies come from the run's event log. Per run it prints CPU µs a
ply, voluntary and involuntary context switches a ply, plies a second, and
the machine's load average at the start.

The binaries take turns, each run after the same pause (--pause, 5 s), and
the order of the binaries is reversed every round, so that neither inherits
a machine the other has just warmed (a machine runs faster for a few seconds
after busy work); the summary gives the median of each binary's runs and its
ratio to the first binary's.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TICK = os.sysconf("SC_CLK_TCK")

CONFIG = """event = "cpu per ply"
format = "match"
games = {games}
repeat = true
concurrency = {concurrency}

[[engine]]
name = "A"
cmd = "{pellmora}"
args = ["--seed", "1"]

[[engine]]
name = "B"
cmd = "{pellmora}"
args = ["--seed", "2"]

[each]
tc = "1+0.01"

[output]
pgn = "games.pgn"
rating-interval = 1000000
"""


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def process_cpu(pid):
    """User + system seconds of the whole process (ended threads included)."""
    text = read("/proc/%d/stat" % pid)
    if not text:
        return None
    fields = text[text.rfind(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def thread_switches(pid, seen):
    """Records each thread's latest voluntary and involuntary switch counts in `seen`."""
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return
    for tid in tids:
        text = read("/proc/%d/task/%s/status" % (pid, tid))
        if not text:
            continue
        counts = {}
        for line in text.splitlines():
            key, _, value = line.partition(":")
            if key in ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"):
                counts[key] = int(value)
        if len(counts) == 2:
            seen[tid] = (counts["voluntary_ctxt_switches"], counts["nonvoluntary_ctxt_switches"])


def plies_of(folder):
    plies = 0
    games = 0
    with open(os.path.join(folder, "events.jsonl")) as f:
        for line in f:
            if '"game_ended"' in line:
                record = json.loads(line)
                body = record.get("data", record)
                plies += int(body.get("plies", 0))
                games += 1
    return plies, games


def run_once(play, games, concurrency, pellmora):
    load = os.getloadavg()[0]
    with tempfile.TemporaryDirectory(prefix="play-cpu-") as work:
        config = os.path.join(work, "run.toml")
        with open(config, "w") as f:
            f.write(CONFIG.format(games=games, concurrency=concurrency, pellmora=pellmora))
        folder = os.path.join(work, "run")
        started = time.monotonic()
        child = subprocess.Popen([play, config, folder, "--fresh"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
        cpu = 0.0
        seen = {}
        while child.poll() is None:
            now_cpu = process_cpu(child.pid)
            if now_cpu is not None:
                cpu = max(cpu, now_cpu)
            thread_switches(child.pid, seen)
            time.sleep(0.05)
        took = time.monotonic() - started
        if child.returncode != 0:
            sys.exit("%s failed (%d): %s" % (play, child.returncode, child.stderr.read().decode()[-2000:]))
        plies, played = plies_of(folder)
    voluntary = sum(v for v, _ in seen.values())
    involuntary = sum(n for _, n in seen.values())
    return {
        "cpu_us_per_ply": cpu * 1e6 / plies,
        "vcsw_per_ply": voluntary / plies,
        "ivcsw_per_ply": involuntary / plies,
        "plies_per_s": plies / took,
        "games": played,
        "load": load,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--play", action="append")
    parser.add_argument("--games", type=int, default=1000)
    parser.add_argument("--concurrency", type=int, action="append")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--pause", type=float, default=5.0)
    args = parser.parse_args()
    plays = args.play or [os.path.join(ROOT, "build/bin/play")]
    pellmora = os.path.join(ROOT, "build/bin/pellmora")
    for concurrency in args.concurrency or [6, 24]:
        results = {play: [] for play in plays}
        for round_number in range(args.rounds):
            order = plays if round_number % 2 == 0 else list(reversed(plays))
            for play in order:
                time.sleep(args.pause)
                r = run_once(play, args.games, concurrency, pellmora)
                results[play].append(r)
                print("concurrency %d round %d %s: %.1f µs cpu/ply, %.2f+%.2f switches/ply, %.0f plies/s, "
                      "%d games, load %.1f" % (concurrency, round_number + 1, play, r["cpu_us_per_ply"],
                                                r["vcsw_per_ply"], r["ivcsw_per_ply"], r["plies_per_s"],
                                                r["games"], r["load"]), flush=True)
        reference = None
        for play in plays:
            median = {k: statistics.median(r[k] for r in results[play])
                      for k in ("cpu_us_per_ply", "vcsw_per_ply", "ivcsw_per_ply", "plies_per_s")}
            reference = reference or median
            print("concurrency %d median %s: %.1f µs cpu/ply (x%.2f), %.2f+%.2f switches/ply, %.0f plies/s (x%.2f)" %
                  (concurrency, play, median["cpu_us_per_ply"], median["cpu_us_per_ply"] / reference["cpu_us_per_ply"],
                   median["vcsw_per_ply"], median["ivcsw_per_ply"], median["plies_per_s"],
                   median["plies_per_s"] / reference["plies_per_s"]), flush=True)


main()
