#include "engine/core/tokenizer.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/deflists.hpp"
#include "engine/core/defstore.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/paramsub.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/reset.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/units.hpp"

namespace qvx {

namespace {

// Stream level whose first word is being probed (0: none); its lines are not echoed.
I8 probe_level = 0;

// Lines read from each stream level's unit, to name a line in a warning.
I8 lines_read[MXSTRM + 1] = {};

std::size_t sz(I8 n) { return static_cast<std::size_t>(n > 0 ? n : 0); }

// Character at a 1-based position of the current line ('\0' outside it).
char at(I8 pos) { return pos >= 1 && pos <= comand.comlen ? ccomnd.comlyn[pos - 1] : '\0'; }

void set_line(std::string_view text) {
  const I8 n = std::min<I8>(static_cast<I8>(text.size()), LINMAX);
  std::memcpy(ccomnd.comlyn, text.data(), sz(n));
  comand.comlen = n;
}

// The loop-buffer slot of the next line read (from 0); it becomes current.
I8 take_slot() {
  const I8 k = comand.bufrd % BUFMAX;
  ++comand.bufrd;
  comand.bufslot = k + 1;
  return k;
}

void add_char(char c) {
  if (comand.wdlen < WDMAX) ccomnd.wd[comand.wdlen++] = c;
}

void fill_chartab() {
  for (int c = 0; c < 256; ++c) {
    chartab.upper[c] = (c >= 32 && c <= 126) ? static_cast<char>(c) : ' ';
    chartab.cls[c] = 10;
  }
  for (int c = 'a'; c <= 'z'; ++c) chartab.upper[c] = static_cast<char>(c - 'a' + 'A');
  for (unsigned char c : std::string_view("(=")) chartab.cls[c] = 0;
  for (unsigned char c : std::string_view("):;@")) chartab.cls[c] = 1;
  for (unsigned char c : std::string_view("#*+,-/<>[]^~\\")) chartab.cls[c] = 2;
}

I8 split_mode() { return lcomnd.filemode ? 0 : (lcomnd.exprmode ? 2 : 1); }

// The END word at the end of standard input.
void end_of_input() {
  std::memcpy(ccomnd.wd, "END", 3);
  comand.wdlen = 3;
  lcomnd.quoted = false;
  comand.wdbeg = 1;
  comand.wdend = 1;
  dsperr("NEXTF", "EOF or ERROR encountered on input");
}

// Closes the innermost stream (level above 1) and resumes the including one.
// Returns true when the restored rest-of-line holds something to read.
bool pop_stream(std::string_view prompt) {
  const I8 lev = comand.nstrm;
  lcomnd.qeof = false;
  lcomnd.qerror = false;
  if (lcomnd.recorded[lev] && comand.bufslot > 0) {
    const I8 k = comand.bufslot - 1;
    std::memcpy(loopbuf.line[k] + loopbuf.len[k], " &%K", 4);
    loopbuf.len[k] += 4;
  }
  defkilscope();
  I8 err = 0;
  vclose(comand.istrm[lev], "KEEP", err);
  comand.nstrm = lev - 1;
  const I8 up = comand.nstrm;
  set_line(std::string_view(ccomnd.savlin[up], sz(comand.savlen[up])));
  record_current_line();
  vchktt(comand.istrm[up], lcomnd.interactive);
  comand.compos = 1;
  comand.wdbeg = 1;
  if (comand.comlen > 1) {
    doecho(prompt, comlyn(), true, false);
    return true;
  }
  return false;
}

// Where the word scanner stands when it needs a new line: inside quotes, or
// at a brace depth other than 1 (inside a brace comment).
struct ScanState {
  bool inquote = false;
  I8 depth = 1;
};

// Whether the word scanner, starting the line in state st, would read any of
// the text cut beyond the kept part: inside quotes, any character but a
// blank; outside them any brace (it moves where a brace comment ends), and
// outside a brace comment any character but a blank before a "!" comment. A
// character after a backslash, which some modes take as a pair, counts as
// read.
bool cut_text_is_read(std::string_view kept, std::string_view cut, ScanState st) {
  const std::string line = std::string(kept) + std::string(cut);
  const std::size_t from = kept.size();
  const auto at_line = [&](std::size_t i) { return i < line.size() ? line[i] : '\0'; };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    const bool in_cut = i >= from;
    const bool literal = i > 0 && at_line(i - 1) == '"' && at_line(i + 1) == '"';
    if (st.inquote) {
      if (c == '"' && !literal) st.inquote = false;
      else if (in_cut && c != ' ') return true;
      continue;
    }
    if (chartab.upper[static_cast<unsigned char>(c)] == ' ') continue;
    if (c == '{' || c == '}') {
      if (in_cut) return true;
      st.depth += c == '{' ? 1 : -1;
      continue;
    }
    if (st.depth != 1) continue;
    if (c == '!') return false;
    if (in_cut) return true;
    if (c == '"' && !literal) st.inquote = true;
    else if (c == '\\' && i + 1 < line.size() && ++i >= from) return true;
  }
  return false;
}

// A cut line whose cut text the scanner takes for a comment, kept until a
// statement takes the line's text as it stands (DISPLAY, REMARKS, BUFFER,
// SYSTem), for which the comment would have been text.
struct CommentCut {
  std::string line;     // the kept line, as it became current
  std::string warning;  // empty: none pending
};
CommentCut comment_cut;

std::string cut_warning(I8 unit) {
  const std::string stream = unit == 5 ? "standard input" : "\"" + std::string(unit_name(unit)) + "\"";
  return " %GETLIN-WRN: line " + std::to_string(lines_read[comand.nstrm]) + " of " + stream + " is longer than " +
         std::to_string(VARMAX) + " characters; it is cut to " + std::to_string(VARMAX);
}

// Reads one record of the current stream into buf; false at end of file or on
// a read error (qeof set). A cut record is warned about when its cut text
// holds something the scanner, in state st, would have read.
bool read_record(char* buf, I8& len, bool echo_pending, ScanState st) {
  bool got = false;
  defgetlin(buf, LINMAX, len, got, true);
  if (got) {
    if (echo_pending && lcomnd.interactive) doecho("", std::string_view(buf, sz(len)), true, true);
    return true;
  }
  bool eof = false, err = false;
  len = 1;
  const I8 unit = comand.istrm[comand.nstrm];
  std::string dropped;
  const bool cut = getlin(unit, buf, VARMAX, len, eof, err, &dropped);
  if (!eof && !err) ++lines_read[comand.nstrm];
  comment_cut = {};
  // A probed line is read again, and warned about then; a replayed one never
  // comes here.
  if (cut && comand.nstrm != probe_level) {
    if (cut_text_is_read(std::string_view(buf, sz(VARMAX)), dropped, st)) outln(cut_warning(unit));
    else comment_cut = {std::string(buf, sz(len)), cut_warning(unit)};
  }
  if (err) {
    // Going on as at the end of the stream would run a script that was only
    // partly read and report success.
    io_abort("read error on command stream \"" + std::string(unit_name(comand.istrm[comand.nstrm])) + "\"");
  }
  lcomnd.qeof = eof;
  return !eof;
}

// Obtains the next line of the command stream. False when standard input
// ended: the word is then END.
bool obtain_line(std::string_view prompt, ScanState st) {
  for (;;) {
    lcomnd.newline = true;
    bool got = false;
    I8 len = 0;
    defgetlin(ccomnd.comlyn, LINMAX, len, got, false);
    if (got) {
      comand.comlen = len;
      comand.compos = 1;
      comand.wdbeg = 1;
      return true;
    }
    lcomnd.qeof = false;
    lcomnd.qerror = false;
    if (lcomnd.interactive && comand.bufrd == comand.bufwr) vpromp(comand.istrm[comand.nstrm], prompt);
    bool ok = true;
    if (lcomnd.recorded[comand.nstrm]) {
      const I8 k = take_slot();
      if (comand.bufrd > comand.bufwr) {
        ++comand.bufwr;
        I8 n = 1;
        ok = read_record(loopbuf.line[k], n, true, st);
        loopbuf.len[k] = n;
      }
      if (ok) set_line(std::string_view(loopbuf.line[k], sz(loopbuf.len[k])));
    } else {
      I8 n = 1;
      ok = read_record(ccomnd.comlyn, n, false, st);
      comand.comlen = n;
    }
    if (!ok) {
      if (comand.nstrm <= 1) {
        std::memset(ccomnd.comlyn, ' ', 1);
        comand.comlen = 1;
        comand.compos = 2;
        end_of_input();
        return false;
      }
      if (pop_stream(prompt)) return true;
      continue;
    }
    doecho(prompt, comlyn(), true, false);
    comand.compos = 1;
    comand.wdbeg = 1;
    return true;
  }
}

// "+" or "-" after E or e inside a number in expression mode: 1.5E-3.
bool exponent_sign(char c, I8 pos) {
  if (c != '+' && c != '-') return false;
  if (comand.wdlen < 2) return false;
  const char prev = at(pos - 1);
  if (prev != 'E' && prev != 'e') return false;
  return chknum(std::string_view(ccomnd.wd, sz(comand.wdlen - 1)));
}

// Quote neighbours: a double quote between two double quotes is a literal one.
bool literal_quote(I8 pos) { return at(pos - 1) == '"' && at(pos + 1) == '"'; }

// Scans one word from the current line onwards; false when standard input ended.
bool scan_word(std::string_view prompt) {
  comand.wdlen = 0;
  lcomnd.quoted = false;
  I8 depth = 1;
  bool started = false, inquote = false;
  const I8 mode = split_mode();
  for (;;) {
    I8 pos = comand.compos;
    if (pos < 1 || pos > comand.comlen) {
      if (started && !inquote && depth == 1) {
        comand.compos = comand.comlen + 1;
        comand.wdend = comand.compos;
        return true;
      }
      if (!obtain_line(prompt, {inquote, depth})) return false;
      continue;
    }
    if (!inquote && ccomnd.comlyn[pos - 1] == '&') {
      defsubpar(ccomnd.comlyn, LINMAX, comand.comlen, pos, false);
      if (pos > comand.comlen) continue;
    }
    char c = ccomnd.comlyn[pos - 1];
    ccomnd.curchr = c;
    if (inquote) {
      if (c == '"' && !literal_quote(pos)) {
        comand.compos = pos + 1;
        comand.wdend = pos + 1;
        return true;
      }
      add_char(c);
      comand.compos = pos + 1;
      continue;
    }
    const char up = chartab.upper[static_cast<unsigned char>(c)];
    bool isblank = up == ' ';
    if (!isblank && lcomnd.upcase && mode != 0) {
      c = up;
      if (c == '\\' && chartab.upper[static_cast<unsigned char>(at(pos + 1))] == ' ') isblank = true;
    }
    if (c == '{' && !isblank) {
      ++depth;
      comand.compos = pos + 1;
      continue;
    }
    if (c == '}' && !isblank) {
      if (depth == 1 && started) add_char(c);
      --depth;
      comand.compos = pos + 1;
      continue;
    }
    if (depth != 1) {
      comand.compos = pos + 1;
      continue;
    }
    if (c == '!' && !isblank) {
      comand.compos = comand.comlen + 1;
      if (started) {
        comand.wdend = comand.compos;
        return true;
      }
      continue;
    }
    if (isblank) {
      if (started) {
        comand.compos = pos;
        comand.wdend = pos;
        return true;
      }
      comand.compos = pos + 1;
      continue;
    }
    if (!started) {
      started = true;
      comand.wdbeg = pos;
    }
    if (c == '"') {
      if (literal_quote(pos)) {
        add_char('"');
      } else {
        inquote = true;
        lcomnd.quoted = true;
      }
      comand.compos = pos + 1;
      continue;
    }
    if (mode == 1 && c == '\\' && pos < comand.comlen) {
      add_char(c);
      add_char(ccomnd.comlyn[pos]);
      comand.compos = pos + 2;
      continue;
    }
    if (chartab.cls[static_cast<unsigned char>(c)] > mode || (mode == 2 && exponent_sign(c, pos))) {
      add_char(c);
      comand.compos = pos + 1;
      continue;
    }
    // A delimiter: alone it is the word; otherwise it ends the word and starts the next.
    if (comand.wdlen == 0) {
      add_char(c);
      comand.compos = pos + 1;
    } else {
      comand.compos = pos;
    }
    comand.wdend = comand.compos;
    return true;
  }
}

void substitute_word() {
  if (!lcomnd.subst || lcomnd.quoted || comand.wdlen == 0 || ccomnd.wd[0] != '$' || !block_go()) return;
  if (lcomnd.filemode) {
    for (I8 i = 0; i < comand.wdlen; ++i) ccomnd.wd[i] = chartab.upper[static_cast<unsigned char>(ccomnd.wd[i])];
  }
  bool found = false;
  char type[2] = {'S', 'T'};
  R8 rval = 0.0;
  C8 cval{};
  I8 len = comand.wdlen;
  wdsub(ccomnd.wd, WDMAX, len, found, type, rval, cval);
  if (!found) {
    dsperr("WDSUB", "symbol not found");
    return;
  }
  comand.wdlen = std::clamp<I8>(len, 0, WDMAX);
  if (type[0] == 'S' && type[1] == 'T') lcomnd.quoted = true;
}

I8 stream_level_of(I8 unit) {
  for (I8 lev = comand.nstrm; lev >= 1; --lev)
    if (comand.istrm[lev] == unit) return lev;
  return 0;
}

bool is_at_word() { return comand.wdlen == 1 && ccomnd.wd[0] == '@' && !lcomnd.quoted; }

// Opens the file named after "@" or "@@"; false when nothing was pushed.
bool open_at_file(bool twice, I8& unit) {
  const I8 atpos = comand.wdbeg;
  char name[VARMAX];
  I8 len = 0;
  if (twice) ++comand.compos;
  nextfi(twice ? "@@-FILE=" : "@-FILE=", name, VARMAX, len);
  if (twice && !block_go()) {
    lcomnd.inline_pending = false;
    return false;
  }
  I8 err = 0;
  unit = 0;
  assfil(std::string_view(name, sz(len)), unit, "READ", "FORMATTED", err);
  if (err != 0) {
    if (!twice) lcomnd.inline_pending = false;
    return false;
  }
  if (stream_level_of(unit) > 0) {
    // The file is being read already: rewinding it would restart that stream
    // and read the same lines for ever.
    wrndie(-1, "NEXTWD", "file is already read as a command stream: " + std::string(name, sz(len)));
    if (!twice) lcomnd.inline_pending = false;
    return false;
  }
  urewind(unit);
  const I8 slot = comand.bufslot;
  const bool was_recorded = lcomnd.recorded[comand.nstrm];
  const I8 before = comand.nstrm;
  instrm(unit);
  if (comand.nstrm == before) return false;
  if (twice) {
    lcomnd.recorded[comand.nstrm] = false;
  } else if (was_recorded && slot > 0 && atpos >= 1) {
    // A replay reads the file's lines from the buffer instead of opening it again.
    char* l = loopbuf.line[slot - 1];
    std::memcpy(l + (atpos - 1), " &%N ", 5);
    loopbuf.len[slot - 1] = atpos - 1 + 5;
  }
  return true;
}

}  // namespace

