// The NBONds block: every nonbonded option, its consistency resets and the
// option table.
#include "engine/nonbonded/options.hpp"

#include <algorithm>
#include <string>

#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/nonbonded/records.hpp"

namespace qvx {

namespace {

constexpr std::string_view P = "NBDSET>";
const std::string dashes20(20, '-');

// A table line with its bar in column 59.
std::string barred(std::string s) {
  if (s.size() < 58) s.resize(58, ' ');
  return s + "|";
}

std::string f83(R8 v) { return fF(v, 8, 3); }

// A real that a kernel divides by, or whose square bounds a switch or the
// pair list (a negative cut-off would square into a plausible one): a value
// outside its range is refused and the old one stays.
enum class Range { positive, non_negative };
void read_guarded(std::string_view prompt, std::string_view name, Range range, R8& value) {
  R8 v = value;
  nextf(prompt, v);
  if (lcomnd.qerror) return;  // the reader has reported it
  const bool ok = range == Range::positive ? v > 0.0 : v >= 0.0;
  if (!ok) {
    dsperr(P, std::string(name) + (range == Range::positive ? " must be above 0" : " must not be below 0"));
    return;
  }
  value = v;
}

// One word of the block that the common statements did not take.
void option_word() {
  if (wd4("HELP")) qvxhelp("qvx-parameter-nbonds");
  else if (wd4("TOLE")) nextf("TOLErance=", nbnd.TOLE);
  else if (wd4("ATOM")) lbnd.GROUP = 0;
  else if (wd4("GROU")) lbnd.GROUP = 1;
  else if (wd4("CDIE")) lbnd.CDIE = 1;
  else if (wd4("RDIE")) lbnd.CDIE = 0;
  else if (wd4("SWIT")) lbnd.SHIFT = lbnd.TRUNC = 0;
  else if (wd4("SHIF")) {
    lbnd.SHIFT = 1;
    lbnd.SHFORCE = lbnd.TRUNC = 0;
  } else if (wd4("SHFO")) {
    lbnd.SHFORCE = 1;
    lbnd.SHIFT = 0;
    outln(" Electrostatic force shifting selected.");
  } else if (wd4("BSHF")) nextf("BSHFo=", nbnd.BSHFO);
  else if (wd4("VSWI")) lbnd.TRUNC = 0;
  else if (wdn("EPS", 3)) read_guarded("EPS=", "EPS", Range::positive, nbnd.EPS);
  else if (wd4("E14F")) nextf("E14Fac=", nbnd.E14FAC);
  else if (wdn("CUTNB", 5)) read_guarded("CUTNB=", "CUTNB", Range::positive, nbnd.CUTNB);
  else if (wdn("CTOFNB", 6)) read_guarded("CTOFNB=", "CTOFNB", Range::positive, nbnd.CTOFNB);
  else if (wdn("CTONNB", 6)) read_guarded("CTONNB=", "CTONNB", Range::non_negative, nbnd.CTONNB);
  else if (wd4("WMIN")) nextf("WMIN=", nbnd.WMIN);
  else if (wd4("NBXM")) nexti("NBXMode=", ibnd.NBXMOD);
  else if (wd4("TRUN")) lbnd.TRUNC = 1;
  else if (wd4("REPE")) nextf("REPEl-factor=", nbnd.REPEL);
  else if (wd4("INHI")) nextf("INHIbit-factor=", nbnd.INHIBIT);
  else if (wd4("REXP")) nexti("REXPonent=", ibnd.REXPON);
  else if (wd4("IREX")) nexti("IREXponent=", ibnd.IREXPON);
  else if (wd4("RCON")) nextf("RCONstant=", nbnd.RCONST);
  else if (wd4("RATT")) nextf("RATTractive=", nbnd.RATTR);
  else if (wdn("DEPTH", 5)) nextf("DEPTHofwell=", nbnd.DEPTH);
  else if (wd4("SPEC")) nextf("SPECial=", nbnd.SPECIAL);
  else if (wdis("?")) nbdpri();
  else chkend(P, lcomnd.done);
}

// The three resets, in this order: the CUTNB rule sees the CTOFNB the first
// one left.
void consistency() {
  if (!(nbnd.CTONNB <= nbnd.CTOFNB - 0.0001)) {
    outln(" %NBDSET-ERR: inconsistent CTONNB, CTOFNB given. Reset.");
    // Never below 0: a negative start would give a switch of zero width.
    nbnd.CTONNB = std::max(nbnd.CTOFNB - 1.0, 0.0);
  }
  if (2.0 * nbnd.TOLE - 1e-10 + nbnd.CTOFNB > nbnd.CUTNB && lbnd.TRUNC == 0 && nbnd.REPEL <= 0.0) {
    outln(" %NBDSET-ERR: inconsistent CUTNB, TOLErance, CTOFNB given.  Reset.");
    nbnd.CUTNB = 2.0 * nbnd.TOLE + nbnd.CTOFNB;
  }
  if (lbnd.SHFORCE != 0 && nbnd.BSHFO == 0.0) {
    outln(" %NBDSET-ERR: inconsistent force shifting constant, BSHFO  Reset to ONE.");
    nbnd.BSHFO = 1.0;
  }
}

void parse() {
  pusend(P);
  while (!lcomnd.done) {
    nextwd(P);
    bool used = false;
    miscom(P, used);
    if (used) continue;
    option_word();
    nb_mark_all();  // any option, even HELP, "?" or END, may change what the lists hold
  }
  lcomnd.done = false;
  consistency();
}

}  // namespace

void nbdset(std::string_view mode) {
  if (mode == "INIT") nbdini();
  else if (mode == "PARSE") parse();
}

void nbdpri() {
  outln(" -----nonbonded-list-options-----------" + dashes20);
  outln(" | CUTNb=" + f83(nbnd.CUTNB) + " TOLErance=" + f83(nbnd.TOLE) + " WMIN=" + f83(nbnd.WMIN) + " " +
        (lbnd.GROUP != 0 ? "GROUp" : "ATOM ") + "  |");
  outln(barred(" | INHIbit=" + f83(nbnd.INHIBIT)));
  if (nbnd.REPEL > 0.0) {
    outln(" -----no electrostatic-----------------" + dashes20);
    outln(" ------------- repulsive potential ----" + dashes20);
    outln(barred(" | REPEl" + f83(nbnd.REPEL) + " RCONst=" + f83(nbnd.RCONST) + " REXPonent=" + fI(ibnd.REXPON, 4)));
    outln(barred(" | IREXponent=" + fI(ibnd.IREXPON, 4)));
  } else {
    outln(" -----electrostatic options------------" + dashes20);
    const char* mode = lbnd.TRUNC != 0 ? "TRUNc " : (lbnd.SHIFT != 0 || lbnd.SHFORCE != 0) ? "SHIFt " : "SWITch";
    outln(" | EPS=" + f83(nbnd.EPS) + " E14Fac=" + f83(nbnd.E14FAC) + " " +
          (lbnd.CDIE != 0 ? "CDIElectric" : "RDIElectric") + " " + (lbnd.SHFORCE != 0 ? "FORCE" : "POTEN") + " " +
          mode + "  |");
    if (lbnd.SHFORCE != 0) outln(barred(" | BSHForce=" + f83(nbnd.BSHFO)));
    outln(" -----van der Waals options------------" + dashes20);
    outln(barred(std::string(" | ") + (lbnd.TRUNC != 0 ? "TRUNc  " : "VSWItch")));
    if (nbnd.CTONNB < 99.0) {
      outln(" -----switching /shifting parameters---" + dashes20);
      outln(barred(" | CTONNB=" + f83(nbnd.CTONNB) + " CTOFNB=" + f83(nbnd.CTOFNB)));
    }
  }
  outln(" -----exclusion list options-----------" + dashes20);
  outln(barred(" | NBXMOD=" + fI(ibnd.NBXMOD, 4)));
  outln(" --------------------------------------" + dashes20);
}

}  // namespace qvx
