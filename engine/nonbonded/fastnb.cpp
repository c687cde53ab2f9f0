/*
 * Holds the search and multipole options in the single global record fnb, fills it with defaults
 * or from input words, and prints it as a table. Parsing handles one word per turn until the
 * shared lcomnd.done is raised.
 */
#include "engine/nonbonded/fastnb.hpp"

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

Fnb fnb;

namespace {

constexpr std::string_view P = "FASTNB>";
const std::string dashes20(20, '-');

// A word that matches no option goes to chkend together with lcomnd.done, the flag that ends the
// loop in parse.
void option_word() {
  if (wd4("HELP")) qvxhelp("qvx-fastnb");
  else if (wd4("GRID")) fnb.grid = true;
  else if (wd4("GROU")) fnb.grid = false;
  else if (wd4("COUL")) fnb.method = "COUL";
  else if (wd4("MULT")) fnb.method = "MULT";
  else if (wd4("TREE")) fnb.method = "TREE";
  else if (wd4("THET")) nextf("THETa=", fnb.theta);
  else if (wd4("LEVE")) nexti("LEVEls=", fnb.levels);
  else if (wd4("TERM")) nexti("TERMs=", fnb.terms);
  else if (wdn("FFT", 3)) fnb.fft = true;
  else if (wd4("DIRE")) fnb.fft = false;
  else if (wdis("?")) fnbpri();
  else chkend(P, lcomnd.done);
}

void parse() {
  pusend(P);
  while (!lcomnd.done) {
    nextwd(P);
    bool used = false;
    miscom(P, used);
    // Words that miscom has consumed change no option here, so they do not mark the lists for a
    // new search.
    if (used) continue;
    option_word();
    nb_mark_all();  // the next evaluation searches every list with the search now chosen
  }
  // The flag is shared with the other readers and is lowered so that input can go on after this
  // block.
  lcomnd.done = false;
}

}  // namespace

void fnbset(std::string_view mode) {
  if (mode == "INIT") fnb = {.method = "COUL", .theta = 1.5, .levels = 3, .terms = 8, .grid = false, .fft = true};
  else if (mode == "PARSE") parse();
}

void fnbpri() {
  outln(" -----fast-nonbonded-options-----------" + dashes20);
  outln(std::string(" | ") + (fnb.grid ? "GRID " : "GROUp") + "                                                  |");
  // The multipole rows appear only for a method other than COUL, and theta only for TREE.
  if (fnb.method != "COUL") {
    outln(" -----PMTA-nonbonded-options-----------" + dashes20);
    if (fnb.method == "TREE")
      outln(" | TREE THETa=" + fF(fnb.theta, 4, 2) + "                                        |");
    else
      outln(" | " + fnb.method + "                                                   |");
    outln(" | LEVEls=" + fI(fnb.levels, 2) + " TERMs=" + fI(fnb.terms, 2) + "   " + (fnb.fft ? "FFT   " : "DIRECT") +
          "                            |");
  }
  outln(" --------------------------------------" + dashes20);
}

// Differs from INIT: the numbers become 0 and fft false, where INIT sets fft true.
void fnb_reset() { fnb = {}; }

}  // namespace qvx
