// The DISTance statement: the nonbonded pairs of the driver's lists between a
// FROM and a TO set, filtered by distance and residue numbers, printed,
// written as NOE restraint lines, reduced to each FROM atom's shortest
// distance in RMSD, or gathered into a FROM x TO matrix.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/sort.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/title.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/energy/pickc.hpp"
#include "engine/minimize/distance.hpp"
#include "engine/nonbonded/driver.hpp"
#include "engine/nonbonded/lists.hpp"
#include "engine/structure/images.hpp"
#include "engine/structure/lookup.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

// Runs one distance statement from option parsing to output. distan allocates the selection flags,
// and dista2 sets defaults, reads the options, opens the output and prepares the arrays the
// disposition needs. run_pairs then has the nonbonded driver call enbanl for its lists; enban2
// filters the pairs of a list and act disposes of each one kept. The stages share their state
// through picki, picks and pickc, so the defaults, the options and the work arrays must be in
// place before the driver runs.
Picki picki;
Picks picks;

namespace {

constexpr std::string_view PROMPT = "DISTANCE>";
// An RMSD value at or above this was never lowered: no pair was found.
constexpr R8 NO_PAIR = 9998.9999999999;

I8 image_pairs_skipped = 0;  // DEN pairs of image lists in one statement

std::string disp() { return std::string(picks.DISP.view()); }

void settings() {
  outln(" --------nonbonded-distance-analysis---" "--------------------");
  outln(" No. of selected atoms: \"FROM\" set=" + fI(picki.NFROM, 6) + " \"TO\" set" + fI(picki.NTO, 6));
  outln(" CUTOn=" + fF(pickc.CUTON, 8, 3) + " CUTOff=" + fF(pickc.CUTOFF, 8, 3));
  if (picki.RESDELTA > 0) outln(" RESDelta=" + fI(picki.RESDELTA, 10));
  if (picki.RESLOW > 0) outln(" RESLow=" + fI(picki.RESLOW, 10));
  if (picki.NDIST > 0) outln(" NDIStance=" + fI(picki.NDIST, 10));
  outln(" DISPosition=" + disp());
  outln(" --------------------------------------" "--------------------");
}

void disposition() {
  Name4 w;
  nexta4("disposition=", w);
  const std::string_view v = w.view();
  // The view is compared at four characters, so DEN carries a trailing blank. An unknown word
  // leaves the earlier disposition in place.
  if (v == "PRIN" || v == "DEN " || v == "RMSD" || v == "MATR") picks.DISP = w;
  else dsperr("DISTANCE", "unknown value");
}

// The block; false when the statement ends early (no output at all).
void read_block(I8* from, I8* to, std::string& output) {
  // The lambda answers whether it used the current word. CUTON and CUTOF are matched on five
  // letters because their first four are the same.
  run_bare_block(PROMPT, [&] {
    if (wd4("HELP")) qvxhelp("qvx-distance");
    else if (wdis("?")) settings();
    else if (wd4("FROM")) selcta(from, picki.NFROM, coord.X, coord.Y, coord.Z, true);
    else if (wdn("TO", 2)) selcta(to, picki.NTO, coord.X, coord.Y, coord.Z, true);
    else if (wdn("CUTON", 5)) nextf("CUTON=", pickc.CUTON);
    else if (wdn("CUTOF", 5)) nextf("CUTOFf=", pickc.CUTOFF);
    else if (wd4("RESD")) nexti("RESDelta=", picki.RESDELTA);
    else if (wd4("RESL")) nexti("RESLow=", picki.RESLOW);
    else if (wd4("NDIS")) nexti("NDIStance=", picki.NDIST);
    else if (wd4("DISP")) disposition();
    else if (wd4("OUTP")) nextfi("OUTPut=", output);
    else {
      // Common statements come second: their DISPlay would hide DISPosition.
      bool used = false;
      miscom(PROMPT, used);
      return used;
    }
    return true;
  });
}

std::string four(I8 i, bool with_resname) {
  std::string s(cmtf.SEGID[i].view());
  s.append(" ").append(cmtf.RESID[i].view()).append(" ");
  if (with_resname) s.append(cmtf.RESNAME[i].view()).append(" ");
  return s.append(cmtf.NAME[i].view());
}

// Leaves out the residue name, unlike four, since the ATOM selection written by act takes segment,
// residue and atom name.
std::string quoted3(I8 i) {
  std::string s = "\"";
  s.append(cmtf.SEGID[i].view()).append("\" \"").append(cmtf.RESID[i].view()).append("\" \"");
  return s.append(cmtf.NAME[i].view()).append("\"");
}

// Closes the partner's quoted label and names the list kind in 12 characters.
std::string partner_tag(const NbListArgs& l, I8 op) {
  // Symmetry lists are tagged from operator 1, strict NCS lists only from operator 2. All the
  // forms have equal length, so the distances printed after them line up.
  if (op > 0 && l.minimum_image) return "\"(XSYM#" + fI(op, 3) + ") ";
  if (op > 1 && ncs3.NCSSTRICT) return "\"(NCS#" + fI(op, 3) + ")  ";
  return "\"" + std::string(11, ' ');
}

// i is the atom that owns the list row and j its partner, both 1-based; either one may be the FROM
// atom.
struct Pair {
  I8 i, j;
  R8 d;
};

// Every pair of the list in visiting order (atom by atom, partners in list order).
std::vector<Pair> list_pairs(const NbListArgs& l) {
  std::vector<Pair> out;
  std::vector<I8> partner;
  std::vector<R8> fx, fy, fz, dx, dy, dz;
  for (I8 i = 1; i <= l.natom; ++i) {
    const I8 n = l.counts[i - 1];
    // getnb is given no atom number, so it depends on being called in list order, once for each
    // atom that has partners. If it fails, the pairs gathered so far are still returned.
    if (n <= 0) continue;
    partner.resize(n);
    if (!getnb(n, partner.data(), *l.list)) break;
    dx.resize(n), dy.resize(n), dz.resize(n);
    const R8 xi = coord.X[i], yi = coord.Y[i], zi = coord.Z[i];
    if (l.minimum_image) {
      fx.resize(n), fy.resize(n), fz.resize(n);
      // Partner coordinates are gathered into contiguous arrays because xpimag works on the index
      // range 0 to n - 1 and returns the image differences in the same order.
      for (I8 k = 0; k < n; ++k) fx[k] = l.px[partner[k]], fy[k] = l.py[partner[k]], fz[k] = l.pz[partner[k]];
      xpimag(xi, yi, zi, 0, n - 1, fx.data(), fy.data(), fz.data(), dx.data(), dy.data(), dz.data(), false,
             nullptr);
    } else {
      // Partner positions come from the list's own px, py and pz rather than from coord, so the
      // list decides which copy of the partner is measured.
      for (I8 k = 0; k < n; ++k)
        dx[k] = xi - l.px[partner[k]], dy[k] = yi - l.py[partner[k]], dz[k] = zi - l.pz[partner[k]];
    }
    for (I8 k = 0; k < n; ++k)
      out.push_back({i, partner[k], std::sqrt(dx[k] * dx[k] + dy[k] * dy[k] + dz[k] * dz[k])});
  }
  return out;
}

bool qualifies(const Pair& p, const I8* resno, const I8* from, const I8* to) {
  // Both cutoffs are inclusive: a distance equal to CUTON or CUTOFF passes.
  if (p.d < pickc.CUTON || p.d > pickc.CUTOFF) return false;
  // Only the numeric part of the residue identifier counts; enban2 drops the insertion code, so 52
  // and 52A have difference 0.
  const I8 delta = std::abs(resno[p.i - 1] - resno[p.j - 1]);
  const bool same_segment = cmtf.SEGID[p.i].view() == cmtf.SEGID[p.j].view();
  // An active residue filter also demands the same segment, since numbers from different segments
  // are not comparable. RESLow 2 with RESDelta 5 keeps differences 2 to 5; a negative value turns
  // a filter off.
  if (picki.RESDELTA >= 0 && (delta > picki.RESDELTA || !same_segment)) return false;
  if (picki.RESLOW >= 0 && (delta < picki.RESLOW || !same_segment)) return false;
  // The list may hold a pair in either order, so both assignments of FROM and TO are tried.
  return (to[p.i - 1] == 1 && from[p.j - 1] == 1) || (from[p.i - 1] == 1 && to[p.j - 1] == 1);
}

// Marks NDIStance of the q qualifying pairs by uniform draws, ascending.
std::vector<char> random_choice(I8 q) {
  if (q < picki.NDIST) picki.NDIST = q;
  std::vector<R8> r(q + 1);
  // One number is drawn for each qualifying pair, however few are wanted, so the use of the random
  // stream depends on q.
  for (I8 k = 1; k <= q; ++k) r[k] = ggubfs();
  std::vector<I8> perm(q + 1);
  // The pairs with the smallest draws are taken, which gives a choice without repeats. Draws 0.7,
  // 0.2, 0.5 sort to perm 2, 3, 1, so NDIST = 2 marks pairs 2 and 3. Slot 0 is unused throughout.
  if (q > 0) sortp(q, perm.data(), orderr(r.data(), 1));
  std::vector<char> marked(q + 1, 0);
  for (I8 k = 1; k <= picki.NDIST; ++k) marked[perm[k]] = 1;
  return marked;
}

// Expects a pair that passed qualifies; the matrix branch relies on one atom being FROM and the
// other TO. tag supplies the closing quote of the second label.
void act(const Pair& p, const std::string& tag, I8 op, const I8* to) {
  const std::string d = fF(p.d, 7, 4);
  const std::string_view v = picks.DISP.view();
  if (v == "PRIN") {
    unitln(picki.UNIT, " atoms \"" + four(p.i, true) + "\" and \"" + four(p.j, true) + tag + d + " A apart");
  } else if (v == "DEN ") {
    if (op > 0) {
      ++image_pairs_skipped;
      return;
    }
    unitln(picki.UNIT, " ASSIgn ( KNOWn and ATOM " + quoted3(p.i) + " ) ( KNOWn and ATOM " + quoted3(p.j) + " ) " +
                           d + " 0. 0.");
  } else if (v == "RMSD") {
    // Both atoms are lowered without asking which is FROM: dista2 starts the other atoms at 0, and
    // the minimum leaves them there.
    cnstd.RMSD[p.j] = std::min(cnstd.RMSD[p.j], p.d);
    cnstd.RMSD[p.i] = std::min(cnstd.RMSD[p.i], p.d);
  } else if (v == "MATR") {
    const I8* fi = hp<I8>(picki.FROMINDEX);
    const I8* ti = hp<I8>(picki.TOINDEX);
    R8* m = hp<R8>(picki.MATRIX);
    // When i is the TO atom and j the FROM atom, the roles are swapped so that a always indexes
    // FROM and b TO.
    const bool reversed = to[p.i - 1] == 1 && hp<I8>(picki.FROMFLAG)[p.j - 1] == 1;
    const I8 a = reversed ? fi[p.j - 1] : fi[p.i - 1];
    const I8 b = reversed ? ti[p.i - 1] : ti[p.j - 1];
    // FROM runs fastest: with NFROM = 3, a = 2 and b = 4 give element 10, counted from 0. A later
    // pair with the same indices overwrites the value.
    m[(b - 1) * picki.NFROM + (a - 1)] = p.d;
  }
}

// The analysis of one list.
void enban2(const NbListArgs& l, I8 op) {
  const std::string tag = partner_tag(l, op);
  std::vector<I8> resno(l.natom);
  for (I8 a = 1; a <= l.natom; ++a) {
    char icode = ' ';
    bool ok = false;
    // Residue numbers are decoded for all atoms before any pair is handled, so a bad identifier
    // ends the analysis of this list with no output from it.
    spliti(cmtf.RESID[a].view(), resno[a - 1], icode, ok);
    if (!ok) {
      wrndie(-5, "DISTAN", " Non-standard resids (must be integer or hybrid36).");
      return;
    }
  }
  const I8* from = hp<I8>(picki.FROMFLAG);
  const I8* to = hp<I8>(picki.TOFLAG);
  const std::vector<Pair> pairs = list_pairs(l);
  std::vector<char> keep(pairs.size());
  I8 q = 0;
  // The qualifying pairs are counted in a first pass because random_choice needs the total before
  // any pair may be acted on.
  for (std::size_t k = 0; k < pairs.size(); ++k) q += keep[k] = qualifies(pairs[k], resno.data(), from, to);
  const bool choice = picki.NDIST > 0;
  const std::vector<char> marked = choice ? random_choice(q) : std::vector<char>{};
  I8 seen = 0;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (!keep[k]) continue;
    // seen numbers the qualifying pairs from 1, the same numbering that marked uses; rejected
    // pairs must not advance it.
    ++seen;
    if (!choice || marked[seen]) act(pairs[k], tag, op, to);
  }
}

