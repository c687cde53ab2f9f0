/*
 * Keeps each named buffer as a record of the definition pool, with its content hanging from it as
 * a chain of text and line-break pieces linked through cont. The BUFFER block appends at the tail
 * held in last; a dump walks the chain, joins text up to the next break and sends the line to a
 * unit or the title block. DISP and LITE put the break before their own text and not after it, so
 * that CONC can still extend the last line. Direction and unit are local copies during the block
 * and go back to the record at its end.
 */
#include "engine/core/buffer.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/block.hpp"
#include "engine/core/defstore.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/help.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/title.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"

namespace qvx {

namespace {

constexpr I8 LINEMAX = 16384;  // characters of one output line
constexpr I8 TITMAX = 256;     // characters of a title line's text
// The kind is kept in a piece's namlen field. The buffer's own record is not a piece, so last is
// compared with buf before namlen is read as a kind.
constexpr I8 PIECE_TEXT = 0, PIECE_BREAK = 1;

std::size_t sz(I8 n) { return static_cast<std::size_t>(n > 0 ? n : 0); }

// The buffer of that name at level 1, or 0.
I8 findbuf(const std::string& name) {
  // The 4 must match the one given to definsrec in dobuffer, or a buffer would not be found again.
  I8 len = static_cast<I8>(name.size()), lev = 1, rec = 0;
  bool found = false, partial = false;
  deffindrec(name, len, lev, 4, false, found, rec, partial, true);
  return found && !partial ? rec : 0;
}

I8 lastpiece(I8 buf) {
  // An empty buffer gives buf itself, which callers use as the sign that there is no piece yet.
  I8 r = buf;
  while (defpool.cont[r] != 0) r = defpool.cont[r];
  return r;
}

bool ends_in_text(I8 buf) {
  const I8 l = lastpiece(buf);
  return l != buf && defpool.namlen[l] == PIECE_TEXT;
}

// Appends a piece after last; a record that cannot be had loses the piece.
void addpiece(I8& last, I8 kind, std::string_view text) {
  I8 r = 0;
  defnewrec(r);
  if (r == 0) return;
  defpool.namlen[r] = kind;
  defsetvalue(r, text);
  defpool.cont[last] = r;
  last = r;
}

// The substituted rest of the statement line, as text pieces.
void addtext(I8& last, int mode) {
  std::string out(sz(LINEMAX), ' ');
  I8 len = 0;
  linsub(out.data(), LINEMAX, len, "", mode);
  skip_rest_of_line();
  // The length is clamped to the area handed to linsub, so resize can only shorten the string.
  out.resize(sz(std::min(len, LINEMAX)));
  // Empty text still makes a piece, so that a DISP with nothing after it counts as a line in the
  // dump.
  if (out.empty()) {
    addpiece(last, PIECE_TEXT, "");
    return;
  }
  // Text longer than VARMAX is spread over several pieces without breaks between them; bfodump
  // joins them again.
  for (std::size_t at = 0; at < out.size(); at += sz(VARMAX)) addpiece(last, PIECE_TEXT, std::string_view(out).substr(at, sz(VARMAX)));
}

void resetbuf(I8 buf, I8& last) {
  // Only the chain is freed. The record keeps its name, and last must go back to it because the
  // piece it named is gone.
  deffreerec(defpool.cont[buf], true);
  defpool.cont[buf] = 0;
  last = buf;
}

// The word after an optional "=".
void nextvalue(std::string_view prompt) {
  nextwd(prompt);
  if (comand.wdlen == 1 && ccomnd.wd[0] == '=' && !lcomnd.quoted) nextwd(prompt);
}

void set_direction(I8& dir, I8& unit) {
  nextvalue("TO=");
  if (wd4("OUTP")) {
    dir = BUF_OUTPUT;
  } else if (wd4("DISP")) {
    dir = BUF_DISPLAY;
  } else if (wd4("REMA")) {
    dir = BUF_REMARKS;
  } else if (wd4("FILE")) {
    std::string name;
    nextfi("DISPlay-file=", name);
    I8 u = 0, err = 0;
    assfil(name, u, "WRITE", "FORMATTED", err);
    // When the file cannot be opened, the direction and unit set earlier stay in force.
    if (err != 0) return;
    dir = BUF_FILE;
    unit = u;
  } else {
    wrndie(-5, "BUFFER", "invalid buffer output direction");
  }
}

void copy_from(I8 buf, I8& last) {
  nextvalue("FROM=");
  if (!wd4("BUFF")) {
    wrndie(-5, "BUFFER", "invalid buffer input source");
    return;
  }
  nextvalue("BUFFER-NAME=");
  const I8 src = findbuf(symnorm(curwd()));
  if (src == 0) {
    wrndie(-5, "BUFFER", "named buffer not found");
    return;
  }
  I8 copy = 0;
  // The chain is copied in full before it is linked, so a buffer may be copied into itself without
  // forming a ring.
  defcpylst(defpool.cont[src], copy);
  if (copy == 0) return;
  if (ends_in_text(buf)) addpiece(last, PIECE_BREAK, "");
  defpool.cont[last] = copy;
  last = lastpiece(copy);
}

bool write_line(I8 dir, I8 unit, const std::string& text) {
  if (dir != BUF_REMARKS) {
    const I8 u = dir == BUF_OUTPUT ? 6 : dir == BUF_DISPLAY ? dispunit() : unit;
    // A failed write is only warned about and the dump goes on; false is kept for a full title
    // block, where further lines could not be stored either.
    if (!unitln(u, text)) wrndie(-1, "BUFFER", "error writing on bufferunit.");
    return true;
  }
  if (title.ntitle + 1 > MXREMARKS) {
    wrndie(-1, "BUFFER", "exceeded MXTITL (COMAND) parameter --> recompile program");
    return false;
  }
  std::string_view t = text;
  if (static_cast<I8>(t.size()) >= TITMAX) {
    wrndie(-1, "BUFFER", "line too long -- exceeded TITMAX");
    // Text of 256 or more characters is cut to 255.
    t = t.substr(0, sz(TITMAX - 1));
  }
  ++title.ntitle;
  set_title_line(title.ntitle, " REMARKS " + std::string(t));
  return true;
}

}  // namespace

void defcpylst(I8 first, I8& copy) {
  copy = 0;
  I8 prev = 0;
  for (I8 r = first; r != 0; r = defpool.cont[r]) {
    I8 c = 0;
    defnewrec(c);
    // The pieces copied so far remain reachable through copy.
    if (c == 0) return;
    defpool.vallen[c] = defpool.vallen[r];
    defpool.namlen[c] = defpool.namlen[r];
    std::memcpy(defpool.val[c], defpool.val[r], sizeof defpool.val[c]);
    std::memcpy(defpool.nam[c], defpool.nam[r], sizeof defpool.nam[c]);
    std::memcpy(defpool.typ[c], defpool.typ[r], sizeof defpool.typ[c]);
    defpool.cval[c] = defpool.cval[r];
    defpool.rval[c] = defpool.rval[r];
    defpool.bufdir[c] = defpool.bufdir[r];
    defpool.bufunit[c] = defpool.bufunit[r];
    if (prev == 0) {
      copy = c;
    } else {
      defpool.cont[prev] = c;
    }
    prev = c;
  }
}

void bfodump(I8 buffer, I8 direction, I8 unit) {
  // Unless titles accumulate, a dump to the remarks replaces the title block, so of two such dumps
  // the second remains.
  if (direction == BUF_REMARKS && !title.accumulate) title.ntitle = 0;
  std::string line;
  bool text = false;
  for (I8 r = defpool.cont[buffer]; r != 0; r = defpool.cont[r]) {
    if (defpool.namlen[r] == PIECE_TEXT) {
      const std::string_view v = defvalue(r);
      // Characters beyond LINEMAX are dropped; line never grows past it, so the subtraction cannot
      // wrap around.
      line.append(v.substr(0, std::min(v.size(), sz(LINEMAX) - line.size())));
      text = true;
      continue;
    }
    // A break with no text before it gives a line of one blank, so a second NEXT in a row makes an
    // empty line.
    if (!write_line(direction, unit, text ? line : std::string(" "))) return;
    line.clear();
    text = false;
  }
  // The last line usually has no break after it and is written here; after a closing break nothing
  // is left to write.
  if (text) write_line(direction, unit, line.empty() ? std::string(" ") : line);
}

void dobuffer() {
  const std::string name = symnorm(curwd());
  I8 buf = findbuf(name);
  if (buf == 0) {
    // A new buffer starts with standard output as its direction, so DUMP works without an earlier
    // TO.
    defnewrec(buf);
    if (buf == 0) return;
    defsetname(buf, name);
    definsrec(buf, 1, 4);
    defpool.bufdir[buf] = BUF_OUTPUT;
    defpool.bufunit[buf] = 6;
  }
  I8 dir = defpool.bufdir[buf], unit = defpool.bufunit[buf];
  I8 last = lastpiece(buf);
  // The sub-statements are the buffer's own: DISPlay here is text for the
  // buffer, never the common DISPLAY statement.
  run_bare_block("BUFFER>", [&] {
    if (wd4("HELP")) {
      qvxhelp("qvx-buffer");
    } else if (wd4("RESE")) {
      resetbuf(buf, last);
    } else if (wdn("TO", 2)) {
      set_direction(dir, unit);
    } else if (wd4("FROM")) {
      copy_from(buf, last);
    } else if (wd4("DISP") || wd4("LITE")) {
      const bool literal = wd4("LITE");
      // The pieces of DISP A, CONC B, DISP C are A, B, break, C, which a dump writes as the lines
      // AB and C.
      if (last != buf && defpool.namlen[last] == PIECE_TEXT) addpiece(last, PIECE_BREAK, "");
      addtext(last, literal ? 2 : 1);
    } else if (wd4("CONC")) {
      addtext(last, 1);
    } else if (wd4("NEXT")) {
      addpiece(last, PIECE_BREAK, "");
    } else if (wd4("DUMP")) {
      bfodump(buf, dir, unit);
    } else if (wd4("FLUS")) {
      bfodump(buf, dir, unit);
      resetbuf(buf, last);
    } else {
      return false;
    }
    return true;
  });
  defpool.bufdir[buf] = dir;
  defpool.bufunit[buf] = unit;
}

void defbufstmt() {
  nextw2("BUFFER-NAME=");
  // A name beginning with ? asks for a listing and opens no block.
  if (curwd().starts_with('?')) {
    defvardump(curwd(), 2, 4);
    return;
  }
  defpool.setscope = defpool.depth;
  dobuffer();
}

void miscom_buffer(std::string_view) { defbufstmt(); }

}  // namespace qvx
