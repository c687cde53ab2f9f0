#!/usr/bin/python3
"""Runs the example job (examples/run.sh) so that it cannot rot unseen.

The job must end with status 0, write every file it announces, and its engine
log must hold neither an input error nor an error report: the engine goes on
after those in a batch run, so the status alone would not show a statement
of the example that stopped working.
"""
import argparse
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from run_case import sanitizer_report  # noqa: E402

EXAMPLE = os.path.join(HERE, "..", "..", "examples", "run.sh")
WRITTEN = ["peptide.log", "peptide.psf", "peptide_out.pdb", "peptide.dat", "peptide_dg.pdb", "peptide.map", "peptide_stat.txt", "peptide_rot.list", "ambig.tbl", "rmsd_example.matrix"]
# The log must show the energy with the restraint term.
EXPECTED = ["E(BOND)=", "E(VDW )=", "E(CDIH)=", "ASSFIL: file peptide_out.pdb opened.", "WRITEC: CORD sets", "E(NOE )=", " NOEPRI: RMS diff. =",
            " POWELL: number of degrees of freedom=    54", " POWELL: Current coordinates set to last minimum",
            " LBFGS: normal termination - gradient converged", "accessible surface", "embedded: TRUE",
            " MMDG: storing smoothed bounds matrix in memory.", "E(DG  )=",
            " XREADX: extend NA=(  30   0  30) NB=(  30   0  30) NC=(  30   0  30) ",
            " XGENE2:     1872 new reflections have been generated.", "mean density at the heavy atoms",
            " peak no.  interpolated (x,y,z,height)", "E(XREF)=", " XOVERB: To apply use",
            " XGROUP: using the parameters", " DRSEAR: Number of rotations to be searched:       27"]
# The energies around each minimisation: the second must be the lower.
MINIMISED = [("before minimisation: total", "after minimisation: total"),
             ("after minimisation: total", "after L-BFGS: total"),
             ("embedded structure: total", "after embedding and refinement: total"),
             ("before X-ray refinement: X-ray term", "after X-ray refinement: X-ray term")]


def minimisation_faults(log):
    totals = {}
    for line in log.splitlines():
        for pair in MINIMISED:
            for key in pair:
                if line.startswith(key):
                    totals[key] = float(line[len(key):].split()[0])
    faults = []
    for before, after in MINIMISED:
        if before not in totals or after not in totals:
            faults.append("engine log lacks the energies '%s' and '%s'" % (before, after))
        elif totals[after] >= totals[before]:
            faults.append("minimisation raised the energy: %g to %g" % (totals[before], totals[after]))
    return faults


def orientation_faults(log):
    # At theta2 = 0 the Euler angles theta1 = -theta3 are the chain's own
    # orientation, which must score best against its own data.
    for line in log.splitlines():
        if line.startswith("best orientation"):
            t1, t2, t3 = (float(x) for x in line.split()[2:5])
            if t2 != 0.0 or t1 != -t3:
                return ["rotation search: best orientation (%g, %g, %g) is not the chain's own" % (t1, t2, t3)]
            return []
    return ["engine log lacks the best orientation of the rotation search"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--scratch", required=True)
    args = ap.parse_args()
    shutil.rmtree(args.scratch, ignore_errors=True)
    proc = subprocess.run(["bash", EXAMPLE, args.bin, args.scratch], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    faults = []
    if proc.returncode != 0:
        faults.append("exit status %d" % proc.returncode)
    report = sanitizer_report(proc.stderr)
    if report:
        faults.append("sanitizer report: " + report)
    for name in WRITTEN:
        path = os.path.join(args.scratch, name)
        if not os.path.exists(path) or os.path.getsize(path) == 0:
            faults.append("not written: " + name)
    log_path = os.path.join(args.scratch, "peptide.log")
    log = open(log_path, errors="replace").read() if os.path.exists(log_path) else ""
    for line in log.splitlines():
        if "-ERR:" in line or "error encountered" in line or "WARNING" in line:
            faults.append("engine log: " + line.strip())
    for text in EXPECTED:
        if text not in log:
            faults.append("engine log lacks: " + text)
    faults += minimisation_faults(log)
    faults += orientation_faults(log)
    if faults:
        print("\n".join(faults))
        sys.stdout.write("---- stdout ----\n" + proc.stdout.decode("utf-8", "replace")[-4000:])
        sys.stdout.write("---- stderr ----\n" + proc.stderr.decode("utf-8", "replace")[-4000:])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
