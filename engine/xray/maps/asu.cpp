/*
 * Selects a unique set of map grid points: a logical expression in X, Y and Z is compiled,
 * evaluated on the grid and marked in an integer mask over a covering brick. xasymm only stores
 * the program; asu_first calls xasudef when the unit is stale. That call sets the grid and checks
 * symmetry, then xasueva derives limits and inequalities, xasummm clears the points that fail
 * them, and xasuchk drops duplicates and counts multiplicities. The order matters, since xasuchk
 * expects a mask of 0 and 1. Limits, counts and the mask's heap handle live in ixcryst.
 */
#include "engine/xray/maps/asu.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/exrpn.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/sizes.hpp"
#include "engine/core/system.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/symmetry.hpp"
#include "engine/xray/maps/map_grid.hpp"
#include "engine/xray/reflections/xdo_vocab.hpp"

namespace qvx {

namespace {

// ---- definition ----------------------------------------------------------------------

void undefine(const ProgramSlot& s) {
  *s.count = 0;
  *s.depth = 1;
}

// Flattens the program into the slot's parallel arrays, where one index i names the same command
// in each. Commands past the capacity are dropped, and count is the number stored.
void store(const ProgramSlot& s, const RpnProgram& p) {
  const I8 n = std::min<I8>(p.rpnn, s.capacity);
  for (I8 i = 0; i < n; ++i) {
    const RpnItem& it = p.item[static_cast<std::size_t>(i)];
    for (int k = 0; k < 4; ++k) {
      s.word[i][k].set(it.rpn[k]);
      s.length[i][k] = std::min<I8>(it.rpnl(k), OBJNAME);
      s.cons[i][k] = it.rpndb[k];
    }
    s.type[i].set(it.rpntyp.view());
    s.domain[i].set(it.rpndom.view());
    s.args[i] = it.rpnmlt;
    s.level[i] = it.rpnlev;
  }
  *s.count = n;
  *s.depth = p.depth;
}

std::string constant(C8 c, bool first) { return (first ? " [" : " ;") + fF(c.real(), 5, 1) + fF(c.imag(), 5, 1); }

void listing(const ProgramSlot& s) {
  outln(" Definition of asymmetric unit (in RPN notation).");
  outln(" level | command     |   type |  #args |              constants");
  for (I8 i = 0; i < *s.count; ++i) {
    std::string line = " " + fI(s.level[i], 3) + " [";
    for (int k = 0; k < 4; ++k) line += std::string(s.word[i][k].view().substr(0, 4)) + (k < 3 ? ";" : "] ");
    line += std::string(s.type[i].view()) + " " + std::string(s.domain[i].view()) + " " + fI(s.args[i], 2);
    for (int k = 0; k < 4; ++k) line += constant(s.cons[i][k], k == 0);
    outln(line + "]");
  }
}

// ---- evaluation ----------------------------------------------------------------------

// Kinds of a stack entry: constant, a multiple of X, Y or Z alone, a general
// form, and MIN or MAX over forms moved into the inequality table.
enum Kind { CONST = 1, XONLY = 2, ZONLY = 4, GENERAL = 5, MINK = 10, MAXK = 20 };

// A stack value c0 + cX a + cY b + cZ c in grid indices. Y alone has the unnamed kind 3, since
// these kinds are XONLY plus the axis number. For MINK and MAXK f stays zero, as their forms sit
// in the inequality table.
struct Entry {
  R8 f[4] = {};
  int kind = CONST;
};

bool linear(const Entry& e) { return e.kind <= GENERAL; }

void too_many(std::string_view what, bool& error) {
  wrndie(-5, "XASEVAL", std::string("MASYMM exceeded.  Too many ") + std::string(what));
  error = true;
}

// Stack machine over linear forms instead of numbers. Comparisons yield no truth value: they
// narrow lo_ and hi_ or record a row in q_, and the entry they leave is only a placeholder. A
// command fails by returning false or by setting error_, so the caller must test both.
class Evaluator {
 public:
  Evaluator(I8 na, I8 nb, I8 nc, I8* lo, I8* hi, AsuInequalities& q, std::size_t depth)
      : n_{na, nb, nc}, lo_(lo), hi_(hi), q_(q), st_(depth + 2) {
    for (int i = 0; i < 3; ++i) lo_[i] = -n_[i], hi_[i] = n_[i];
    q_.count = 0;
  }
  bool item(std::string_view w, C8 cons, I8 args);
  bool error_ = false;

