#include "engine/app/rwt.hpp"

#include <span>
#include <string>
#include <string_view>

#include "engine/core/block.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/help.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/testheap.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/dynamics/dynamics.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/param.hpp"
#include "engine/structure/mtf.hpp"
#include "engine/structure/pdb.hpp"
#include "engine/structure/psf.hpp"
#include "engine/structure/rtwrit.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

struct WriteBlock {
  std::string fname = "OUTPUT";  // standard output unless OUTPut= names a file
  bool verbose = false;          // PARAmeter FORMat=MMCI
};

// A WRITe block: OUTPut=, HELP and (for parameters) FORMat= up to END. The
// words are not offered to the common statements, so that a file named like
// a statement is still a file name.
WriteBlock write_block(std::string_view prompt, std::string_view topic, bool format) {
  WriteBlock b;
  run_bare_block(prompt, [&] {
    if (wd4("HELP")) {
      qvxhelp(topic);
    } else if (wd4("OUTP")) {
      nextfi("OUTPut=", b.fname);
    } else if (format && wd4("FORM")) {
      Name4 f("QVX");
      nexta4("FORMat=", f);
      b.verbose = f.view() == "MMCI";
      if (!b.verbose && f.view().substr(0, 3) != "QVX") {
        wrndie(1, "WRITE", "Unknown format specified.");
      }
    } else {
      return false;
    }
    return true;
  });
  return b;
}

// A qualifier of READ, WRITe or TEST: its word (letters 0: the whole word)
// and what it runs. Tried in order; the first match runs.
struct Qualifier {
  std::string_view key;
  int letters;
  void (*run)();
};

const Qualifier read_qualifiers[] = {
    {"HELP", 4, [] { qvxhelp("qvx-read"); }},
    {"DYNA", 4, readdp},
    {"TRAJ", 4, readdp},
};

const Qualifier write_qualifiers[] = {
    {"HELP", 4, [] { qvxhelp("qvx-write"); }},
    {"STRU", 4, [] { mtfwrt(write_block("WRITe-STRUcture>", "qvx-write-structure", false).fname); }},
    {"PSF", 0, [] { psfwrt(write_block("WRITe-PSF>", "qvx-write-psf", false).fname, 0); }},
    {"PARA", 4,
     [] {
       const WriteBlock b = write_block("WRITe-PARAmeter>", "qvx-write-parameter", true);
       parwtr(b.fname, b.verbose ? "VERBOSE" : "NORMAL");
     }},
    {"TOPO", 4, [] { rtwrit(write_block("WRITe-TOPOlogy>", "qvx-write-topology", false).fname); }},
    {"COOR", 4, cwrite},
    {"TRAJ", 4, trtdyn},
};

const Qualifier test_qualifiers[] = {
    {"HELP", 4, [] { qvxhelp("qvx-test"); }},
    {"FIRS", 4, [] { testfd(imtf.NATOM, coord.X, coord.Y, coord.Z); }},
    {"HEAP", 4, tsthep},
};

// Reads the qualifier word and runs its row; an unknown word is an input
// error reported under routine.
void run_qualifier(std::string_view prompt, std::span<const Qualifier> rows, std::string_view routine) {
  nextwd(prompt);
  for (const Qualifier& q : rows) {
    if (!wdkey(q.key, q.letters)) continue;
    q.run();
    return;
  }
  dsperr(routine, "unknown qualifier");
}

}  // namespace

void readd() { run_qualifier("READ-qualifier=", read_qualifiers, "QVX"); }

void writt() { run_qualifier("WRITE-qualifier=", write_qualifiers, "WRITE"); }

void testqvx() { run_qualifier("TEST-qualifier=", test_qualifiers, "TEST"); }

}  // namespace qvx
