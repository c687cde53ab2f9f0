/*
 * Keeps the title as blank-padded lines in ctitle, counted by title.ntitle, and moves it to and
 * from files. Writing first brings the engine's own lines in the store up to date, then one writer
 * per style copies the store to the unit. Reading replaces the store's lines, then its count, and
 * echoes the result. Read failures are reported through qeof or qerror in lcomnd, write failures
 * through qerror, so callers must look there.
 */
#include "engine/core/title.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/core/reset.hpp"
#include "engine/core/system.hpp"
#include "engine/core/units.hpp"

namespace qvx {

Title title;
Ctitle ctitle;

namespace {

// The engine's own lines are recognised by their exact beginnings only, so a
// user's remark that merely mentions a date or a version is never replaced.
constexpr std::string_view FILENAME_TAG = " REMARKS FILENAME=";
constexpr std::string_view DATE_TAG = " REMARKS DATE:";
constexpr std::string_view VERSION_TAG = " REMARKS VERSION:";
// Has to begin with VERSION_TAG: otherwise the next write would not recognise this line and would
// append a second one.
constexpr std::string_view VERSION_LINE = " REMARKS VERSION:1.3U";

std::size_t sz(I8 n) { return static_cast<std::size_t>(n > 0 ? n : 0); }

std::string_view rtrim(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool is_tag(I8 i, std::string_view tag) { return title_line(i).starts_with(tag); }

std::string filename_line(I8 unit) {
  char name[VARMAX];
  I8 len = 0, u = unit;
  bool opened = false, formatted = false, write = false;
  vinqre("UNIT", name, VARMAX, len, opened, formatted, write, u);
  return std::string(FILENAME_TAG) + "\"" + std::string(name, sz(len)) + "\"";
}

// The time is cut to 8 characters, hh:mm:ss, which drops the tenths that vtime can deliver.
std::string date_line() {
  char d[16], t[16], user[VARMAX];
  I8 dl = 0, tl = 0, ul = 0;
  vdate(d, 11, dl);
  vtime(t, 8, tl);
  getnam(user, VARMAX, ul);
  return std::string(DATE_TAG) + std::string(d, sz(std::min<I8>(dl, 11))) + "  " + std::string(t, 8) +
         "       created by user: " + std::string(user, sz(ul));
}

// Appends a line; false (after the level -1 report) when the store is full.
bool append_line(std::string_view text) {
  if (title.ntitle + 1 > MXTITL) {
    wrndie(-1, "WRTITL", "MXTITL (COMAND) exceeded. --> shorten title or recompile");
    return false;
  }
  set_title_line(++title.ntitle, text);
  return true;
}

void complete_title(I8 unit) {
  if (title.ntitle == 0) {
    title.ntitle = 1;
  } else if (!is_tag(1, FILENAME_TAG)) {
    if (title.ntitle + 1 > MXTITL) {
      wrndie(-1, "WRTITL", "MXTITL (COMAND) exceeded. --> shorten title or recompile");
    } else {
      std::memmove(ctitle.line[2], ctitle.line[1], sz(title.ntitle) * VARMAX);
      ++title.ntitle;
    }
  }
  set_title_line(1, filename_line(unit));
  bool dated = false, versioned = false;
  // Looks at the last two lines only, so a user's remark further up stays as it is even if it
  // begins with one of these tags.
  for (I8 i = std::max<I8>(title.ntitle - 1, 1); i <= title.ntitle; ++i) {
    if (is_tag(i, DATE_TAG)) {
      set_title_line(i, date_line());
      dated = true;
    } else if (is_tag(i, VERSION_TAG)) {
      set_title_line(i, VERSION_LINE);
      versioned = true;
    }
  }
  if (!dated) append_line(date_line());
  if (!versioned) append_line(VERSION_LINE);
}

bool write_star(I8 unit) {
  bool all_remarks = true;
  // Compared on the blank-padded line: a bare " REMARKS" line counts too.
  for (I8 i = 1; i <= title.ntitle; ++i)
    all_remarks = all_remarks && std::string_view(ctitle.line[i], 9) == " REMARKS ";
  // The 9 characters of " REMARKS " are dropped only if all lines have them; a single line without
  // them makes the whole title go out unstripped.
  const std::size_t from = all_remarks ? 9 : 0;
  for (I8 i = 1; i <= title.ntitle; ++i) {
    std::string_view l = title_line(i);
    std::string_view text = l.size() > from ? l.substr(from) : std::string_view();
    std::string rec;
    // In a STAR file a semicolon in column 1 opens and closes a text field. Later lines are
    // therefore indented by two blanks, so that text starting with ";" cannot end the field early.
    if (i == 1) rec = text.empty() ? ";" : "; " + std::string(text);
    else if (!text.empty()) rec = "  " + std::string(text);
    if (!uwrite_line(unit, rec)) return false;
  }
  return uwrite_line(unit, ";") && uwrite_line(unit, "");
}

bool write_unformatted(I8 unit) {
  // Three lines make a record of 8 + 3 * 80 = 248 bytes. Text beyond column 80 of a line is not
  // written.
  std::vector<char> rec(8 + sz(title.ntitle) * 80, ' ');
  const std::int64_t n = title.ntitle;
  std::memcpy(rec.data(), &n, 8);
  for (I8 i = 1; i <= title.ntitle; ++i) std::memcpy(rec.data() + 8 + (i - 1) * 80, ctitle.line[i], 80);
  return uwrite_rec(unit, rec.data(), rec.size());
}

bool write_title(I8 unit, I8 style) {
  switch (style) {
    case 0:
      for (I8 i = 1; i <= title.ntitle; ++i)
        if (!uwrite_line(unit, title_line(i))) return false;
      return true;
    case 1:
      for (I8 i = 1; i <= title.ntitle; ++i) {
        std::string_view l = title_line(i);
        // Cuts the 8 characters of " REMARKS" and keeps the blank after them, so " REMARKS DATE:"
        // becomes "REMARK DATE:". Lines of 8 characters or fewer are left out.
        if (l.size() > 8 && !uwrite_line(unit, "REMARK" + std::string(l.substr(8)))) return false;
      }
      return true;
    case 2:
      // The count fills the first 8 columns because read_formatted parses just those; the blank
      // record before it is the one that function skips.
      if (!uwrite_line(unit, "") || !uwrite_line(unit, fI(title.ntitle, 8) + " !NTITLE")) return false;
      for (I8 i = 1; i <= title.ntitle; ++i)
        if (!uwrite_line(unit, std::string_view(ctitle.line[i], VARMAX))) return false;
      return true;
    case 3:
      return write_star(unit);
    case -1:
      return write_unformatted(unit);
    default:
      // An unknown style writes nothing and counts as success.
      return true;
  }
}

void echo_title() {
  for (I8 i = 1; i <= title.ntitle; ++i) outln(title_line(i));
}

// Keeps the first MXTITL lines of a block that announces more.
void store_read_line(I8 i, std::string_view text) {
  if (i <= MXTITL) set_title_line(i, text);
}

bool read_formatted(I8 unit) {
  std::string rec;
  bool eof = false;
  auto next = [&]() {
    if (!uread_line(unit, rec, eof)) {
      if (eof) lcomnd.qeof = true;
      else lcomnd.qerror = true;
      return false;
    }
    return true;
  };
  // Passes over the leading record and stops on the one with the count.
  if (!next() || !next()) return false;
  bool ok = false;
  const I8 n = readI(std::string_view(rec).substr(0, std::min<std::size_t>(8, rec.size())), ok);
  if (!ok) {
    lcomnd.qerror = true;
    return false;
  }
  if (n <= 0) {
    title.ntitle = 0;
    return next();
  }
  // Reads all n records even when the store holds fewer, so that the unit is left just behind the
  // block.
  for (I8 i = 1; i <= n; ++i) {
    if (!next()) return false;
    store_read_line(i, rec);
  }
  title.ntitle = std::min(n, MXTITL);
  return true;
}

bool read_binary(I8 unit) {
  for (I8 i = 1; i <= MXTITL; ++i) std::memset(ctitle.line[i], ' ', VARMAX);
  std::vector<char> rec;
  bool eof = false;
  if (!uread_rec(unit, rec, eof)) {
    if (eof) lcomnd.qeof = true;
    else lcomnd.qerror = true;
    return false;
  }
  std::int64_t n = 0;
  if (rec.size() >= 8) std::memcpy(&n, rec.data(), 8);
  // Dividing the record size avoids the overflow that n * 80 could cause with a damaged count. A
  // record of 248 bytes has room for 3 lines, so a count of 4 is refused. The sign is tested
  // before the cast, which would turn a negative n into a huge one.
  if (rec.size() < 8 || n < 0 || (rec.size() - 8) / 80 < static_cast<std::size_t>(n)) {
    lcomnd.qerror = true;
    return false;
  }
  for (I8 i = 1; i <= n && i <= MXTITL; ++i)
    store_read_line(i, std::string_view(rec.data() + 8 + (i - 1) * 80, 80));
  title.ntitle = std::min<I8>(n, MXTITL);
  return true;
}

}  // namespace

// The result points into the store, so a later change to line i shows through it; copy the text if
// it must last. An index outside the store gives an empty view.
std::string_view title_line(I8 i) {
  if (i < 1 || i > MXTITL) return {};
  return rtrim(std::string_view(ctitle.line[i], VARMAX));
}

void set_title_line(I8 i, std::string_view text) {
  if (i < 1 || i > MXTITL) return;
  const std::size_t n = std::min<std::size_t>(text.size(), VARMAX);
  std::memcpy(ctitle.line[i], text.data(), n);
  std::memset(ctitle.line[i] + n, ' ', VARMAX - n);
}

void wrtitl(I8 unit, I8 style) {
  complete_title(unit);
  if (!write_title(unit, style)) {
    lcomnd.qerror = true;
    outln(" %WRTITL-ERR: ERROR DURING WRITE");
  }
}

void rdtitb(I8 unit, std::string_view form) {
  bool ok = true;
  if (form == "FORMATTED") ok = read_formatted(unit);
  else if (form == "BINARY") ok = read_binary(unit);
  // A form that matches neither name leaves ok true, which is how the echo-only case works.
  if (ok) echo_title();
}

void reset_title() {
  renew(title);
  renew(ctitle);
}

}  // namespace qvx
