/*
 * Reads symmetry operators from text into integer matrices, checks that they form a group and
 * prints them back. xsympa takes one operator or option per SYMMetry word, passes each text
 * through read_operator to xrsypa, and runs xsymchk once when the words run out. xrsypa works by
 * erasure: what read_letters and read_fraction understand is blanked, and a character still
 * standing is an error. Errors in a text travel through lcomnd.qerror, errors of the whole set
 * through err.
 */
#include "engine/xray/core/symmetry.hpp"

#include <cstdlib>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/defaults.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/xutils.hpp"

namespace qvx {

namespace {

I8 det3(const I8 (&m)[3][4]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Column 3 is compared as well, and as r never equals 3 it must be 0: a pure shift such as
// (X+1/2,Y,Z) is not the identity.
bool is_identity(const I8 (&m)[3][4]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      if (m[r][c] != (r == c ? 1 : 0)) return false;
  return true;
}

// A group is centric when it holds the inversion, at any translation: a
// mirror or a glide has determinant -1 too, but leaves the group acentric.
bool is_inversion(const I8 (&m)[3][4]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (m[r][c] != (r == c ? -1 : 0)) return false;
  return true;
}

// The letters of one row; each found letter and its sign are blanked in w.
void read_letters(std::string& w, std::size_t lo, std::size_t hi, I8 (&row)[4]) {
  static const char letters[3] = {'X', 'Y', 'Z'};
  for (int j = 0; j < 3; ++j) {
    row[j] = 0;
    // Only the first occurrence in lo..hi-1 is taken. In "X+X" the second X stays in w, and the
    // leftover scan in xrsypa refuses the text.
    const std::size_t p = w.find(letters[j], lo);
    if (p == std::string::npos || p >= hi) continue;
    w[p] = ' ';
    row[j] = 1;
    if (p == 0) continue;
    if (w[p - 1] == '-') row[j] = -1;
    if (w[p - 1] == '-' || w[p - 1] == '+') w[p - 1] = ' ';
  }
}

// The one fraction of a row: single digits around the first "/". A fraction
// whose value is not a whole number of 1/base is refused rather than
// truncated, which would move atoms by a wrong translation.
void read_fraction(std::string& w, std::size_t lo, std::size_t hi, I8 base, I8& t) {
  t = 0;
  const std::size_t p = w.find('/', lo);
  if (p == std::string::npos || p >= hi || p == lo) return;
  w[p] = ' ';
  bool ok_num = false, ok_den = false;
  // One digit is taken on each side. With base 24, 1/2 gives 24*1/2 = 12 and 1/5 is refused
  // because 24 % 5 is 4. In 11/12 the outer digits are not consumed, so the leftover scan rejects
  // it.
  const I8 num = decodi(std::string_view(w).substr(p - 1, 1), ok_num);
  const I8 den = p + 1 < w.size() ? decodi(std::string_view(w).substr(p + 1, 1), ok_den) : 0;
  if (!ok_num || !ok_den || den == 0 || (base * num) % den != 0) {
    outln(" SYMM-ERR: error in interpreting fraction");
    lcomnd.qerror = true;
    return;
  }
  w[p - 1] = w[p + 1] = ' ';
  t = base * num / den;
  if (p >= 2 && w[p - 2] == '-') t = -t;
  if (p >= 2 && (w[p - 2] == '-' || w[p - 2] == '+')) w[p - 2] = ' ';
}

// The fraction |t|/base in lowest terms (exact for base 24).
std::string fraction(I8 t, I8 base) {
  I8 n = std::abs(t), d = base;
  // Each factor is tried once, from large to small, and the steps below take out a last 3, 6 or 2.
  // For t = 12 and base 24, 6 gives 2/4, then 2 gives 1/2.
  for (I8 f : {8, 7, 6, 5, 4})
    if (n % f == 0 && d % f == 0) n /= f, d /= f;
  if (n % 3 == 0 && d % 3 == 0) {
    const I8 f = ((n / 3) % 2 != 0 || (d / 3) % 2 != 0) ? 3 : 6;
    n /= f, d /= f;
  } else if (n % 2 == 0 && d % 2 == 0) {
    n /= 2, d /= 2;
  }
  return std::to_string(n) + "/" + std::to_string(d);
}

// No plus sign goes before the first letter: the row {1,-1,0,8} with base 24 reads X-Y+1/3.
std::string row_text(const I8 (&row)[4], I8 base) {
  static const char letters[3] = {'X', 'Y', 'Z'};
  std::string s;
  for (int j = 0; j < 3; ++j) {
    if (row[j] != 1 && row[j] != -1) continue;
    if (row[j] == -1) s += '-';
    else if (!s.empty()) s += '+';
    s += letters[j];
  }
  if (row[3] != 0) s += (row[3] < 0 ? "-" : "+") + fraction(row[3], base);
  return s;
}

void publish_centric(bool centric) { declar_lo("CENTRIC_SPACEGROUP", centric); }

void debug_tables(I8 count, I8 capacity, const I8* product, const I8* inverse) {
  outln(" ");
  outln(" Symmetry operator matrix (id of op1, id of op2)-> (id of op1 * op2 )");
  for (I8 i = 0; i < count; ++i)
    for (I8 j = 0; j < count; ++j) outln(fI(i + 1, 6) + fI(j + 1, 6) + fI(product[i * capacity + j], 6));
  outln(" ");
  outln(" Inverse symmetry operator (id of op) -> (id of inverse op)");
  for (I8 i = 0; i < count; ++i) outln(fI(i + 1, 6) + fI(inverse[i], 6));
}

// One operator text after SYMMetry; its symbol is published before parsing,
// so that a rejected operator leaves it behind, as users have come to read it.
void read_operator() {
  std::string text;
  lcomnd.qerror = false;
  nextex("SYMMetry=", text, 264);
  if (lcomnd.qerror) return;
  declar_st("SYMMETRY_OP_" + std::to_string(ixcryst.sym_count + 1), text);
  xrsypa(text, XRMSYM, ixcryst.sym_count, ixcryst.sym_op, ixcryst.sym_inverse_rot, SYMBASE);
  symmetry_changed();
}

}  // namespace

void symmetry_changed() {
  nb_mark_images();
  xrmapr(0);
}

void xrsypa(std::string_view text, I8 capacity, I8& count, SymOps ops, SymInv inverse_rot, I8 base) {
  if (count >= capacity) {
    wrndie(-5, "XRSYPA", "exceeded XRMSYM parameter --> recompile program");
    lcomnd.qerror = true;
    return;
  }
  // The next free slot is filled in place and claimed at once; an error or the identity gives it
  // back at the end.
  I8(&op)[3][4] = ops[count];
  ++count;
  lcomnd.qerror = false;
  std::string w;
  for (char ch : text.substr(0, std::min<std::size_t>(text.size(), 40)))
    if (ch != ' ') w += ch;
  const std::size_t L = w.size();
  const std::size_t end = L > 0 ? L - 1 : 0;  // the last character is not looked at
  std::size_t c1 = w.find(','), c2 = c1 == std::string::npos ? c1 : w.find(',', c1 + 1);
  if (c2 == std::string::npos) {
    outln(" %XSYMM-ERR: missing comma(s)");
    lcomnd.qerror = true;
    // Rows that have no comma to end them are empty.
    if (c1 == std::string::npos) c1 = end;
    c2 = std::max(c1, end);
  } else {
    w[c1] = w[c2] = ' ';
  }
  // For (-X,Y+1/2,-Z) the commas stand at 3 and 9 and end is 12, so the fields are 1..2, 4..8 and
  // 10..11; hi is exclusive. Index 0 is skipped like the last character, which passes over the
  // parentheses.
  const std::size_t lo[3] = {1, c1 + 1, c2 + 1}, hi[3] = {c1, c2, end};
  for (int i = 0; i < 3; ++i) {
    op[i][0] = op[i][1] = op[i][2] = op[i][3] = 0;
    if (lo[i] >= hi[i]) continue;
    read_letters(w, lo[i], hi[i], op[i]);
    read_fraction(w, lo[i], hi[i], base, op[i][3]);
  }
  // All that was understood is blank by now, so whatever is left between the first and last
  // character is an error.
  for (std::size_t k = 1; k + 1 < L; ++k) {
    if (w[k] == ' ') continue;
    outln(std::string(" XRSYPA: could not interpret character \"") + w[k] + "\" in symmetry expression.");
    lcomnd.qerror = true;
  }
  if (lcomnd.qerror) wrndie(-5, "XRSYPA", "incorrect symmetry expression.");
  const I8 d = det3(op);
  if (std::abs(d) != 1) {
    outln(" %XRSYPA-ERR: invalid determinant =" + fI(d, 3));
    lcomnd.qerror = true;
  }
  // The identity is dropped without a message, so giving (X,Y,Z) again does not create a
  // duplicate.
  if (is_identity(op) || lcomnd.qerror) {
    --count;
    return;
  }
  // Cofactors divided by the determinant, left untransposed, give the transposed inverse. The
  // cyclic indices carry the cofactor signs, and with d = 1 or -1 the division leaves no
  // remainder.
  I8(&inv)[3][3] = inverse_rot[count - 1];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      inv[i][j] = (op[i1][j1] * op[i2][j2] - op[i1][j2] * op[i2][j1]) / d;
    }
}

void xsymchk(I8 count, I8 capacity, I8 base, SymOps ops, I8& err, I8* product, I8* inverse) {
  publish_centric(false);
  err = 0;
  // The C++ remainder of a negative number is negative, so a large multiple of base is added
  // first: -6 becomes 18 for base 24. The search for the product below compares translations
  // exactly and relies on this range.
  for (I8 n = 0; n < count; ++n)
    for (int r = 0; r < 3; ++r) ops[n][r][3] = (ops[n][r][3] + 10000 * base) % base;
  bool centric = false;
  for (I8 n = 0; n < count; ++n) {
    const I8 d = det3(ops[n]);
    if (std::abs(d) != 1) {
      outln(" %XSYMCHK-ERR: invalid determinant =" + fI(d, 3));
      err = 1;
    }
    if (is_inversion(ops[n]) && !centric) publish_centric(centric = true);
  }
  if (count < 1 || !is_identity(ops[0])) {
    outln(" Error: first symmetry operator must be the identity operator.");
    err = 1;
  }
  for (I8 i = 0; i < count; ++i) {
    for (I8 j = 0; j < count; ++j) {
      const I8(&a)[3][4] = ops[i];
      const I8(&b)[3][4] = ops[j];
      bool same = true;
      I8 p[3][4];
      for (int r = 0; r < 3; ++r) {
        // The translation of the product is a's own plus a's rotation applied to b's. For
        // (-X,Y+1/2,-Z) with itself in base 24, row 1 gives 12 + 12 = 24, reduced to 0, so the
        // product is operator 1 and the operator is its own inverse.
        I8 t = a[r][3];
        for (int c = 0; c < 3; ++c) {
          p[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
          t += a[r][c] * b[c][3];
          if (a[r][c] != b[r][c]) same = false;
        }
        p[r][3] = (t + 10000 * base) % base;
        if ((a[r][3] - b[r][3]) % base != 0) same = false;
      }
      if (i != j && same) {
        outln(" Error: Duplication of symmetry operators. Check #" + fI(i + 1, 4) + fI(j + 1, 4));
        err = 1;
      }
      I8 k = -1;
      for (I8 m = 0; m < count; ++m) {
        bool eq = true;
        for (int r = 0; r < 3 && eq; ++r)
          for (int c = 0; c < 4 && eq; ++c) eq = ops[m][r][c] == p[r][c];
        if (eq) k = m;
      }
      if (k < 0) {
        outln(" Error: symmetry operators do not form a group. Check #" + fI(i + 1, 4) + " *  #" + fI(j + 1, 4));
        err = 1;
        continue;
      }
      product[i * capacity + j] = k + 1;
      // Index 0 stands for the identity, so the entry is an inverse only when the test of ops[0]
      // above passed.
      if (k == 0) inverse[i] = j + 1;
    }
  }
  if (err != 0) wrndie(-5, "XSYMCHK", "Error involving symmetry operators.");
  if (wrn_above(14)) debug_tables(count, capacity, product, inverse);
}

std::string symmetry_text(const I8 (&op)[3][4], I8 base) {
  std::string s = "(" + row_text(op[0], base) + "," + row_text(op[1], base) + "," + row_text(op[2], base) + ")";
  return s.substr(0, 40);
}

void xsypri(I8 count, SymOps ops, I8 base) {
  for (I8 n = 0; n < count; ++n) outln(" | SYMMetry=" + symmetry_text(ops[n], base));
}

void xsymcel(const R8* xrintr, I8 count, SymOps ops) {
  // The three parts differ, so exchanging axes shows up in the length. In a rectangular cell of
  // 10, 20, 10 the squared length is 16.86 and (Y,X,Z) makes it 13.26, far beyond the 1e-4
  // relative limit. Translations play no part.
  const R8 f[3] = {0.13, 0.17, 0.19};
  R8 g[3];
  trvec3(xrintr, f, g);
  const R8 v = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
  for (I8 n = 0; n < count; ++n) {
    R8 rf[3];
    for (int r = 0; r < 3; ++r) rf[r] = ops[n][r][0] * f[0] + ops[n][r][1] * f[1] + ops[n][r][2] * f[2];
    trvec3(xrintr, rf, g);
    if (std::abs(g[0] * g[0] + g[1] * g[1] + g[2] * g[2] - v) > 1e-4 * v) {
      outln(" %XSYMCEL-ERR: check spacegroup and  cell dimensions.");
      wrndie(-5, "XSYMCEL", "Spacegroup is incompatible with cell dimensions.");
      return;
    }
  }
}

void initsym(SymOps ops, SymInv inverse_rot, I8& count) {
  count = 1;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) ops[0][r][c] = r == c ? 1 : 0;
    for (int c = 0; c < 3; ++c) inverse_rot[0][r][c] = r == c ? 1 : 0;
  }
}

