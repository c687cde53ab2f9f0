/*
 * Collects rotation peaks typed in as numbers and, on request, clusters the whole collection when
 * a statement ends. sclust() makes sure the list exists, option() sends each word of the block to
 * a setting or to peak(), and finish() runs once the block is closed. irsh and prsh outlive the
 * statement, so peaks from earlier statements take part in later clustering, while the Settings
 * object starts afresh. clusfre() gives the arrays back and leaves a state from which first_use()
 * can allocate again.
 */
#include "engine/xray/search/search_cluster.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/module.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/system.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/symmetry.hpp"
#include "engine/xray/maps/asu.hpp"
#include "engine/xray/search/rotation_cluster.hpp"
#include "engine/xray/search/rotation_search.hpp"
#include "engine/xray/search/search_asu.hpp"
#include "engine/xray/search/search_option.hpp"

namespace qvx {

Irsh irsh;
Prsh prsh;

namespace {

// Entries in the first allocation and in each later extension.
constexpr I8 GROWTH = 100;
constexpr const char* PROMPT = "CLUSter>";

// Settings of one statement. The operators are the statement's own, so that
// a crystal that is not P1 keeps its table untouched.
struct Settings {
  Name4 mode{"EULE"};
  R8 epsilon = 0.2;
  I8 nlist = 100;
  bool cluster = false;
  bool debug = false;
  bool formatted = true;
  std::string list;
  std::string symbol = " ";
  ClusterOperators ops;
};

// capacity is changed last because peak() and clusfre() take it as the length of all four arrays.
// The handles that reahp returns must be stored back.
void resize_list(I8 from, I8 to) {
  const BlockGrowth each = {ireal8(from), ireal8(to), true};
  const BlockGrowth blocks[] = {each, each, each, each};
  grant_growth(blocks, "REAHP");
  prsh.t1 = reahp(prsh.t1, ireal8(from), ireal8(to));
  prsh.t2 = reahp(prsh.t2, ireal8(from), ireal8(to));
  prsh.t3 = reahp(prsh.t3, ireal8(from), ireal8(to));
  prsh.rf = reahp(prsh.rf, ireal8(from), ireal8(to));
  irsh.capacity = to;
}

void first_use() {
  // Capacity 0 means that no arrays exist yet; otherwise the list is kept as earlier statements
  // left it.
  if (irsh.capacity != 0) return;
  prsh.rf = allhp(ireal8(GROWTH));
  prsh.t1 = allhp(ireal8(GROWTH));
  prsh.t2 = allhp(ireal8(GROWTH));
  prsh.t3 = allhp(ireal8(GROWTH));
  irsh.capacity = GROWTH;
}

void peak() {
  // A peak with a malformed number is reported and left out rather than
  // stored with the reader's 0 in its place.
  R8 v[4] = {};
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    static constexpr const char* labels[] = {"T1=", "T2=", "T3=", "RF="};
    // The flag is cleared before each number and gathered in ok, so all four values are taken off
    // the input even when the first is malformed.
    lcomnd.qerror = false;
    nextf(labels[k], v[k]);
    ok = ok && !lcomnd.qerror;
  }
  if (!ok) return;
  const R8 t1 = v[0], t2 = v[1], t3 = v[2], rf = v[3];
  ++irsh.count;
  // The count is raised first: with room for 100, the 101st peak extends the arrays to 200 before
  // slot 101 is written. The pointers are fetched after that, since growing may move the arrays.
  if (irsh.count > irsh.capacity) resize_list(irsh.capacity, irsh.capacity + GROWTH);
  addpeak(t1, t2, t3, rf, irsh.count, hp<R8>(prsh.t1), hp<R8>(prsh.t2), hp<R8>(prsh.t3), hp<R8>(prsh.rf));
}

void mode(Settings& s) {
  Name4 m;
  nexta4("MODE=", m);
  if (m.view() == "LATT" || m.view() == "EULE" || m.view() == "SPHE") {
    s.mode = m;
  } else {
    outln("SCLUST: Unknown rotation mode, using EULEr");
    // An unknown word does not keep the earlier choice: MODE=LATT followed by a bad word ends as
    // EULE.
    s.mode.set("EULE");
  }
}

void show(Settings& s) {
  outln(std::string(" -----------cluster analys") + "is-parameters---------------------------------------");
  if (s.mode.view() == "LATT") outln(" | The quasi-orthogonal Eulerian angle method is used");
  else if (s.mode.view() == "EULE") outln(" | The equidistant Eulerian angle method is used");
  else if (s.mode.view() == "SPHE") outln(" | The spherical polar angle method is used");
  outln(" | NLISt=" + fI(s.nlist, 8));
  outln(" | EPSIlon=" + fF(s.epsilon, 5, 2));
  outln(" | CLUSter=" + fL(s.cluster, 1));
  outln(" | Symmetry operators for cluster analysis");
  s.ops.show();
  outln(std::string(" ---------------------------") + "----------------------------------------------------");
}

void finish(Settings& s) {
  // The space group is tested at the end of the block even when no clustering was asked for, and
  // before the list file is opened.
  if (ixcryst.sym_count != 1) return wrndie(-5, "CLUSter", "P1 spacegroup must be selected.");
  I8 unit = 0;
  if (!s.list.empty()) {
    I8 error = 0;
    assfil(s.list, unit, "WRITE", "FORMATTED", error);
    if (error != 0) return;
  }
  // With 7 peaks stored, the default of 100 comes down to 7.
  s.nlist = std::min(s.nlist, irsh.count);
  if (!s.cluster) return;
  R8 start = 0, end = 0;
  vcpu(start);
  const RotationPeaks peaks{irsh.count, hp<R8>(prsh.t1), hp<R8>(prsh.t2), hp<R8>(prsh.t3), hp<R8>(prsh.rf)};
  const RotationSymmetry sym = s.ops.symmetry();
  const std::string_view prefix = s.symbol;
  // Typed peaks come without an angle grid, so the limits are the defaults, and the flag that the
  // rotation search fills from its SELF option is fixed at false.
  rfclus(unit, s.epsilon, peaks, s.nlist, s.mode.view(), s.debug, false, RotationLimits{}, prefix,
         static_cast<I8>(prefix.size()), sym);
  vcpu(end);
  if (timer.timer > 0) outln(" DRSEAR: CPU-Time:  cluster analysis=" + fF(end - start, 10, 4));
}

bool option(Settings& s) {
  if (wd4("HELP")) qvxhelp("qvx-xray-search-cluster");
  else if (wd4("SYMB")) search_symbol(s.symbol);
  else if (wd4("SYMM")) s.ops.read();
  else if (wd4("ASYM")) xasymm(search_asu_program());
  else if (wd4("LIST")) nextfi("LIST=", s.list);
  else if (wd4("EPSI")) search_option("EPSIlon=", s.epsilon, nextf);
  else if (wd4("NLIS")) search_count(PROMPT, "NLISt=", s.nlist);
  else if (wd4("DEBU")) search_option("DEBUg=", s.debug, nextlo);
  else if (wd4("FORM")) search_option("FORMatted=", s.formatted, nextlo);
  else if (wd4("MODE")) mode(s);
  else if (wdis("?")) show(s);
  else if (wd4("PEAK")) peak();
  else if (wd4("CLUS")) search_option("CLUSter=", s.cluster, nextlo);
  else return false;
  return true;
}

}  // namespace

void addpeak(R8 t1, R8 t2, R8 t3, R8 rf, I8 n, R8* at1, R8* at2, R8* at3, R8* arf) {
  // Positions count from 1: n = 1 writes index 0, and a value of 12.5 is stored as -12.5. The
  // caller must have made room for n entries.
  at1[n - 1] = t1;
  at2[n - 1] = t2;
  at3[n - 1] = t3;
  arf[n - 1] = -rf;
}

void sclust() {
  first_use();
  Settings s;
  search_block(PROMPT, [&] { return option(s); }, [&] { finish(s); });
}

// Nothing is freed here, so a call while arrays are allocated would lose their handles.
void clusini() { irsh = Irsh{}; prsh = Prsh{}; }

void clusfre() {
  // The sizes handed back must be the capacity, not the count. Resetting irsh makes a second call
  // do nothing.
  if (irsh.capacity <= 0) return;
  frehp(prsh.t3, ireal8(irsh.capacity));
  frehp(prsh.t2, ireal8(irsh.capacity));
  frehp(prsh.t1, ireal8(irsh.capacity));
  frehp(prsh.rf, ireal8(irsh.capacity));
  irsh = Irsh{};
}

}  // namespace qvx