void disposition_line() {
  const std::string_view v = picks.DISP.view();
  if (v == "PRIN") outln(" DISTAN: nonbonded distances printed");
  else if (v == "DEN ") outln(" DISTAN: DEN distance assignments generated");
  else if (v == "RMSD") outln(" DISTAN: minimum nonbonded distances copied to RMSD array");
  else if (v == "MATR") outln(" DISTAN: distances written into matrix ");
}

void run_pairs() {
  // With no pair slots defined, one is still run.
  const I8 pairs = cnsti.PIGCNT < 1 ? 1 : cnsti.PIGCNT;
  for (I8 p = 1; p <= pairs; ++p) {
    bool missing = false;
    // A slot for which atmchk reports missing is passed over; the others still run.
    atmchk(pigcodes(p), missing);
    if (!missing) enbond_analysis(p, pairs, enbanl);
  }
}

}  // namespace

// Gives the driver a callable with external linkage, as enban2 is local to this file.
void enbanl(const NbListArgs& list, I8 op) { enban2(list, op); }

void dista5(std::string_view mode, I8 nfrom, I8 nto, const I8* from, const I8* to, R8* matrix, I8 unit, I8 natom,
            I8* fromindex, I8* toindex) {
  // Any mode other than INIT prints. INIT must come first, because act needs the index arrays it
  // fills.
  if (mode == "INIT") {
    std::fill(matrix, matrix + nfrom * nto, 0.0);
    I8 a = 0, b = 0;
    for (I8 i = 1; i <= natom; ++i) {
      // Selected atoms are numbered in atom order and the rest get 0: flags 0, 1, 1, 0 become 0,
      // 1, 2, 0. The flags must hold exactly nfrom and nto ones, or the numbers would not fit the
      // matrix.
      fromindex[i - 1] = from[i - 1] == 1 ? ++a : 0;
      toindex[i - 1] = to[i - 1] == 1 ? ++b : 0;
    }
    return;
  }
  wrtitl(unit, 0);
  const auto atoms = [&](const I8* flags) {
    for (I8 i = 1; i <= natom; ++i)
      if (flags[i - 1] == 1) unitln(unit, " " + fI(i, 6) + "=(" + four(i, true) + ")");
  };
  unitln(unit, " ");
  unitln(unit, " DISTANCE MATRIX");
  unitln(unit, " NSET1=" + fI(nfrom, 10));
  atoms(from);
  unitln(unit, " ");
  unitln(unit, " NSET2=" + fI(nto, 10));
  atoms(to);
  unitln(unit, " ");
  for (I8 a = 1; a <= nfrom; ++a) {
    // Values go out one per line with TO running fastest, the opposite of the storage order, and
    // an empty line ends each FROM atom. Both follow the order of the atom lists printed above.
    for (I8 b = 1; b <= nto; ++b) unitln(unit, " " + fG(matrix[(b - 1) * nfrom + (a - 1)], 15, 8));
    unitln(unit, "");
  }
}

