"""MODEs against numpy on the same frames.

1. Two groups of ubiquitin atoms jittered with correlated Gaussian noise:
   frequencies, modes and means equal numpy's covariance, inverse, mass
   weighting and eigh to 1e-6 relative.
2. The heavy atoms of residue 1 under the bonded terms and weak harmonic
   restraints, at their minimum: the Hessian by central differences of the
   engine's gradient; 20,000 frames from the Gaussian of covariance kT H^-1;
   MODEs' frequencies agree with those of M^-1/2 H M^-1/2 within the
   sampling error.
"""
import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:
    print("skipped: numpy is not installed")
    sys.exit(77)

qvx = os.path.abspath(sys.argv[1])
data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "data", "ubiquitin")
work = tempfile.mkdtemp(prefix="qvx_modes_numpy_")
atexit.register(shutil.rmtree, work, ignore_errors=True)
KT = 0.001987191 * 298.0
CM = 108.59225540105327
failures = []


def run(commands):
    p = subprocess.run([qvx], input=commands + "STOP\n", cwd=work, capture_output=True, text=True,
                       env=dict(os.environ, USER="tester", HOST="testhost", LC_ALL="C"))
    if p.returncode != 0 or "ERR" in p.stdout:
        raise SystemExit("qvx failed (%d):\n%s%s" % (p.returncode, p.stdout[-3000:], p.stderr))
    return p.stdout


def record(f, payload):
    n = np.array([len(payload)], "<i4").tobytes()
    f.write(n + payload + n)


def write_trajectory(path, frames):
    """The engine's binary layout: header, title, atom count, x y z per frame."""
    head = bytearray(156)
    head[0:4] = b"CORD"
    head[12:20] = np.array([1], "<i8").tobytes()   # first step
    head[20:28] = np.array([1], "<i8").tobytes()   # steps between frames
    with open(path, "wb") as f:
        record(f, bytes(head))
        record(f, np.array([1], "<i8").tobytes() + b"numpy frames".ljust(80))
        record(f, np.array([frames.shape[1]], "<i8").tobytes())
        for fr in frames:
            for a in range(3):
                record(f, fr[:, a].astype("<f4").tobytes())


def values(path):
    return np.array([float(l) for l in open(os.path.join(work, path)).read().split()])


def psf_atoms():
    lines = open(os.path.join(data, "ubiquitin.psf")).read().split("\n")
    at = next(i for i, l in enumerate(lines) if "!NATOM" in l)
    rows = [lines[at + 1 + k].split() for k in range(int(lines[at].split()[0]))]
    return [int(r[2]) for r in rows], [r[4] for r in rows], np.array([float(r[7]) for r in rows])


def pdb_xyz():
    return np.array([[float(l[30:38]), float(l[38:46]), float(l[46:54])]
                     for l in open(os.path.join(data, "ubiquitin.pdb")) if l.startswith("ATOM")])


def reference(frames, atoms, mass):
    """numpy's frequencies (ascending) and Cartesian modes of one group."""
    v = frames[:, atoms, :].reshape(len(frames), -1)
    mean = v.mean(axis=0)
    cov = (v - mean).T @ (v - mean) / len(frames)
    w = 1 / np.sqrt(np.repeat(mass[atoms], 3))
    k = KT * np.linalg.inv(cov) * np.outer(w, w)
    lam, vec = np.linalg.eigh(k)
    return mean, np.sqrt(lam), vec * w[:, None]


def close(a, b, rel, what):
    if a.shape != b.shape or not np.all(np.abs(a - b) <= rel * np.abs(b)):
        failures.append("%s: %s\n   numpy %s" % (what, a[:6], b[:6]))


# ---- 1. the same frames --------------------------------------------------------------
resid, names, mass = psf_atoms()
xyz = pdb_xyz()
groups = [np.where(np.array(resid) == 1)[0], np.where(np.array(resid) == 2)[0]]
rng = np.random.default_rng(5)
nframes = 400
frames = np.repeat(xyz[None, :, :], nframes, axis=0)
for g in groups:
    n3 = 3 * len(g)
    mix = np.eye(n3) + rng.normal(size=(n3, n3)) / np.sqrt(n3)
    noise = 0.1 * rng.normal(size=(nframes, n3)) @ mix.T
    frames[:, g, :] += noise.reshape(nframes, len(g), 3)
frames = frames.astype("<f4").astype(float)  # what the file holds
write_trajectory(os.path.join(work, "jitter.dat"), frames)
nmodes = [60, 5]
run("SET MESSage=OFF END\nSTRUcture @%s/ubiquitin.psf END\nCOORdinate @%s/ubiquitin.pdb\n" % (data, data) +
    "MODEs INPUt=jitter.dat FQUNit=CM FOUTput=f.txt EOUTput=e.txt COUTput=c.txt MOUTput=m.txt\n"
    "  GROUp=( resid 1 ) NMODes=%d GROUp=( resid 2 ) NMODes=%d END\n" % tuple(nmodes))
