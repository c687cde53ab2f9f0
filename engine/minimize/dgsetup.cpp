// Distance-geometry bounds from what is known of the molecule: the covalent
// geometry of the switched-on bonded terms, dihedral-angle restraints and
// rigid groups taken from the main coordinates. Every step only tightens, so
// the order of the steps matters only where one reads bounds another set
// (angles read bonds; 1-4 ranges read bonds and angles).
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/energy/bonded.hpp"
#include "engine/energy/energy.hpp"
#include "engine/minimize/dg.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constexpr R8 PI = 3.1415926535898;

R8 distance(const R8* x, const R8* y, const R8* z, I8 a, I8 b) {
  const R8 dx = x[a] - x[b], dy = y[a] - y[b], dz = z[a] - z[b];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Reference positions, each missing one reported once per call: a pair with
// a missing atom is left as it is rather than bounded from placeholders.
class References {
 public:
  References() : reported_(static_cast<std::size_t>(imtf.NATOM + 1), 0) {}
  bool distance_of(I8 a, I8 b, R8& d) {
    const bool ka = known(a), kb = known(b);
    if (!ka || !kb) return false;
    d = distance(cnstd.REFX, cnstd.REFY, cnstd.REFZ, a, b);
    return true;
  }
  bool missing() const { return missing_; }

 private:
  bool known(I8 a) {
    if (initia(a, cnstd.REFX, cnstd.REFY, cnstd.REFZ)) return true;
    missing_ = true;
    if (!reported_[a]) {
      reported_[a] = 1;
      outln(" %DGSETEN-ERR: unknown reference coordinates for atom " + dg_atom_label(a));
    }
    return false;
  }
  std::vector<char> reported_;
  bool missing_ = false;
};

void tighten_around(DgBounds b, I8 i, I8 j, R8 d, R8 acc) {
  b.tighten(i, j, std::max(d + acc, d - acc), std::min(d + acc, d - acc));
}

void from_reference(DgBounds b, References& ref, I8 i, I8 j, R8 acc) {
  R8 d = 0;
  if (ref.distance_of(i, j, d)) tighten_around(b, i, j, d, acc);
}

// The parameter reader takes any bond length; one below -bacc would give
// its pair a negative upper bound. A distance from the reference coordinates
// plus a non-negative accuracy cannot.
bool bonds(DgBounds b, bool para, R8 bacc, References& ref) {
  if (para) bonded_lookup_bond();
  for (I8 k = 1; k <= imtf.NBOND; ++k) {
    const I8 i = imtf.BOND1[k], j = imtf.BOND2[k];
    if (!para) {
      from_reference(b, ref, i, j, bacc);
      continue;
    }
    const R8 length = mtf.BONDEQ[k];
    if (dg_refuse_negative_upper("DGSETEN", "bond #" + std::to_string(k), i, j, std::max(length + bacc, length - bacc)))
      return false;
    tighten_around(b, i, j, length, bacc);
  }
  return true;
}

// The 1-3 range from the two bonds' bounds and the angle's spread.
void angle_range(DgBounds b, I8 i, I8 j, I8 k, R8 theta, R8 tacc) {
  R8 largest = -1.0, smallest = 0.0;
  bool first = true;
  for (const R8 a1 : {b.upper(i, j), b.lower(i, j)})
    for (const R8 a2 : {b.upper(j, k), b.lower(j, k)})
      for (const R8 t : {theta + tacc, theta - tacc}) {
        const R8 d = std::sqrt(a1 * a1 + a2 * a2 - 2.0 * a1 * a2 * std::cos(t));
        largest = first ? d : std::max(largest, d);
        smallest = first ? d : std::min(smallest, d);
        first = false;
      }
  b.tighten(i, k, largest, smallest);
}

void angles(DgBounds b, bool para, R8 tacc, R8 bacc, References& ref) {
  if (para) bonded_lookup_angle();
  for (I8 a = 1; a <= imtf.NTHETA; ++a) {
    const I8 i = imtf.ANGL1[a], j = imtf.ANGL2[a], k = imtf.ANGL3[a];
    if (para) angle_range(b, i, j, k, mtf.ANGLEQ[a], tacc);
    else from_reference(b, ref, i, k, bacc);
  }
}

// One list of torsions (dihedrals or impropers) with target values and periodicities.
struct Torsions {
  I8 n;
  const I8 *i, *j, *k, *l, *period;
  const R8* phase;
};

void torsions(DgBounds b, const Torsions& t, bool para, R8 acc, R8 bacc, References& ref) {
  for (I8 q = 1; q <= t.n; ++q) {
    const I8 n = t.period[q];
    const R8 delta = t.phase[q];
    if (!para) {
      if (n == 0 || n == 1) from_reference(b, ref, t.i[q], t.l[q], bacc);
      continue;
    }
    R8 p1 = PI, p2 = 0.0;
    if (n == 0) p1 = delta + acc, p2 = delta - acc;
    else if (n == 1) p1 = (acc + PI) - delta, p2 = (PI - acc) - delta;
    const Dg14Range r = dgdis14(b, t.i[q], t.j[q], t.k[q], t.l[q], p1, p2);
    b.tighten(t.i[q], t.l[q], r.largest, r.smallest);
  }
}

I8 other_end(I8 bond, I8 atom) { return imtf.BOND1[bond] == atom ? imtf.BOND2[bond] : imtf.BOND1[bond]; }

}  // namespace

