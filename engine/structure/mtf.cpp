/*
 * Writes the structure store as MTF text and reads such text back as rows appended to the store.
 * mtfwrt opens the file and write_mtf emits the title, the atom loop and seven integer loops, with
 * rows squeezed by strcrunch and a row of -1 values closing a loop. mtfrdr walks the same sequence
 * through MtfIn, so both sides have to keep one loop order and one column order. New rows land
 * behind the counts held in imtf while a StrRows tallies them; strrows_commit is called only after
 * strrows_valid has accepted the whole set.
 */
#include "engine/structure/mtf.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/core/title.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/structure/store.hpp"
#include "engine/structure/strfile.hpp"

namespace qvx {

namespace {

// A negative count becomes 0; cast directly it would turn into a huge unsigned length.
std::size_t sz(I8 n) { return static_cast<std::size_t>(n > 0 ? n : 0); }

// Wide enough for the longest row built here: an atom row takes 8 characters for the number, 54
// for the quoted names, 2 for the closing quote and blank and 28 for the two reals, 92 in total.
constexpr I8 ROWLEN = 128;

// ---- writer ---------------------------------------------------------------------------------

// A row built in a fixed work line, compressed, and written up to its length.
bool put_row(I8 unit, const std::string& built) {
  // The blanks after the built text would only be trimmed: compress the text alone.
  char work[ROWLEN];
  // Text beyond the work line is cut, not copied past its end.
  const std::size_t n = std::min<std::size_t>(built.size(), ROWLEN);
  std::memcpy(work, built.data(), n);
  I8 len = 0;
  strcrunch(work, static_cast<I8>(n), len);
  return uwrite_line(unit, std::string_view(work, sz(len)));
}

void ap_quoted(std::string& l, const Name4& f) {
  // Four characters of a name at two per escape fill at most these eight places.
  char esc[8];
  strprimesc(f.view(), esc, 8);
  l.append(esc, 8);
}

bool atom_row(I8 unit, I8 num, const Name4* f[5], R8 charge, R8 mass) {
  std::string l;
  apI(l, num, 8);
  for (int k = 0; k < 5; ++k) {
    // The separator closes one quoted field and opens the next, so the last name gets its closing
    // quote after the loop.
    l += k == 0 ? " '" : "' '";
    ap_quoted(l, *f[k]);
  }
  l += "' ";
  apG(l, charge, 14, 6);
  apG(l, mass, 14, 6);
  return put_row(unit, l);
}

bool loop_head(I8 unit, std::initializer_list<std::string_view> keys) {
  if (!uwrite_line(unit, "loop_")) return false;
  for (auto k : keys)
    if (!uwrite_line(unit, k)) return false;
  return true;
}

// K is deduced from the column array, so data rows and end row have the same width; the columns
// are read from index 1. With n = 0 the loop still gets its heading and end row, because the
// reader expects the loop to be there.
template <std::size_t K>
bool int_loop(I8 unit, std::initializer_list<std::string_view> keys, I8 n, const I8* const (&cols)[K]) {
  if (!loop_head(unit, keys)) return false;
  std::string l;
  for (I8 j = 1; j <= n; ++j) {
    l.clear();
    for (std::size_t c = 0; c < K; ++c) {
      if (c) l += ' ';
      apI(l, cols[c][j], 8);
    }
    if (!put_row(unit, l)) return false;
  }
  std::string end;
  // One -1 per column, since the reader collects a full row before it looks at the sign: three
  // columns give "-1 -1 -1".
  for (std::size_t c = 0; c < K; ++c) end += c ? " -1" : "-1";
  return uwrite_line(unit, end) && uwrite_line(unit, "");
}

bool write_mtf(I8 unit) {
  if (!uwrite_line(unit, "data_qvx_mtf") || !uwrite_line(unit, "") || !uwrite_line(unit, "_qvx_mtf.title"))
    return false;
  // The outcome of wrtitl is taken from this flag, so a flag left up from earlier would pass for a
  // failed write.
  lcomnd.qerror = false;
  wrtitl(unit, 3);
  if (lcomnd.qerror) return false;
  if (!loop_head(unit, {"_qvx_mtf_atom.id", "_qvx_mtf_atom.segment_id", "_qvx_mtf_atom.residue_id",
                        "_qvx_mtf_atom.residue_name", "_qvx_mtf_atom.atom_name", "_qvx_mtf_atom.chemical_type",
                        "_qvx_mtf_atom.charge", "_qvx_mtf_atom.atom_mass"}))
    return false;
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    const Name4* f[5] = {&cmtf.SEGID[i], &cmtf.RESID[i], &cmtf.RESNAME[i], &cmtf.NAME[i], &cmtf.CHEMICAL[i]};
    if (!atom_row(unit, i, f, mtf.CHARGE[i], mtf.MASS[i])) return false;
  }
  // End row of the atom loop: the number -1 stops the reader, and the blank names survive
  // compression as ' ', so the row still holds eight values.
  const Name4 blank;
  const Name4* e[5] = {&blank, &blank, &blank, &blank, &blank};
  if (!atom_row(unit, -1, e, -1.0, -1.0) || !uwrite_line(unit, "")) return false;
  // The && chain stops at the first loop that fails. The sequence is the one read_loops follows.
  return int_loop(unit, {"_qvx_mtf_bond.id[1]", "_qvx_mtf_bond.id[2]"}, imtf.NBOND, {imtf.BOND1, imtf.BOND2}) &&
         int_loop(unit, {"_qvx_mtf_angle.id[1]", "_qvx_mtf_angle.id[2]", "_qvx_mtf_angle.id[3]"}, imtf.NTHETA,
                  {imtf.ANGL1, imtf.ANGL2, imtf.ANGL3}) &&
         int_loop(unit,
                  {"_qvx_mtf_dihedral.id[1]", "_qvx_mtf_dihedral.id[2]", "_qvx_mtf_dihedral.id[3]",
                   "_qvx_mtf_dihedral.id[4]"},
                  imtf.NPHI, {imtf.DIHE1, imtf.DIHE2, imtf.DIHE3, imtf.DIHE4}) &&
         int_loop(unit,
                  {"_qvx_mtf_improper.id[1]", "_qvx_mtf_improper.id[2]", "_qvx_mtf_improper.id[3]",
                   "_qvx_mtf_improper.id[4]"},
                  imtf.NIMPHI, {imtf.IMPR1, imtf.IMPR2, imtf.IMPR3, imtf.IMPR4}) &&
         int_loop(unit, {"_qvx_mtf_explicit_nonbonded_exclusion.inb"}, imtf.NNB, {imtf.inb}) &&
         int_loop(unit, {"_qvx_mtf_explicit_nonbonded_exclusion.iblo"}, imtf.NATOM, {imtf.iblo}) &&
         int_loop(unit, {"_qvx_mtf_group_linked_list.first_atom_id"}, imtf.NGRP, {imtf.GROUPBASE});
}

// ---- reader ---------------------------------------------------------------------------------

// The MTF's records read as keywords, text fields and free-format rows.
class MtfIn : public StrLines {
 public:
  using StrLines::StrLines;