void inicmd() {
  fill_chartab();
  comand = Comand{};
  lcomnd = Lcomnd{};
  std::memset(ccomnd.wd, ' ', sizeof ccomnd.wd);
  std::memset(ccomnd.comlyn, ' ', sizeof ccomnd.comlyn);
  for (I8 i = 0; i <= ENDMAX; ++i) {
    std::memset(ccomnd.endprm[i], ' ', PRMLEN);
    std::memcpy(ccomnd.endact[i], "GO  ", 4);
    std::memcpy(ccomnd.endlab[i], "MAIN", 4);
  }
  instrm(5);
}

void instrm(I8 unit) {
  if (comand.nstrm == 0) {
    comand.nstrm = 1;
    comand.istrm[1] = unit;
    lcomnd.recorded[1] = true;
    lines_read[1] = 0;
  } else if (unit != comand.istrm[comand.nstrm]) {
    if (comand.nstrm >= MXSTRM) {
      wrndie(-5, "INSTRM", "exceeded MXSTRM (COMAND) parameter --> recompile program");
      return;
    }
    const I8 old = comand.nstrm;
    const I8 from = std::max<I8>(comand.compos, 1);
    if (from > comand.comlen) {
      ccomnd.savlin[old][0] = ' ';
      comand.savlen[old] = 1;
    } else {
      const I8 n = std::min<I8>(comand.comlen - from + 1, VARMAX);
      std::memcpy(ccomnd.savlin[old], ccomnd.comlyn + (from - 1), sz(n));
      comand.savlen[old] = n;
    }
    comand.nstrm = old + 1;
    comand.istrm[old + 1] = unit;
    lcomnd.recorded[old + 1] = lcomnd.recorded[old];
    lines_read[old + 1] = 0;
  }
  lcomnd.filemode = false;
  lcomnd.exprmode = false;
  comand.comlen = 0;
  comand.compos = 0;
  lcomnd.subst = true;
  lcomnd.qeof = false;
  lcomnd.qerror = false;
  lcomnd.pushed = false;
  vchktt(unit, lcomnd.interactive);
}

