// The PROT energy term: proton shifts from random-coil values plus C=O/C-N
// anisotropy, the electric field of charges along the proton's bond and
// aromatic ring currents, restrained per class with exact gradients; the
// analysis report of PRINt.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/nmr/assign.hpp"
#include "engine/nmr/coup.hpp"
#include "engine/nmr/hshift.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Turns the stored lists into an energy, its gradient and a report. For each observed entry,
// group_shift averages the calculated shifts of a group and gathers their derivatives in a Grad;
// the class's potential then gives an energy and a slope, and flush adds slope times derivatives
// to the global arrays. Each of the three contributions passes its derivatives on by the chain
// rule, so a change to a formula needs the matching change to its gradient. Analysis takes the
// same path for the listed classes, but prints and never flushes.
constexpr R8 f32(float v) { return static_cast<R8>(v); }

// Decimal, not exactly one third: the calculated shifts depend on it.
constexpr R8 ANIS_FACTOR = 0.333333333333333;
// Has to equal, bit for bit, the fraction the anisotropy entry stores for CN bonds, since
// magnetanis tells the bond types apart by it.
const R8 CN_FRACTION = f32(0.85f);
const R8 ELEC_FACTOR = f32(0.6f);
const R8 RING_FACTOR = f32(2.7274f);
// Squares of the distances 12, 6 and 15, so that distant sources are dropped before a square root
// is taken.
constexpr R8 ANIS_CUT2 = 144.0, ELEC_CUT2 = 36.0, RING_CUT2 = 225.0;

