/*
 * Evaluates the van der Waals and electrostatic terms of one pair slot. enbond refreshes the type
 * indices and the pair lists when needed, then sends each non-empty list through enbran, which
 * either hands it to the analysis hook or picks a kernel and lends it the shared work arrays.
 * Image lists go through xpene2 first, which makes one enbran call per operator with transformed
 * partner coordinates. The order matters: kernels read the type indices, the lists and, for
 * images, the rotation in nbnd, so all of these are set before the call. The work arrays and the
 * hook pointer are file-level state shared by all evaluations.
 */
#include "engine/nonbonded/driver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/module.hpp"
#include "engine/core/records.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/energy/param.hpp"
#include "engine/nonbonded/fastnb.hpp"
#include "engine/nonbonded/kernels.hpp"
#include "engine/nonbonded/lists.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/nonbonded/search.hpp"
#include "engine/structure/cell.hpp"
#include "engine/structure/images.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

void cpuline(std::string_view label) {
  if (timer.timer > 1) dspcpu(label);
}

bool unsupported() {
  outln(" %ENBOND-ERR: non-bonding option not supported");
  die();
}

// The kernel of the options; false after the fatal stop of an unsupported set.
bool choose(NbKernel& k) {
  // The attractive kernel is tested first because it uses REPEL as well: with both RATTR and REPEL
  // positive, the repel kernel must not win.
  if (nbnd.RATTR > 1e-10) {
    k = NbKernel::attract;
    return true;
  }
  if (nbnd.REPEL > 1e-10) {
    k = NbKernel::repel;
    return true;
  }
  const bool shift = lbnd.SHIFT != 0, shforce = lbnd.SHFORCE != 0;
  // With CDIE the precedence is TRUNC, then SHFORCE, then SHIFT. Exponents of exactly 4 or 1 have
  // kernels that need no pow per pair; another BSHFO, say 2, takes fshiftb.
  if (lbnd.CDIE != 0) {
    if (lbnd.TRUNC != 0) k = NbKernel::trunc;
    else if (shforce && nbnd.BSHFO == 4.0) k = NbKernel::fshift4;
    else if (shforce && nbnd.BSHFO == 1.0) k = NbKernel::fshift1;
    else if (shforce) k = NbKernel::fshiftb;
    else if (shift) k = NbKernel::shift;
    else return unsupported();
  } else {
    if (shift || shforce) return unsupported();
    k = NbKernel::rdie;
  }
  return true;
}

// Work arrays of the kernels, grown to the largest partner count and the
// largest structure seen. The real arrays start on a cache line, so that no
// four-real lane (nor an atom's record) of the kernels' passes straddles two.
constexpr std::size_t LINE = 64;                  // bytes of a cache line
constexpr std::size_t SPARE = LINE / sizeof(R8);  // reals given up to reach one

// Skips to the first cache line boundary inside the vector. If the data begin 16 bytes past a
// line, (64 - 16) / 8 = 6 reals are skipped, which the 8 spare ones cover. A resize can change the
// offset, so the pointer is computed anew on each call and old contents must not be relied on.
R8* on_line(std::vector<R8>& v, std::size_t n) {
  if (v.size() < n + SPARE) v.resize(n + SPARE);
  const std::size_t past = reinterpret_cast<std::uintptr_t>(v.data()) % LINE;
  return v.data() + (past == 0 ? 0 : (LINE - past) / sizeof(R8));
}

struct WorkStore {
  std::vector<I8> partner;
  std::vector<R8> r[7];
  std::vector<R8> atoms, gradient;
  NbWork sized(I8 n, I8 natom) {
    if (static_cast<I8>(partner.size()) < n) partner.resize(n);
    R8* p[7];
    for (int k = 0; k < 7; ++k) p[k] = on_line(r[k], static_cast<std::size_t>(n));
    // Atoms are numbered from 1 and record j starts at NB_RECORD * j, hence room for natom + 1
    // records.
    const std::size_t per_atom = NB_RECORD * static_cast<std::size_t>(natom + 1);
    return {partner.data(), p[0], p[1], p[2], p[3], p[4], p[5], p[6], on_line(atoms, per_atom),
            on_line(gradient, per_atom)};
  }
};
WorkStore work;

struct Tables {
  const R8 *a, *b, *rmin;
};
const Tables ordinary{para.LJA, para.LJB, para.LJRMIN};
const Tables onefour{para.LJA14, para.LJB14, para.LJRMIN14};

// The first pair scales the forces as well as the first energy vector; we2 and wv2 scale only the
// second energy vector.
struct Weights {
  R8 we1, wv1, we2, wv2;
};

NbAnalysis analysis = nullptr;  // set for the duration of enbond_analysis