 private:
  Entry& top(int below = 0) { return st_[static_cast<std::size_t>(sp_ - 1 - below)]; }
  bool need(int k) const { return sp_ >= k; }
  void push(const Entry& e) {
    if (static_cast<std::size_t>(sp_) >= st_.size()) st_.resize(st_.size() * 2);
    st_[static_cast<std::size_t>(sp_++)] = e;
  }
  bool arith(char op);
  bool minmax(bool max, I8 args);
  bool compare(bool strict);
  bool room() {
    if (q_.count < MASYMM) return true;
    too_many("expressions for asymmetric unit.", error_);
    return false;
  }
  // A slot-1 form: the form's constant shifted by 1e-10 toward strictness.
  static void reference(R8* d, const R8* f, bool strict, bool negate) {
    const R8 sg = negate ? -1.0 : 1.0;
    for (int j = 0; j < 4; ++j) d[j] = sg * f[j];
    // A point exactly on the boundary has form 0 equal to form 1. The shift lifts form 0 for a
    // strict comparison, so xasummm clears the point, and lowers it otherwise, so that round-off
    // does not.
    d[0] += strict ? 1e-10 : -1e-10;
  }

  I8 n_[3];
  I8 *lo_, *hi_;
  AsuInequalities& q_;
  std::vector<Entry> st_;
  int sp_ = 0;
};

bool Evaluator::arith(char op) {
  if (op == 'C') {
    if (!need(1) || !linear(top())) return false;
    for (R8& x : top().f) x = -x;
    return true;
  }
  if (!need(2)) return false;
  Entry &l = top(1), &r = top();
  if (op == '+' || op == '-') {
    if (!linear(l) || !linear(r)) return false;
    for (int j = 0; j < 4; ++j) l.f[j] += op == '+' ? r.f[j] : -r.f[j];
    // X + X stays a multiple of X, but X + 1/4 becomes GENERAL, so a later comparison puts it in
    // the inequality table and not in the brick limits.
    if (l.kind != r.kind) l.kind = GENERAL;
  } else if (op == '*') {
    if (r.kind == CONST && linear(l)) {
      for (R8& x : l.f) x *= r.f[0];
    } else if (l.kind == CONST && linear(r)) {
      // Saved first because the loop overwrites l.f[0] on its first pass.
      const R8 c = l.f[0];
      for (int j = 0; j < 4; ++j) l.f[j] = r.f[j] * c;
      l.kind = r.kind;
    } else {
      return false;
    }
  } else {
    if (r.kind != CONST || !linear(l)) return false;
    if (std::fabs(r.f[0]) < 1e-10) {
      wrndie(-5, "XASEVAL", "Divide by zero in asymmetric unit expression.");
      return false;
    }
    for (R8& x : l.f) x /= r.f[0];
  }
  --sp_;
  return true;
}

// Stores the arguments as forms 1 onwards of a new row and leaves form 0 for compare to fill. MAX
// is stored negated, because MAX(X, Y) <= 1/2 means -1/2 <= MIN(-X, -Y), so xasummm needs only one
// test. A full table or too many arguments still return true, with error_ carrying the failure.
bool Evaluator::minmax(bool max, I8 args) {
  if (!room()) return true;
  if (args >= 5) {
    too_many(max ? "arguments for MAX function." : "arguments for MIN function.", error_);
    return true;
  }
  if (args < 1 || !need(static_cast<int>(args))) return false;
  const int i = q_.count++;
  for (int j = 0; j < args; ++j) {
    const Entry& e = top(static_cast<int>(args) - 1 - j);
    if (!linear(e)) return false;
    for (int c = 0; c < 4; ++c) q_.form[i][j + 1][c] = max ? -e.f[c] : e.f[c];
  }
  q_.forms[i] = static_cast<int>(args) + 1;
  sp_ -= static_cast<int>(args);
  Entry e;
  e.kind = max ? MAXK : MINK;
  push(e);
  return true;
}

bool Evaluator::compare(bool strict) {
  if (!need(2)) return false;
  const Entry &l = top(1), &r = top();
  const I8 s = strict ? 1 : 0;
  // Rounds down to a grid plane. The offset keeps the sum positive so that trunc acts as floor:
  // -2.5 becomes 9997.5001, then 9997, and the caller's subtraction gives -3. The extra 0.0001
  // absorbs round-off in quotients that should be whole. This holds for quotients above -10000.
  const auto bound = [](R8 q, R8 k) { return static_cast<I8>(std::trunc(q / k + 10000.0001)); };
  if (l.kind == CONST && r.kind >= XONLY && r.kind <= ZONLY) {
    const int ax = r.kind - XONLY;
    lo_[ax] = std::max(lo_[ax], bound(l.f[0], r.f[ax + 1]) + s - 10000);
  } else if (r.kind == CONST && l.kind >= XONLY && l.kind <= ZONLY) {
    // A strict bound drops a plane only when the bound lies on one: X<3/4 on
    // ten points keeps 7/10, which a plain shift by one would lose.
    const int ax = l.kind - XONLY;
    const R8 x = r.f[0] / l.f[ax + 1];
    // X<1/2 on ten points has x = 5, which is a plane, so drop is 1 and the limit 4; X<=1/2 keeps
    // 5.
    const I8 drop = std::fabs(x - std::round(x)) < 1e-4 ? s : 0;
    hi_[ax] = std::min(hi_[ax], bound(r.f[0], l.f[ax + 1]) - drop - 10000);
  } else if (linear(l) && linear(r) && !(l.kind == CONST && r.kind == CONST)) {
    if (room()) {
      const int i = q_.count++;
      reference(q_.form[i][0], l.f, strict, false);
      std::copy(r.f, r.f + 4, q_.form[i][1]);
      q_.forms[i] = 2;
    }
  } else if (r.kind == MINK && linear(l)) {
    // The MIN evaluated just before owns the last row, so its form 0 is filled in there.
    if (room()) reference(q_.form[q_.count - 1][0], l.f, strict, false);
  } else if (l.kind == MAXK && linear(r)) {
    if (room()) reference(q_.form[q_.count - 1][0], r.f, strict, true);
  } else {
    // Two constants end here, and so do MIN on the left and MAX on the right: those hold as soon
    // as one argument satisfies them, which a row of the table cannot express.
    return false;
  }
  --sp_;
  return true;
}

bool Evaluator::item(std::string_view w, C8 cons, I8 args) {
  Entry e;
  if (w == "CONS") {
    e.f[0] = cons.real();
    push(e);
  } else if (w == "X" || w == "Y" || w == "Z") {
    const int ax = w[0] - 'X';
    // X is a fraction of the cell edge, so one step of the grid index adds 1/n, and forms can be
    // evaluated directly from integer indices.
    e.f[ax + 1] = 1.0 / static_cast<R8>(n_[ax]);
    e.kind = XONLY + ax;
    push(e);
  } else if (w == "CHS") {
    return arith('C');
  } else if (w == "+" || w == "-" || w == "*" || w == "/") {
    return arith(w[0]);
  } else if (w == "MAX" || w == "MIN") {
    return minmax(w == "MAX", args);
  } else if (w == "<" || w == "<=") {
    return compare(w == "<");
  } else if (w == "AND") {
    // Each comparison has already recorded its condition, and all recorded conditions apply
    // together, so AND just drops one placeholder.
    if (!need(1)) return false;
    --sp_;
  } else if (w == "RECALL") {
    // Lowering sp_ erases nothing, so this puts the last popped entry back on top, such as the X
    // of 0<=X for a second comparison.
    if (static_cast<std::size_t>(sp_) >= st_.size()) return false;
    ++sp_;
  } else {
    return false;
  }
  return true;
}

I8 brick_index(const I8* lo, const I8* hi, I8 a, I8 b, I8 c) {
  const I8 na = hi[0] - lo[0] + 1, nb = hi[1] - lo[1] + 1;
  return (a - lo[0]) + (b - lo[1]) * na + (c - lo[2]) * na * nb;
}

// i reduced into the period of n that begins at lo.
I8 into_period(I8 i, I8 lo, I8 n) {
  // The remainder follows the sign of i - lo: with lo = -2 and n = 10, i = -5 gives -3, then 7,
  // and the result is 5.
  I8 r = (i - lo) % n;
  if (r < 0) r += n;
  return lo + r;
}

std::string brick_line(const I8* lo, const I8* hi) {
  return "   A=" + fI(lo[0], 6) + ",...," + fI(hi[0], 6) + "  B=" + fI(lo[1], 6) + ",...," + fI(hi[1], 6) +
         "  C=" + fI(lo[2], 6) + ",...," + fI(hi[2], 6);
}

void cpu_line(std::string_view what, R8& t0) {
  if (timer.timer <= 0) return;
  R8 t = 0.0;
  vcpu(t);
  outln(" XASUDEF: CPU-time:  " + std::string(what) + "=" + fF(t - t0, 10, 4));
  t0 = t;
}

// Periodic copies along one axis fold onto the period that starts at the
// brick's lower limit.
void fold(const I8* lo, const I8* hi, I8* mask, int axis, I8 period) {
  I8 p[3];
  for (p[2] = lo[2]; p[2] <= hi[2]; ++p[2])
    for (p[1] = lo[1]; p[1] <= hi[1]; ++p[1])
      for (p[0] = lo[0]; p[0] <= hi[0]; ++p[0]) {
        if (p[axis] < lo[axis] + period) continue;
        I8& e = mask[brick_index(lo, hi, p[0], p[1], p[2])];
        if (e != 1) continue;
        I8 q[3] = {p[0], p[1], p[2]};
        q[axis] = lo[axis] + (p[axis] - lo[axis]) % period;
        e = 0;
        // The point in the first period may have been 0; setting it keeps the position covered
        // once its copy is gone. With lo = -10 and period 10, point 5 moves to -5.
        mask[brick_index(lo, hi, q[0], q[1], q[2])] = 1;
      }
}

}  // namespace

void xasymm(const ProgramSlot& slot) {
  nextdo("ASYMmetric>");
  if (wdis("=")) nextdo("ASYMmetric>");
  if (wdis("?")) return listing(slot);
  if (!wdis("(")) {
    dsperr("ASYMmetric>", "\"(\" expected");
    return undefine(slot);
  }
  const XdoTables tables = xdo_database_tables();
  XdoVocab vocab(tables);
  RpnProgram prog(slot.capacity, OBJNAME);
  bool error = false;
  exrpn("ASYMmetric>", prog, vocab, error);
  if (error) return undefine(slot);
  nextdo("ASYMmetric>");
  if (!wdis(")")) {
    dsperr("ASYMmetric>", "item cannot be interpreted or \")\" expected.");
    return undefine(slot);
  }
  if (prog.type != "LO") {
    wrndie(-5, "ASYMmetric>", "Data type mismatch.  Selection must be a logical expression.");
    return undefine(slot);
  }
  store(slot, prog);
}

bool xasueva(const ProgramSlot& prog, I8 na, I8 nb, I8 nc, I8* lo, I8* hi, AsuInequalities& q) {
  Evaluator ev(na, nb, nc, lo, hi, q, static_cast<std::size_t>(std::max<I8>(*prog.depth, 1)));
  for (I8 i = 0; i < *prog.count && !ev.error_; ++i)
    if (!ev.item(prog.word[i][0].trimmed(), prog.cons[i][0], prog.args[i])) ev.error_ = true;
  for (int ax = 0; ax < 3; ++ax) {
    // A brick needs at least two planes on each axis, so lo equal to hi is refused too.
    if (lo[ax] < hi[ax]) continue;
    wrndie(-5, "XASEVAL", "Expression defines a zero asymmetric unit.");
    ev.error_ = true;
    break;
  }
  if (ev.error_) wrndie(-5, "XASEVAL", "Illegal expression for asymmetric unit.");
  return !ev.error_;
}

void xasummm(const I8* lo, const I8* hi, I8* mask, const AsuInequalities& q) {
  for (int i = 0; i < q.count; ++i) {
    const int nf = q.forms[i];
    if (nf < 2 || nf > 5) continue;
    for (I8 c = lo[2]; c <= hi[2]; ++c)
      for (I8 b = lo[1]; b <= hi[1]; ++b)
        for (I8 a = lo[0]; a <= hi[0]; ++a) {
          const auto value = [&](int f) {
            const R8* v = q.form[i][f];
            return v[0] + v[1] * static_cast<R8>(a) + v[2] * static_cast<R8>(b) + v[3] * static_cast<R8>(c);
          };
          // Testing form 0 against the smallest other form covers the plain comparison, MIN and
          // the negated MAX alike. Entries are only cleared here, so several rows act as a logical
          // AND.
          R8 least = value(1);
          for (int f = 2; f < nf; ++f) least = std::min(least, value(f));
          if (value(0) > least) mask[brick_index(lo, hi, a, b, c)] = 0;
        }
  }
}

void xasuchk(const I8* lo, const I8* hi, I8* mask) {
  const I8 n[3] = {ixcryst.NA, ixcryst.NB, ixcryst.NC};
  // Copies one whole cell apart are merged before the operators run, because images are reduced to
  // that same first period.
  fold(lo, hi, mask, 2, n[2]);
  fold(lo, hi, mask, 0, n[0]);
  fold(lo, hi, mask, 1, n[1]);
  I8 deleted = 0;
  // The initial 1 in the mask stands for operator 0, so the loop starts at 1.
  for (I8 k = 1; k < ixcryst.sym_count; ++k) {
    const I8(&op)[3][4] = ixcryst.sym_op[k];
    I8 shift[3];
    bool whole = true;
    for (int r = 0; r < 3; ++r) {
      // A translation must be a whole number of grid steps: half a cell is 5 steps on ten points
      // but 4.5 on nine.
      whole = whole && (n[r] * op[r][3]) % SYMBASE == 0;
      shift[r] = n[r] * op[r][3] / SYMBASE;
    }
    if (!whole) wrndie(-5, "XMDOAS3", "Map grid inconsistent with space group.");
    for (I8 c = lo[2]; c <= hi[2]; ++c)
      for (I8 b = lo[1]; b <= hi[1]; ++b)
        for (I8 a = lo[0]; a <= hi[0]; ++a) {
          I8& e = mask[brick_index(lo, hi, a, b, c)];
          // Points already cleared are skipped, so two points that are images of each other do not
          // both disappear.
          if (e == 0) continue;
          I8 img[3];
          for (int r = 0; r < 3; ++r)
            img[r] = into_period(op[r][0] * a + op[r][1] * b + op[r][2] * c + shift[r], lo[r], n[r]);
          if (img[0] > hi[0] || img[1] > hi[1] || img[2] > hi[2]) continue;
          if (img[0] == a && img[1] == b && img[2] == c) {
            ++e;
            continue;
          }
          I8& m = mask[brick_index(lo, hi, img[0], img[1], img[2])];
          if (m != 0) {
            m = 0;
            ++deleted;
          }
        }
  }
  const I8 points = ixcryst.brick_points, ops = ixcryst.sym_count;
  I8 nonzero = 0, special = 0, total = 0;
  for (I8 i = 0; i < points; ++i) {
    if (mask[i] == 0) continue;
    ++nonzero;
    if (mask[i] > 1) ++special;
    // Each kept point stands for ops / mask[i] points of the cell. With 4 operators, 240 points
    // with entry 1 and 20 with entry 2 give 960 + 40 = 1000, a full cell of 10 by 10 by 10.
    total += mask[i] == 1 ? ops : ops / mask[i];
  }
  ixcryst.asu_points = nonzero;
  if (wrn_above(9)) {
    outln(" Number of deleted points in ASU=" + fI(deleted, 12));
    outln(" Number of non-zero lattice points in ASU=" + fI(nonzero, 12));
    outln(" Number of special positions in ASU=" + fI(special, 12));
  }
  const I8 cell = n[0] * n[1] * n[2];
  if (total == cell) return;
  outln(" XMDOAS3: expected number of points" + fI(cell, 12));
  outln(" XMDOAS3: actual number of points" + fI(total, 12));
  wrndie(-5, "XMDOAS3", "Asymmetric map unit is incompatible with symmetry operators.");
}

void xasudef() {
  if (dxcryst.map_resolution == 0.0) return wrndie(-5, "XASUDEF", "MAPResolution not specified.");
  if (!xmapgrd()) return;
  I8 err = 0;
  xsymchk(ixcryst.sym_count, XRMSYM, SYMBASE, ixcryst.sym_op, err, &ixcryst.sym_product[0][0],
          ixcryst.sym_inverse);
  if (err != 0) return;
  I8* lo = ixcryst.brick_low;
  I8* hi = ixcryst.brick_high;
  AsuInequalities q;
  const ProgramSlot prog = asu_program();
  if (*prog.count == 0) {
    const I8 n[3] = {ixcryst.NA, ixcryst.NB, ixcryst.NC};
    for (int i = 0; i < 3; ++i) lo[i] = 0, hi[i] = n[i] - 1;
    if (ixcryst.sym_count > 1) {
      outln(" %XASUDEF-warning: no asymmetric unit for maps specified.");
      outln(" %XASUDEF-warning: excessive memory and CPU usage may occur.");
    }
    outln(" Maps will be stored in P1:");
    outln(brick_line(lo, hi));
  } else {
    const bool ok = xasueva(prog, ixcryst.NA, ixcryst.NB, ixcryst.NC, lo, hi, q);
    outln(" Minimum brick that covers asymmetric unit:");
    outln(brick_line(lo, hi));
    if (!ok) return;
  }
  // The index map and every map take a heap word per brick point.
  I8 points = 1;
  bool fits = true;
  // The product is checked factor by factor, and points is used as a size only if no step
  // overflowed.
  for (int i = 0; i < 3; ++i) fits = fits && checked_mul(points, hi[i] - lo[i] + 1, points);
  if (!fits || !heap_can_hold(integ4(points), static_cast<I8>(sizeof(I8)))) {
    const R8 shown = static_cast<R8>(hi[0] - lo[0] + 1) * static_cast<R8>(hi[1] - lo[1] + 1) *
                     static_cast<R8>(hi[2] - lo[2] + 1);
    return dsperr("XASUDEF", "the brick of " + count_text(shown) + " map points is more than the memory can hold");
  }
  ixcryst.brick_points = points;
  ixcryst.asu_index_heap = allhp(integ4(ixcryst.brick_points));
  I8* mask = hp<I8>(ixcryst.asu_index_heap);
  // xasummm only clears entries, so each one has to start as 1.
  std::fill(mask, mask + ixcryst.brick_points, I8{1});
  R8 t0 = 0.0;
  if (timer.timer > 0) vcpu(t0);
  xasummm(lo, hi, mask, q);
  cpu_line("fill RHOMASK", t0);
  xasuchk(lo, hi, mask);
  cpu_line("boundary, special pos. check", t0);
}

bool asu_first() {
  // The flag stays set while no index map could be built, so the next map
  // user reports the cause again instead of walking an empty unit.
  if (lxcryst.asu_stale) {
    xasudef();
    if (ixcryst.asu_index_heap != 0) lxcryst.asu_stale = 0;
  }
  return ixcryst.asu_index_heap != 0;
}

}  // namespace qvx