struct V3 {
  R8 x = 0.0, y = 0.0, z = 0.0;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(R8 s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
R8 dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

V3 at(I8 i) { return {coord.X[i], coord.Y[i], coord.Z[i]}; }

// Derivatives of one group's shifts per atom. Only the atoms an entry touched
// are cleared and summed, so an entry costs its own atoms, not all N; the
// sums are the same as over full arrays.
class Grad {
 public:
  // Atom numbers index the arrays directly, hence the extra place. mark_ takes its size from d_,
  // so d_ must stay declared first.
  explicit Grad(I8 natom) : d_(static_cast<std::size_t>(natom) + 1), mark_(d_.size(), 0) {}
  void add(I8 i, V3 g) {
    const auto k = static_cast<std::size_t>(i);
    // The mark puts an atom in touched_ once, however many terms add to it; a second listing would
    // make flush count its sum twice.
    if (!mark_[k]) {
      mark_[k] = 1;
      touched_.push_back(i);
    }
    d_[k] = d_[k] + g;
  }
  void clear() {
    for (I8 i : touched_) {
      d_[static_cast<std::size_t>(i)] = V3{};
      mark_[static_cast<std::size_t>(i)] = 0;
    }
    touched_.clear();
  }
  // DX, DY, DZ += f times the derivatives.
  void flush(R8 f) const {
    for (I8 i : touched_) {
      const V3& g = d_[static_cast<std::size_t>(i)];
      deriv.DX[i] += f * g.x;
      deriv.DY[i] += f * g.y;
      deriv.DZ[i] += f * g.z;
    }
  }

 private:
  std::vector<V3> d_;
  std::vector<char> mark_;
  std::vector<I8> touched_;
};

struct Ctx {
  HshiftLists l;
  std::vector<I8> partner;  // heavy atom carrying each proton
};

// (u . r)^2 / (|u|^2 |r|^2) as 1 - |u x r|^2 / (|u|^2 |r|^2), with its
// derivatives in r and u.
R8 cos2(V3 u, V3 r, R8 r2, V3& dr, V3& du) {
  const R8 uu = dot(u, u), ur = dot(u, r);
  const V3 uxr = cross(u, r);
  dr = (2.0 * ur / (uu * r2)) * u - (2.0 * ur * ur / (uu * r2 * r2)) * r;
  du = (2.0 * ur / (uu * r2)) * r - (2.0 * ur * ur / (uu * uu * r2)) * u;
  return 1.0 - dot(uxr, uxr) / (uu * r2);
}

R8 magnetanis(I8 p, const Ctx& c, Grad& g) {
  const HshiftLists& l = c.l;
  const bool amide = isanexception(p, l.amide, ihshift.namide);
  const V3 P = at(p);
  R8 anis = 0.0;
  for (I8 e = 0; e < ihshift.nanis; ++e) {
    const I8 a1 = l.anis_atom[3 * e], a2 = l.anis_atom[3 * e + 1], a3 = l.anis_atom[3 * e + 2];
    const R8 f = l.anis_frac[e];
    // A CN bond is skipped for an amide proton in the residue of its third atom; another bond is
    // skipped if it is marked as backbone and its second atom shares the proton's residue.
    if (f == CN_FRACTION) {
      if (amide && sameresidue(p, a3)) continue;
    } else if (l.backbone[e] == 0 && sameresidue(p, a2)) {
      continue;
    }
    const V3 A1 = at(a1), A2 = at(a2), A3 = at(a3);
    const V3 d = A3 - A2;
    // The distance is measured from a point on the bond, a fraction f of the way from A2 to A3.
    const V3 r = P - (A2 + f * d);
    const R8 r2 = dot(r, r);
    if (r2 > ANIS_CUT2) continue;
    const V3 e1 = A1 - A2;
    // n is normal to the plane of the three atoms and t lies in it, across the bond. The atoms
    // must not lie on one line, or both would be zero.
    const V3 n = cross(e1, d), t = cross(d, n);
    V3 dnr, dn, dtr, dt;
    const R8 cn = cos2(n, r, r2, dnr, dn), ct = cos2(t, r, r2, dtr, dt);
    const R8 x1 = l.anis_chi[2 * e], x2 = l.anis_chi[2 * e + 1], kc = ANIS_FACTOR * l.carboxyl[e];
    const R8 rl = std::sqrt(r2), r3 = r2 * rl;
    // On the bond axis both squared cosines are 0. With chi -13 and -4 this gives s = -17, and at
    // distance 2 with carboxyl factor 1 a shift of 17 / (3 * 8), about 0.708.
    const R8 s = x1 * (1.0 - 3.0 * cn) + x2 * (1.0 - 3.0 * ct);
    anis -= kc * s / r3;
    // d anis / d r, n, t; then back through t = d x n, n = e1 x d.
    const R8 k3 = 3.0 * kc / r3;
    const V3 gr = k3 * (x1 * dnr + x2 * dtr) + (k3 * s / r2) * r;
    const V3 gt = (k3 * x2) * dt;
    const V3 gn = (k3 * x1) * dn + cross(gt, d);
    const V3 gd = cross(n, gt) + cross(gn, e1);
    const V3 ge = cross(d, gn);
    g.add(p, gr);
    g.add(a1, ge);
    // The point on the bond moves with both atoms, so A2 takes 1 - f and A3 takes f of the
    // distance term, 0.15 and 0.85 for CN. The four contributions add up to zero, as moving
    // everything together changes nothing.
    g.add(a2, V3{} - ((1.0 - f) * gr + ge + gd));
    g.add(a3, gd - f * gr);
  }
  return anis;
}

R8 elecshift(I8 p, const Ctx& c, Grad& g) {
  const HshiftLists& l = c.l;
  // Amide protons get no field term, and a proton without a bond has no direction to project on;
  // either way no derivatives are added.
  if (isanexception(p, l.amide, ihshift.namide)) return 0.0;
  const I8 b = c.partner[static_cast<std::size_t>(p)];
  if (b == 0) return 0.0;
  const V3 P = at(p), v = P - at(b);
  const R8 vl = std::sqrt(dot(v, v));
  const V3 u = (1.0 / vl) * v;
  R8 elec = 0.0;
  V3 gu, gp;
  for (I8 k = 0; k < ihshift.ncharge; ++k) {
    const I8 q = l.charge_atom[k];
    // Charges in the proton's own residue are left out.
    if (sameresidue(p, q)) continue;
    const V3 r = P - at(q);
    const R8 r2 = dot(r, r);
    if (r2 > ELEC_CUT2) continue;
    const R8 r3 = r2 * std::sqrt(r2), ru = dot(r, u), kq = ELEC_FACTOR * l.charge[k];
    // Only the field along the bond counts. A charge of -2.3 lying 3 behind the proton on the bond
    // line gives 0.6 * -2.3 * 3 / 27, about -0.153.
    elec += kq * ru / r3;
    const V3 gr = (kq / r3) * u - (3.0 * kq * ru / (r3 * r2)) * r;
    gp = gp + gr;
    g.add(q, V3{} - gr);
    // The derivative in the bond direction is summed over all charges and passed to the two bonded
    // atoms once, after the loop.
    gu = gu + (kq / r3) * r;
  }
  // u = v / |v|: only the part of the derivative across u moves it.
  const V3 gv = (1.0 / vl) * (gu - dot(gu, u) * u);
  // The proton moves both the distances to the charges and the bond vector; its partner moves the
  // bond vector alone.
  g.add(p, gp + gv);
  g.add(b, V3{} - gv);
  return elec;
}

R8 ringcurrent(I8 p, const Ctx& c, Grad& g) {
  const HshiftLists& l = c.l;
  const bool alpha = isanexception(p, l.alpha, ihshift.nalpha);
  const V3 P = at(p);
  R8 ring = 0.0;
  for (I8 k = 0; k < ihshift.nring; ++k) {
    const I8* atom = l.ring + 7 * k;
    const I8 m = atom[6];
    // A ring in the proton's own residue counts only for protons in the alpha list.
    if (sameresidue(p, atom[0]) && !alpha) continue;
    // Every second atom of a six-membered ring is enough for a centre. It serves the cutoff test
    // alone, so it needs no derivative.
    const V3 centre = (1.0 / 3.0) * (at(atom[0]) + at(atom[2]) + at(atom[4]));
    const V3 pc = P - centre;
    if (dot(pc, pc) > RING_CUT2) continue;
    const R8 f = RING_FACTOR * l.ring_int[k];
    R8 sum = 0.0;
    for (I8 j = 0; j < m; ++j) {
      // The index wraps round: in a five-membered ring, j = 4 takes atoms 4, 0 and 1. The third
      // atom only helps to fix the plane at this edge.
      const I8 i0 = atom[j], i1 = atom[(j + 1) % m], i2 = atom[(j + 2) % m];
      const V3 R0 = at(i0), R1 = at(i1);
      const V3 a = R0 - P, b = R1 - P;
      const V3 pv = R0 - R1, qv = at(i2) - R1;
      const V3 n = cross(pv, qv);
      const R8 nl = std::sqrt(dot(n, n));
      const V3 nh = (1.0 / nl) * n;
      const V3 axb = cross(a, b);
      // Twice the area of the triangle of proton and edge, projected on the ring plane, with a
      // sign. Over the inside of the ring it is negative for each edge, so the shift goes down.
      // Listing the ring the other way round turns both axb and n, and the sign stays.
      const R8 s = dot(axb, n) / nl;
      const R8 al2 = dot(a, a), bl2 = dot(b, b);
      const R8 a3 = al2 * std::sqrt(al2), b3 = bl2 * std::sqrt(bl2);
      const R8 w = 1.0 / a3 + 1.0 / b3;
      sum += s * w;
      const V3 ga = f * (w * cross(b, nh) - (3.0 * s / (a3 * al2)) * a);
      const V3 gb = f * (w * cross(nh, a) - (3.0 * s / (b3 * bl2)) * b);
      // Only the part of axb across the unit normal counts, because a change in the length of n
      // does not alter s.
      const V3 gn = (f * w / nl) * (axb - dot(axb, nh) * nh);
      const V3 gpv = cross(qv, gn), gqv = cross(gn, pv);
      g.add(i0, ga + gpv);
      // The middle atom is the origin of both plane vectors and so takes the opposite of their two
      // derivatives.
      g.add(i1, gb - (gpv + gqv));
      g.add(i2, gqv);
      g.add(p, V3{} - (ga + gb));
    }
    ring += f * sum;
  }
  return ring;
}

// A group's average calculated shift and average parts; its derivatives in g.
struct Shift {
  R8 calc = 0.0, rcoil = 0.0, anis = 0.0, elec = 0.0, ring = 0.0;
  I8 n = 0;
};

Shift group_shift(I8 first, I8 last, const Ctx& c, Grad& g) {
  // Starts afresh for each group. The derivatives gathered here belong to the sum of the shifts,
  // not the average; the caller divides by n when it flushes.
  g.clear();
  Shift s;
  const bool timing = timer.timer > 2;
  for (I8 pos = first; pos <= last; ++pos) {
    const I8 p = c.l.prot[pos - 1];
    const R8 rc = c.l.rcoil[p - 1];
    if (timing) dspcpu(" starting anis ");
    const R8 an = magnetanis(p, c, g);
    if (timing) dspcpu(" starting elec ");
    const R8 el = elecshift(p, c, g);
    if (timing) dspcpu(" starting ring ");
    const R8 ri = ringcurrent(p, c, g);
    if (timing) dspcpu(" done ring ");
    s.calc += rc + an + el + ri;
    s.rcoil += rc;
    s.anis += an;
    s.elec += el;
    s.ring += ri;
  }
  // Groups must not be empty, as n divides below; the parser refuses entries that would store one.
  s.n = last - first + 1;
  const R8 n = static_cast<R8>(s.n);
  s.calc /= n;
  s.rcoil /= n;
  s.anis /= n;
  s.elec /= n;
  s.ring /= n;
  return s;
}

// The report of one group: its atoms' names, the last with the figures.
void print_group(const Ctx& c, I8 first, I8 last, const Shift& s, R8 dev, R8 obs) {
  const I8 unit = printunit();
  for (I8 pos = first; pos <= last; ++pos) {
    std::string_view w[4];
    atom_words(c.l.prot[pos - 1], w);
    if (pos < last) {
      unitln(unit, ffmt("(4(A))", {w[0], w[1], w[2], w[3]}));
      continue;
    }
    // The order of the figures follows the column heading written by report_head.
    unitln(unit, ffmt("(4(A),7(F7.3))", {w[0], w[1], w[2], w[3], dev, s.calc, obs, s.rcoil, s.anis, s.elec, s.ring}));
  }
}

void store_rmsd(const Ctx& c, I8 first, I8 last, R8 v) {
  for (I8 pos = first; pos <= last; ++pos) cnstd.RMSD[c.l.prot[pos - 1]] = v;
}

struct Report {
  I8 number = 0, violations = 0;
  R8 squares = 0.0;
};

void analyze_single(const Ctx& c, I8 e, const Shift& s, Report& rep) {
  const I8 f = c.l.g1first[e], l = c.l.g1last[e];
  const R8 obs = c.l.obs1[e], dev = s.calc - obs;
  // Counted for the RMS before the threshold test, so entries that are not printed still take
  // part.
  ++rep.number;
  rep.squares += dev * dev;
  if (std::fabs(dev) <= rhshif.threshold) return;
  print_group(c, f, l, s, dev, obs);
  ++rep.violations;
  if (lhshif.rmsd) store_rmsd(c, f, l, std::fabs(dev));
}

void analyze_pair(const Ctx& c, I8 e, const Shift& s1, const Shift& s2, Report& rep) {
  R8 o1 = c.l.obs1[e], o2 = c.l.obs2[e];
  const R8 direct = std::fabs(s1.calc - o1) + std::fabs(s2.calc - o2);
  const R8 swapped = std::fabs(s1.calc - o2) + std::fabs(s2.calc - o1);
  if (swapped < direct) std::swap(o1, o2);
  const R8 d1 = s1.calc - o1, d2 = s2.calc - o2;
  rep.number += 2;
  rep.squares += d1 * d1 + d2 * d2;
  if (std::min(direct, swapped) <= rhshif.threshold) return;
  ++rep.violations;
  print_group(c, c.l.g1first[e], c.l.g1last[e], s1, d1, o1);
  print_group(c, c.l.g2first[e], c.l.g2last[e], s2, d2, o2);
  if (!lhshif.rmsd) return;
  store_rmsd(c, c.l.g1first[e], c.l.g1last[e], d1);
  store_rmsd(c, c.l.g2first[e], c.l.g2last[e], d2);
}

void report_head(const ClassRuns& runs) {
  const I8 unit = printunit();
  unitln(unit, "The following proton delta shifts are");
  unitln(unit, "greater than the cutoff:");
  unitln(unit, ffmt("(A60)", {std::string_view("(proton)(delta)(calc)(obs)(rcoil)(magn anis)(elec)(ring)")}));
  // The main loop starts at class 1 and names a class only when it changes, so the first name has
  // to be written here.
  if (lhshif.print[0]) unitln(unit, "class " + std::string(class_name(runs, 1)));
}

void report_tail(const Report& rep) {
  const I8 unit = printunit();
  // With no entry reported the RMS is 0 instead of a division by zero.
  const R8 rms = rep.number > 0 ? std::sqrt(rep.squares / static_cast<R8>(rep.number)) : 0.0;
  unitln(unit, ffmt("(A, F15.3)", {std::string_view("RMS error = "), rms}));
  unitln(unit, ffmt("(A, F9.3)", {std::string_view("Number of violations: "), static_cast<R8>(rep.violations)}));
  declar_dp("NUMBER", static_cast<R8>(rep.number));
  declar_dp("RMS", rms);
  declar_dp("VIOLATIONS", static_cast<R8>(rep.violations));
}

// Square well (type 1) or harmonic (type 2) on one deviation; energy and
// its derivative in the calculated shift.
void single_potential(I8 type, R8 dev, R8 k1, R8 err, R8& e, R8& de) {
  e = de = 0.0;
  if (type == 2) {
    e = k1 * dev * dev;
    de = 2.0 * k1 * dev;
    return;
  }
  const R8 over = std::fabs(dev) - err;
  if (over < 0.0) return;
  e = k1 * over * over;
  de = 2.0 * k1 * over * (dev < 0.0 ? -1.0 : 1.0);
}

void eprotonshift2(R8& energy, bool analyze) {
  const ClassRuns runs = hshift_classes();
  const Ctx c{hshift_lists(), directlybonded()};
  // Two sets are needed because the slopes of a pair are known only after both groups have been
  // calculated.
  Grad g1(imtf.NATOM), g2(imtf.NATOM);
  Report rep;
  if (analyze) report_head(runs);
  I8 k = 1;
  for (I8 e = 0; e < ihshift.nshift; ++e) {
    // Classes count entries from 1, hence e + 1; the class of the previous entry is passed along.
    const I8 cls = class_of(runs, e + 1, k);
    if (analyze && cls != k && lhshif.print[cls - 1]) unitln(printunit(), "class " + std::string(class_name(runs, cls)));
    k = cls;
    const bool listed = analyze && lhshif.print[k - 1];
    // Leaves before any shift is calculated, so classes not listed cost nothing in the report and
    // add nothing to its energy.
    if (analyze && !listed) continue;
    const R8 k1 = rhshif.force[k - 1][0], k2 = rhshif.force[k - 1][1];
    const Shift s1 = group_shift(c.l.g1first[e], c.l.g1last[e], c, g1);
    R8 er = 0.0;
    if (ihshif.mult[k - 1] == 2) {
      const Shift s2 = group_shift(c.l.g2first[e], c.l.g2last[e], c, g2);
      R8 d1 = 0.0, d2 = 0.0;
      multiple_potential(s1.calc, s2.calc, c.l.obs1[e], c.l.obs2[e], k1, k2, er, d1, d2);
      if (listed) analyze_pair(c, e, s1, s2, rep);
      if (!analyze) {
        // Dividing by the group size turns the derivatives of the sum into those of the average.
        g1.flush(d1 / static_cast<R8>(s1.n));
        g2.flush(d2 / static_cast<R8>(s2.n));
      }
    } else {
      R8 de = 0.0;
      single_potential(ihshif.type[k - 1], s1.calc - c.l.obs1[e], k1, rhshif.error[k - 1], er, de);
      if (listed) analyze_single(c, e, s1, rep);
      if (!analyze) g1.flush(de / static_cast<R8>(s1.n));
    }
    energy += er;
  }
  if (analyze) report_tail(rep);
}

}  // namespace

void eprotonshift(R8& e, std::string_view mode) {
  e = 0.0;
  const bool analyze = mode == "ANALYZE";
  // Without entries the analysis still runs, so that the report appears and its symbols are set to
  // zero. The energy is already 0 on an early return.
  if (!hshift_allocated() || (ihshift.nshift == 0 && !analyze)) return;
  eprotonshift2(e, analyze);
}

}  // namespace qvx