void savewd() { lcomnd.pushed = true; }

void nextw2(std::string_view prompt) {
  if (lcomnd.pushed) {
    lcomnd.pushed = false;
  } else if (!scan_word(prompt)) {
    return;
  }
  substitute_word();
}

namespace {
I8 word_budget = 0;
}  // namespace

void limit_words(I8 n) { word_budget = n; }

void nextwd(std::string_view prompt) {
  // A run that must end by itself (the fuzz target) stops after its budget of
  // words, however its loops go.
  if (word_budget > 0 && --word_budget == 0) qvx_exit(0);
  for (;;) {
    nextw2(prompt);
    if (!is_at_word()) break;
    const bool inter = lcomnd.interactive;
    const bool twice = at(comand.compos) == '@';
    I8 unit = 0;
    if (!open_at_file(twice, unit)) continue;
    // Every command file opens a scope that closes with it, @@ files too.
    defnewscope();
    if (twice) continue;
    // Probe the first word: an empty file ends at once, a module file is expanded.
    const I8 lev = comand.nstrm;
    const bool rec = lcomnd.recorded[lev];
    lcomnd.recorded[lev] = false;
    probe_level = lev;
    nextw2(prompt);
    probe_level = 0;
    lcomnd.recorded[lev] = rec;
    if (comand.nstrm != lev || comand.istrm[lev] != unit) {
      savewd();
      continue;
    }
    urewind(unit);
    lines_read[lev] = 0;
    comand.comlen = 0;
    comand.compos = 0;
    if (wdn("MACR", 4) || wdn("MODU", 4)) {
      nextw2(prompt);
      lcomnd.interactive = inter;
      module();
    }
  }
  if (lcomnd.inline_pending && !(comand.wdlen == 4 && wdn("CAL", 3))) {
    wrndie(-5, "NEXTWD", "INLINE directive not appropriate in this context");
    lcomnd.inline_pending = false;
  }
}

