"""A numpy evaluation of proton chemical shifts and their restraint energy,
written from the formulas of the three contributions, over a PROTonshifts
input in the plain form written by generate.py (one statement a line,
selections of resid and name only)."""
import fnmatch
import re

import numpy as np

f32 = lambda v: float(np.float32(v))
SEL = re.compile(r"\(\s*(?:resid (\d+) and )?name (\S+)\s*\)")
RINGS = {"PHE": (6, 1.05), "TYR": (6, 0.92), "TRP6": (6, 1.04), "TRP5": (5, 0.90), "HIS": (5, 0.43)}


class Structure:
    def __init__(self, pdb, psf):
        lines = [l for l in open(pdb) if l.startswith("ATOM")]
        # The engine reads the coordinates' text; float() of it is exact.
        self.x = np.array([[float(l[30:38]), float(l[38:46]), float(l[46:54])] for l in lines])
        self.names = [l[12:16].strip() for l in lines]
        self.resid = [l[22:26].strip() for l in lines]
        self.resname = [l[17:21].strip() for l in lines]
        self.segid = [l[72:76].strip() for l in lines]
        self.partner = np.zeros(len(lines) + 1, dtype=int)
        text = open(psf).read().split("\n")
        k = next(i for i, l in enumerate(text) if "!NBOND" in l)
        nbond, ids = int(text[k].split()[0]), []
        for l in text[k + 1:]:
            ids += [int(v) for v in l.split()]
            if len(ids) >= 2 * nbond:
                break
        for i, j in zip(ids[0::2], ids[1::2]):  # the last bond of an atom wins
            self.partner[i], self.partner[j] = j, i

    def select(self, text):
        m = SEL.fullmatch(text.strip())
        rid, pat = m.group(1), m.group(2)
        return [i + 1 for i, n in enumerate(self.names)
                if fnmatch.fnmatchcase(n, pat) and (rid is None or self.resid[i] == rid)]

    def same(self, i, j):
        return self.resid[i - 1] == self.resid[j - 1] and self.segid[i - 1] == self.segid[j - 1]

    def at(self, i):
        return self.x[i - 1]


class Data:
    """The module's lists and classes as the statement builds them."""

    def __init__(self, s, path):
        self.s = s
        self.rcoil = np.zeros(len(s.names) + 1)
        self.anis, self.amide, self.charges, self.rings, self.alpha = [], [], [], [], []
        self.classes, self.entries = [], []
        for line in open(path):
            w = line.split()
            if not w or w[0].startswith("!") or w[0] in ("PROTonshifts", "END"):
                continue
            self.statement(w[0][:4].upper(), line)

    def cls(self):
        if not self.classes:
            self.classes.append({"name": "DEFAULT", "mult": 1, "type": 2, "k": (f32(0.1), f32(0.1)), "err": f32(0.3)})
        return self.classes[-1]

    def statement(self, key, line):
        s, sels = self.s, [m.group(0) for m in SEL.finditer(line)]
        rest = SEL.sub("", line).split()[1:]
        if key == "RCOI":
            for i in s.select(sels[0]):
                self.rcoil[i] = float(rest[0])
        elif key == "ANIS":
            a = [s.select(t)[0] for t in sels]
            co = rest[0][:2] != "CN"
            self.anis.append((a, f32(0.905) if co else f32(0.85), (f32(-13.0), f32(-4.0)) if co else (f32(-11.0), f32(1.4)),
                              f32(0.5) if rest[1] == "COOH" else f32(1.0), 0 if rest[2][:2] == "BB" else 1))
        elif key in ("AMID", "CARB", "NITR", "OXYG"):
            q = {"AMID": 0.7, "CARB": 1.6, "NITR": -1.7, "OXYG": -2.3}[key]
            atoms = s.select(sels[0])
            if key == "AMID":
                self.amide += atoms
            self.charges += [(i, f32(q)) for i in atoms]
        elif key == "ALPH":
            self.alpha += s.select(sels[0])
        elif key == "RING":
            size, intensity = RINGS[rest[0]]
            self.rings.append(([s.select(t)[0] for t in sels[:size]], f32(intensity)))
        elif key == "CLAS":
            self.classes.append({"name": rest[0], "mult": 1, "type": 2, "k": (f32(0.1), f32(0.1)), "err": f32(0.3)})
        elif key == "POTE":
            c = self.cls()
            c["type"], c["mult"] = {"SQUA": (1, 1), "HARM": (2, 1), "MULT": (2, 2)}[rest[0][:4]]
        elif key == "FORC":
            k1 = float(rest[0])
            self.cls()["k"] = (k1, float(rest[1]) if self.cls()["mult"] == 2 else k1)
        elif key == "ERRO":
            self.cls()["err"] = float(rest[0])
        elif key == "OBSE":
            c = self.cls()
            groups = [s.select(t) for t in sels]
            self.entries.append((c, groups, [float(v) for v in rest]))


