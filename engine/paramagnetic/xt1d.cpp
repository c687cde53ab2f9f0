// The T1-to-distance converter.
#include "engine/paramagnetic/xt1d.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/system.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/paramagnetic/tensorfit_files.hpp"

namespace qvx {

namespace {

using sv = std::string_view;

// Length limit given to the file-name reader, and the width to which echoed names are padded.
constexpr I8 NAME = 132;
constexpr I8 MAXLINES = 10000;
constexpr I8 MAXDATA = 2000;
// Larger than 1/6 by about 5e-9; replacing it with a double-precision 1/6 can shift a distance
// that lies on a rounding edge.
constexpr R8 SIXTH = 0.1666666716337204;  // 1/6 as a 4-byte real

// One KT1 line. The names are held without blanks so that they compare equal to the keys made from
// the PDB file.
struct Datum {
  I8 res1 = 0, res2 = 0;
  std::string name1, name2;
  R8 t1 = 0.0;
};

// Cuts a name longer than 132 characters as well as filling a shorter one.
std::string padded(const std::string& name) {
  std::string s = name;
  s.resize(NAME, ' ');
  return s;
}

// Columns from..to (from 1) of a line, blank beyond its end.
std::string field(const std::string& line, std::size_t from, std::size_t to) {
  // The line is widened before the cut because substr throws when it starts past the end. Columns
  // 25..30 therefore give six characters even for a line of ten.
  std::string s = line;
  s.resize(std::max(s.size(), to), ' ');
  return s.substr(from - 1, to - from + 1);
}

// An atom name without its blanks: PDB files align names from column 14,
// the data files from the first column of the field.
std::string atom_name(const std::string& line, std::size_t from) {
  std::string s = field(line, from, from + 3);
  // A field of blanks only has no first non-blank, so the whole string is erased and the name is
  // empty.
  s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Text that does not convert goes to io_abort with the file and the line, so callers make no check
// of their own.
I8 int_field(const std::string& line, std::size_t from, std::size_t to, const std::string& file) {
  bool ok = true;
  const I8 v = readI(field(line, from, to), ok);
  if (!ok) io_abort("bad integer field in " + file + ": " + line);
  return v;
}

R8 real_field(const std::string& line, std::size_t from, std::size_t to, int decimals, const std::string& file) {
  bool ok = true;
  const R8 v = readF(field(line, from, to), decimals, ok);
  if (!ok) io_abort("bad real field in " + file + ": " + line);
  return v;
}

// The first 10000 lines of a text file, read on a unit of the engine's
// table; false when the file cannot be opened.
bool read_lines(const std::string& name, std::vector<std::string>& lines) {
  // Takes the lowest unit not in use. When all are taken the function returns false, just as for a
  // file that does not open.
  I8 unit = 1;
  while (unit <= MAXUNIT && iochan[unit] != 0) ++unit;
  if (unit > MAXUNIT) return false;
  I8 error = 0;
  vopen(unit, name, "FORMATTED", "READ", error);
  if (error != 0) return false;
  std::string line;
  bool eof = false;
  while (uread_line(unit, line, eof)) {
    // Tested before storing, so a file of exactly 10000 lines gives no message; the 10001st line
    // triggers it and ends the reading.
    if (static_cast<I8>(lines.size()) == MAXLINES) {
      outln(ffree({sv("%T1DIST-ERR: only the first 10000 lines of the file were read")}));
      break;
    }
    lines.push_back(line);
  }
  // Stopping at the limit leaves eof false as well, so the line count is needed to tell that case
  // from a failed read.
  if (!eof && static_cast<I8>(lines.size()) < MAXLINES) io_abort("cannot read " + name);
  vclose(unit, "KEEP", error);
  return true;
}

void missing(const std::string& name, sv tail) { outln(ffree({sv("The file:"), sv(padded(name)), tail})); }

// Fixed columns: residues in 5-8 and 15-18, atom names in 10-13 and 20-23, T1 in 25-30.
Datum datum(const std::string& line, const std::string& file) {
  Datum d;
  d.res1 = int_field(line, 5, 8, file);
  d.name1 = atom_name(line, 10);
  d.res2 = int_field(line, 15, 18, file);
  d.name2 = atom_name(line, 20);
  d.t1 = real_field(line, 25, 30, 2, file);
  return d;
}

// The distance is written twice and followed by 0: target, lower margin and upper margin of an NOE
// restraint. A distance of 5.0 thus allows 0 to 5.0, an upper bound only.
std::string restraint(const Datum& d, R8 distance, sv format) {
  std::string n1 = d.name1, n2 = d.name2;
  n1.resize(4, ' ');
  n2.resize(4, ' ');
  return ffmt(format, {sv(" assign (resid "), d.res1, sv(" and name "), sv(n1), sv(") (resid "), d.res2,
                       sv(" and name "), sv(n2), sv(") "), distance, distance, sv(" 0")});
}

// A datum whose T1 is not positive has no finite distance: it is reported
// and not written.
bool positive(const Datum& d, I8 n) {
  // A NaN fails this comparison too and is reported like a zero or negative T1.
  if (d.t1 > 0.0) return true;
  outln(ffree({sv("%T1DIST-ERR: T1 not positive for datum"), n}));
  return false;
}

struct Position {
  R8 x, y, z;
};
using Atoms = std::multimap<std::pair<I8, std::string>, Position>;

// The ATOM lines keyed by residue number and name, duplicates kept; the
// coordinates as 4-byte reals, as the file gives them.
Atoms pdb_atoms(const std::vector<std::string>& lines, const std::string& file) {
  Atoms atoms;
  for (const std::string& l : lines) {
    if (l.compare(0, 4, "ATOM") != 0) continue;
    // The serial number is not kept; it is parsed so that a malformed one stops the run.
    int_field(l, 6, 11, file);
    const I8 res = int_field(l, 23, 26, file);
    const auto c = [&](std::size_t from) {
      return static_cast<R8>(static_cast<R4>(real_field(l, from, from + 7, 3, file)));
    };
    // The chain column is not part of the key, so equal residue numbers and atom names in two
    // chains give two entries, which kt1pdb rejects if a datum uses them.
    atoms.emplace(std::make_pair(res, atom_name(l, 13)), Position{c(31), c(39), c(47)});
  }
  return atoms;
}

std::string file_name(sv prompt, sv echo) {
  std::string name;
  nextfi(prompt, name, NAME);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  outln(ffree({echo, sv(padded(name))}));
  return name;
}

void help() {
  static constexpr sv lines[] = {" XT1D {<T1-STATEMENT>} END ", " <T1-STATEMENT>:== ",
                                 " KINPut <NAME> <REAL> <NAME>", " * InputFile Kvalue OutputFile *",
                                 " STRUcture <NAME> <NAME> <NAME>", " * PDBfile InputFile OutputFile *"};
  for (sv l : lines) outln(std::string(10, ' ') + std::string(l));
}

}  // namespace

// Every KT1 line is converted on its own, without coordinates. For K = 6400 and T1 = 100 the ratio
// is 64, its sixth root 2, and the distance written 3.0.
void kt1typecalc(std::string_view data, R8 k, std::string_view output) {
  const std::string name(data);
  std::vector<std::string> lines;
  if (!read_lines(name, lines)) {
    missing(name, "does not exist...");
    return;
  }
  // Created only once the data file has been read, so a missing input does not touch the output.
  FitFile out(output);
  I8 n = 0;
  for (const std::string& l : lines) {
    // Three characters are enough here, whereas kt1pdb also wants a blank in column 4.
    if (l.compare(0, 3, "KT1") != 0) continue;
    const Datum d = datum(l, name);
    // n advances for rejected data too, so the number in the message is the position among the KT1
    // lines.
    if (positive(d, ++n)) out.line(restraint(d, std::pow(k / d.t1, SIXTH) + 1.0, "(A,I4,A,A4,A,I4,A,A4,A,F5.1,F5.1,A)"));
  }
  out.close();
}

// Works in two passes over the data: the first finds KMAX from the PDB distances, the second
// writes the restraints. The table is needed because no distance can be written before the largest
// product is known.
void kt1pdb(std::string_view data, std::string_view pdb, std::string_view output) {
  const std::string name(data), pdbname(pdb);
  std::vector<std::string> lines;
  if (!read_lines(name, lines)) {
    missing(name, " does not exist...");
    return;
  }
  std::vector<Datum> table;
  for (const std::string& l : lines) {
    if (l.compare(0, 4, "KT1 ") != 0) continue;
    if (static_cast<I8>(table.size()) == MAXDATA) {
      outln(ffree({sv("%T1DIST-ERR: more than 2000 data; the rest are ignored")}));
      break;
    }
    table.push_back(datum(l, name));
  }
  I8 kmax = 0;
  // Without data the PDB file is never opened; KMAX is shown as 0 and the output holds no
  // restraints.
  if (!table.empty()) {
    std::vector<std::string> plines;
    if (!read_lines(pdbname, plines)) {
      missing(pdbname, " does not exist...");
      return;
    }
    const Atoms atoms = pdb_atoms(plines, pdbname);
    for (std::size_t n = 0; n < table.size(); ++n) {
      const Datum& d = table[n];
      const auto a = std::make_pair(d.res1, d.name1), b = std::make_pair(d.res2, d.name2);
      // Each atom must be named by exactly one line, and not both by the same.
      if (a == b || atoms.count(a) != 1 || atoms.count(b) != 1) {
        outln(ffree({sv("%T1DIST-ERR: Mismatch in PDB file at line:"), static_cast<I8>(n + 1)}));
        die();
      }
      const Position p = atoms.find(a)->second, q = atoms.find(b)->second;
      const R8 r2 = (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z);
      // Each r2 * sqrt(r2) is r^3, so the product is r^6 * T1 cut to a whole number. For r = 2 and
      // T1 = 100 it is 64 * 100 = 6400, and if that is the maximum, the second pass returns (6400
      // / 100)^(1/6) = 2.
      const R8 r6t1 = std::trunc(r2 * std::sqrt(r2) * r2 * std::sqrt(r2) * d.t1);
      // KMAX is an integer: a product it cannot hold (a T1 or a distance far
      // out of scale) gives no calibration, and the output is left as it was.
      I8 v = 0;
      if (!r8toi8(r6t1, v)) {
        outln(ffree({sv("%T1DIST-ERR: r**6*T1 beyond the integer range for datum:"), static_cast<I8>(n + 1)}));
        return;
      }
      // Taking the largest product keeps each bound at or above the distance in the PDB file,
      // apart from rounding and the cut to an integer. Starting from 0 means a negative T1 cannot
      // lower it.
      kmax = std::max(kmax, v);
    }
  }
  outln(ffree({sv("Value of KMAX:"), kmax}));
  // Opened after all checks on the data and coordinates, since the returns above must leave an
  // existing output alone.
  FitFile out(output);
  for (std::size_t n = 0; n < table.size(); ++n) {
    const Datum& d = table[n];
    if (positive(d, static_cast<I8>(n + 1)))
      out.line(restraint(d, std::pow(static_cast<R8>(kmax) / d.t1, SIXTH), "(A,I4,A,A4,A,I4,A,A4,A,F8.3,F8.3,A)"));
  }
  out.close();
}

void xt1dist() {
  // The callback returns true for a word it has handled and false for one it does not know. The
  // prompts read the command stream in order: data, K, output for KINPut, but PDB file first for
  // STRUcture.
  run_block("XT1D>", [] {
    if (wd4("HELP")) {
      help();
    } else if (wd4("KINP")) {
      const std::string data = file_name("Input file for T1 =", "Using as input file for T1:");
      R8 k = 0.0;
      nextf("Value of K =", k);
      outln(ffree({sv("Using as value of K:"), k}));
      const std::string output = file_name("Output NOE-like file for T1 =", "Using as output NOE-like file for T1:");
      kt1typecalc(data, k, output);
    } else if (wd4("STRU")) {
      const std::string pdb = file_name("Input PDB file for T1 =", "Using as input PDB file for T1:");
      const std::string data = file_name("Input file for T1 =", "Using as input file for T1:");
      const std::string output = file_name("Output NOE-like file for T1 =", "Using as output NOE-like file for T1:");
      kt1pdb(data, pdb, output);
    } else {
      return false;
    }
    return true;
  });
}

}  // namespace qvx