void dista2(I8* from, I8* to) {
  const I8 natom = imtf.NATOM;
  // The flag pointers are distan's; everything else starts from the defaults.
  picki.UNIT = 6;
  picki.NFROM = picki.NTO = natom;
  picki.FROMINDEX = picki.TOINDEX = picki.MATRIX = 0;
  picki.RESDELTA = picki.RESLOW = picki.NDIST = -1;
  picks.DISP.set("PRIN");
  pickc.CUTON = 0.0;
  pickc.CUTOFF = 9999.0;
  // All atoms start selected in both sets, so a statement that names neither FROM nor TO covers
  // the whole structure.
  std::fill(from, from + natom, I8{1});
  std::fill(to, to + natom, I8{1});
  std::string output = "OUTPUT";
  read_block(from, to, output);
  I8 err = 0;
  assfil(output, picki.UNIT, "WRITE", "FORMATTED", err);
  if (err != 0) return;
  // An empty set ends the statement before the RMSD array is touched or any matrix storage is
  // allocated.
  if (picki.NFROM < 1 || picki.NTO < 1) return;
  disposition_line();
  const std::string v = disp();
  // FROM atoms start at 9999, above NO_PAIR, so that the first pair found lowers them; the other
  // atoms are set to 0.
  if (v == "RMSD")
    for (I8 i = 1; i <= natom; ++i) cnstd.RMSD[i] = from[i - 1] == 1 ? 9999.0 : 0.0;
  // Kept in a local so that the matrix is freed with the size it was allocated with.
  const I8 nm = picki.NFROM * picki.NTO;
  if (v == "MATR") {
    picki.MATRIX = allhp(ireal8(nm));
    picki.FROMINDEX = allhp(integ4(natom));
    picki.TOINDEX = allhp(integ4(natom));
    dista5("INIT", picki.NFROM, picki.NTO, from, to, hp<R8>(picki.MATRIX), picki.UNIT, natom,
           hp<I8>(picki.FROMINDEX), hp<I8>(picki.TOINDEX));
  }
  // The count covers all lists of one statement, so it is cleared before the driver runs and
  // reported once afterwards.
  image_pairs_skipped = 0;
  run_pairs();
  if (v == "DEN " && image_pairs_skipped > 0)
    outln(" %DISTAN-WRN: " + std::to_string(image_pairs_skipped) +
          " image pairs skipped: a DEN line cannot name an image");
  // FROM atoms still at their start value had no qualifying pair and are stored as 0, which then
  // reads the same as a distance of zero.
  if (v == "RMSD")
    for (I8 i = 1; i <= natom; ++i)
      if (cnstd.RMSD[i] >= NO_PAIR) cnstd.RMSD[i] = 0.0;
  if (v == "MATR") {
    dista5("PRIN", picki.NFROM, picki.NTO, from, to, hp<R8>(picki.MATRIX), picki.UNIT, natom,
           hp<I8>(picki.FROMINDEX), hp<I8>(picki.TOINDEX));
    // Work arrays are released in the reverse order of their allocation, after the printout that
    // still reads them.
    frehp(picki.TOINDEX, integ4(natom));
    frehp(picki.FROMINDEX, integ4(natom));
    frehp(picki.MATRIX, ireal8(nm));
  }
}

void distan() {
  // At least one element is allocated even with no atoms, and n is kept so that both frees use the
  // allocated size. dista2 returns here on its early exits too, so the flags are released on those
  // paths as well.
  const I8 n = std::max<I8>(imtf.NATOM, 1);
  picki.FROMFLAG = allhp(integ4(n));
  picki.TOFLAG = allhp(integ4(n));
  dista2(hp<I8>(picki.FROMFLAG), hp<I8>(picki.TOFLAG));
  frehp(picki.TOFLAG, integ4(n));
  frehp(picki.FROMFLAG, integ4(n));
}

}  // namespace qvx