def magnetanis(d, p):
    s, P, anis = d.s, d.s.at(p), 0.0
    for (a1, a2, a3), f, (x1, x2), c, b in d.anis:
        if f == f32(0.85):
            if p in d.amide and s.same(p, a3):
                continue
        elif b == 0 and s.same(p, a2):
            continue
        A1, A2, A3 = s.at(a1), s.at(a2), s.at(a3)
        bond = A3 - A2
        r = P - (A2 + f * bond)
        r2 = r @ r
        if r2 > 144.0:
            continue
        n = np.cross(A1 - A2, bond)
        t = np.cross(bond, n)
        cn = 1.0 - np.cross(n, r) @ np.cross(n, r) / ((n @ n) * r2)
        ct = 1.0 - np.cross(t, r) @ np.cross(t, r) / ((t @ t) * r2)
        anis -= 0.333333333333333 * c * (x1 * (1 - 3 * cn) + x2 * (1 - 3 * ct)) / r2 ** 1.5
    return anis


def elecshift(d, p):
    s = d.s
    if p in d.amide or s.partner[p] == 0:
        return 0.0
    P = s.at(p)
    u = P - s.at(s.partner[p])
    u = u / np.sqrt(u @ u)
    elec = 0.0
    for q, charge in d.charges:
        if s.same(p, q):
            continue
        r = P - s.at(q)
        if r @ r <= 36.0:
            elec += f32(0.6) * charge * (r @ u) / (r @ r) ** 1.5
    return elec


def ringcurrent(d, p):
    s, P, ring = d.s, d.s.at(p), 0.0
    for atoms, intensity in d.rings:
        if s.same(p, atoms[0]) and p not in d.alpha:
            continue
        R = [s.at(i) for i in atoms]
        centre = (R[0] + R[2] + R[4]) / 3.0
        if (P - centre) @ (P - centre) > 225.0:
            continue
        m, total = len(R), 0.0
        for k in range(m):
            a, b = R[k] - P, R[(k + 1) % m] - P
            n = np.cross(R[k] - R[(k + 1) % m], R[(k + 2) % m] - R[(k + 1) % m])
            total += (np.cross(a, b) @ n / np.sqrt(n @ n)) * (1 / np.sqrt(a @ a) ** 3 + 1 / np.sqrt(b @ b) ** 3)
        ring += f32(2.7274) * intensity * total
    return ring


def group(d, atoms):
    """Average calculated shift and average parts (rcoil, anis, elec, ring)."""
    parts = np.array([[d.rcoil[p], magnetanis(d, p), elecshift(d, p), ringcurrent(d, p)] for p in atoms])
    return parts.sum(axis=1).mean(), parts.mean(axis=0)


def energy(d):
    """PROT and, per entry, the printed groups: (calc, parts, deviation, obs)."""
    e, printed = 0.0, []
    for c, groups, obs in d.entries:
        k1, k2 = c["k"]
        if c["mult"] == 1:
            calc, parts = group(d, groups[0])
            dev = calc - obs[0]
            if c["type"] == 2:
                e += k1 * dev ** 2
            elif abs(dev) > c["err"]:
                e += k1 * (abs(dev) - c["err"]) ** 2
            printed.append([(calc, parts, dev, obs[0])])
            continue
        (c1, p1), (c2, p2) = group(d, groups[0]), group(d, groups[1])
        o1, o2 = obs
        e += k1 * (c1 + c2 - o1 - o2) ** 2
        dc, do = abs(c1 - c2), abs(o1 - o2)
        if dc > do:
            e += k1 * (dc - do) ** 2
        elif dc < do / 2:
            e += k1 * k2 * (do ** 2 / 2 - dc ** 2)
        else:
            e += k1 * k2 * (do - dc) ** 2
        if abs(c1 - o2) + abs(c2 - o1) < abs(c1 - o1) + abs(c2 - o2):
            o1, o2 = o2, o1
        printed.append([(c1, p1, c1 - o1, o1), (c2, p2, c2 - o2, o2)])
    return e, printed
