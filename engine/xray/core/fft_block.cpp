/*
 * Reads the XFFT block and changes or lists the global FFT records, which xfgrid consults later
 * when it chooses a grid. run_block hands control to dispatch, which picks a handler for the
 * current word. Most settings go straight through option, while GRID and PRIMe have handlers that
 * also check the range.
 */
#include "engine/xray/core/fft_block.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/fft_params.hpp"
#include "engine/xray/core/storage.hpp"

namespace qvx {

namespace {

// The readers store 0 after a malformed number; the setting keeps its value.
template <class T>
void option(std::string_view prompt, T& v, void (*read)(std::string_view, T&)) {
  // Cleared first, so that an error left by an earlier read is not taken for one of this number.
  lcomnd.qerror = false;
  T x = v;
  read(prompt, x);
  if (!lcomnd.qerror) v = x;
}

void grid() {
  option("GRIDsize=", coxfft.grid, nextf);
  // An entry of 0.7 becomes 0.5 and -0.1 becomes 0.0. An exact 0.0 passes here, but xfgrid refuses
  // it.
  if (coxfft.grid < 0.0 || coxfft.grid > 0.5) {
    outln(" %XFFT-ERR: grid should be <0.5 and >0.0");
    coxfft.grid = std::clamp(coxfft.grid, 0.0, 0.5);
  }
  xrmapr(0);
}

void prime() {
  // Read into a copy, so a refused value never reaches the record that xfgrid uses.
  I8 p = ioxfft.prime;
  option("PRIMe=", p, nexti);
  if (p < 2) return dsperr("XFFT>", "PRIMe must be at least 2.");
  ioxfft.prime = p;
}

// MEMOry can differ from the number entered, since xfgrid_auto raises it while AUTOmemory is on.
void show() {
  outln(std::string(" ---------------------------") + "-----FFT-parameters--------------------------------");
  outln(" | GRID=" + fF(coxfft.grid, 6, 2) + " BSCAle=" + fF(coxfft.bscale, 6, 2) + " ELIM=" + fF(coxfft.elimit, 6, 2) +
        " MEMOry=" + fI(ioxfft.memory, 9) + " AUTOmemory=" + (loxfft.automemory ? "T" : "F"));
  outln(" | PRIMe=" + fI(ioxfft.prime, 9) + " AVOId=" + fI(ioxfft.avoid, 9));
  outln(" | XGRIdfactor=" + fI(ioxfft.xgrid, 4));
  outln(" | YGRIdfactor=" + fI(ioxfft.ygrid, 4));
  outln(" | ZGRIdfactor=" + fI(ioxfft.zgrid, 4));
  outln(std::string(" ---------------------------") + "----------------------------------------------------");
}

// One word of the block; false for one it does not know.
bool dispatch() {
  if (wd4("HELP")) qvxhelp("qvx-xray-fft");
  else if (wd4("GRID")) grid();
  else if (wd4("XGRI")) option("XGRIdfactor=", ioxfft.xgrid, nexti);
  else if (wd4("YGRI")) option("YGRIdfactor=", ioxfft.ygrid, nexti);
  else if (wd4("ZGRI")) option("ZGRIdfactor=", ioxfft.zgrid, nexti);
  else if (wd4("BSCA")) option("BSCAlefactor=", coxfft.bscale, nextf);
  else if (wd4("ELIM")) option("ELIMit=", coxfft.elimit, nextf);
  else if (wd4("MEMO")) option("MEMOry=", ioxfft.memory, nextit);
  else if (wd4("AUTO")) option("AUTOmemory=", loxfft.automemory, nextlo);
  else if (wd4("PRIM")) prime();
  else if (wd4("AVOI")) option("AVOId=", ioxfft.avoid, nexti);
  else if (wdis("?")) show();
  else return false;
  // Also reached when a handler refused its value: the word itself was known.
  return true;
}

}  // namespace

void xfft() {
  run_block("XFFT>", dispatch);
}

}  // namespace qvx
