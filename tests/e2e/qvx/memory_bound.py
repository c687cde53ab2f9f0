"""The memory a qvx run took, seen from outside the engine, for the cases in
which a size beyond the memory must be refused before any of it is taken:
the heap's own high-water mark from the end-of-run block and the run's peak
resident set, each held to a bound far below the size refused."""
import os
import re
import resource
import subprocess
import sys

BOUND = 100 << 20  # bytes: the start-up takes about a tenth of it


def sanitized(exe):
    """The sanitizer build maps shadow memory beside every block: its
    resident set measures the checker, not the engine."""
    with open(exe, "rb") as f:
        return b"__asan_init" in f.read()


def check(stdin):
    """Runs qvx on the case's input `stdin` again and exits with the result."""
    exe = os.path.join(os.environ["BIN"], "qvx")
    with open(os.path.join(os.environ["CASE"], stdin), "rb") as f:
        run = subprocess.run([exe], stdin=f, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024  # reported in KiB
    heap = re.search(rb"Maximum dynamic memory allocation: +(\d+) bytes", run.stdout)
    fails = []
    if heap is None:
        fails.append("no end-of-run heap figure in the output")
    elif int(heap.group(1)) > BOUND:
        fails.append("the heap took %s bytes before the refusal" % heap.group(1).decode())
    if sanitized(exe):
        print("resident bound not applied: the sanitizer's shadow memory counts in it")
    elif rss > BOUND:
        fails.append("peak resident set %d bytes" % rss)
    if fails:
        print("\n".join(fails))
        sys.exit(1)