  // The next line that is not blank must be the key (leading blanks aside,
  // compared over 80 columns).
  bool single_kw(std::string_view key) {
    for (;;) {
      if (!line()) return false;
      std::string_view l(rec());
      const auto b = l.find_first_not_of(' ');
      if (b == std::string_view::npos) continue;
      return same80(l.substr(b), key) || bad();
    }
  }
  // A loop: "loop_", then nkeys key lines of which only the last is checked;
  // it must stand alone from column 1.
  bool loop_head(int nkeys, std::string_view last) {
    if (!single_kw("loop_")) return false;
    for (int k = 0; k < nkeys; ++k)
      if (!line()) return false;
    return same80(rec(), last) || bad();
  }

  // The values of one free-format row: blanks or commas separate them, text
  // values stand in single quotes; a row that runs out continues on the next line.
  bool row(std::size_t count) {
    // A row begins on a fresh line: surplus values left from the previous row's last line are
    // dropped here.
    vals_.clear();
    while (vals_.size() < count) {
      if (!line()) return false;
      // A blank line adds no values, so it is simply passed over.
      split(rec());
    }
    return true;
  }
  // k must be below the count last given to row, since vals_ is indexed without a check.
  bool int_at(std::size_t k, I8& v) {
    bool ok = false;
    v = readI(vals_[k], ok);
    return ok || bad();
  }
  // NaN, Infinity and a number beyond the real range are bad fields too: they
  // would be written back as those texts and poison every sum over atoms.
  bool real_at(std::size_t k, R8& v) {
    bool ok = false;
    v = readFree(vals_[k], ok);
    return (ok && std::isfinite(v)) || bad();
  }
  // A text value taken as 8 characters: cut or blank padded.
  std::string text8(std::size_t k) const {
    // Eight characters are enough for a four-character name in which each character is escaped.
    std::string s = vals_[k].substr(0, 8);
    s.resize(8, ' ');
    return s;
  }

