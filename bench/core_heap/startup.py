#!/usr/bin/python3
"""Start-up of the engine: a job that only stops (its input is STOP), from
the process's start to its exit, the best of RUNS runs, with the median and
the largest resident set beside it. It has no peer: the row holds the time to
its goal. The fixed records (structure store, coordinate sets, per-atom
energy records, character stack) must not count here: they are zero-filled
storage that is committed only when used.

    bench/core_heap/startup.py BUILD_DIR [RUNS]"""
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 40
GOAL = 0.020

runs = [pb.engine("STOP\n") for _ in range(RUNS)]
times = [r.seconds for r in runs]
pb.result("start-up, empty job (STOP)", min(times), None, None, goal=GOAL,
          detail="median %s over %d runs; max resident %.1f MB"
          % (pb.duration(statistics.median(times)).strip(), RUNS, max(r.peak_mb for r in runs)))