Dg14Range dg14cos(DgBounds b, I8 a1, I8 a2, I8 a3, I8 a4, R8 cos1, R8 cos2) {
  constexpr Dg14Range nothing{DG_NO_UPPER, 0.0};
  const std::array<std::array<I8, 2>, 5> pairs{{{a1, a2}, {a2, a3}, {a3, a4}, {a1, a3}, {a2, a4}}};
  std::array<std::array<R8, 2>, 5> v{};
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    v[p] = {b.upper(pairs[p][0], pairs[p][1]), b.lower(pairs[p][0], pairs[p][1])};
    if (!dg_upper_set(v[p][0]) || !dg_lower_set(v[p][1])) return nothing;
  }
  R8 largest = 0.0, smallest = DG_NO_UPPER;
  bool any = false;
  for (int c = 0; c < 32; ++c) {
    const R8 r12 = v[0][c & 1], r23 = v[1][(c >> 1) & 1], r34 = v[2][(c >> 2) & 1];
    const R8 d13 = v[3][(c >> 3) & 1], d24 = v[4][(c >> 4) & 1];
    const R8 c2 = (r12 * r12 + r23 * r23 - d13 * d13) / (2.0 * r12 * r23);
    const R8 c3 = (r23 * r23 + r34 * r34 - d24 * d24) / (2.0 * r23 * r34);
    if (c2 < -1.0 || c2 > 1.0 || c3 < -1.0 || c3 > 1.0) continue;
    const R8 h2 = r12 * std::sin(std::acos(c2)), h3 = r34 * std::sin(std::acos(c3));
    const R8 a = r23 - r12 * c2 - r34 * c3;
    for (const R8 cp : {cos1, cos2}) {
      const R8 s = h2 * h2 + h3 * h3 - 2.0 * h2 * h3 * cp;
      if (s < 0.0) continue;
      const R8 d = std::sqrt(a * a + s);
      largest = std::max(largest, d);
      smallest = std::min(smallest, d);
      any = true;
    }
  }
  // No combination makes a chain: an inverted range would corrupt the pair.
  return any ? Dg14Range{largest, smallest} : nothing;
}

Dg14Range dgdis14(DgBounds b, I8 a1, I8 a2, I8 a3, I8 a4, R8 p1, R8 p2) {
  return dg14cos(b, a1, a2, a3, a4, std::cos(p1), std::cos(p2));
}