void doecho(std::string_view prompt, std::string_view line, bool journal, bool plain) {
  // The probe's line is echoed when it is read again; a line of the including
  // stream that an empty file's probe reached is echoed now, or never.
  if (probe_level > 0 && comand.nstrm == probe_level) return;
  const bool shown = lcomnd.echo && (!lcomnd.interactive || plain);
  const bool journalled = !shown && lcomnd.interactive && journal && comand.bufrd == comand.bufwr &&
                          comand.junit >= 0;
  if (!shown && !journalled) return;
  std::string clean(line);
  for (std::size_t i = clean.find(" &%"); i != std::string::npos; i = clean.find(" &%", i)) {
    if (i + 3 < clean.size() && (clean[i + 3] == 'N' || clean[i + 3] == 'K')) {
      clean.erase(i, 4);
    } else {
      ++i;
    }
  }
  if (journalled) {
    unitln(comand.junit, clean);
  } else if (plain) {
    outln(clean);
  } else {
    outln(" " + std::string(prompt) + clean);
  }
}

bool wdn(std::string_view key, int n) {
  for (int i = 0; i < n; ++i) {
    const char w = i < comand.wdlen ? ccomnd.wd[i] : ' ';
    const char k = i < static_cast<int>(key.size()) ? key[static_cast<std::size_t>(i)] : ' ';
    if (w != k) return false;
  }
  return true;
}

