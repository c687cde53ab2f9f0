#!/usr/bin/python3
"""Runs every benchmark that sets the engine beside a peer, one process each
and one after another, so that no two timings compete, and gathers their
result lines into BUILD_DIR/bench-results.txt and BUILD_DIR/bench-results.json
(rewritten after each benchmark, so that a stopped run keeps what it did).

    bench/support/run_peers.py BUILD_DIR [--runs N] [PART ...]

A benchmark is a bench/<area>/*.py script that prints the result line of
peerbench.py (it calls pb.result); with PARTs, only those whose path holds
one of them run. With --runs N all of them run N times over, and each row
keeps its best (results_table.combine). Each benchmark's whole output goes to
BUILD_DIR/bench-logs/<area>-<script>.log. One that fails (ends non-zero or
prints no result line) is reported with the end of its output and the others
go on; the runner then ends with status 1. A slower result is no failure.

A whole run (no PART) that comes to its end also writes the full table into
bench/RESULTS.md and the short table, one row per area, into the README."""
import datetime
import glob
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peerbench import REPO, RESULTS, peer_blas, peer_threads  # noqa: E402
import results_table  # noqa: E402
TAIL = 8  # lines of a failed benchmark's output shown


def benchmarks(parts):
    found = []
    for path in sorted(glob.glob(os.path.join(REPO, "bench", "*", "*.py"))):
        rel = os.path.relpath(path, REPO)
        if rel.startswith(os.path.join("bench", "support")):
            continue
        with open(path) as f:
            if "pb.result(" in f.read() and (not parts or any(p in rel for p in parts)):
                found.append(rel)
    return found


def git(*args):
    return subprocess.run(["git", "-C", REPO] + list(args), capture_output=True, text=True).stdout.strip()


def build_type(build):
    """The build's type and its compiler flags, as its CMake cache holds them."""
    cache = {}
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for entry in f:
            key, _, value = entry.rstrip("\n").partition("=")
            cache[key.split(":")[0]] = value
    kind = cache.get("CMAKE_BUILD_TYPE") or "no build type"
    flags = " ".join((cache.get("CMAKE_CXX_FLAGS", "") + " " + cache.get("CMAKE_CXX_FLAGS_" + kind.upper(), "")).split())
    return "%s (%s)" % (kind, flags) if flags else kind


def fftw_threads(build):
    """FFTW's threads in words: one, unless a program of the build links one of its threads libraries."""
    linked = ""
    for name in ("qvx", "bench_fft"):
        path = os.path.join(build, "bin", name)
        if os.access(path, os.X_OK):
            linked += subprocess.run(["ldd", path], capture_output=True, text=True).stdout
    threaded = sorted({lib for lib in ("fftw3_threads", "fftw3f_threads", "fftw3_omp", "fftw3f_omp") if lib in linked})
    return "FFTW with %s linked" % ", ".join(threaded) if threaded else "FFTW on one thread (no threads library linked)"


def run_info(build):
    return {"commit": git("rev-parse", "--short", "HEAD"),
            "uncommitted": bool(git("status", "--porcelain", "--untracked-files=no")),
            "started": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
            "processors": os.cpu_count(), "load": load(), "peer_blas": peer_blas(), "build_type": build_type(build),
            "peer_threads": "%s; %s" % (peer_threads(), fftw_threads(build))}


def run_one(rel, build, logs):
    """Runs one benchmark: its records, None or why it failed, its log and the end of the log."""
    name = rel.split(os.sep, 1)[1][:-3].replace(os.sep, "-")
    log, records = os.path.join(logs, name + ".log"), os.path.join(logs, name + ".jsonl")
    if os.path.exists(records):
        os.remove(records)
    env = dict(os.environ, **{RESULTS: records})
    with open(log, "w") as out:
        status = subprocess.run([sys.executable, os.path.join(REPO, rel), build], stdout=out,
                                stderr=subprocess.STDOUT, env=env, cwd=REPO).returncode
    found = []
    if os.path.exists(records):
        with open(records) as f:
            found = [json.loads(line) for line in f]
    if status == 0 and found:
        return found, None, log, []
    with open(log, errors="replace") as f:
        tail = [t for t in f.read().splitlines() if t.strip()][-TAIL:]
    why = "status %d" % status if status != 0 else "no result line"
    return found, "%s: %s" % (why, tail[-1].strip() if tail else "no output"), log, tail


def load():
    return round(os.getloadavg()[0], 1)


def write(build, info, results, failed):
    with open(os.path.join(build, "bench-results.json"), "w") as f:
        json.dump(dict(info, results=results, failed=failed), f, indent=1)
    with open(os.path.join(build, "bench-results.txt"), "w") as f:
        f.write("# benchmarks against their peers: %s\n" % results_table.run_words(info))
        f.write("# ratio = ours / peer; agreed: the benchmark's own comparison of the results,"
                " - where it makes none\n")
        f.writelines(r["line"] + "\n" for r in results)
        f.writelines("# FAILED %s, %s\n" % (b["bench"], b["reason"]) for b in failed)


def arguments(argv):
    if not argv:
        raise SystemExit("usage: %s BUILD_DIR [--runs N] [PART ...]" % sys.argv[0])
    build, rest, runs = os.path.abspath(argv[0]), list(argv[1:]), 1
    if rest[:1] == ["--runs"]:
        if len(rest) < 2 or not rest[1].isdigit() or int(rest[1]) < 1:
            raise SystemExit("--runs takes a count of at least 1")
        runs, rest = int(rest[1]), rest[2:]
    return build, runs, rest


def main():
    build, runs, parts = arguments(sys.argv[1:])
    logs = os.path.join(build, "bench-logs")
    os.makedirs(logs, exist_ok=True)
    selected = benchmarks(parts)
    if not selected:
        raise SystemExit("no benchmark matches %s" % " ".join(parts))
    info, passes, failed = run_info(build), [], []
    info["passes"], info["pass_results"] = [], passes
    for k in range(1, runs + 1):
        info["passes"].append({"started": datetime.datetime.now().strftime("%H:%M"), "load_start": load(),
                               "load_end": None})
        passes.append([])
        for n, rel in enumerate(selected, 1):
            print("== %s (%d of %d%s)" % (rel, n, len(selected), "" if runs == 1 else ", run %d of %d" % (k, runs)),
                  flush=True)
            t0 = time.perf_counter()
            found, why, log, tail = run_one(rel, build, logs)
            for r in found:
                print(r["line"], flush=True)
            if why:
                print("FAILED, %s; the end of %s:" % (why, os.path.relpath(log, REPO)), flush=True)
                print("\n".join("    " + t for t in tail), flush=True)
                failed.append({"bench": rel, "reason": why})
            passes[-1] += found
            write(build, info, results_table.combine(passes), failed)
            print("   %.0f s" % (time.perf_counter() - t0), flush=True)
        info["passes"][-1]["load_end"] = load()
    results = results_table.combine(passes)
    write(build, info, results, failed)
    print("results: %s, %s" % tuple(os.path.relpath(os.path.join(build, "bench-results." + e), REPO)
                                   for e in ("txt", "json")))
    if not parts:
        results_table.write(info, results, failed)
        print("tables: %s, and the summary in %s" % (os.path.relpath(results_table.RESULTS_MD, REPO),
                                                     os.path.relpath(results_table.README, REPO)))
    if failed:
        names = sorted({b["bench"] for b in failed})
        print("%d of %d benchmarks failed: %s" % (len(names), len(selected), ", ".join(names)))
        sys.exit(1)


if __name__ == "__main__":
    main()