 private:
  static bool same80(std::string_view a, std::string_view key) {
    auto cut = [](std::string_view s) {
      s = s.substr(0, std::min<std::size_t>(s.size(), 80));
      while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
      return s;
    };
    return cut(a) == cut(key);
  }
  // Separators are skipped one by one, so "1,,2" yields two values with no empty one between them.
  // A quoted value may be empty or contain separators; a quote inside an unquoted value is an
  // ordinary character.
  void split(std::string_view l) {
    std::size_t i = 0;
    while (i < l.size()) {
      const char c = l[i];
      if (c == ' ' || c == ',' || c == '\t') {
        ++i;
      } else if (c == '\'') {
        std::string v;
        ++i;
        for (; i < l.size(); ++i) {
          if (l[i] != '\'') {
            v += l[i];
          } else if (i + 1 < l.size() && l[i + 1] == '\'') {
            // A doubled quote stands for one quote: 'O5''' is read as O5'.
            v += '\'';
            ++i;
          } else {
            break;
          }
        }
        // Steps over the closing quote. If the line ended first, i just goes past the end and the
        // value keeps what was read.
        ++i;
        vals_.push_back(std::move(v));
      } else {
        const std::size_t b = i;
        while (i < l.size() && l[i] != ' ' && l[i] != ',' && l[i] != '\t') ++i;
        vals_.emplace_back(l.substr(b, i - b));
      }
    }
  }
  std::vector<std::string> vals_;
};

// The title text field: ";" opens it, the next line beginning with ";" closes it.
bool read_title_field(MtfIn& in, I8 maxlines) {
  if (!in.line()) return false;
  if (in.rec().empty() || in.rec()[0] != ';') return in.bad();
  I8 n = 0;
  for (;;) {
    // Lines beyond maxlines are still read, to get to the closing ";", but not stored. The opening
    // line itself counts as the first title line.
    if (n < maxlines) {
      std::string l = in.rec().substr(0, std::min<std::size_t>(in.rec().size(), 80));
      // Padding to 80 columns makes substr(1), which drops the first column, valid for an empty
      // line too.
      l.resize(80, ' ');
      set_title_line(++n, " REMARKS" + l.substr(1));
    }
    if (!in.line()) return false;
    if (!in.rec().empty() && in.rec()[0] == ';') break;
  }
  title.ntitle = n;
  return true;
}

// Capacity of a list before storing its k-th row: fatal; should the run go
// on, the row is dropped.
bool room(I8 held, I8 k, I8 cap, std::string_view name) {
  // k counts from 1: with 90 rows held and a capacity of 100, row 10 still fits and row 11 does
  // not.
  if (held + k <= cap) return true;
  wrndie(-5, "MTFIO", std::string(name) + " parameter exceeded --> recompile program");
  return false;
}

// The number in a row serves to spot the end row; atoms are placed by their position in the file.
// With NATOM at 500 the first row goes to 501, and NATOM itself is left alone here.
bool read_atoms(MtfIn& in, I8& n) {
  if (!in.loop_head(8, "_qvx_mtf_atom.atom_mass")) return false;
  for (;;) {
    I8 num = 0;
    if (!in.row(8) || !in.int_at(0, num)) return false;
    // Tested before the reals are parsed, so the other values of the end row do not matter.
    if (num < 0) return true;
    R8 charge = 0, mass = 0;
    if (!in.real_at(6, charge) || !in.real_at(7, mass)) return false;
    // Rows that do not fit are still consumed up to the end row, which leaves the stream at the
    // next loop.
    if (!room(imtf.NATOM, n + 1, MAXA, "MAXA")) continue;
    const I8 i = imtf.NATOM + ++n;
    Name4* f[5] = {&cmtf.SEGID[i], &cmtf.RESID[i], &cmtf.RESNAME[i], &cmtf.NAME[i], &cmtf.CHEMICAL[i]};
    // Value 0 of the row is the atom number, so the five names start at value 1.
    for (int k = 0; k < 5; ++k) strprimunesc(in.text8(static_cast<std::size_t>(k) + 1), f[k]->c, 4);
    mtf.CHARGE[i] = charge;
    mtf.MASS[i] = mass;
  }
}

// An integer loop of rows of cols.size() numbers appended after `held`.
bool read_ints(MtfIn& in, std::string_view lastkey, I8 held, I8 cap, std::string_view capname,
               std::initializer_list<I8*> cols, I8& n) {
  // Numbers are stored as the file gives them, with no offset for atoms already in the store.
  // There may be at most four columns, the size of v, and the sign of the first value alone marks
  // the end row.
  const std::size_t k = cols.size();
  if (!in.loop_head(static_cast<int>(k), lastkey)) return false;
  for (;;) {
    if (!in.row(k)) return false;
    I8 v[4] = {};
    for (std::size_t c = 0; c < k; ++c)
      if (!in.int_at(c, v[c])) return false;
    if (v[0] < 0) return true;
    if (!room(held, n + 1, cap, capname)) continue;
    ++n;
    for (std::size_t c = 0; c < k; ++c) cols.begin()[c][held + n] = v[c];
  }
}

bool read_loops(MtfIn& in, StrRows& n) {
  if (!read_atoms(in, n.natom)) return false;
  if (!read_ints(in, "_qvx_mtf_bond.id[2]", imtf.NBOND, MAXB, "MAXB", {imtf.BOND1, imtf.BOND2}, n.nbond) ||
      !read_ints(in, "_qvx_mtf_angle.id[3]", imtf.NTHETA, MAXT, "MAXT", {imtf.ANGL1, imtf.ANGL2, imtf.ANGL3},
                 n.ntheta) ||
      !read_ints(in, "_qvx_mtf_dihedral.id[4]", imtf.NPHI, MAXP, "MAXP",
                 {imtf.DIHE1, imtf.DIHE2, imtf.DIHE3, imtf.DIHE4}, n.nphi) ||
      !read_ints(in, "_qvx_mtf_improper.id[4]", imtf.NIMPHI, MAXIMP, "MAXIMP",
                 {imtf.IMPR1, imtf.IMPR2, imtf.IMPR3, imtf.IMPR4}, n.nimphi) ||
      !read_ints(in, "_qvx_mtf_explicit_nonbonded_exclusion.inb", imtf.NNB, MAXNB, "MAXNB", {imtf.inb}, n.nnb))
    return false;
  // One pointer per atom of this file; a row beyond them is an error.
  I8 nptr = 0;
  // Not read through read_ints, because the number of rows has to equal the number of atoms just
  // read.
  if (!in.loop_head(1, "_qvx_mtf_explicit_nonbonded_exclusion.iblo")) return false;
  for (;;) {
    I8 v = 0;
    if (!in.row(1) || !in.int_at(0, v)) return false;
    if (v < 0) break;
    if (!room(imtf.NATOM, nptr + 1, MAXA, "MAXA")) continue;
    if (nptr >= n.natom) return in.bad();
    imtf.iblo[imtf.NATOM + ++nptr] = v;
  }
  // Missing pointers would leave those atoms' exclusion ranges undefined.
  if (nptr != n.natom) return in.bad();
  return read_ints(in, "_qvx_mtf_group_linked_list.first_atom_id", imtf.NGRP, MAXGRP, "MAXGRP",
                   {imtf.GROUPBASE}, n.ngrp);
}

}  // namespace