I8 cur_stream_unit() { return comand.nstrm >= 1 ? comand.istrm[comand.nstrm] : 5; }

std::string_view rest_of_line() {
  const I8 from = std::max<I8>(comand.compos, 1);
  if (from > comand.comlen) return {};
  return std::string_view(ccomnd.comlyn + (from - 1), sz(comand.comlen - from + 1));
}

void skip_rest_of_line() { comand.compos = comand.comlen + 1; }

void record_current_line() {
  if (!lcomnd.recorded[comand.nstrm]) return;
  const I8 k = take_slot();
  ++comand.bufwr;
  std::memcpy(loopbuf.line[k], ccomnd.comlyn, sz(comand.comlen));
  loopbuf.len[k] = comand.comlen;
}

void cut_recorded_line() {
  if (!lcomnd.recorded[comand.nstrm] || comand.bufslot < 1) return;
  const I8 k = comand.bufslot - 1;
  const I8 n = std::clamp<I8>(comand.compos - 1, 0, loopbuf.len[k]);
  loopbuf.line[k][n] = ' ';
  loopbuf.len[k] = n + 1;
}

void line_taken_as_text() {
  if (comment_cut.warning.empty() || comlyn() != comment_cut.line) return;
  outln(comment_cut.warning);
  comment_cut = {};
}

void reset_tokenizer() {
  comment_cut = {};
  probe_level = 0;
  word_budget = 0;
  std::fill_n(lines_read, MXSTRM + 1, I8{0});
}

}  // namespace qvx
