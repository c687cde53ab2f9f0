#include "engine/app/rwt.hpp"

#include <string>
#include <string_view>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/help.hpp"
#include "engine/core/module.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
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

}  // namespace

void readd() {
  nextwd("READ-qualifier=");
  if (wd4("HELP")) qvxhelp("qvx-read");
  else if (wd4("DYNA") || wd4("TRAJ")) readdp();
  else dsperr("QVX", "unknown qualifier");
}

void writt() {
  nextwd("WRITE-qualifier=");
  if (wd4("HELP")) {
    qvxhelp("qvx-write");
  } else if (wd4("STRU")) {
    mtfwrt(write_block("WRITe-STRUcture>", "qvx-write-structure", false).fname);
  } else if (wdis("PSF")) {
    psfwrt(write_block("WRITe-PSF>", "qvx-write-psf", false).fname, 0);
  } else if (wd4("PARA")) {
    const WriteBlock b = write_block("WRITe-PARAmeter>", "qvx-write-parameter", true);
    parwtr(b.fname, b.verbose ? "VERBOSE" : "NORMAL");
  } else if (wd4("TOPO")) {
    rtwrit(write_block("WRITe-TOPOlogy>", "qvx-write-topology", false).fname);
  } else if (wd4("COOR")) {
    cwrite();
  } else if (wd4("TRAJ")) {
    trtdyn();
  } else {
    dsperr("WRITE", "unknown qualifier");
  }
}

void testqvx() {
  nextwd("TEST-qualifier=");
  if (wd4("HELP")) qvxhelp("qvx-test");
  else if (wd4("FIRS")) testfd(imtf.NATOM, coord.X, coord.Y, coord.Z);
  else if (wd4("HEAP")) tsthep();
  else dsperr("TEST", "unknown qualifier");
}

}  // namespace qvx
