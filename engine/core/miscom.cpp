/*
 * Tests the current word against the statements common to all statement loops and runs the one
 * that matches. miscom reads the state of the current block once, and common_statement uses it to
 * decide whether a statement runs or is only stepped over. Control statements are called in both
 * cases, because levels must be followed in skipped code too. Text statements read the rest of
 * their line with symbols substituted, while the file statements find their unit through the file
 * name. The SET options write straight into the shared timer, comand, lcomnd and title records.
 */
#include "engine/core/miscom.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/block.hpp"
#include "engine/core/control.hpp"
#include "engine/core/defstore.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/help.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/reset.hpp"
#include "engine/core/services.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/system.hpp"
#include "engine/core/title.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"

namespace qvx {

namespace {

// Room for a substituted text line: symbols and continuation lines can make
// it much longer than the command line it came from.
constexpr I8 TEXTMAX = 65536;

// File-name buffers: one for DISPlay-file=, one shared by the other statements.
std::string display_file;
// Keeps its last name from one statement to the next until reset_miscom clears it.
std::string shared_file;

// Negative lengths become 0 here, as a direct conversion to an unsigned size would give a huge
// number.
std::size_t sz(I8 n) { return static_cast<std::size_t>(n > 0 ? n : 0); }

std::string rtrim(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

std::string substituted_rest(std::string_view init, int mode) {
  std::string buf(sz(TEXTMAX), ' ');
  I8 len = 0;
  linsub(buf.data(), TEXTMAX, len, init, mode);
  // The reported length is limited to the buffer, so the result is never longer than TEXTMAX.
  buf.resize(sz(std::min(len, TEXTMAX)));
  return buf;
}

// The rest of the line of a statement that is skipped.
void consume_line() {
  // The room passed is 0, so the text is dropped; the single element is there because C++ has no
  // zero-length arrays.
  char none[1];
  I8 len = 0;
  linsub(none, 0, len, "", 3);
  skip_rest_of_line();
}

// ---- remarks, display, version -------------------------------------------------------

void remarks(std::string_view prompt) {
  I8 n = title.accumulate ? title.ntitle : 0;
  for (;;) {
    if (n + 1 > MXREMARKS) {
      if (timer.wrnlev >= 15) outln(" MISCOM: exceeded maximum number of REMARKs - ignoring REMARK");
      consume_line();
    } else {
      const std::string line = substituted_rest(" REMARKS ", 1);
      set_title_line(n + 1, line);
      title.ntitle = n + 1;
      if (lcomnd.interactive) outln(title_line(n + 1));
    }
    skip_rest_of_line();
    nextwd(prompt);
    if (!(wd4("TITL") || wd4("REMA")) || lcomnd.qeof) break;
    n = title.ntitle;
  }
  // The loop has read one word too many, the first that is not a remark, so it is put back for the
  // caller.
  savewd();
}

// The mode goes on to linsub: 1 for DISPLAY and 2 for LITERAL.
void display(int mode) {
  const std::string line = substituted_rest("", mode);
  if (!unitln(dispunit(), line)) wrndie(-1, "MISCOM", "error writing on display unit.");
  skip_rest_of_line();
}

void checkversion() {
  char file[VARMAX];
  // The whole buffer is turned into a string below and rtrim strips only blanks, so the part that
  // nextst leaves untouched must be blank.
  std::memset(file, ' ', sizeof file);
  nextst("VERSION=", file, VARMAX);
  std::string program = "$QVX_VERSION";
  // wdsub replaces the symbol name in program by its value, which start-up declares as "1.3".
  bool found = false;
  char type[2];
  R8 r = 0;
  C8 c{};
  wdsub(program, found, type, r, c);
  const std::string fv = rtrim(std::string_view(file, VARMAX));
  if (wrn_above(4)) outln(" Program version= " + program + " File version= " + fv);
  if (!eqpad(program, fv)) wrndie(-5, "MISCOM", "Version numbers do not match - aborting program.");
}

// ---- SET -------------------------------------------------------------------------------

std::string_view shown_message_level() {
  // A level set through WRNLevel that is not 0, 10 or 15 is shown as NORM.
  switch (timer.wrnlev) {
    case 0: return "OFF ";
    case 10: return "ALL ";
    case 15: return "DEBU";
    default: return "NORM";
  }
}

std::string_view shown_abort_level() {
  // ABORt=OFF stores -6, but a -5 given through BOMBlevel is shown as OFF too.
  if (timer.bomlev < -4) return "OFF ";
  return timer.bomlev == 5 ? "ALL " : "NORM";
}

// Opens the file named in the buffer for writing; the unit, or -1 on failure.
I8 open_output(std::string_view prompt, std::string& name) {
  nextfi(prompt, name);
  // A query opens nothing and returns -1; the callers replace their unit only when the result is
  // above 0, so the present one stays in use.
  if (curwd().starts_with('?')) return -1;
  I8 unit = 0, err = 0;
  assfil(name, unit, "WRITE", "FORMATTED", err);
  return err == 0 ? unit : -1;
}

void set_precision() {
  // The stored field width is 7 more than the precision, so a width of 19 is offered as 12.
  I8 p = iymbol.w - 7;
  nexti("PRECision=", p);
  if (curwd() == "?" || lcomnd.qerror) return;
  // The real-to-text conversion works in a 40-character field (width = p + 7);
  // outside this range every real symbol would print as asterisks or garbage.
  if (p < 1 || p > 33) {
    dsperr("SET", "PRECision must lie between 1 and 33");
    return;
  }
  setsymprec(p);
}

void set_option() {
  Name4 v;
  if (wd4("HELP")) {
    qvxhelp("qvx-set");
  } else if (wd4("ECHO")) {
    nextlo("ECHO=", lcomnd.echo);
  } else if (wd4("TIMI")) {
    bool t = timer.timer > 0;
    nextlo("TIMIng=", t);
    // TIMIng knows only on and off and stores 2 or 0, whereas TIMEr sets the level itself.
    timer.timer = t ? 2 : 0;
  } else if (wd4("REMA")) {
    v.set(title.accumulate ? "ACCU" : "AUTO");
    nexta4("REMArks_mode=", v);
    if (v.view() == "RESE") title.ntitle = 0;
    else if (v.view() == "ACCU") title.accumulate = true;
    else if (v.view() == "AUTO") title.accumulate = false;
  } else if (wd4("MESS")) {
    v.set(shown_message_level());
    nexta4("MESSage=", v);
    // A word other than OFF, ALL or DEBU gives the normal level 5.
    timer.wrnlev = v.view() == "OFF " ? 0 : v.view() == "ALL " ? 10 : v.view() == "DEBU" ? 15 : 5;
  } else if (wd4("ABOR")) {
    v.set(shown_abort_level());
    nexta4("ABORt=", v);
    timer.bomlev = v.view() == "OFF " ? -6 : v.view() == "ALL " ? 5 : 0;
  } else if (wd4("INTE")) {
    nextlo("INTEractive-mode=", lcomnd.interactive);
  } else if (wd4("DISP")) {
    const I8 u = open_output("DISPlay-file=", display_file);
    if (u > 0) comand.dunit = u;
  } else if (wd4("PRIN")) {
    const I8 u = open_output("PRINt-file=", shared_file);
    if (u > 0) comand.punit = u;
  } else if (wd4("JOUR")) {
    const I8 u = open_output("JOUrnal-file=", shared_file);
    if (u > 0) comand.junit = u;
  } else if (wd4("PREC")) {
    set_precision();
  } else if (wd4("SEED")) {
    nextf("SEED=", ccseed.seed);
  } else if (wd4("TIME")) {
    nexti("TIMEr=", timer.timer);
  } else if (wd4("WRNL")) {
    nexti("WRNLevel=", timer.wrnlev);
  } else if (wd4("BOMB")) {
    nexti("BOMBlevel=", timer.bomlev);
  } else {
    chkend("SET>", lcomnd.done);
  }
}

void set_block() {
  pusend("SET>");
  while (!lcomnd.done) {
    nextwd("SET>");
    set_option();
  }
  // done is shared with the enclosing loop, so it must be cleared or the END of SET would end that
  // loop as well.
  lcomnd.done = false;
}

// ---- files -----------------------------------------------------------------------------

// Reads the words of a block that takes no options, up to its END.
void empty_block(std::string_view prompt) {
  // The callback takes no word, which leaves each one to run_bare_block's own handling.
  run_bare_block(prompt, [] { return false; });
}

// The value word of an option, at most n characters.
std::string option_word(std::string_view prompt, I8 n) {
  std::string v;
  nextst(prompt, v, n);
  return v;
}

void open_block() {
  nextfi("FILENAME=", shared_file);
  std::string access = "READ", form = "FORMATTED";
  // The callback returns true when it took the word. The file is opened only after the block has
  // ended, so the options may come in either order.
  run_bare_block("OPEN>", [&] {
    if (wd4("FORM")) form = option_word("FORMat=", 12);
    else if (wd4("ACCE")) access = option_word("ACCEss=", 12);
    else return false;
    return true;
  });
  I8 unit = 0, err = 0;
  assfil(shared_file, unit, access, form, err);
  // A failed open raises only the error flag here; the statement itself prints no message.
  if (err != 0) lcomnd.qerror = true;
}

// Unit on which the named file is open, or -1.
I8 open_unit(const std::string& name) {
  std::string field = name;
  // The inquiry is told that the buffer holds VARMAX characters, so the name is padded with blanks
  // to that size.
  field.resize(sz(VARMAX), ' ');
  I8 len = 0, unit = -1;
  bool opened = false, formatted = false, write = false;
  vinqre("FILE", field.data(), VARMAX, len, opened, formatted, write, unit);
  return opened ? unit : -1;
}

void close_block(std::string_view prompt) {
  nextfi("FILENAME=", shared_file);
  std::string disp = "KEEP";
  run_bare_block("CLOSE>", [&] {
    if (wd4("DISP")) disp = option_word("DISPosition=", 6);
    else return false;
    return true;
  });
  // The unit is looked up after the options are read, so a file that is not open still has its
  // block consumed up to END.
  const I8 unit = open_unit(shared_file);
  if (unit < 0) {
    wrndie(4, prompt, "File " + rtrim(shared_file) + " was not open.");
    return;
  }
  I8 err = 0;
  vclose(unit, disp, err);
}

void rewind_block(std::string_view prompt) {
  nextfi("REWIND-FILE=", shared_file);
  empty_block("REWIND>");
  const I8 unit = open_unit(shared_file);
  if (unit < 0) {
    wrndie(4, prompt, "File was not open.");
    return;
  }
  char name[VARMAX];
  I8 len = 0, u = unit;
  bool opened = false, formatted = false, write = false;
  // This second inquiry goes by unit number and fetches the file name for the message below.
  vinqre("UNIT", name, VARMAX, len, opened, formatted, write, u);
  urewind(unit);
  outln(" MISCOM: rewinding file " + std::string(name, sz(len)));
}

void fileexist_block() {
  nextfi("FILE-EXIST-FILE=", shared_file);
  empty_block("FILE-EXIST>");
  struct stat st{};
  // stat needs the exact name, hence the trimming. It succeeds for directories too, so RESULT is
  // also true for a directory.
  const bool exists = ::stat(rtrim(shared_file).c_str(), &st) == 0;
  outln(exists ? " MISCOM: file exists" : " MISCOM: file does not exist");
  declar_lo("RESULT", exists);
}

// ---- dispatch --------------------------------------------------------------------------

// The loop statements exist only where the lines pass through the loop buffer.
bool stream_recorded() { return lcomnd.recorded[std::clamp<I8>(comand.nstrm, 0, MXSTRM)]; }

// One common statement; false when the word is none. go tells whether the
// current level runs; statements that are "keyword only" in skipped code take
// just their keyword there.
bool common_statement(std::string_view prompt, bool go) {
  if (wdn("HELP-GLO", 8)) qvxhelp("global");
  else if (wdn("HELP-DAT", 8)) qvxhelp("data-types");
  else if (wd4("SYST")) {
    if (go) sytask();
  } else if (wd4("REMA")) {
    // In skipped code the whole line must go, not just the keyword: otherwise a remark containing
    // a word such as IF or END would be taken as a statement.
    if (go) remarks(prompt);
    else consume_line();
  } else if (wdn("DISPLAY", 7) || wdn("LITERAL", 7)) {
    if (go) display(wdn("DISPLAY", 7) ? 1 : 2);
    else consume_line();
  } else if (wdn("$?", 2)) {
    if (go) defvardump(curwd(), 3, 1);
  } else if (wdn("CRYST1", 6)) {
    skip_rest_of_line();
  } else if (wdn("&?", 2)) {
    if (go) defvardump(curwd(), 3, 2);
  } else if (wdn("ABORT", 5)) {
    if (go) wrndie(-5, " ", "ABORT statement specified.");
  } else if (wdn("CHECKV", 6)) {
    if (go) checkversion();
  } else if (wdis("SET")) {
    if (go) set_block();
  } else if (wdis("INLINE")) {
    // The flag is set whether or not the block runs.
    lcomnd.inline_pending = true;
  } else if (wdis("MACRO") || wdis("MODULE")) {
    if (go) miscom_module(prompt);
  } else if (wdis("DEFINE")) {
    if (go) miscom_define(prompt);
  } else if (wd4("PROC")) {
    miscom_procedure(prompt);
  } else if (wd4("CALL")) {
    miscom_call(prompt);
  } else if (wdn("BUFFER", 6)) {
    if (go) miscom_buffer(prompt);
  } else if (wd4("OPEN")) {
    if (go) open_block();
  } else if (wd4("CLOS")) {
    if (go) close_block(prompt);
  } else if (wd4("REWI")) {
    if (go) rewind_block(prompt);
  } else if (wdn("FILEEXIS", 8)) {
    if (go) fileexist_block();
  } else if (wd4("EVAL")) {
    if (go) atom_services().evaluate();
  } else if (wdis("IF")) {
    // The control statements run regardless of go, so that nested levels in skipped code are still
    // opened and closed in step.
    stmt_if(prompt);
  } else if (wdis("ELSE")) {
    stmt_else(prompt);
  } else if (wdn("ELSEIF", 6)) {
    stmt_elseif(prompt);
  } else if (wd4("LOOP") && stream_recorded()) {
    // On a stream that is not recorded, LOOP, WHILe and FOR fall through to the final false, as if
    // they were unknown words.
    stmt_loop(prompt);
  } else if (wd4("WHIL") && stream_recorded()) {
    stmt_while(prompt);
  } else if (wdis("FOR") && stream_recorded()) {
    stmt_for(prompt);
  } else if (wd4("EXIT")) {
    stmt_exit(prompt);
  } else {
    return false;
  }
  return true;
}

}  // namespace

void miscom(std::string_view prompt, bool& used) {
  used = true;
  // Read before the statement runs, because IF, ELSE and the like may change the state of the
  // block.
  const bool go = block_go();
  if (common_statement(prompt, go)) return;
  // At end of input the word goes back even from skipped code; otherwise the caller would never
  // see the end and would keep reading.
  if (go || lcomnd.qeof) {
    used = false;
    return;
  }
  // Skipped code: END closes the IF and loop levels it ends; anything else is ignored.
  bool done = true;
  // The result goes into a local flag, so an END in skipped code does not set the caller's
  // lcomnd.done.
  chkend(prompt, done);
}

void reset_miscom() {
  display_file.clear();
  shared_file.clear();
}

}  // namespace qvx