freq, modes, means = values("f.txt"), values("e.txt"), values("c.txt")
counts = [int(v) for v in open(os.path.join(work, "m.txt")).read().split()]
wanted = [min(n, 3 * len(g)) for n, g in zip(nmodes, groups)]
if counts != wanted:
    failures.append("mode counts %s, expected %s" % (counts, wanted))
else:
    fa = ma = ca = 0
    for g, n in zip(groups, counts):
        n3 = 3 * len(g)
        mean, f, vec = reference(frames, g, mass)
        close(freq[fa:fa + n], CM * f[:n], 1e-6, "frequencies of a group of %d atoms" % len(g))
        close(means[ca:ca + n3], mean, 1e-6, "means")
        for k in range(n):
            have, want = modes[ma + k * n3:ma + (k + 1) * n3], vec[:, k]
            if not (np.abs(have - want).max() <= 1e-6 * np.abs(want).max()
                    or np.abs(have + want).max() <= 1e-6 * np.abs(want).max()):
                failures.append("mode %d of a group of %d atoms differs" % (k + 1, len(g)))
        print("group of %d atoms: %d frequencies, largest relative difference %.2e"
              % (len(g), n, np.abs(freq[fa:fa + n] / (CM * f[:n]) - 1).max()))
        fa, ma, ca = fa + n, ma + n * n3, ca + n3

# ---- 2. frames drawn from a Hessian ------------------------------------------------------
H = 1e-4
setup = ("SET MESSage=OFF END\nSTRUcture @%s/ubiquitin.psf END\nCOORdinate @%s/ubiquitin.pdb\n"
         "PARAmeter @%s/ubiquitin.par END\n" % (data, data, data) +
         "DELEte SELEction=( not ( resid 1 and not hydrogen ) ) END\n"
         "FLAGs EXCLude * INCLude BOND ANGL DIHE IMPR HARM END\n"
         "DO ( refx = x ) ( all )\nDO ( refy = y ) ( all )\nDO ( refz = z ) ( all )\n"
         "DO ( harm = 0.5 ) ( all )\n"
         "MINImize POWEll NSTEp=5000 NPRInt=5000 TOLGradient=1e-9 END\n"
         "DO ( store1 = x ) ( all )\nDO ( store2 = y ) ( all )\nDO ( store3 = z ) ( all )\n")
heavy = [i for i in range(len(resid)) if resid[i] == 1 and mass[i] > 3.5]
n = len(heavy)


def show_all(props):
    return "".join("SHOW ELEMent ( %s ) ( id %d )\nDISPlay VALUE $RESULT[E24.16]\n" % (p, a)
                   for a in range(1, n + 1) for p in props)


script = setup + "ENERgy END\n" + show_all(("x", "y", "z"))
for a in range(1, n + 1):
    for c in "xyz":
        for s in (1, -1):
            script += "DO ( %s = %s %+g ) ( id %d )\nENERgy END\n" % (c, c, s * H, a) + show_all(("dx", "dy", "dz"))
            script += "DO ( x = store1 ) ( all )\nDO ( y = store2 ) ( all )\nDO ( z = store3 ) ( all )\n"
out = run(script)
nums = np.array([float(m) for m in re.findall(r"^ ?VALUE +(\S+)", out, re.M)])
if len(nums) != 3 * n * (1 + 6 * n):
    raise SystemExit("read %d values, expected %d:\n%s" % (len(nums), 3 * n * (1 + 6 * n), out[-2000:]))
x0 = nums[:3 * n].reshape(n, 3)
grads = nums[3 * n:].reshape(3 * n, 2, 3 * n)
hess = (grads[:, 0, :] - grads[:, 1, :]) / (2 * H)
hess = (hess + hess.T) / 2
m = np.repeat(mass[heavy], 3)
lam = np.linalg.eigvalsh(hess / np.sqrt(np.outer(m, m)))
if lam.min() <= 0:
    raise SystemExit("the Hessian at the minimum is not positive definite: %s" % lam[:4])
cov = KT * np.linalg.inv(hess)
draws = 20000
frames = x0[None, :, :] + (rng.normal(size=(draws, 3 * n)) @ np.linalg.cholesky(cov).T).reshape(draws, n, 3)
write_trajectory(os.path.join(work, "hessian.dat"), frames)
run(setup.split("FLAGs")[0] +
    "MODEs INPUt=hessian.dat NMODes=%d FOUTput=h.txt END\n" % (3 * n))
got, want = values("h.txt"), np.sqrt(lam)
if got.shape != want.shape or np.abs(got / want - 1).max() > 0.02:
    failures.append("frequencies from the Hessian's Gaussian:\n   MODEs %s\n   numpy %s" % (got, want))
else:
    print("Hessian frequencies: largest relative difference %.4f over %d modes" % (np.abs(got / want - 1).max(), len(got)))

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
