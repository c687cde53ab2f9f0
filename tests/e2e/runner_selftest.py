#!/usr/bin/python3
"""Self-test of run_case.py: fake programs that end as a sanitized run does.

Each row is a fake program's standard error and exit status, with the
status its case expects, and whether the runner must pass the case. A
sanitizer report fails the case even when the status is the expected one.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

ASAN = ("=================================================================\n"
        "==4242==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x6020000000f1\n"
        "SUMMARY: AddressSanitizer: heap-buffer-overflow store.cpp:10 in f\n")
LSAN = ("=================================================================\n"
        "==4242==ERROR: LeakSanitizer: detected memory leaks\n"
        "SUMMARY: AddressSanitizer: 24 byte(s) leaked in 1 allocation(s).\n")
UBSAN = "engine/core/heap.cpp:77:12: runtime error: signed integer overflow\n"
FATAL = " Program will stop immediately.\n"

# (name, stderr, exit status, expected status, where the report is, runner passes)
CASES = [
    ("asan-on-fatal-status", ASAN, 1, 1, "program", False),
    ("lsan-on-clean-status", LSAN, 0, 0, "program", False),
    ("ubsan-on-fatal-status", UBSAN, 1, 1, "program", False),
    ("report-from-a-check", "", 0, 0, "check", False),
    ("fatal-stop-without-report", FATAL, 1, 1, "program", True),
    ("clean-run", "", 0, 0, "program", True),
    ("wrong-status", "", 2, 1, "program", False),
]


def script(path, stderr, status):
    with open(path, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s' '%s' >&2\nexit %d\n" % (stderr.replace("'", ""), status))
    os.chmod(path, 0o755)


def run(root, name, stderr, status, want, where):
    bindir = os.path.join(root, name, "bin")
    case = os.path.join(root, name, "case")
    os.makedirs(bindir)
    os.makedirs(case)
    script(os.path.join(bindir, "fake"), stderr if where == "program" else "", status)
    with open(os.path.join(case, "cmd"), "w") as f:
        f.write("fake\n")
    with open(os.path.join(case, "status"), "w") as f:
        f.write("%d\n" % want)
    if where == "check":
        script(os.path.join(case, "check"), ASAN, 0)
    proc = subprocess.run([sys.executable, os.path.join(HERE, "run_case.py"), "--bin", bindir,
                           "--case", case, "--scratch", os.path.join(root, name, "scratch")],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return proc.returncode == 0, proc.stdout.decode("utf-8", "replace")


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as root:
        for name, stderr, status, want, where, passes in CASES:
            got, out = run(root, name, stderr, status, want, where)
            if got != passes:
                failures += 1
                print("%s: the runner %s the case, expected it to %s\n%s" %
                      (name, "passed" if got else "failed", "pass" if passes else "fail", out))
    print("%d of %d runner cases wrong" % (failures, len(CASES)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