// One list through the kernel of the options (or the analysis hook).
void enbran(NbAccum acc, const I8* counts, NbList& list, const Tables& t, const Weights& w, bool minimg,
            bool imrot, const R8* px, const R8* py, const R8* pz, I8 op = 0) {
  const I8 natom = imtf.NATOM;
  if (natom <= 0) return;
  const NbListArgs l{natom,   counts, &list,  mtf.CHARGE, t.a,    t.b,    t.rmin, imtf.CHEMIDX, w.we1, w.wv1,
                     w.we2,   w.wv2,  minimg, imrot,      px,     py,     pz};
  // The hook is served before a kernel is chosen, so an analysis does not depend on the energy
  // options being supported.
  if (analysis != nullptr) {
    analysis(l, op);
    return;
  }
  NbKernel k{};
  if (!choose(k)) return;
  // Room for the longest partner list plus two: counts of 3, 0 and 7 give 9. The return on natom
  // <= 0 keeps the range non-empty, so dereferencing the maximum is valid.
  const I8 n = *std::max_element(counts, counts + natom) + 2;
  nbkernel(k, acc, l, work.sized(n, natom));
}

// The image list, operator by operator.
void xpene2(NbAccum acc, I8 slot, const Weights& w) {
  const I8 natom = imtf.NATOM;
  const bool ncs = ncs3.NCSSTRICT;
  const I8 nops = ncs ? ncs2.NCSNREL : xtal_nsym();
  std::vector<R8> x(natom + 1), y(natom + 1), z(natom + 1);
  // Counts are stored operator after operator, natom apiece: with 100 atoms, operator 3 starts at
  // offset 200. The partners lie in one list read straight through, so it is not reset between
  // operators and their order must stay ascending.
  const I8* counts = hp<I8>(ibnd.IMAGECNT[slot].pointer);
  for (I8 k = 1; k <= nops; ++k) {
    if (ncs) {
      // The indices are swapped on purpose: NCSOP[k][1][2] lands in IMROT[3]. The kernel
      // multiplies partner forces by the rows of IMROT, and the transposed rotation turns them
      // back to the untransformed atom.
      for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) nbnd.IMROT[c * 3 + r] = ncs1.NCSOP[k][r + 1][c + 1];
      ncsxyz(natom, coord.X, coord.Y, coord.Z, k, x.data(), y.data(), z.data());
    } else {
      xtal_cartesian_rotation(k, nbnd.IMROT);
      // These pointers are moved on to atom 1, unlike those given to ncsxyz; after either call
      // x[1] belongs to atom 1.
      xpsymo(natom, coord.X + 1, coord.Y + 1, coord.Z + 1, k, x.data() + 1, y.data() + 1, z.data() + 1);
    }
    enbran(acc, counts + (k - 1) * natom, ibnd.IMAGE[slot], ordinary, w, !ncs, true, x.data(), y.data(), z.data(),
           k);
  }
}

// No saved coordinates (an earlier slot's full rebuild released them) counts as moved.
bool moved_beyond_tolerance() {
  if (ibnd.SAVEX == 0 || ibnd.SAVELEN < imtf.NATOM) return true;
  const R8* sx = hp<R8>(ibnd.SAVEX);
  const R8* sy = hp<R8>(ibnd.SAVEY);
  const R8* sz = hp<R8>(ibnd.SAVEZ);
  R8 m = 0.0;
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    const R8 dx = coord.X[i] - sx[i - 1], dy = coord.Y[i] - sy[i - 1], dz = coord.Z[i] - sz[i - 1];
    m = std::max(m, dx * dx + dy * dy + dz * dz);
  }
  // The comparison is strict and uses the farthest single atom: a shift of 0.3 along each axis is
  // about 0.52, which exceeds a TOLE of 0.5.
  return std::sqrt(m) > nbnd.TOLE;
}

// A request by flag raises UPFULL before the search runs, while movement alone leaves it 0. A flag
// for a kind of term that is switched off is ignored, and a TOLE of 9999 or more disables the
// displacement test.
bool wants_search(I8 slot, bool intra, bool images) {
  if (lbnd.UPFULL[slot] || (lbnd.UPINTRA[slot] && intra) || (lbnd.UPIMAGE[slot] && images)) {
    lbnd.UPFULL[slot] = 1;
    return true;
  }
  return nbnd.TOLE < 9999.0 && moved_beyond_tolerance();
}

// One list yields both energies, so a term that is switched off while its partner term is on needs
// weight zero here to stay out of the first energies and the forces.
R8 masked(I8 slot, I8 term) { return qterm(term) ? pweight(slot, term) : 0.0; }

// The highest pair whose VDW or ELEC weights make the nonbonded term run; its
// list search saves the coordinates for the displacement test.
I8 last_nonbonded_pair() {
  for (I8 k = cnsti.PIGCNT; k >= 1; --k)
    if (pair_weighted(k, VDW) || pair_weighted(k, ELEC)) return k;
  return 0;
}

}  // namespace