// ---- text routines ----------------------------------------------------------------------------

void strcrunch(char* text, I8 maxlen, I8& len) {
  // The compressed text is never longer than the input: build it in place.
  I8 o = 0;
  // A blank run is only remembered, and written as one blank before the next character, so leading
  // and trailing runs vanish: "  12  'AB  ' " becomes "12 'AB'" with length 7.
  bool gap = false;
  I8 i = 0;
  while (i < maxlen) {
    const char c = text[i];
    if (c == ' ') {
      gap = o > 0;
      ++i;
      continue;
    }
    if (gap) text[o++] = ' ';
    gap = false;
    if (c != '\'') {
      text[o++] = c;
      ++i;
      continue;
    }
    I8 j = i + 1;
    while (j < maxlen && text[j] != '\'') ++j;
    I8 end = j;
    while (end > i + 1 && text[end - 1] == ' ') --end;
    // Tells a field of blanks, which shrinks to ' ', from '', which stays empty.
    const bool blank_field = end == i + 1 && j > i + 1;
    text[o++] = '\'';
    if (blank_field) {
      text[o++] = ' ';
    } else {
      for (I8 k = i + 1; k < end; ++k) text[o++] = text[k];
    }
    // A quote left open runs to the end of the text and gets no closing quote.
    if (j < maxlen) text[o++] = '\'';
    i = j + 1;
  }
  // Blanks out what remains of the longer input behind the compressed text.
  if (o < maxlen) std::memset(text + o, ' ', sz(maxlen - o));
  len = std::max<I8>(o, 1);
}

