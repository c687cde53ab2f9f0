/*
 * Computes a minimum map from a Patterson map and reads the statement that asks for it. smf()
 * collects the options, has ready() check them, provides the output map and calls calcsmfmap(),
 * which evaluates smfatx() point by point. finish_patterson_map() then completes the dependent
 * points and reports. The flag map is shared state made by another statement, so
 * patterson_grid_ready() must succeed before its flags are read.
 */
#include "engine/xray/search/smf.hpp"

#include <algorithm>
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
#include "engine/core/system.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/maps/fmap.hpp"
#include "engine/xray/search/xyzparse.hpp"

namespace qvx {

R4 smfatx(const I8 n[3], const I8 p[3], const R4* pat, I8 sgorder, const HarkerOp* ops, I8 nops, bool unit,
          ColFac& f) {
  // The origin value sets the upper bound: with pat[0] = 960 and an order of 4 no result exceeds
  // 240. An order of 0 leaves the origin value undivided.
  R4 value = sgorder == 0 ? pat[0] : pat[0] / static_cast<R4>(sgorder);
  const I8 fac[3] = {f.fa, f.fb, f.fc};
  for (I8 k = 0; k < nops; ++k) {
    const I8* m = ops[k].m;
    I8 h[3];
    bool on_grid = true;
    for (int r = 0; r < 3; ++r) {
      // The sum is in units of 1/L of the cell edge, so that grid steps and twelfths are both
      // whole numbers. If L = 24, f.fa = 3 and f.ft = 2 for a grid of 8, then 2X+1/2 at a = 5
      // gives 3*2*5 + 2*6 = 42, which wraps to 18 and is grid point 6.
      I8 s = (f.fa * m[r] * p[0] + f.fb * m[3 + r] * p[1] + f.fc * m[6 + r] * p[2] + f.ft * m[9 + r]) % f.L;
      // The remainder takes the sign of the sum, so -6 with L = 24 has to be moved to 18 before it
      // can serve as an index.
      if (s < 0) s += f.L;
      // A remainder means that the vector lies between grid points. Nothing is interpolated: the
      // operator is left out for this point and the axis is noted for the report in calcsmfmap().
      if (s % fac[r] != 0) {
        f.off[r] = true;
        on_grid = false;
        break;
      }
      h[r] = s / fac[r];
    }
    if (!on_grid) continue;
    const R4 cand = pat[h[0] + n[0] * (h[1] + n[1] * h[2])] / static_cast<R4>(unit ? 1 : ops[k].weight);
    value = std::min(value, cand);
  }
  return value;
}

void calcsmfmap(const I8 n[3], const I8* flags, const R4* pat, R4* out, I8 sgorder, const HarkerOp* ops, I8 nops,
                bool unit, bool chkindep) {
  ColFac f;
  setcolfac(n[0], n[1], n[2], HARKER_BASE, f);
  I8 k = 0;
  for (I8 c = 0; c < n[2]; ++c)
    for (I8 b = 0; b < n[1]; ++b)
      for (I8 a = 0; a < n[0]; ++a, ++k) {
        // k advances for skipped points too, which keeps it in step with a, b and c. Skipped
        // points stay unwritten until finish_patterson_map().
        if (flags[k] > 0 && !chkindep) continue;
        const I8 p[3] = {a, b, c};
        out[k] = smfatx(n, p, pat, sgorder, ops, nops, unit, f);
      }
  const char* axis[3] = {"x.", "y.", "z."};
  // f.off gathers misses over the whole map, so an axis is reported once however many vectors fell
  // off it.
  for (int r = 0; r < 3; ++r)
    if (f.off[r]) outln(std::string(" %SMF-ERR: Some Harker vectors not on grid ") + axis[r]);
  if (f.off[0] || f.off[1] || f.off[2]) wrndie(0, "SMF", "Inappropriate grid.");
}

bool patterson_grid_ready(std::string_view routine) {
  if (ixcryst.sym_count != 1) return wrndie(0, routine, "This module can only be used in P1."), false;
  // Flags made for another grid would mark the wrong points as independent.
  if (!fmlog.valid || fmint.na != ixcryst.NA || fmint.nb != ixcryst.NB || fmint.nc != ixcryst.NC)
    return wrndie(0, routine, "FlagMap undefined or out of date: call FMAP first."), false;
  // The maps hold brick_points values while the loops run over NA*NB*NC, so a difference would
  // take them past the arrays or leave points out.
  if (ixcryst.NA * ixcryst.NB * ixcryst.NC != ixcryst.brick_points) {
    wrndie(-5, routine, "Fatal Coding Error.");
    die();
  }
  return true;
}

void finish_patterson_map(std::string_view name, const R4* pat, R4* out, bool chkindep, bool bail, R8 t0) {
  const I8 n[3] = {ixcryst.NA, ixcryst.NB, ixcryst.NC};
  const std::string routine(name);
  // This comes before the statistics, so that they include the points filled here.
  mapind(out, hp<I8>(fmptr.flags), n, chkindep, false, bail, routine);
  if (wrn_above(4)) {
    mapstat(ixcryst.brick_points, pat, routine + ": PATmap ", false);
    mapstat(ixcryst.brick_points, out, routine + ": " + routine + "map ", false);
  }
  // t0 means something only with the timer on, as smf() reads the clock under the same test.
  if (timer.timer <= 0) return;
  R8 t1 = 0.0;
  vcpu(t1);
  outln(" " + routine + ": CPU-time: " + fF(t1 - t0, 10, 4) + " seconds total");
}

namespace {

constexpr std::string_view PROMPT = "SMF";
const std::string RULE(50, '-');

// The options of one statement, at their defaults.
struct Options {
  // Map numbers count from 1; 0 means that none was named.
  I8 pat = 0, out = 0;
  I8 sgorder = 1;
  std::vector<HarkerOp> ops;
  bool unit = false, chkindep = false, bail = true;
};

void harker(Options& o) {
  std::string v;
  nextst("HARKerOperator=", v);
  // A quoted value (or a string symbol) is the whole text, weight and
  // operator; unquoted, the two come as separate words.
  if (!wdquoted()) {
    if (v.starts_with("(")) {
      // No weight: the group is skipped up to its closing parenthesis.
      while (!curwd().ends_with(")") && !lcomnd.qeof) nextwd("HARKerOperator=");
      return wrndie(0, PROMPT, "Illegal format for HARKerOperator.");
    }
    // The group keeps its blanks, so that joined words cannot make one
    // number of two ("2 3X").
    std::string group;
    nextex("HARKerOperator=", group, VARMAX, Blanks::kept);
    v += group;
  }
  // For "2(2X,1/2,2Z)" open is 1: the weight is read from "2" and the operator from the text after
  // the parenthesis. An open of 0 means that the weight is missing.
  const std::size_t open = v.find('('), close = v.find(')');
  if (open == std::string::npos || open == 0 || close == std::string::npos || close < open)
    return wrndie(0, PROMPT, "Illegal format for HARKerOperator.");
  v[open] = ' ';
  v[close] = ' ';
  bool ok = false;
  HarkerOp op;
  op.weight = decodi(std::string_view(v).substr(0, open), ok);
  if (!ok || xyzparse(std::string_view(v).substr(open + 1), op.m, 1, HARKER_BASE) < 0)
    return wrndie(0, PROMPT, "Illegal HARKerOperator.");
  // The operator joins the list as the last step, so a refusal at any point leaves the list as it
  // was.
  if (static_cast<I8>(o.ops.size()) >= MAXHARKER) return wrndie(0, PROMPT, "Too many Harker operators.");
  o.ops.push_back(op);
}

void list_options(const Options& o) {
  outln(" --------------smf-parameters-" + RULE);
  echoobj(o.pat, cxcryst.map_name, "PATMap=");
  echoobj(o.out, cxcryst.map_name, "SMFMap=");
  outln(" SGORderP=" + fI(o.sgorder, 2));
  outln(" Number of unique Harker operators = " + fI(static_cast<I8>(o.ops.size()), 2));
  for (const HarkerOp& h : o.ops) {
    std::string line = " HARKerOperator=(" + fI(h.weight, 3);
    for (I8 e : h.m) line += fI(e, 3);
    outln(line + ")");
  }
  echological("UnitWeights", o.unit);
  outln(" " + std::string(29, '-') + RULE);
}

void smfpa(Options& o) {
  run_block("SMF>", [&] {
    if (wd4("HELP")) qvxhelp("qvx-xray-smf");
    else if (wd4("PATM")) getiobj(o.pat, ixcryst.map_count, cxcryst.map_name, "", "PATMap=", "real", PROMPT);
    else if (wd4("SMFM")) getiobj(o.out, ixcryst.map_count, cxcryst.map_name, "", "SMFMap=", "real", PROMPT);
    else if (wd4("SGOR")) nexti("SGORderP=", o.sgorder);
    else if (wd4("HARK")) harker(o);
    else if (wd4("UNIT")) nextlo("UnitWeights=", o.unit);
    else if (wd4("CHKI")) nextlo("CHKIndep=", o.chkindep);
    else if (wd4("BAIL")) nextlo("BAILout=", o.bail);
    else if (wdis("?")) list_options(o);
    else return false;
    return true;
  });
}

// The checks before the map is computed; false after the report.
bool ready(const Options& o) {
  // With neither map named the statement ends without a message, as after a block that only lists
  // its options.
  if (o.pat == 0) {
    if (o.out != 0) wrndie(0, PROMPT, "PATMap not specified.");
    return false;
  }
  if (ixcryst.map_real_heap[o.pat - 1] == 0) {
    outln(" %SMF-ERR: Map \"" + std::string(cxcryst.map_name[o.pat - 1].trimmed()) + "\" not defined.");
    return wrndie(0, PROMPT, "object undefined."), false;
  }
  if (o.out == 0) return wrndie(0, PROMPT, "SMFMap not specified."), false;
  return patterson_grid_ready(PROMPT);
}

}  // namespace

void smf() {
  Options o;
  smfpa(o);
  R8 t0 = 0.0;
  if (timer.timer > 0) vcpu(t0);
  if (!ready(o)) return;
  const std::size_t s = static_cast<std::size_t>(o.out - 1);
  if (ixcryst.map_real_heap[s] == 0) {
    xmapal(ixcryst.map_real_heap[s], ixcryst.map_imag_heap[s], lxcryst.hermitian != 0, ixcryst.brick_points,
           ixcryst.map_imag_points);
  } else if (!lxcryst.hermitian) {
    // Only real values are computed, so a reused map must have its old imaginary part cleared.
    std::fill_n(hp<R4>(ixcryst.map_imag_heap[s]), ixcryst.map_imag_points, 0.0f);
  }
  const I8 n[3] = {ixcryst.NA, ixcryst.NB, ixcryst.NC};
  // The pointers are taken after the allocation above, since a new output map has no handle before
  // it.
  const R4* pat = hp<R4>(ixcryst.map_real_heap[o.pat - 1]);
  R4* out = hp<R4>(ixcryst.map_real_heap[s]);
  calcsmfmap(n, hp<I8>(fmptr.flags), pat, out, o.sgorder, o.ops.data(), static_cast<I8>(o.ops.size()), o.unit,
             o.chkindep);
  finish_patterson_map("SMF", pat, out, o.chkindep, o.bail, t0);
}

}  // namespace qvx
