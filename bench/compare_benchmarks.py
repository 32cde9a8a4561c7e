#!/usr/bin/env python3
"""Two Google Benchmark binaries compared in one run, neither on a machine the other warmed.

bench/compare_benchmarks.py BIN_A BIN_B --filter REGEX [--rounds N] [--pause S] [-- ARGS...]

Runs BIN_A and BIN_B (say main's and a branch's build/bin/events_bench) in
turns with --benchmark_filter=REGEX and --benchmark_format=json (the JSON also
written to a file with --benchmark_out, which the script reads, so nothing a
benchmark prints can spoil it), ARGS passed to both. Every run comes after the
same pause (--pause, 5 s), and the order is reversed every round (A then B in
odd rounds, B then A in even ones), so that neither binary inherits a machine
the other has just warmed: a machine runs faster for a few seconds after busy
work.

Per benchmark it prints the median real time of each binary over the rounds,
the ratio B/A of the medians, and the lowest and highest ratio of one round's
pair of runs (the noise); then the same for each of the benchmark's counters.
The load average is printed before every run and as a summary. Pin it to the
cores that should carry the work, say
`taskset -c 9-14 bench/compare_benchmarks.py A B --filter 'BM_Replay'`.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

# The keys of a benchmark's JSON record that are not counters.
STANDARD = {"name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
            "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit", "aggregate_name",
            "aggregate_unit", "label", "error_occurred", "error_message", "skipped", "skip_message", "big_o", "rms",
            "complexity_n"}
NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def run_binary(binary, pattern, extra, scratch):
    """One run: {benchmark name: {"real_ns": ..., counter: value, ...}} of its iteration records."""
    out = os.path.join(scratch, "out.json")
    if os.path.exists(out):
        os.remove(out)
    command = [binary, "--benchmark_filter=" + pattern, "--benchmark_format=json", "--benchmark_out=" + out,
               "--benchmark_out_format=json"] + extra
    with open(os.path.join(scratch, "stderr"), "w+") as errors:
        code = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=errors).returncode
        if code != 0:
            errors.seek(0)
            sys.exit("%s failed (%d): %s" % (binary, code, errors.read()[-2000:]))
    with open(out) as f:
        report = json.load(f)
    results = {}
    for record in report.get("benchmarks", []):
        if record.get("run_type", "iteration") != "iteration":
            continue
        if record.get("error_occurred") or record.get("skipped"):
            sys.exit("%s: %s: %s" % (binary, record["name"], record.get("error_message") or record.get("skip_message")))
        name = record.get("run_name", record["name"])
        values = {"real_ns": record["real_time"] * NS_PER_UNIT[record.get("time_unit", "ns")]}
        for key, value in record.items():
            if key not in STANDARD and isinstance(value, (int, float)) and not isinstance(value, bool):
                values[key] = value
        # Repetitions within one run: their median.
        results.setdefault(name, []).append(values)
    return {name: {key: statistics.median(v[key] for v in runs if key in v) for key in runs[0]}
            for name, runs in results.items()}


def time_text(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return "%.4g %s" % (ns / scale, unit)
    return "%.4g ns" % ns


def ratio_text(a, b):
    return "%.3f" % (b / a) if a else "-"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     epilog="Arguments after -- go to both binaries.")
    parser.add_argument("bin_a")
    parser.add_argument("bin_b")
    parser.add_argument("--filter", required=True, help="the --benchmark_filter regular expression")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--pause", type=float, default=5.0, help="seconds of idle before every run")
    argv = sys.argv[1:]
    extra = argv[argv.index("--") + 1:] if "--" in argv else []
    args = parser.parse_args(argv[:argv.index("--")] if "--" in argv else argv)
    args.extra = extra
    binaries = {"A": os.path.abspath(args.bin_a), "B": os.path.abspath(args.bin_b)}
    print("A: %s\nB: %s\nfilter %r, %d rounds, pause %g s, cores %s" %
          (binaries["A"], binaries["B"], args.filter, args.rounds, args.pause,
           ",".join(map(str, sorted(os.sched_getaffinity(0))))), flush=True)
    runs = {"A": [], "B": []}
    loads = []
    with tempfile.TemporaryDirectory(prefix="compare-benchmarks-") as scratch:
        for round_number in range(1, args.rounds + 1):
            for label in ("A", "B") if round_number % 2 == 1 else ("B", "A"):
                time.sleep(args.pause)
                load = os.getloadavg()
                loads.append(load[0])
                started = time.monotonic()
                runs[label].append(run_binary(binaries[label], args.filter, args.extra, scratch))
                print("round %d %s: %d benchmarks in %.1f s, load %.2f %.2f %.2f at the start" %
                      (round_number, label, len(runs[label][-1]), time.monotonic() - started, *load), flush=True)
    names = [name for name in runs["A"][0] if all(name in r for r in runs["A"] + runs["B"])]
    if not names:
        sys.exit("no benchmark matched %r in both binaries" % args.filter)
    width = max(len(name) for name in names) + 2
    print("\n%-*s %14s %14s %8s  %s" % (width, "benchmark", "A median", "B median", "B/A", "per round B/A"))
    for name in names:
        keys = list(runs["A"][0][name])
        for key in keys:
            a = [r[name][key] for r in runs["A"] if key in r[name]]
            b = [r[name][key] for r in runs["B"] if key in r[name]]
            if not a or not b:
                continue
            per_round = [y / x for x, y in zip(a, b) if x]
            spread = "%.3f..%.3f" % (min(per_round), max(per_round)) if per_round else "-"
            if key == "real_ns":
                label, a_text, b_text = name, time_text(statistics.median(a)), time_text(statistics.median(b))
            else:
                label = "  " + key
                a_text, b_text = "%.6g" % statistics.median(a), "%.6g" % statistics.median(b)
            print("%-*s %14s %14s %8s  %s" % (width, label, a_text, b_text,
                                               ratio_text(statistics.median(a), statistics.median(b)), spread))
    print("\nload (1 min) before the runs: median %.2f, lowest %.2f, highest %.2f" %
          (statistics.median(loads), min(loads), max(loads)), flush=True)


main()
