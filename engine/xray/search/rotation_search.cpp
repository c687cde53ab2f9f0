/*
 * Reads the angle options of a grid search, lists them, builds the orientation grid and supplies
 * the operators, timing lines and output files. Keywords fill the six limits, the step and the
 * mode in RotationAngles; RotationGrid passes these to makthe, once to count and once to store.
 * ClusterOperators combines an operator table of its own with the crystal's cell matrices.
 * SearchClock needs begin before report, and OutputFile closes its unit in the destructor.
 */
#include "engine/xray/search/rotation_search.hpp"

#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/system.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/xray/core/symmetry.hpp"
#include "engine/xray/search/orientation_grid.hpp"
#include "engine/xray/search/search_option.hpp"

namespace qvx {

namespace {

// A limit into pair slot k; a null mode keeps LATT and makes anything else EULE.
void limit(RotationAngles& a, std::string_view prompt, int slot, const char* mode) {
  search_option(prompt, a.lim[slot], nextf);
  // T2MIn and T2MAx serve both Eulerian modes: after TMMIn= the mode stays LATT, after PSIMIn= it
  // becomes EULE.
  if (mode) a.mode.set(mode);
  else if (a.mode.view() != "LATT") a.mode.set("EULE");
}

void pair_line(const char* lo, R8 vlo, const char* hi, R8 vhi) {
  outln(std::string(lo) + fF(vlo, 12, 5) + hi + fF(vhi, 12, 5));
}

}  // namespace

// The three conventions share the six slots, so a limit set under one remains when a later keyword
// changes the mode: TPMAx=720 followed by T1MIn=0 leaves 720 as the upper theta1 limit. PSIMI and
// PSIMA differ only in the fifth letter, hence wdn with a length in place of wd4. DELTa leaves the
// mode alone.
bool rotation_angle_option(RotationAngles& a) {
  if (wd4("T1MI")) limit(a, "T1MIn=", 0, "EULE");
  else if (wd4("T1MA")) limit(a, "T1MAx=", 1, "EULE");
  else if (wd4("T2MI")) limit(a, "T2MIn=", 2, nullptr);
  else if (wd4("T2MA")) limit(a, "T2MAx=", 3, nullptr);
  else if (wd4("T3MI")) limit(a, "T3MIn=", 4, "EULE");
  else if (wd4("T3MA")) limit(a, "T3MAx=", 5, "EULE");
  else if (wd4("TMMI")) limit(a, "TMMIn=", 4, "LATT");
  else if (wd4("TMMA")) limit(a, "TMMAx=", 5, "LATT");
  else if (wd4("TPMI")) limit(a, "TPMIn=", 0, "LATT");
  else if (wd4("TPMA")) limit(a, "TPMAx=", 1, "LATT");
  else if (wdn("PSIMI", 5)) limit(a, "PSIMIn=", 0, "SPHE");
  else if (wdn("PSIMA", 5)) limit(a, "PSIMAx=", 1, "SPHE");
  else if (wdn("PHIMI", 5)) limit(a, "PHIMIn=", 2, "SPHE");
  else if (wdn("PHIMA", 5)) limit(a, "PHIMAx=", 3, "SPHE");
  else if (wdn("KAPPAMI", 7)) limit(a, "KAPPAMIn=", 4, "SPHE");
  else if (wdn("KAPPAMA", 7)) limit(a, "KAPPAMAx=", 5, "SPHE");
  else if (wd4("DELT")) search_option("DELTa=", a.delta, nextf);
  else return false;
  return true;
}

void show_rotation_angles(const RotationAngles& a) {
  outln(std::string(" -----------rotation sear") + "ch-parameters---------------------------------------");
  const R8* l = a.lim;
  if (a.mode.view() == "LATT") {
    outln(" | The quasi-orthogonal Eulerian angle sampling method is used");
    pair_line(" | TPMIn=", l[0], " TPMAx=", l[1]);
    pair_line(" | TMMIn=", l[4], " TMMAx=", l[5]);
    pair_line(" | T2MIn=", l[2], " T2MAx=", l[3]);
  } else if (a.mode.view() == "EULE") {
    outln(" | The equidistant Eulerian angle sampling method is used");
    pair_line(" | T1MIn=", l[0], " T1MAx=", l[1]);
    pair_line(" | T2MIn=", l[2], " T2MAx=", l[3]);
    pair_line(" | T3MIn=", l[4], " T3MAx=", l[5]);
  } else if (a.mode.view() == "SPHE") {
    outln(" | The spherical polar angle sampling method is used");
    pair_line(" | PSIMIn=", l[0], " PSIMAx=", l[1]);
    pair_line(" | PHIMIn=", l[2], " PHIMAx=", l[3]);
    pair_line(" | KAPPAMIn=", l[4], " KAPPAMAx=", l[5]);
  }
}

// SCAN gets null arrays and a capacity of 0; nr and n2 come back as the sizes make allocates by.
bool RotationGrid::count(RotationAngles& a, bool self) {
  R8* l = a.lim;
  return makthe("SCAN", nr, 0, a.mode.view(), self, l[0], l[1], l[2], l[3], l[4], l[5], a.delta, nullptr, nullptr,
                nullptr, nullptr, n2, nullptr);
}

bool RotationGrid::make(RotationAngles& a, bool self) {
  if (!count(a, self)) return false;
  // rf is allocated here but not handed to makthe; its values are left for the search to fill in.
  rf.make(ireal8(nr)), t1.make(ireal8(nr)), t2.make(ireal8(nr)), t3.make(ireal8(nr));
  n1sec.make(integ4(n2)), n3sec.make(integ4(n2));
  R8* l = a.lim;
  return makthe("STOR", nr, nr, a.mode.view(), self, l[0], l[1], l[2], l[3], l[4], l[5], a.delta, t1.at<R8>(),
                t2.at<R8>(), t3.at<R8>(), n1sec.at<I8>(), n2, n3sec.at<I8>());
}

ClusterOperators::ClusterOperators() { initsym(op, inverse_rot, count); }

void ClusterOperators::read() {
  std::string text;
  // Cleared first so that the test below sees only an error of this read; on such an error the
  // table stays as it was.
  lcomnd.qerror = false;
  nextex("SYMMetry=", text, VARMAX);
  if (lcomnd.qerror) return;
  xrsypa(text, XRMSYM, count, op, inverse_rot, SYMBASE);
}

void ClusterOperators::show() { xsypri(count, op, SYMBASE); }

// ops points into this object, so the result must not outlive it; count is copied, so an operator
// read later is not included.
RotationSymmetry ClusterOperators::symmetry() const { return {count, op, dxcryst.xrintr, dxcryst.xrtr}; }

void SearchClock::begin() { vcpu(start); }

// start is not moved, so a second report gives the time since begin, not since the first report.
void SearchClock::report(const char* what) const {
  if (timer.timer <= 0) return;
  R8 end = 0;
  vcpu(end);
  outln(std::string(" ") + routine + ": CPU-Time:  " + what + fF(end - start, 10, 4));
}

bool OutputFile::open(const std::string& name) {
  // With no name the unit stays 0, which the destructor and the peak writers take as no file.
  if (name.empty()) return true;
  I8 error = 0;
  assfil(name, unit, "WRITE", "FORMATTED", error);
  return error == 0 && !lcomnd.qerror;
}

OutputFile::~OutputFile() {
  I8 error = 0;
  if (unit > 0) vclose(unit, "KEEP", error);
}

}  // namespace qvx
