"""What the Python benchmarks share: running the engine and the build's other
programs in a scratch folder, best-of-N timing, and the one result line that
sets our time beside a peer's from the same run.

A benchmark is `/usr/bin/python3 bench/<area>/<script>.py BUILD_DIR [its own
options]`, where BUILD_DIR holds bin/qvx, bin/bench_* and tests/*_peer_driver.

Times are seconds, wall-clock (time.perf_counter) unless the script says it
uses processor time. The peers' numerical libraries run on one thread, as the
engine does (set here, before a benchmark imports them), and numpy and scipy on
Debian's OpenBLAS where it is installed (libopenblas0-pthread), as a user's
would: the benchmark process starts again with OpenBLAS's folder first on the
library path, and the build's own programs are run without it. The peers'
allocator keeps the memory they free, as the engine's heap does, so that a
peer timed after a first call is in its steady state, not faulting in fresh
pages for every temporary. The ratio is ours / peer: below 1 we are the faster.

Work too short to stand out of the noise of whole engine runs is timed inside
one run: engine_cpu repeats it until the engine's own processor time around
the repeats ($CPU) is far above the noise.
"agreed" is the script's own comparison of the two results, which its
docstring states with its tolerance: yes, no, or "-" where it compares none.

Every result is one line on standard output in one fixed format,

    <work>  ours <time>  <peer> <time>  ratio <r>  agreed <yes|no|->  [detail]

and, where the environment names a file in VORLANE_BENCH_RESULTS, one JSON
object a line appended to it (bench, work, ours_s, peer, peer_s, ratio,
agreed, detail, and the printed line). A peer that is not installed gives
"absent" for its time and no ratio: the benchmark says so and goes on; that
is not a failure. A benchmark without a peer that holds our time to a goal
prints "-" for the peer and says whether the goal is met. scripts/run-bench
runs every benchmark that prints this line (its script calls pb.result)."""
import atexit
import glob
import importlib
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from typing import NamedTuple

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RESULTS = "VORLANE_BENCH_RESULTS"
for _threads in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_threads, "1")

# The library path and the C library's allocator settings are read once, when
# a process starts: a benchmark starts again with the peers' own, before it
# imports numpy. The variable below keeps the values they replaced, for the
# build's own programs.
_OWN = "VORLANE_BENCH_OWN_ENVIRONMENT"
_OPENBLAS = sorted(glob.glob("/usr/lib/*/openblas-pthread/libblas.so.3"))
PEER_BLAS = os.path.dirname(_OPENBLAS[0]) if _OPENBLAS else None
# The peers' allocator keeps the blocks they free, with the thresholds the
# engine's heap sets for itself: by default glibc hands a freed block of a few
# megabytes back to the system, and numpy's next temporary of that size faults
# in and clears its pages afresh on every call, several times the arithmetic
# of an element-wise expression.
_PEER_ENVIRONMENT = {"MALLOC_MMAP_THRESHOLD_": str(256 << 20), "MALLOC_TRIM_THRESHOLD_": str(512 << 20)}
if _OWN not in os.environ:
    _peer = dict(_PEER_ENVIRONMENT)
    if PEER_BLAS:
        _path = os.environ.get("LD_LIBRARY_PATH")
        _peer["LD_LIBRARY_PATH"] = PEER_BLAS + ("" if not _path else ":" + _path)
    os.environ[_OWN] = json.dumps({name: os.environ.get(name) for name in _peer})
    os.environ.update(_peer)
    os.execv(sys.executable, [sys.executable] + sys.argv)


def own_environment():
    """The environment of the build's programs: without the peers' BLAS and allocator settings."""
    env = dict(os.environ)
    for name, value in json.loads(env.pop(_OWN, "{}")).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


# The peers' own thread settings, which the scripts pass: with the BLAS's
# above, every peer runs on one thread, as the engine does.
OPENMM_CPU = {"Threads": "1"}  # the properties of an OpenMM CPU-platform Context
FREESASA_THREADS = 1


def peer_threads():
    """The peers' threads in words, those of FFTW aside (the runner reads them from the build)."""
    return ("numpy and scipy on %s; OpenMM's CPU platform with Threads=%s; freesasa with n-threads=%d; gemmi and "
            "scipy's cKDTree on one thread, as they run by default" % (peer_blas(), OPENMM_CPU["Threads"],
                                                                        FREESASA_THREADS))


def peer_blas():
    """The BLAS that numpy and scipy use here, in words."""
    return ("OpenBLAS (%s), %s thread(s)" % (PEER_BLAS, os.environ["OPENBLAS_NUM_THREADS"]) if PEER_BLAS
            else "the system's BLAS (OpenBLAS is not installed)")
# Taken at import, before a benchmark changes its folder.
_SCRIPT = os.path.abspath(sys.argv[0])
_BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None


def fail(message):
    """Ends the benchmark with status 1 and the reason on standard error."""
    raise SystemExit("%s: %s" % (bench_name(), message))


def bench_name():
    return os.path.relpath(_SCRIPT, REPO)