void xsympa() {
  while (true) {
    nextwd("SYMMetry=");
    bool used = false;
    miscom("XRAY>", used);
    if (used) nextwd("SYMMetry=");
    if (curwd() == "=") nextwd("SYMMetry=");
    if (wd4("RESE")) {
      xsymres(ixcryst.sym_count, ixcryst.sym_op, ixcryst.sym_inverse_rot, ixcryst.asu_count);
      symmetry_changed();
      lxcryst.hermitian = 1;
    } else if (curwd().starts_with("?")) {
      outln(" | Symmetry operators:");
      outln(" | -------------------");
      xsypri(ixcryst.sym_count, ixcryst.sym_op, SYMBASE);
    } else {
      // The word just read is the start of the operator text, so it goes back for nextex to read.
      savewd();
      read_operator();
    }
    nextwd("XRAY>");
    if (!wd4("SYMM")) break;
  }
  // The word that ended the loop belongs to the block reader. The group check waits until here
  // because a half-entered set need not be closed under multiplication.
  savewd();
  I8 err = 0;
  xsymchk(ixcryst.sym_count, XRMSYM, SYMBASE, ixcryst.sym_op, err, &ixcryst.sym_product[0][0], ixcryst.sym_inverse);
  if (err != 0) outln(" %ERR: Errors in symmetry operators.");
  declar_st("SYMMETRY_OP_1", "(X,Y,Z)");
  declar_dp("SYMMETRY", static_cast<R8>(ixcryst.sym_count));
}

bool parse_single_operator(std::string_view text, I8 rot[3][3], I8 trans[3]) {
  // The set starts empty, without the identity, so an accepted operator lands in slot 0. On false,
  // rot and trans are untouched and lcomnd.qerror tells an error from the identity. Translations
  // are not reduced: X-1/4 gives -6 in base 24.
  I8 ops[1][3][4] = {}, inv[1][3][3] = {}, count = 0;
  xrsypa(text, 1, count, ops, inv, SYMBASE);
  if (count == 0) return false;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) rot[r][c] = ops[0][r][c];
    trans[r] = ops[0][r][3];
  }
  return true;
}

}  // namespace qvx
