// OPTImize BFACtor: the block, the parameter groups, the target with its
// restraints, and the run through the refinement frame.
#include "engine/xray/refinement/optimize_bfactor.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/core/services.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/refinement/brestraints.hpp"
#include "engine/xray/refinement/optimize_frame.hpp"
#include "engine/xray/refinement/sfcalc.hpp"

namespace qvx {
namespace {

using IVec = std::vector<I8>;
using RVec = std::vector<R8>;

// A negative nstep skips the refinement and leaves only the statistics; 0 still enters the
// minimizer. The method name is kept six characters wide, blank padded.
struct Options {
  I8 nstep = 0, maxfev = 10;
  R8 drop = 10.0, tolerance = 0.000001;
  std::string method = "POWELL";
  bool debug = false;
};

// Everything one run needs; the target reaches it through `run`.
struct BRun {
  // Three index schemes meet here. Sigmas, group numbers and map go by atom number minus 1;
  // start_b and best_b go by the atom number itself and have natom + 1 places; rgrad goes by
  // position in the atoms list.
  I8 natom = 0;
  const I8* atoms = nullptr;  // structure-factor atom list
  I8 nlist = 0;
  RVec bsig, asig;
  IVec bgroup, agroup;  // last BSIGma / ASIGma statement per atom
  I8 nbgroups = 0, nagroups = 0;
  // Groups are stored back to back, with pointer one longer than the number of groups. Groups of
  // three and two atoms give pointer {0, 3, 5}. Members are atom numbers from 1.
  IVec members, pointer;  // group g: members[pointer[g] .. pointer[g+1])
  RVec start_b, best_b;
  IVec map;
  BPairs bonds, angles;
  RVec rgrad;
};
// The target function and the two callbacks have no argument for the run data, so they find it
// here. It is set only while xbref runs, and they must not be called outside that time.
BRun* run = nullptr;

// Takes an atom number from 1; any nonzero FIXED entry keeps the atom out of the refinement.
bool refinable(I8 a) { return imtf.FIXED[a] == 0; }

// ---- restraints -------------------------------------------------------------

void build_lists(BRun& r) {
  // Rebuilds the bond and angle pairs from the molecular topology through an atom map. The pairs
  // hold list positions from 1, not atom numbers, which is why users go through r.atoms[p.first[i]
  // - 1].
  r.map.assign(static_cast<std::size_t>(r.natom), 0);
  if (r.natom == 0) return;
  xbmap(r.natom, r.atoms, r.nlist, imtf.FIXED + 1, r.map.data());
  r.bonds = xbpairs(imtf.BOND1 + 1, imtf.BOND2 + 1, imtf.NBOND, r.map.data());
  // An angle restrains its two outer atoms, first and third; the central atom is already tied to
  // both by bonds.
  r.angles = xbpairs(imtf.ANGL1 + 1, imtf.ANGL3 + 1, imtf.NTHETA, r.map.data());
  ixropt.nbond = static_cast<I8>(r.bonds.first.size());
  ixropt.ntheta = static_cast<I8>(r.angles.first.size());
}

// NCS term of group g (1-based) into e and the restraint gradient.
I8 ncs_group(BRun& r, I8 g, R8& e) {
  // The map here is scratch space for the call and separate from r.map. The result is the number
  // of restraints, which callers need as the divisor for an rms value.
  IVec map(static_cast<std::size_t>(r.natom));
  return bncs2(e, r.rgrad.data(), r.natom, coord.B + 1, imtf.FIXED + 1, map.data(), r.atoms, r.nlist, ncs2.NCSNAT[g],
               ncs2.NCSNEQ[g], hp<I8>(ncs2.NCSTAB[g]), ncs1.NCSSIGB[g]);
}

bool ncs_in_use() { return ncs3.NCSRDEF && ncs2.NCSNGR > 0; }

// Unweighted E(BRES), its gradient per list position in rgrad.
R8 restraint_energy(BRun& r) {
  // The terms below add to rgrad, so it has to be cleared at each evaluation, or the gradient of
  // the previous trial point would stay in it.
  std::fill(r.rgrad.begin(), r.rgrad.end(), 0.0);
  R8 e = 0.0;
  xbpair_energy(e, r.rgrad.data(), r.bonds, r.atoms, coord.B + 1, r.bsig.data());
  xbpair_energy(e, r.rgrad.data(), r.angles, r.atoms, coord.B + 1, r.asig.data());
  if (ncs_in_use())
    for (I8 g = 1; g <= ncs2.NCSNGR; ++g) ncs_group(r, g, e);
  return e;
}

// sqrt(sum of pair energies / count) with the pairs' own sigmas.
R8 initial_value(const BRun& r, const BPairs& p, const RVec& sigma) {
  // No pairs gives 0 instead of a division by zero. The gradient goes into a scratch vector, so
  // r.rgrad is left alone.
  if (p.first.empty()) return 0.0;
  RVec scratch(static_cast<std::size_t>(r.nlist), 0.0);
  R8 e = 0.0;
  xbpair_energy(e, scratch.data(), p, r.atoms, coord.B + 1, sigma.data());
  return std::sqrt(e / static_cast<R8>(p.first.size()));
}

// Prints the state of the restraints before the first cycle. It builds the pair lists first,
// because the counts and values printed depend on them.
void xbset(BRun& r) {
  build_lists(r);
  outln(ffmt("(A,I5,A,/,A,F10.5)", {" XBSET: There are ", ixropt.nbond, " bond restraints on B-factors",
                                    "        Initial sum (bi-bj)/bsigma^2: ", initial_value(r, r.bonds, r.bsig)}));
  outln(ffmt("(A,I5,A,/,A,F10.5)", {" XBSET: There are ", ixropt.ntheta, " angle restraints on B-factors",
                                    "        Initial sum (bi-bj)/asigma^2: ", initial_value(r, r.angles, r.asig)}));
  if (!ncs_in_use()) return;
  for (I8 g = 1; g <= ncs2.NCSNGR; ++g) {
    std::fill(r.rgrad.begin(), r.rgrad.end(), 0.0);
    R8 e = 0.0;
    const I8 n = ncs_group(r, g, e);
    // Multiplying by the group's sigma turns the weighted mean back into B units. An energy of 8
    // over 2 restraints with sigma 3 gives sqrt(4) * 3 = 6.
    const R8 rms = n > 0 ? std::sqrt(e / static_cast<R8>(n)) * ncs1.NCSSIGB[g] : 0.0;
    outln(ffmt("(A,I5,A,A,I3,/,A,F10.5,A,F10.5)",
               {" XBSET: There are ", n, " NCS restraints on B-factors", " for group ", g,
                "        Initial rms deviation of B-factors is: ", rms, " target=", ncs1.NCSSIGB[g]}));
  }
}

// Builds symbol names: prefix BN_BOND_ and group 2 give BN_BOND_2. Only the len characters that
// encodi reports are taken from the buffer.
std::string numbered(std::string_view prefix, I8 g) {
  char text[20];
  I8 len = 0;
  encodi(g, text, 20, len);
  return std::string(prefix) + std::string(text, static_cast<std::size_t>(len));
}

void report_group(std::string_view word, std::string_view kind, I8 g, I8 count, R8 rms) {
  const std::string bn = numbered("BN_" + std::string(kind) + "_", g);
  const std::string brms = numbered("BRMS_" + std::string(kind) + "_", g);
  declar_dp(bn, static_cast<R8>(count));
  outln(ffmt("(A,I3,A,I8,A,A,A)", {" XBRMS: number of " + std::string(word) + " B restraints for group ", g, " = ",
                                   count, " ( $", bn, "   )"}));
  declar_dp(brms, rms);
  outln(ffmt("(A,I3,A,F8.3,A,A,A)",
             {" XBRMS: rmsd for " + std::string(word) + " B restraints for group ", g, " = ", rms, " ( $", brms, " )"}));
}

// Overall and per-group lines and symbols of one kind ("BOND" or "ANGL").
void report_kind(const BRun& r, const BPairs& p, const IVec& group, I8 ngroups, std::string_view kind,
                 std::string_view word) {
  const std::string k(kind);
  // Uses the plain B difference without sigma, so the rmsd reported here is in B units and does
  // not change with the restraint weights.
  const auto diff2 = [&](std::size_t i) {
    const R8 d = coord.B[r.atoms[p.first[i] - 1]] - coord.B[r.atoms[p.second[i] - 1]];
    return d * d;
  };
  const I8 n = static_cast<I8>(p.first.size());
  R8 sum = 0.0;
  for (std::size_t i = 0; i < p.first.size(); ++i) sum += diff2(i);
  const R8 rms = n > 0 ? std::sqrt(sum / static_cast<R8>(n)) : 0.0;
  declar_dp("BN_" + k, static_cast<R8>(n));
  outln(ffmt("(A,I8,A)", {" XBRMS: total number of " + std::string(word) + " B restraints = ", n,
                          " ( $BN_" + k + "   )"}));
  declar_dp("BRMS_" + k, rms);
  outln(ffmt("(A,F8.3,A)", {" XBRMS: overall rmsd for " + std::string(word) + " B restraints = ", rms,
                            " ( $BRMS_" + k + " )"}));
  declar_dp("NGROUP_" + k, static_cast<R8>(ngroups));
  for (I8 g = 1; g <= ngroups; ++g) {
    I8 count = 0;
    R8 s = 0.0;
    for (std::size_t i = 0; i < p.first.size(); ++i) {
      const I8 a = r.atoms[p.first[i] - 1], b = r.atoms[p.second[i] - 1];
      // A pair belongs to the higher group number of its two atoms: groups 1 and 3 count under 3,
      // and an atom outside all groups (0) leaves the choice to its partner. Pairs with 0 on both
      // sides appear in the overall figures only.
      if (std::max(group[a - 1], group[b - 1]) != g) continue;
      ++count;
      s += diff2(i);
    }
    report_group(word, k, g, count, count > 0 ? std::sqrt(s / static_cast<R8>(count)) : 0.0);
  }
}

// Works from the B values now in coord.B, so calling it before and after refinement shows the
// change. It overwrites r.rgrad when NCS restraints are in use.
void xbrms(BRun& r) {
  build_lists(r);
  report_kind(r, r.bonds, r.bgroup, r.nbgroups, "BOND", "bond");
  report_kind(r, r.angles, r.agroup, r.nagroups, "ANGL", "angle");
  // Declared as 0 first so that the symbol has a value even when there are no NCS restraints.
  declar_dp("NGROUP_NCS", 0.0);
  if (!ncs_in_use()) return;
  declar_dp("NGROUP_NCS", static_cast<R8>(ncs2.NCSNGR));
  for (I8 g = 1; g <= ncs2.NCSNGR; ++g) {
    std::fill(r.rgrad.begin(), r.rgrad.end(), 0.0);
    R8 e = 0.0;
    const I8 n = ncs_group(r, g, e);
    report_group("NCS", "NCS", g, n, n > 0 ? std::sqrt(e / static_cast<R8>(n)) * ncs1.NCSSIGB[g] : 0.0);
  }
}

// ---- target -----------------------------------------------------------------

void set_b(const BRun& r, const R8* x, I8 n) {
  // x holds one shift per group, counted from the starting B values, so x = 0 reproduces them.
  // Atoms of a group move together and keep their differences until one meets a limit: a start of
  // 95 with a shift of 10 and BMAX 100 gives 100.
  for (I8 g = 0; g < n; ++g)
    for (I8 k = r.pointer[g]; k < r.pointer[g + 1]; ++k) {
      const I8 a = r.members[k];
      R8 b = r.start_b[a] + x[g];
      if (b <= xropt.bmin) b = xropt.bmin;
      if (b >= xropt.bmax) b = xropt.bmax;
      coord.B[a] = b;
    }
}

// Automatic weight: the X-ray and restraint gradients made equally large.
R8 first_weight(const BRun& r, const R8* db) {
  // Divides the length of the X-ray gradient by that of the restraint gradient over the refinable
  // atoms: sums of 36 and 4 give 6 / 2 = 3. A vanishing restraint gradient gives 0, which also
  // avoids the division.
  R8 sx = 0.0, sr = 0.0;
  for (I8 k = 0; k < r.nlist; ++k) {
    const I8 a = r.atoms[k];
    if (!refinable(a)) continue;
    sx += db[a - 1] * db[a - 1];
    sr += r.rgrad[k] * r.rgrad[k];
  }
  return sr > 1e-20 ? std::sqrt(sx) / std::sqrt(sr) : 0.0;
}

// The target the minimizer calls: it turns shifts into B values, adds the weighted restraints to
// the X-ray term, remembers the best point and sums atom gradients into one gradient per group. It
// changes coord.B at every call, so the last trial point is not necessarily the best one.
void xbfun2(I8 n, R8* x, R8& f, R8* g) {
  BRun& r = *run;
  // Must come first, since xcalcs is not given the parameter vector and the trial values reach it
  // through coord.B.
  set_b(r, x, n);
  R8 exref = 0.0;
  xcalcs(false, true, exref);
  R8* db = hp<R8>(ixtarg.grad_b);
  f = exref;
  R8 ebres = 0.0;
  if (lxropt.restraints) {
    ebres = restraint_energy(r);
    // A negative weight asks for the automatic one. It is computed at the first evaluation and
    // then kept, because a weight that changed between calls would give the minimizer a different
    // function each time.
    if (xropt.rweight < 0.0) {
      xropt.rweight = first_weight(r, db);
      outln(ffmt("(A,F15.5)", {" XBFUNC: restraint weight has been set to ", xropt.rweight}));
    }
    f += xropt.rweight * ebres;
    // Follows first_weight on purpose, as that compares the pure X-ray gradient with the restraint
    // gradient. rgrad goes by list position and db by atom number minus 1.
    for (I8 k = 0; k < r.nlist; ++k) db[r.atoms[k] - 1] += xropt.rweight * r.rgrad[k];
  }
  // When xrbetter accepts the target value, the B values are copied for restore_best to bring back
  // later.
  if (xrbetter(f))
    for (I8 k = 0; k < r.nlist; ++k)
      if (refinable(r.atoms[k])) r.best_b[r.atoms[k]] = coord.B[r.atoms[k]];
  R8 g2 = 0.0;
  for (I8 p = 0; p < n; ++p) {
    g[p] = 0.0;
    for (I8 k = r.pointer[p]; k < r.pointer[p + 1]; ++k) {
      const I8 a = r.members[k];
      // An atom held at a limit no longer follows the group shift, so it adds nothing to the
      // derivative. If all atoms of a group sit at a limit, its gradient is 0.
      if (coord.B[a] > xropt.bmin && coord.B[a] < xropt.bmax) g[p] += db[a - 1];
    }
    g2 += g[p] * g[p];
  }
  // Root mean square over the parameters, so the printed figure can be compared between runs with
  // different numbers of groups.
  const R8 egrad = n > 0 ? std::sqrt(g2 / static_cast<R8>(n)) : 0.0;
  xrcycle(f, ffmt("(A,E10.3,A,E10.3,A,E10.3,A,E10.3,A)",
                  {" | Target=", f, " E(XREF)=", exref, "  E(BRES)=", ebres, "  E(grad)=", egrad, "|"}));
}

// Puts back the B values of the best evaluation; until one has been recorded these are the
// starting values that xbref copied.
void restore_best() {
  const BRun& r = *run;
  for (I8 k = 0; k < r.nlist; ++k)
    if (refinable(r.atoms[k])) coord.B[r.atoms[k]] = r.best_b[r.atoms[k]];
}

// Collects the current B values and atoms of each group, numbered from 1, for the frame to compare
// with both limits.
void warn_limits() {
  const BRun& r = *run;
  for (std::size_t p = 0; p + 1 < r.pointer.size(); ++p) {
    LimitGroup g{.number = static_cast<I8>(p) + 1, .kind = "B", .values = {}, .atoms = {}};
    for (I8 k = r.pointer[p]; k < r.pointer[p + 1]; ++k) {
      g.values.push_back(coord.B[r.members[k]]);
      g.atoms.push_back(r.members[k]);
    }
    xrlimit_warning("XBREF", g, {"BMIN", xropt.bmin}, {"BMAX", xropt.bmax});
  }
}

// Connects the B-factor code to the general refinement frame, which drives the cycles through
// these function pointers and uses the texts in its messages.
const RefineMember bfactor_member{.routine = "XBREF",
                                  .cg_set = "XBREF",
                                  .restore_text = " XBREF: using the parameters (at cycle ",
                                  .debug_text = " XBDEBUG: index # ",
                                  .evaluate = xbfun2,
                                  .restore = restore_best,
                                  .warn_limits = warn_limits};

// ---- driver -----------------------------------------------------------------

// Group statistics; false when there is nothing to refine.
bool group_statistics(const BRun& r, I8 n) {
  I8 constrained = 0;
  for (I8 g = 0; g < n; ++g)
    if (r.pointer[g + 1] - r.pointer[g] > 2) ++constrained;
  if (constrained == 0)
    outln(ffmt("(A,I8,A)", {" XBREF: ", r.pointer[n], " individual B-factors will be refined."}));
  else
    outln(ffmt("(A,I8,A,/,A,I8,A)", {" XBREF: ", constrained, " constrained B-factor groups will be refined.",
                                     " XBREF: ", n - constrained, " individual B-factors will be refined,"}));
  return n > 0;
}

void xbref(BRun& r, Options& o) {
  // pointer has one more element than there are groups, and each group is one parameter.
  const I8 n = static_cast<I8>(r.pointer.size()) - 1;
  if (!group_statistics(r, n)) return;
  RVec x(static_cast<std::size_t>(n), 0.0), g(static_cast<std::size_t>(n), 0.0);
  r.rgrad.assign(static_cast<std::size_t>(r.nlist), 0.0);
  // A negative NSTEp leaves out the refinement and its setup; the restraint statistics at the end
  // are still produced.
  if (o.nstep >= 0) {
    if (lxropt.restraints) {
      xbset(r);
      xbrms(r);
    }
    // The reference for the shifts in x, taken before the first evaluation because set_b
    // overwrites coord.B.
    for (I8 a = 1; a <= r.natom; ++a) r.start_b[a] = coord.B[a];
    if (o.debug) {
      xrdebug(bfactor_member, n, x.data(), g.data(), o.drop);
    } else {
      // An rms gradient equal to the tolerance corresponds to a squared sum of tolerance^2 * n,
      // the value formed here. With 0.000001 and 100 parameters that is 1e-10. The change is made
      // in place, so it may be done only once per run.
      o.tolerance = o.tolerance * o.tolerance * static_cast<R8>(n);
      for (I8 k = 0; k < r.nlist; ++k)
        if (refinable(r.atoms[k])) r.best_b[r.atoms[k]] = coord.B[r.atoms[k]];
      xrdrive(bfactor_member, n, x.data(), g.data(), o.nstep, o.drop, o.tolerance, o.method, o.maxfev);
    }
  }
  // Repeats the statistics on the final B values, so the symbols describe the refined model and no
  // longer the start.
  if (lxropt.restraints) xbrms(r);
}

// ---- the block --------------------------------------------------------------

void list_parameters(const BRun& r, const Options& o) {
  outln(std::string(" ---------------------------") + "B-factor-refinement-parameters----------------------");
  outln(ffmt("(A,I6,A,F12.5,A,F12.5,A,F12.5,A,F12.5)", {" | NSTEp=", o.nstep, " DROP=", o.drop, " TOLErance=",
                                                         o.tolerance, " BMIN=", xropt.bmin, " BMAX=", xropt.bmax}));
  outln(ffmt("(A,I5)", {" | MAXFevaluations=", o.maxfev}));
  outln(" | METHod=" + o.method);
  if (!lxropt.restraints) {
    outln(" | B-factor restraints turned off");
  } else {
    outln(" | restrained B-factor refinement");
    // The sign carries the meaning: below zero the first evaluation still has to choose the
    // weight.
    if (xropt.rweight < 0.0)
      outln(std::string(" | Weights for B-factor restraints will be set") + " first time by comparing gradients");
    else
      outln(ffmt("(A,F12.5)", {" | Weight for B-factor restraints: ", xropt.rweight}));
  }
  if (r.nbgroups > 0) outln(ffmt("(A,I5,A)", {" | There are ", r.nbgroups, " groups of bond-restraints"}));
  if (r.nagroups > 0) outln(ffmt("(A,I5,A)", {" | There are ", r.nagroups, " groups of angle-restraints"}));
  outln(std::string(" ---------------------------") + "----------------------------------------------------");
}

// BSIGma / ASIGma: a selection, then the sigma of the selected atoms.
void sigma_group(BRun& r, RVec& sigma, IVec& group, I8& ngroups, std::string_view prompt) {
  IVec flags(static_cast<std::size_t>(r.natom), 0);
  I8 count = 0;
  selcta(flags.data(), count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  R8 v = 0.0;
  // The sigma is read before the selection count is tested, so that an empty selection does not
  // leave the number behind as the next word.
  nextf(prompt, v);
  if (count == 0) {
    outln("XROPT-WRN: zero atom is selected!");
    return;
  }
  // Only a selection with atoms uses up a group number. For atoms selected twice the later
  // statement wins, in sigma and in group number.
  ++ngroups;
  for (I8 a = 1; a <= r.natom; ++a)
    if (flags[a - 1] == 1) sigma[a - 1] = v, group[a - 1] = ngroups;
}

// GROUp: false after an error that ends the statement.
bool read_group(BRun& r) {
  IVec flags(static_cast<std::size_t>(r.natom), 0);
  I8 count = 0;
  selcta(flags.data(), count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  IVec picked;
  // Keeps the selected atoms that are in the structure-factor list and not fixed, in list order.
  // If none remain, the statement succeeds without adding a group.
  for (I8 k = 0; k < r.nlist; ++k)
    if (flags[r.atoms[k] - 1] == 1 && refinable(r.atoms[k])) picked.push_back(r.atoms[k]);
  if (picked.empty()) return true;
  if (static_cast<I8>(r.pointer.size()) - 1 >= r.natom) {
    outln(" %XROPTI-ERR: too many groups specified");
    return false;
  }
  for (I8 a : picked) {
    // No more than natom members can be valid, since an atom may belong to one group only; going
    // past that points to overlapping groups.
    if (static_cast<I8>(r.members.size()) >= r.natom) {
      outln(" %XROPTI-ERR: too many atoms selected--check for group overlaps");
      return false;
    }
    r.members.push_back(a);
  }
  // Closing the group by recording the new end is what makes it exist; the same value is the start
  // of the next group.
  r.pointer.push_back(static_cast<I8>(r.members.size()));
  return true;
}

// Reads the block; false when the statement ended with an error.
bool read_block(BRun& r, Options& o) {
  constexpr std::string_view prompt = "XROPTI>";
  bool ok = true;
  run_block(prompt, [&] {
    if (wd4("HELP")) qvxhelp("qvx-xray-optimize-bfactor");
    else if (wd4("NSTE")) nexti("Number of steps= ", o.nstep);
    else if (wd4("STEP") || wd4("DROP")) nextf("DROP=", o.drop);
    else if (wd4("TOLE")) nextf("TOLErance=", o.tolerance);
    else if (wd4("MAXF")) nexti("MAXFev=", o.maxfev);
    else if (wd4("METH")) {
      nextst("METHod=", o.method, 6);
      o.method.resize(6, ' ');
    } else if (wd4("BOND")) {
      R8 v = 0.0;
      nextf("Bond B-factor Sigma=", v);
      // Sets the sigma of all atoms, so it also replaces values from earlier BSIGma statements;
      // their group numbers stay. A general BOND value therefore belongs before the special ones.
      std::fill(r.bsig.begin(), r.bsig.end(), v);
    } else if (wd4("BSIG")) sigma_group(r, r.bsig, r.bgroup, r.nbgroups, "BSIGma=");
    else if (wd4("ANGL")) {
      R8 v = 0.0;
      nextf("Angle B-factor Sigma=", v);
      std::fill(r.asig.begin(), r.asig.end(), v);
    } else if (wd4("ASIG")) sigma_group(r, r.asig, r.agroup, r.nagroups, "ASIGma=");
    else if (wd4("BMIN") || wd4("BFMI")) nextf("BMIN=", xropt.bmin);
    else if (wd4("BMAX") || wd4("BFMA")) nextf("BMAX=", xropt.bmax);
    else if (wd4("RWEI")) {
      nextf("B-factor Restraint Weight=", xropt.rweight);
      // A weight of practically zero switches the restraints off, and any other value switches
      // them on. A negative one asks for the automatic weight again.
      lxropt.restraints = std::fabs(xropt.rweight) > 1e-10;
    } else if (wd4("GROU")) {
      if (!read_group(r)) {
        xrdrop_block(prompt);
        ok = false;
      }
    } else if (wd4("DEBU")) nextlo("DEBUg=", o.debug);
    else if (wdis("?")) list_parameters(r, o);
    else return false;
    return true;
  });
  return ok;
}

// Overlapping GROUp groups are reported atom by atom; then every other
// refinable atom of the list becomes a group of its own. False on overlap.
bool complete_groups(BRun& r) {
  // Counts how often each atom was put into a group. The extra place allows indexing by atom
  // number from 1.
  IVec held(static_cast<std::size_t>(r.natom) + 1, 0);
  for (I8 a : r.members) ++held[a];
  const bool ok = !xroverlap(" %XGROUP-ERR: B-GROUP definition overlap for ( ", held);
  for (I8 k = 0; k < r.nlist; ++k) {
    const I8 a = r.atoms[k];
    // Atoms already in a group are skipped, so without overlaps each refinable atom of the list
    // ends up in exactly one group.
    if (!refinable(a) || held[a] > 0) continue;
    // Overlaps can leave too little room; such a run is refused anyway.
    if (static_cast<I8>(r.members.size()) >= r.natom) break;
    r.members.push_back(a);
    r.pointer.push_back(static_cast<I8>(r.members.size()));
  }
  if (wrn_above(14))
    for (std::size_t g = 0; g + 1 < r.pointer.size(); ++g)
      for (I8 k = r.pointer[g]; k < r.pointer[g + 1]; ++k)
        outln(" group " + fI(static_cast<I8>(g) + 1, 6) + " ( " + xratom_id(r.members[k]) + " )");
  return ok;
}

}  // namespace

// Sets defaults, reads the block, completes the groups and runs the refinement. Weight, limits and
// the restraint switch live in shared records and are reset at each call, so settings from an
// earlier statement do not carry over.
void xropti() {
  BRun r;
  r.natom = imtf.NATOM;
  r.nlist = ixtarg.scat_atom_count;
  r.atoms = r.nlist > 0 ? hp<I8>(ixtarg.scat_atom_heap) : nullptr;
  const std::size_t na = static_cast<std::size_t>(r.natom);
  r.bsig.assign(na, 1.5), r.asig.assign(na, 2.0);
  r.bgroup.assign(na, 0), r.agroup.assign(na, 0);
  // The leading 0 is the start of the first group; with it, the number of groups is pointer.size()
  // - 1 from the beginning.
  r.pointer.assign(1, 0);
  r.start_b.assign(na + 1, 0.0);
  xropt.rweight = -1.0;
  xropt.bmin = 2.0, xropt.bmax = 100.0;
  lxropt.restraints = true;
  Options o;
  // An error in the block or in the groups returns before any B value is changed.
  if (!read_block(r, o)) return;
  if (!complete_groups(r)) return;
  r.best_b.assign(na + 1, 0.0);
  run = &r;
  xbref(r, o);
  // r is local to this call, so the pointer is cleared before it goes out of scope.
  run = nullptr;
  // Read after the run because an automatic weight is known only then. It stays at -1 if the
  // weight was left automatic and no evaluation took place.
  declar_dp("B_RWEIGHT", xropt.rweight);
}

}  // namespace qvx