def build():
    """The build folder named by the first argument."""
    if _BUILD is None:
        fail("usage: %s BUILD_DIR" % sys.argv[0])
    return _BUILD


def program(name):
    """A program of the build: qvx or a bench_* in bin/, a *_peer_driver in tests/."""
    path = os.path.join(build(), "tests" if name.endswith("_peer_driver") else "bin", name)
    if not os.access(path, os.X_OK):
        fail("%s is not built (%s)" % (name, path))
    return path


def data(*parts):
    """A file of the test data, tests/data/..."""
    return os.path.join(REPO, "tests", "data", *parts)


_scratch = []


def scratch():
    """This process's scratch folder, removed with all in it at exit, also
    when the benchmark is stopped (a stop signal ends it as an exit does)."""
    if not _scratch:
        _scratch.append(tempfile.mkdtemp(prefix="vorlane-bench-"))
        atexit.register(shutil.rmtree, _scratch[0], ignore_errors=True)
        signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    return _scratch[0]


class Run(NamedTuple):
    seconds: float  # wall time of the process
    cpu: float  # its user and system time
    peak_mb: float  # its largest resident set
    out: str
    err: str


def run(argv, stdin="", cwd=None, check=True):
    """Runs argv, a program of the build, with stdin (text) as its standard
    input in cwd (the scratch folder by default) and the library path it would
    have outside the benchmarks. Standard output and error go to files, so
    that the time is not that of a pipe's reader; a run that fails ends the
    benchmark with the end of its output unless check is False."""
    cwd = cwd or scratch()
    base = os.path.join(scratch(), ".run")
    with open(base + ".in", "w") as f:
        f.write(stdin)
    with open(base + ".in") as i, open(base + ".out", "w") as o, open(base + ".err", "w") as e:
        t0 = time.perf_counter()
        p = subprocess.Popen(argv, stdin=i, stdout=o, stderr=e, cwd=cwd, env=own_environment())
        _, status, usage = os.wait4(p.pid, 0)
        seconds = time.perf_counter() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    with open(base + ".out", errors="replace") as o, open(base + ".err", errors="replace") as e:
        r = Run(seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, o.read(), e.read())
    if check and p.returncode != 0:
        # The end of the output first, then the reason in one line, with the
        # engine's last error message (its " %NAME-ERR: ..." lines).
        sys.stderr.write(r.out[-3000:] + r.err[-1000:])
        errors = [line.strip() for line in r.out.splitlines() if "-ERR:" in line]
        fail("%s ended with status %d%s" % (os.path.basename(argv[0]), p.returncode,
                                             ": " + errors[-1] if errors else ""))
    return r


def engine(commands, cwd=None, check=True):
    """One run of qvx on the command stream `commands`."""
    return run([program("qvx")], commands, cwd, check)


def timed(fn, *args, clock=time.perf_counter, **kwargs):
    """One call of fn: its seconds on clock and its value."""
    t0 = clock()
    value = fn(*args, **kwargs)
    return clock() - t0, value


def best(fn, repeats=3, clock=time.perf_counter):
    """The least time of `repeats` calls of fn."""
    least = float("inf")
    for _ in range(repeats):
        t0 = clock()
        fn()
        least = min(least, clock() - t0)
    return least


def steady(fn, repeats=5, clock=time.perf_counter):
    """The least time of `repeats` calls of fn after a first call outside the
    timing: a peer's steady state, with its caches, plans and allocator's
    blocks made by the first call, as the engine's repeats are."""
    fn()
    return best(fn, repeats, clock)


def best_engine(commands, repeats=3, key="seconds", **kw):
    """The fastest of `repeats` engine runs of the same commands, by key
    ("seconds" or "cpu")."""
    return min((engine(commands, **kw) for _ in range(repeats)), key=lambda r: getattr(r, key))


CPU_LINE = "VORLANE-BENCH-CPU"
MIN_TIMED = 0.2  # processor seconds of timed work: far above the noise of one run


class Timed(NamedTuple):
    seconds: float  # the engine's processor seconds for all passes of the work
    passes: int
    run: Run  # the run they were read from (its output holds each pass's own lines)

    @property
    def per_pass(self):
        """The processor seconds of one pass of the work."""
        return self.seconds / self.passes


def cpu_passes(before, work, passes, after="STOP\n", **kw):
    """One engine run: `before`, then `passes` copies of `work` (text, or a
    function of the pass number from 0 that gives it) between two readings of
    the engine's processor time, then `after`. The time is displayed on a line
    of its own that begins with CPU_LINE."""
    body = "".join(work(k) if callable(work) else work for k in range(passes))
    text = (before + "EVALuate ($vbcpu0 = $CPU)\n" + body + "EVALuate ($vbcpud = $CPU - $vbcpu0)\n"
            "DISPlay %s $vbcpud[E22.15]\n" % CPU_LINE + after)
    r = engine(text, **kw)
    found = re.findall(r"^%s +(\S+)" % CPU_LINE, r.out, re.MULTILINE)
    if not found:
        fail("the engine displayed no %s line" % CPU_LINE)
    return Timed(float(found[-1]), passes, r)