bool nbupda() {
  bool missing = false;
  for (I8 a = 1; a <= imtf.NATOM; ++a) {
    if (!qmtf.QCHEM[a]) continue;
    I8 found = 0;
    // The first matching entry wins. Without a match CHEMIDX is left untouched and the loop over
    // atoms goes on, so that all missing atoms are reported before the stop.
    for (I8 s = 1; s <= ipara.NNBTYPE && found == 0; ++s)
      if (cpara.NBPARTYPE[s] == cmtf.CHEMICAL[a]) found = s;
    if (found != 0) {
      imtf.CHEMIDX[a] = found;
      continue;
    }
    missing = true;
    outln(" %NBUPDA-ERR: missing nonbonded Lennard-Jones parameters %%%%%%%");
    outln(std::string("  ATOM: SEGId=\"") + std::string(cmtf.SEGID[a].view()) + "\",  RESId=\"" +
          std::string(cmtf.RESID[a].view()) + "\",  NAME=\"" + std::string(cmtf.NAME[a].view()) +
          "\",  CHEMical=\"" + std::string(cmtf.CHEMICAL[a].view()) + "\"");
  }
  if (missing) wrndie(-5, "NBUPDA", "program will be aborted.");
  else if (wrn_above(9)) outln(" NBUPDA: type-based van der Waals parameters retrieved. ");
  return !missing;
}

bool lj_indices_set() {
  return std::all_of(imtf.CHEMIDX + 1, imtf.CHEMIDX + imtf.NATOM + 1, [](I8 t) { return t >= 1; });
}

void enbond(I8 slot, I8 lastslot) {
  // Comes before any list is evaluated, since enbran passes CHEMIDX to the kernels. The flag is
  // lowered first, so a failed look-up is not repeated until something raises it again.
  if (lbnd.QLJUPD) {
    lbnd.QLJUPD = 0;
    nbupda();
    cpuline(" ENBOND: after parameter lookup");
  }
  const bool intra = qterm(VDW) || qterm(ELEC);
  const bool images = qterm(PVDW) || qterm(PELE);
  if (wants_search(slot, intra, images)) {
    if (fnb.grid) fxpsear(slot, lastslot);
    else xpsear(slot, lastslot);
    // Only the kinds in use are marked as done; a request for the other kind stays pending until
    // its terms are switched on.
    if (intra) lbnd.UPINTRA[slot] = 0;
    if (images) lbnd.UPIMAGE[slot] = 0;
    lbnd.UPFULL[slot] = 0;
  }
  R8* e1 = dener.EPAIR;
  R8* e2 = dener.EPAIR2;
  if (intra) {
    const Weights w{masked(slot, ELEC), masked(slot, VDW), pweight2(slot, ELEC), pweight2(slot, VDW)};
    // The accumulators refer to the energy table itself, so kernels add in place. Mind the order:
    // van der Waals comes first here, electrostatics first in Weights.
    const NbAccum acc{e1[VDW], e1[ELEC], e2[VDW], e2[ELEC]};
    if (ibnd.NINTRA[slot] > 0) {
      resnb(ibnd.INTRA[slot]);
      enbran(acc, hp<I8>(ibnd.INTRACNT[slot].pointer), ibnd.INTRA[slot], ordinary, w, false, false, coord.X,
             coord.Y, coord.Z);
      cpuline(" ENBOND: after intra interactions");
    }
    if (ibnd.N14[slot] > 0) {
      const R8 f = nbnd.E14FAC;
      resnb(ibnd.LIST14[slot]);
      // With E14FAC = 0.4 and an electrostatic weight of 1, charges act at 0.4; the van der Waals
      // weight is unchanged, its 1-4 behaviour coming from the onefour tables.
      enbran(acc, hp<I8>(ibnd.CNT14[slot].pointer), ibnd.LIST14[slot], onefour, {w.we1 * f, w.wv1, w.we2 * f, w.wv2},
             false, false, coord.X, coord.Y, coord.Z);
      cpuline(" ENBOND: after 1-4 interactions");
    }
  }
  if (images && ibnd.NIMAGE[slot] > 0) {
    const Weights w{masked(slot, PELE), masked(slot, PVDW), pweight2(slot, PELE), pweight2(slot, PVDW)};
    resnb(ibnd.IMAGE[slot]);
    xpene2({e1[PVDW], e1[PELE], e2[PVDW], e2[PELE]}, slot, w);
    cpuline(" ENBOND: after symmetry interact.");
  }
}

bool nonbonded_pair_term(const I8*, I8 pair) {
  if (!qterm(VDW) && !qterm(ELEC) && !qterm(PVDW) && !qterm(PELE)) return false;
  // The weights of PVDW and PELE are not consulted: a pair that weights neither VDW nor ELEC is
  // skipped even if image terms are on.
  if (!pair_weighted(pair, VDW) && !pair_weighted(pair, ELEC)) return false;
  enbond(pair, last_nonbonded_pair());
  return true;
}

void enbond_analysis(I8 slot, I8 lastslot, NbAnalysis hook) {
  // A fatal stop inside the hook may unwind; the energy must never keep it.
  struct Restore {
    ~Restore() { analysis = nullptr; }
  } restore;
  analysis = hook;
  enbond(slot, lastslot);
}

}  // namespace qvx
