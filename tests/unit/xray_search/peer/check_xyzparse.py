"""Parses every operator of every space-group setting in gemmi's table
(centring combined), as its triplet in upper and lower case: with bases
(1, 24) the matrix must equal gemmi.Op's rotation and translation exactly;
with bases (1, 12) the parse must succeed exactly where 12 t is whole for
every row. Exits 77 when gemmi is not installed.
"""
import subprocess
import sys

try:
    import gemmi
except ImportError:
    print("gemmi is not installed for /usr/bin/python3: operator parser peer check skipped")
    sys.exit(77)

ops = {}
for sg in gemmi.spacegroup_table():
    for op in sg.operations():
        ops[op.triplet()] = op
texts = []
for t in sorted(ops):
    for case in (t.upper(), t.lower()):
        texts += [(1, 24, case, ops[t]), (1, 12, case, ops[t])]
inp = "".join(f"{rb} {tb} {text}\n" for rb, tb, text, _ in texts)
out = subprocess.run([sys.argv[1]], input=inp, capture_output=True, text=True, check=True).stdout.split("\n")
bad = 0
for (rb, tb, text, op), line in zip(texts, out):
    v = [int(x) for x in line.split()]
    status, m = v[0], v[1:]
    den = gemmi.Op.DEN  # gemmi stores rotation and translation in 1/DEN
    rot = [[op.rot[r][c] // den for c in range(3)] for r in range(3)]
    tra = [op.tran[r] * tb / den for r in range(3)]
    whole = all(abs(t - round(t)) < 1e-9 for t in tra)
    want = [rot[r][c] for c in range(3) for r in range(3)] + [round(t) for t in tra]
    ok = (status > 0 and m == want) if whole else (status < 0 and m == [0] * 12)
    if not ok:
        bad += 1
        if bad <= 10:
            print(f"{text} bases ({rb},{tb}): got {line}, want {want if whole else 'failure'}")
print(f"{len(texts)} parses checked over {len(ops)} operators, {bad} wrong")
sys.exit(1 if bad else 0)