// Chains D-A-B-C around every middle bond A-B (A its first atom), outer bonds
// taken in bond order from per-atom incidence lists: the same chains in the
// same order as testing every bond against every other, without the square
// of the bond count.
void dg_bond_chains(DgBounds b) {
  const I8 natom = imtf.NATOM, nbond = imtf.NBOND;
  std::vector<I8> start(static_cast<std::size_t>(natom + 2), 0), inc(static_cast<std::size_t>(2 * nbond));
  auto ends = [](I8 k, auto&& f) {
    f(imtf.BOND1[k]);
    if (imtf.BOND2[k] != imtf.BOND1[k]) f(imtf.BOND2[k]);
  };
  for (I8 k = 1; k <= nbond; ++k) ends(k, [&](I8 a) { ++start[a + 1]; });
  for (I8 a = 1; a <= natom + 1; ++a) start[a] += start[a - 1];
  std::vector<I8> fill(start.begin(), start.end());
  for (I8 k = 1; k <= nbond; ++k) ends(k, [&](I8 a) { inc[fill[a]++] = k; });
  for (I8 m = 1; m <= nbond; ++m) {
    const I8 a = imtf.BOND1[m], bb = imtf.BOND2[m];
    for (I8 p = start[bb]; p < start[bb + 1]; ++p) {
      const I8 b1 = inc[p];
      if (b1 == m) continue;
      const I8 c = other_end(b1, bb);
      for (I8 q = start[a]; q < start[a + 1]; ++q) {
        const I8 b2 = inc[q];
        if (b2 == m || b2 == b1) continue;
        const I8 d = other_end(b2, a);
        if (d == c) continue;
        const Dg14Range r = dg14cos(b, d, a, bb, c, -1.0, 1.0);
        b.tighten(d, c, r.largest, r.smallest);
      }
    }
  }
}

bool dg_refuse_negative_upper(std::string_view routine, std::string_view source, I8 a1, I8 a2, R8 u) {
  if (u >= 0) return false;
  std::string v = fES(u, 10, 3);  // exponent form: a rounding just below 0 shows as such
  v.erase(0, v.find_first_not_of(' '));
  wrndie(-5, routine,
         std::string(source) + " gives " + dg_atom_label(a1) + " and " + dg_atom_label(a2) + " the upper bound " + v +
             ", below 0.");
  return true;
}

bool dgseten(DgBounds b, R8 bacc, R8 tacc, R8 pacc, R8 iacc, std::string_view reference) {
  const bool para = reference == "PARA";
  References ref;
  if (qterm(BOND) && !bonds(b, para, bacc, ref)) return false;
  if (qterm(ANGL)) angles(b, para, tacc, bacc, ref);
  if (qterm(DIHE)) {
    bonded_lookup_dihe();
    dg_bond_chains(b);
    torsions(b, {imtf.NPHI, imtf.DIHE1, imtf.DIHE2, imtf.DIHE3, imtf.DIHE4, imtf.DIHEPER, mtf.DIHEPH}, para, pacc,
             bacc, ref);
  }
  if (qterm(IMPR)) {
    bonded_lookup_impr();
    torsions(b, {imtf.NIMPHI, imtf.IMPR1, imtf.IMPR2, imtf.IMPR3, imtf.IMPR4, imtf.IMPRPER, mtf.IMPRPH}, para,
             iacc, bacc, ref);
  }
  if (ref.missing()) wrndie(-5, "DGSETEN", "Unknown reference coordinates");
  return true;
}

void dgsetdh(DgBounds b, I8 n, const I8* i1, const I8* i2, const I8* i3, const I8* i4, const R8* centre,
             const R8* range) {
  for (I8 t = 0; t < n; ++t) {
    const Dg14Range r = dgdis14(b, i1[t], i2[t], i3[t], i4[t], centre[t] + range[t], centre[t] - range[t]);
    b.tighten(i1[t], i4[t], r.largest, r.smallest);
  }
}

void dgsetrg(DgBounds b, const DgGroups& g) {
  bool missing = false;
  for (I8 q = 1; q <= g.count; ++q) {
    const I8* atoms = g.list.data() + (g.ptr[q] - 1);
    const I8 s = g.ptr[q + 1] - g.ptr[q];
    const R8 w = g.accuracy[q];
    std::vector<char> known(static_cast<std::size_t>(s));
    for (I8 p = 0; p < s; ++p) {
      known[p] = initia(atoms[p], coord.X, coord.Y, coord.Z);
      if (known[p]) continue;
      missing = true;
      outln(" %DGSETRG-ERR: unknown reference coordinates for atom " + dg_atom_label(atoms[p]));
    }
    for (I8 p = 0; p < s; ++p)
      for (I8 r = p + 1; r < s; ++r) {
        if (!known[p] || !known[r]) continue;
        const R8 d = distance(coord.X, coord.Y, coord.Z, atoms[p], atoms[r]);
        b.tighten(atoms[p], atoms[r], d + w, std::max(d - w, 0.0));
      }
  }
  if (missing) wrndie(-5, "DGSETRG", "Unknown main coordinate set");
}

}  // namespace qvx
