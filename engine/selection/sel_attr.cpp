// ATTRibute: a numeric per-atom property compared with a value within a
// relative tolerance, and the scattering-coefficient lookup it may use.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/selection/sel_geom.hpp"
#include "engine/selection/selection.hpp"
#include "engine/structure/atoms.hpp"
#include "engine/structure/store.hpp"

namespace qvx::sel {

namespace {

enum class Rel { LT, LE, GT, GE, EQ, NE };

Rel read_operator() {
  nextql("operator=");
  std::string op(curwd().substr(0, std::min<std::size_t>(2, curwd().size())));
  if (!op.empty() && (op[0] == '<' || op[0] == '>')) {
    // "<" and "=" arrive as two words; "< =" with a blank means the same. The
    // look-ahead is read as an ordinary word: in expression mode a negative
    // value would split into "-" and its digits, and only "-" could be pushed back.
    nextwd("operator=");
    if (curwd().starts_with("=")) {
      op = std::string(1, op[0]) + "=";
    } else {
      savewd();
    }
  }
  if (op == "LT" || op == "<") return Rel::LT;
  if (op == "LE" || op == "<=") return Rel::LE;
  if (op == "GT" || op == ">") return Rel::GT;
  if (op == "GE" || op == ">=") return Rel::GE;
  if (op == "EQ" || op == "=") return Rel::EQ;
  if (op == "NE" || op == "#") return Rel::NE;
  dsperr("SELRPN", "unknown relational operator");
  return Rel::LT;
}

bool holds(Rel r, R8 d, R8 tol) {
  switch (r) {
    case Rel::LT: return d < -tol;
    case Rel::LE: return d <= tol;
    case Rel::GT: return d > tol;
    case Rel::GE: return d >= -tol;
    case Rel::EQ: return std::fabs(d) < tol;
    case Rel::NE: return std::fabs(d) >= tol;
  }
  return false;
}

// The per-atom array of a property word (atom i at index i), nullptr when
// the word names none. scale is applied to each value before comparison.
struct Prop {
  const R8* v = nullptr;
  R8 scale = 1.0;
  int store = 0;          // STOREn
  const char* scatter = nullptr;
};

// Velocities are held in internal time units; the user compares them per ps.
constexpr R8 TIMFAC_INV = 20.45482949774598;

Prop property(std::string_view w) {
  Prop p;
  if (const AtomArray* a = atom_array_of_attr(w)) {
    p.v = a->as<R8>();
    if (a->velocity) p.scale = TIMFAC_INV;
  } else if (w.size() == 6 && w.starts_with("STORE") && w[5] >= '1' && w[5] <= '9') {
    p.store = w[5] - '0';
  } else {
    static const char* const names[] = {"A1", "A2", "A3", "A4", "B1", "B2", "B3", "B4", "C", "FP", "FDP"};
    for (const char* n : names) {
      if (w == std::string("SCATTER_") + n) p.scatter = n;
    }
  }
  return p;
}

}  // namespace

void selatt(const R8* values, I8 n, I8* flags, bool abs) {
  const Rel r = read_operator();
  R8 value = 0.0;
  nextf("comparison=", value);
  const R8 tol = std::max(std::fabs(value) * 1e-10, 1e-10);
  for (I8 i = 0; i < n; ++i) {
    const R8 d = (abs ? std::fabs(values[i]) : values[i]) - value;
    flags[i] = holds(r, d, tol) ? 1 : 0;
  }
}

void xscafil2(std::string_view name, I8 natom, R8* values, bool& error, I8 nlist, const I8* atoms,
              const I8* classes, I8 dim, const R8* a, const R8* b, const R8* c, const R8* fp, const R8* fdp) {
  std::fill(values, values + natom, 0.0);
  if (nlist <= 0 || atoms == nullptr) {
    dsperr("PUTSCA", "SCATTer database undefined.");
    error = true;
    return;
  }
  error = false;
  const R8* table = nullptr;
  if (name.size() == 2 && (name[0] == 'A' || name[0] == 'B') && name[1] >= '1' && name[1] <= '4') {
    table = (name[0] == 'A' ? a : b) + (name[1] - '1') * dim;
  } else if (name == "C") {
    table = c;
  } else if (name == "FP") {
    table = fp;
  } else if (name == "FDP") {
    table = fdp;
  }
  if (table == nullptr) return;
  // the last entry naming an atom wins, so walking the list forward suffices
  for (I8 e = 0; e < nlist; ++e) {
    const I8 i = atoms[e], k = classes[e];
    if (i >= 1 && i <= natom && k >= 1 && k <= dim) values[i - 1] = table[k - 1];
  }
}

void xscafil(std::string_view name, I8 natom, R8* values, bool& error) {
  const ScatterClasses s = scatter_classes();
  // xscafil2 reads coefficient k of class j at k * dim + j - 1.
  const I8 dim = std::max<I8>(s.count, 1);
  std::vector<R8> a(4 * dim, 0.0), b(4 * dim, 0.0);
  for (I8 j = 0; j < s.count; ++j) {
    for (int k = 0; k < 4; ++k) {
      a[k * dim + j] = s.a[j][k];
      b[k * dim + j] = s.b[j][k];
    }
  }
  xscafil2(name, natom, values, error, s.entries, s.atoms, s.classes, dim, a.data(), b.data(), s.c, s.fp, s.fdp);
}

bool selattr(Selctx& c) {
  nextql("ATTRibute=");
  bool abs = false;
  if (curwd().starts_with("ABS")) {
    abs = true;
    nextql("ATTRibute=");
  }
  if (!sepush(c)) return false;
  I8* v = topv(c);
  const I8 n = c.natom;
  std::fill(v, v + n, 0);
  const Prop p = property(curwd());
  if (p.v != nullptr) {
    if (p.scale == 1.0) {
      selatt(p.v + 1, n, v, abs);
    } else {
      // compare scaled copies; the stored velocities are never touched
      const I8 size = ireal8(std::max<I8>(n, 1));
      I8 w = allhp(size);
      R8* s = hp<R8>(w);
      for (I8 i = 0; i < n; ++i) s[i] = p.v[i + 1] * p.scale;
      selatt(s, n, v, abs);
      frehp(w, size);
    }
  } else if (p.store != 0) {
    const I8 k = p.store;
    if (scblck.ptr[k] == 0 || scblck.len[k] != n) {
      if (scblck.ptr[k] == 0) {
        outln(" SELRPN: Store empty. No atoms selected.");
      } else {
        wrndie(-5, "SELRPN", "dim. mismatch");
      }
      I8 scratch = 0;
      selatt(nullptr, 0, &scratch, abs);  // the operator and value still belong to the word
    } else {
      selatt(hp<R8>(scblck.ptr[k]), n, v, abs);
    }
  } else if (p.scatter != nullptr) {
    const I8 size = ireal8(std::max<I8>(n, 1));
    I8 w = allhp(size);
    R8* s = hp<R8>(w);
    bool error = false;
    xscafil(p.scatter, n, s, error);
    selatt(s, n, v, abs);
    frehp(w, size);
  } else {
    dsperr("SELRPN", " unknown attribute");
  }
  senext();
  return true;
}

}  // namespace qvx::sel