void strprimesc(std::string_view in, char* out, I8 outlen) {
  std::memset(out, ' ', sz(outlen));
  I8 o = 0;
  // Characters past outlen are dropped, so the field must be twice as long as the name to be sure
  // of holding its escapes.
  auto put = [&](char c) {
    if (o < outlen) out[o++] = c;
  };
  for (char c : in) {
    if (o >= outlen) break;
    if (c == '\'') {
      put('\\');
      put('p');
    } else if (c == '\\') {
      put('\\');
      put('\\');
    } else {
      put(c);
    }
  }
}

void strprimunesc(std::string_view in, char* out, I8 outlen) {
  std::memset(out, ' ', sz(outlen));
  const std::size_t n = in.size();
  std::size_t i = 0;
  I8 o = 0;
  // Stopping one short of the end lets in[i + 1] be read without another test, so the input should
  // end in a padding blank or a complete escape. With outlen 4, "O5\p    " gives O5' and a blank.
  while (o < outlen && i + 1 < n) {
    const char c = in[i];
    if (c == '\\' && (in[i + 1] == 'p' || in[i + 1] == 'P')) {
      out[o++] = '\'';
      i += 2;
    } else if (c == '\\' && in[i + 1] == '\\') {
      out[o++] = '\\';
      i += 2;
    } else {
      // A backslash before some other character is copied as it stands.
      out[o++] = c;
      ++i;
    }
  }
}

// ---- the file routines ----------------------------------------------------------------------

void mtfwrt(std::string_view fname) {
  I8 unit = 0, err = 0;
  assfil(fname, unit, "WRITE", "FORMATTED", err);
  if (err != 0) return;
  if (!write_mtf(unit)) {
    outln(" %MTFWRT-ERR: ERROR DURING WRITE");
    return;
  }
  vclose(unit, "KEEP", err);
  if (err != 0) outln(" %MTFWRT-ERR: ERROR DURING WRITE");
}

void mtfrdr() {
  // The flag has to be down on entry, because after a failure it is read below to tell an error
  // from an end of file.
  if (lcomnd.qerror) {
    wrndie(-5, "MTFRDR", "Fatal Coding Error");
    return;
  }
  lcomnd.qeof = false;
  MtfIn in(cur_stream_unit());
  StrRows n = strrows_begin();
  std::string why;
  // The title key must be the next line with text, so the data_ line that write_mtf puts first has
  // to be consumed before this point.
  bool ok = in.single_kw("_qvx_mtf.title") && read_title_field(in, MXTITL);
  if (ok) rdtitb(cur_stream_unit(), "ECHO");
  ok = ok && read_loops(in, n);
  if (ok && !strrows_valid(n, why)) {
    outln(" %MTFRDR-ERR: " + why);
    lcomnd.qerror = true;
    ok = false;
  }
  if (!ok) {
    // Failures of the title, the loops and the validity check all end here, with the tally handed
    // to strrows_refused in place of the commit.
    strrows_refused(n);
    if (lcomnd.qerror) outln(" %MTFRDR-ERR: error during read");
    if (lcomnd.qeof) outln(" %MTFRDR-ERR: EOF during read");
    return;
  }
  strrows_commit(n);
}

}  // namespace qvx
