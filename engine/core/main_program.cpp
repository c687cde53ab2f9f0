/*
 * Runs the engine from start-up through the statement loop to shut-down. Start-up prepares the
 * heap, the symbols and the module records, prints the banner and runs the self-tests before the
 * first prompt. The loop offers each word first to miscom, then to the statement table, and last
 * to the STOP and END checks. The flag lcomnd.done and the level count comand.nend are shared with
 * the handlers, so whoever changes them must leave them right for the next pass.
 */
#include "engine/core/main_program.hpp"

#include <string>

#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/modules.hpp"
#include "engine/core/records.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/system.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/energy/records.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/search/orientation_grid.hpp"

namespace qvx {

namespace {

constexpr std::string_view PROMPT = "DURurure>";
constexpr I8 NBPAIRS = 5000;  // interaction-group pair slots of the nonbonded lists

// ENERgy accumulation count, kept across ENERgy statements.
I8 enecount = 0;

std::string field(const char* s, I8 len) { return std::string(s, static_cast<std::size_t>(len > 0 ? len : 0)); }

// The text must not be longer than width, because the subtraction is unsigned and would wrap.
// "Quvexa (QVX)" has 12 characters, so width 58 leaves 23 blanks on each side; an odd gap puts the
// extra blank on the right.
std::string centred(std::string_view text, std::size_t width) {
  const std::size_t left = (width - text.size()) / 2;
  return std::string(left, ' ') + std::string(text) + std::string(width - left - text.size(), ' ');
}

void qvxheader() {
  const std::string pad(10, ' ');
  const std::string eq = pad + std::string(60, '=');
  const std::string bar = pad + "|" + std::string(58, ' ') + "|";
  char host[32], sys[14], user[12], tim[8], dat[11], bits[20];
  I8 lh = 0, ls = 0, lu = 0, lt = 0, ld = 0, lb = 0, psz = 0;
  vhostname(host, 32, lh);
  getsys(sys, 14, ls);
  getnam(user, 12, lu);
  vtime(tim, 8, lt);
  vdate(dat, 11, ld);
  qvxqptrsz(psz);
  // The size is in bytes, so 8 is printed as 64-bit.
  encodi(8 * psz, bits, 20, lb);
  outln(eq);
  outln(bar);
  outln(pad + "|" + centred("Quvexa (QVX)", 58) + "|");
  outln(pad + "|" + centred("DURurure", 58) + "|");
  outln(bar);
  outln(eq);
  outln(pad + " Version: 1.3 at patch level U");
  outln(pad + " Special release with radius-of-gyration, paramagnetic");
  outln(pad + std::string(9, ' ') + " and Z restraints");
  outln(eq);
  outln(pad + " Running on machine: " + field(host, lh) + " (" + field(sys, ls) + "," + field(bits, lb) + "-bit)");
  outln(pad + " Program started by: " + field(user, lu));
  outln(pad + " Program started at: " + field(tim, 8) + " on " + field(dat, 11));
  outln(eq);
  outln(" ");
}

// Numerical self-test: the rotation-search sampler must count 393 orientations
// of the quasi-orthogonal grid over 360 x 90 x 720 degrees at 30 degrees.
void vfynum() {
  I8 nr = 0, n2 = 0;
  R8 t1a = 0, t1b = 360, t2a = 0, t2b = 90, t3a = 0, t3b = 720;
  makthe("SCAN", nr, 0, "LATT", false, t1a, t1b, t2a, t2b, t3a, t3b, 30.0, nullptr, nullptr, nullptr, nullptr,
         n2, nullptr);
  if (nr != 393) {
    outln(" Fatal Error: test of numerical function failed");
    faqdie();
  }
}

// The check runs between two inithp calls, so the rest of start-up goes on from a heap initialised
// after the check.
void start_heap() {
  cinist(0);
  inithp();
  I8 err = 0;
  heapvfy(err);
  if (err != 0) {
    wrndie(-5, "HEAPVFY", "FATAL INTERNAL ERROR.");
    die();
  }
  inithp();
}

void start_modules() {
  pigrset("INIT");
  nbdset("INIT");
  fnbset("INIT");
  trtini();
  prtini();
  torini();
  dginit();
  coupinit();
  cshiftinit();
  hshiftinit();
  oneinit();
  ramainit();
  angledbinit();
  veaninit();
  saniinit();
  daniinit();
  xpcsinit();
  xrdcinit();
  xccrinit();
  xanglesinit();
  clusini();
  inimycommon(1);
  inipstcommon(1);
  collapseinit();
  scblck = Scblck{};
  upcod = Upcod{};  // every kind looked up again
  cstres();
  cdiini();
  noeini();
  xreres();
  eneini();
  ncsinr();
  ncsins();
  plninr();
  // The count lives at namespace scope, so without this it would carry over if start-up ran again
  // in the same process.
  enecount = 0;
  rtfini();
  mtfres();
  parini();
  cheini();
}

void startup() {
  install_signal_handlers();
  I8 err = 0;
  vopen(0, "$$INITIAL$$", "FORMATTED", "WRITE", err);
  start_heap();
  iniprs();
  declar("QVX_VERSION", "ST", "1.3", C8{}, 0.0);
  declar("QVX_PATCH", "ST", "U", C8{}, 0.0);
  setfpeps();
  start_modules();
  // These settings follow start_modules, so they replace whatever the initialisers left in the
  // same records. SET JOUrnal-file, DISPlay-file and PRINt-file later change the three units.
  comand.junit = -1;
  ccseed.seed = 314159.0;
  // Message level 5 and abort level 0 are the values that SET stores and shows as NORM.
  timer.wrnlev = 5;
  timer.bomlev = 0;
  comand.dunit = 6;
  comand.punit = 6;
  vintim();
  timer.timer = 0;
  qvxheader();
  vfyfft();
  vfynum();
  outln(" ");
  // Opens the top level that statement_loop takes off again at STOP.
  pusend(PROMPT);
  lcomnd.done = false;
}

// The statement handlers, by the first letters of their keyword.
struct Entry {
  std::string_view key;
  int n;  // characters compared
  void (*handler)();
};

// The rows are tried in order and the first match wins, so a new key that shares its compared
// letters with an earlier row would never be reached. Handlers that need an argument are wrapped
// in lambdas without captures, which convert to plain function pointers.
const Entry TABLE[] = {
    {"HELP", 4, [] { qvxhelp("qvx"); }},
    {"ANGL", 4, readangledb},
    {"CARB", 4, readcshift},
    {"CONF", 4, readrama},
    {"RAMA", 4, readrama},
    {"COUP", 4, readcoup},
    {"DANI", 4, readdani},
    {"ONEB", 4, readonebond},
    {"SANI", 4, readsani},
    {"VEAN", 4, readvean},
    {"PROT", 4, readhshift},
    {"MIND", 4, mindwr},
    {"QIRO", 4, qirset},
    {"XPCS", 4, readxpcs},
    {"XRDC", 4, readxrdc},
    {"XCCR", 4, readxccr},
    {"XANG", 4, readxangles},
    {"XT1D", 4, xt1dist},
    {"COLL", 4, readcollapse},
    {"CONN", 4, connec},
    {"COOR", 4, corman},
    {"DELE", 4, deltic},
    {"DIST", 4, distan},
    {"DO", 4, scdo},
    {"DUPL", 4, duplic},
    {"DYNA", 4, dynmcs},
    {"ENER", 4, [] { pgete(enecount); }},
    {"FAST", 4, [] { fnbset("PARSE"); }},
    {"FIX", 3, fix},
    {"FLAG", 4, [] { eflags("PARSE"); }},
    {"IDEN", 4, sciden},
    {"IGRO", 4, pig},
    {"MINI", 4, minimi},
    {"MMDG", 4, mmdg},
    {"MODE", 4, modes},
    {"NCS", 3, ncspar},
    {"NOE", 4, noeset},
    {"PARA", 4, parrdr},
    {"PATC", 4, patset},
    {"PICK", 4, [] { pick(0); }},
    {"PRIN", 4, print},
    {"READ", 4, readd},
    {"REST", 4, rstran},
    {"ROTM", 4, rotman},
    {"SEGM", 4, segmnt},
    {"SHOW", 4, scshow},
    {"STRU", 4, mtfprs},
    {"SURF", 4, surfac},
    {"TEST", 4, testqvx},
    {"TOPO", 4, rtfrdr},
    {"WRIT", 4, writt},
    {"XRAY", 4, xray},
    {"?", 4, showal},
};

// False means that no row matched, which leaves the word to the STOP and END checks in
// statement_loop.
bool dispatch() {
  for (const Entry& e : TABLE) {
    if (wdn(e.key, e.n)) {
      e.handler();
      return true;
    }
  }
  return false;
}

void statement_loop() {
  while (!lcomnd.done) {
    nextwd(PROMPT);
    bool used = false;
    // miscom must come before the table: it swallows the words of skipped code, and it takes
    // longer keywords such as HELP-GLO before the four-letter HELP row can match them.
    miscom(PROMPT, used);
    if (used) continue;
    if (dispatch()) continue;
    // End of input ends the run just as STOP does; miscom hands the word back at end of input even
    // inside skipped code, so this test is reached.
    if (wd4("STOP") || lcomnd.qeof) {
      --comand.nend;
      lcomnd.done = true;
      break;
    }
    chkend(PROMPT, lcomnd.done);
    if (lcomnd.done) {
      outln(" %QVX-ERR: \"END\" not allowed. \"STOP\" terminates program");
      // An END at the top level is refused: the level count is raised again and done is cleared,
      // so the loop goes on.
      ++comand.nend;
      lcomnd.done = false;
    }
  }
}

void free_stores() {
  for (int i = 1; i <= 9; ++i) {
    // Slots count from 1, and a zero pointer marks a store with nothing to free.
    if (scblck.ptr[i] != 0) frehp(scblck.ptr[i], ireal8(scblck.len[i]));
  }
}

void close_units() {
  for (I8 u = 1; u <= MAXUNIT; ++u) {
    char name[VARMAX];
    // The inquiry gets a copy of the unit number, so the loop counter cannot be changed by it.
    I8 namelen = 0, unit = u;
    bool opened = false, formatted = false, write = false;
    vinqre("UNIT", name, VARMAX, namelen, opened, formatted, write, unit);
    I8 err = 0;
    if (opened) vclose(u, "KEEP", err);
  }
}

// The units are closed only after the modules' release calls and priend, so those can still write
// to open files; prfinal runs last.
void shutdown() {
  hshiftshp();
  couphp();
  carbhp();
  onehp();
  ramahp();
  danihp();
  sanihp();
  veanhp();
  angledbfree();
  clusfre();
  cdihp(0);
  noehp(0);
  xrafre();
  xraatm(0);
  xrmapr(-1);
  ncsfin();
  plnfin();
  free_stores();
  for (I8 slot = 1; slot <= NBPAIRS; ++slot) renbnd(slot);
  pigrset("FREE");
  trtfre();
  prtfre();
  torhp(0, 1);
  dgresz(0);
  pristk();
  prinhp();
  priend();
  close_units();
  prfinal();
}

}  // namespace

// The command line is ignored; the statements come through the tokenizer instead.
int qvx_main(int, char**) {
  startup();
  statement_loop();
  shutdown();
  qvx_exit(0);
}

}  // namespace qvx