def engine_cpu(before, work, after="STOP\n", least=MIN_TIMED, repeats=3, most=1 << 20, **kw):
    """The engine's processor time for `work` repeated inside one run until
    the passes take at least `least` seconds (at most `most` passes): the
    fastest of `repeats` runs at that count (a Timed; per_pass is the time of
    one pass). Start-up, set-up (`before`) and the end (`after`) are
    outside the readings, so nothing is a difference of two runs. Set the
    peer beside it on its processor time too (best(fn, clock=time.process_time))."""
    t = cpu_passes(before, work, 1, after, **kw)
    while t.seconds < least and t.passes < most:
        grow = least * 1.25 / t.seconds if t.seconds > 0 else 2.0 * t.passes
        t = cpu_passes(before, work, min(most, max(2 * t.passes, math.ceil(t.passes * grow))), after, **kw)
    runs = [t] + [cpu_passes(before, work, t.passes, after, **kw) for _ in range(repeats - 1)]
    return min(runs, key=lambda r: r.seconds)


def energy_cpu(before, after="STOP\n"):
    """The engine's processor seconds of one energy evaluation: ENERgy
    repeated inside one run (engine_cpu), after one evaluation outside the
    readings that makes the lists and tables the first one makes."""
    return engine_cpu(before + "ENERgy END\n", "ENERgy END\n", after).per_pass


def gbench(name, *args):
    """Runs the Google benchmark program bin/<name> with args and returns its
    records by name (aggregates as "<name>_median" and so on), each with
    "seconds", its real time per iteration. Of the repetitions of one
    benchmark, reported without aggregates, the fastest is kept."""
    out = os.path.join(scratch(), ".gbench.json")
    run([program(name), "--benchmark_out_format=json", "--benchmark_out=" + out] + list(args))
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    with open(out) as f:
        records = json.load(f)["benchmarks"]
    by_name = {}
    for r in records:
        r["seconds"] = r["real_time"] * unit[r["time_unit"]]
        if r["name"] not in by_name or r["seconds"] < by_name[r["name"]]["seconds"]:
            by_name[r["name"]] = r
    return by_name


def peer(module):
    """Imports a module the benchmark cannot do without; where it is absent,
    says so in the result line and ends the benchmark with status 0."""
    try:
        return importlib.import_module(module)
    except ImportError as e:
        result(bench_name(), None, module.split(".")[0], None, detail="absent: %s" % e)
        raise SystemExit(0)


def optional(module):
    """A peer's module, or None where it is absent."""
    try:
        return importlib.import_module(module)
    except ImportError:
        return None


def duration(s, missing="-"):
    if s is None:
        return "%11s" % missing
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if abs(s) >= scale:
            return "%8.3f %-2s" % (s / scale, unit)
    return "%8.3f ns" % (s / 1e-9)


def line(work, ours, peer_name, theirs, ratio, agreed, detail):
    """The printed result line; peer_name None: a row without a peer."""
    peer_time = "%11s" % "-" if peer_name is None else duration(theirs, "absent")
    text = "%-48s ours %s  %-10s %s  ratio %6s  agreed %-3s" % (
        work, duration(ours), "-" if peer_name is None else peer_name, peer_time,
        "-" if ratio is None else "%.2f" % ratio, "-" if agreed is None else ("yes" if agreed else "no"))
    return (text + "  " + detail).rstrip()


def result(work, ours, peer_name, theirs, agreed=None, detail="", goal=None):
    """Prints the result line of one comparison and records it. ours and
    theirs are seconds (theirs None: the peer is absent); agreed is True,
    False or None (not compared); detail says by how much they agreed. A time
    taken as the difference of two runs can come out at or below zero when
    the work is smaller than their noise: it gets no ratio. A benchmark
    without a peer gives peer_name None and the goal its time is held to
    (seconds): the row then says whether it is met."""
    # numpy's scalars are no JSON numbers
    ours, theirs, goal = (None if t is None else float(t) for t in (ours, theirs, goal))
    agreed = None if agreed is None else bool(agreed)
    ratio = ours / theirs if ours is not None and ours > 0 and theirs else None
    if ours is not None and ours <= 0:
        detail = "ours below the noise of the runs; " + detail
    if goal is not None:
        met = ours is not None and 0 < ours <= goal
        detail = ("goal <= %s, %s; " % (duration(goal).strip(), "met" if met else "not met") + detail).rstrip("; ")
    text = line(work, ours, peer_name, theirs, ratio, agreed, detail)
    print(text, flush=True)
    path = os.environ.get(RESULTS)
    if path:
        with open(path, "a") as f:
            f.write(json.dumps({"bench": bench_name(), "work": work, "ours_s": ours, "peer": peer_name,
                                "peer_s": theirs, "ratio": ratio, "agreed": agreed, "detail": detail,
                                "goal_s": goal, "line": text}) + "\n")
