#!/usr/bin/python3
"""Run one end-to-end case: a real program on small inputs, compared exactly.

A case is a folder holding:
  cmd           one line: the program (qvx, vorlane-restraints, ifacepairs,
                pairfit) and its arguments, split as a POSIX shell would
  stdin         optional: fed to standard input (else /dev/null)
  in/           optional: files copied into the scratch folder first
  env           optional: KEY=VALUE lines; @SCRATCH@ and @CASE@ are replaced
  stdout        optional: expected standard output
  stderr        optional: expected standard error
  status        optional: expected exit status (default 0)
  out/          optional: expected files, compared byte for byte
  absent        optional: names (one a line) that must not exist afterwards
  check         optional: executable run in the scratch folder afterwards with
                BIN and CASE set; exit 0 passes, 77 skips (say why on stdout)

A case fails whenever standard error holds a sanitizer report, whatever
status it expects: the sanitizers end a run with status 1 by default, the
same as a fatal stop, so the status alone cannot tell them apart.

The program runs in an empty scratch folder with USER=tester, HOST=testhost
and LC_ALL=C. Lines that change from run to run (dates, times, CPU figures)
are dropped from both sides by the regular expressions in
tests/e2e/<program>.filters, one a line.
"""
import argparse
import difflib
import os
import re
import shlex
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# First lines of AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer
# reports (UBSan's "file:line:col: runtime error: ..." included).
SANITIZER_REPORT = re.compile(
    rb"^(==\d+==ERROR: \w*Sanitizer|SUMMARY: \w*Sanitizer|.*: runtime error: )", re.M)


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def load_filters(program):
    path = os.path.join(HERE, program + ".filters")
    if not os.path.exists(path):
        return []
    pats = []
    for line in read(path, "r").splitlines():
        if line.strip() and not line.startswith("#"):
            pats.append(re.compile(line.encode()))
    return pats


def apply_filters(data, filters):
    if not filters:
        return data
    lines = data.split(b"\n")
    return b"\n".join(l for l in lines if not any(p.search(l) for p in filters))


def sanitizer_report(stderr):
    """The first report line of a sanitizer in stderr, or None."""
    m = SANITIZER_REPORT.search(stderr)
    return m.group(0).decode("utf-8", "replace") if m else None


def show_diff(what, expected, actual):
    exp = expected.decode("utf-8", "replace").splitlines(keepends=True)
    act = actual.decode("utf-8", "replace").splitlines(keepends=True)
    diff = list(difflib.unified_diff(exp, act, "expected " + what, "actual " + what))
    sys.stdout.write("".join(diff[:200]))
    if len(diff) > 200:
        print("... (%d more diff lines)" % (len(diff) - 200))
    if not diff:
        print("%s differs (line endings or final newline)" % what)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--case", required=True)
    ap.add_argument("--scratch", required=True)
    args = ap.parse_args()
    case = os.path.abspath(args.case)

    scratch = os.path.abspath(args.scratch)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    if os.path.isdir(os.path.join(case, "in")):
        shutil.copytree(os.path.join(case, "in"), scratch, dirs_exist_ok=True, symlinks=True)

    argv = shlex.split(read(os.path.join(case, "cmd"), "r").strip())
    program = argv[0]
    exe = os.path.join(os.path.abspath(args.bin), program)
    if not os.path.exists(exe):
        print("program not built: " + exe)
        return 1
    argv[0] = exe

    env = dict(os.environ)
    env.update({"USER": "tester", "HOST": "testhost", "LC_ALL": "C", "TZ": "UTC"})
    env.pop("QVX_HELPLIB", None)
    env_file = os.path.join(case, "env")
    if os.path.exists(env_file):
        for line in read(env_file, "r").splitlines():
            if not line.strip() or line.startswith("#"):
                continue
            key, _, val = line.partition("=")
            val = val.replace("@SCRATCH@", scratch).replace("@CASE@", case)
            if val == "@UNSET@":
                env.pop(key, None)
            else:
                env[key] = val

    stdin_path = os.path.join(case, "stdin")
    stdin = open(stdin_path, "rb") if os.path.exists(stdin_path) else subprocess.DEVNULL
    proc = subprocess.run(argv, cwd=scratch, env=env, stdin=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=570)
    if stdin is not subprocess.DEVNULL:
        stdin.close()

    filters = load_filters(program)
    ok = True
    report = sanitizer_report(proc.stderr)
    if report:
        print("sanitizer report on standard error: " + report)
        ok = False
    want_status = 0
    if os.path.exists(os.path.join(case, "status")):
        want_status = int(read(os.path.join(case, "status"), "r").strip())
    if proc.returncode != want_status:
        print("exit status %d, expected %d" % (proc.returncode, want_status))
        ok = False
    for stream, actual in (("stdout", proc.stdout), ("stderr", proc.stderr)):
        path = os.path.join(case, stream)
        if not os.path.exists(path):
            continue
        exp = apply_filters(read(path), filters)
        act = apply_filters(actual, filters)
        if exp != act:
            show_diff(stream, exp, act)
            ok = False
    outdir = os.path.join(case, "out")
    if os.path.isdir(outdir):
        for root, _, files in os.walk(outdir):
            for name in sorted(files):
                rel = os.path.relpath(os.path.join(root, name), outdir)
                got = os.path.join(scratch, rel)
                if not os.path.exists(got):
                    print("missing output file " + rel)
                    ok = False
                    continue
                exp = apply_filters(read(os.path.join(root, name)), filters)
                act = apply_filters(read(got), filters)
                if exp != act:
                    show_diff(rel, exp, act)
                    ok = False
    absent = os.path.join(case, "absent")
    if os.path.exists(absent):
        for name in read(absent, "r").split():
            if os.path.exists(os.path.join(scratch, name)):
                print("file should not exist: " + name)
                ok = False
    if not ok:
        sys.stdout.write("---- stdout ----\n" + proc.stdout.decode("utf-8", "replace")[-4000:])
        sys.stdout.write("---- stderr ----\n" + proc.stderr.decode("utf-8", "replace")[-4000:])
        return 1

    check = os.path.join(case, "check")
    if os.path.exists(check):
        cenv = dict(env, BIN=os.path.abspath(args.bin), CASE=case)
        res = subprocess.run([check], cwd=scratch, env=cenv,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        sys.stdout.write(res.stdout.decode("utf-8", "replace"))
        # A check may run the programs again; their reports count as well.
        report = sanitizer_report(res.stdout)
        if report:
            print("sanitizer report in the output of check: " + report)
            return 1
        return res.returncode
    return 0


if __name__ == "__main__":
    sys.exit(main())
