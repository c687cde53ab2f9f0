/*
 * Turns a parenthesised logical expression into one flag per brick point and a count. The
 * expression is compiled first, and only a successful compile lets the old flags be cleared. The
 * asymmetric unit is then walked in blocks: points are generated, the program is run on them, and
 * the true ones are marked and counted.
 */
#include "engine/xray/maps/map_select.hpp"

#include <algorithm>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/exrpn.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/core/heap.hpp"
#include "engine/xray/maps/map_eval.hpp"
#include "engine/xray/reflections/xdo_vocab.hpp"

namespace qvx {

namespace {

constexpr I8 BLOCK = 1000;

// Compiles the selection; false after a report.
bool compile(RpnProgram& sele) {
  bool error = false;
  if (wd4("SELE")) {
    nextdo("SELEction>");
    if (wdis("=")) nextdo("SELEction>");
  }
  if (!wdis("(")) {
    dsperr("SELE>", " \"(\" expected.");
    error = true;
  }
  const XdoTables tables = xdo_database_tables();
  XdoVocab vocab(tables);
  exrpn("SELEction>", sele, vocab, error);
  nextdo("SELE>");
  const bool closed = wdis(")");
  if (!closed && !error) dsperr("SELE>", "item cannot be interpreted or \")\" expected.");
  // Tested even after a syntax error, so a type message can follow the first one.
  if (sele.type != "LO") {
    dsperr("SELE", "Data type mismatch.  Selection must be a logical expression.");
    return false;
  }
  if (!closed || error) return false;
  if (sele.uses("FT")) {
    dsperr("SELE", "No FT operations allowed in selection.");
    return false;
  }
  return true;
}

}  // namespace

void xmpdef(I8* flags, const L8* lg, I8 sp, I8 n, const I8* a, const I8* b, const I8* c, I8& count) {
  if (sp < 1) return;
  // Levels lie n entries apart, by this block's size and not the buffer's capacity: with n = 500
  // and sp = 2 the values start at lg[500].
  const L8* top = lg + (sp - 1) * n;
  for (I8 i = 0; i < n; ++i) {
    if (!top[i]) continue;
    flags[brick_index(a[i], b[i], c[i])] = 1;
    ++count;
  }
}

void xmppck0(I8* flags, I8& count) {
  const I8* mask = hp<I8>(ixcryst.asu_index_heap);
  count = 0;
  for (I8 k = 0; k < ixcryst.brick_points; ++k) {
    flags[k] = mask[k] != 0 ? 1 : 0;
    count += flags[k];
  }
}

void xmpsele(I8* flags, I8& count) {
  RpnProgram& sele = expre[EXPR_SLOT_SELE];
  if (!compile(sele)) return;
  std::fill(flags, flags + ixcryst.brick_points, 0);
  // xmpdef adds to count block by block, so it must start from zero here.
  count = 0;
  const I8 m = ixcryst.asu_points;
  // When xdospcl holds, the whole unit goes in one block; otherwise m = 2500 gives blocks of 1000,
  // 1000 and 500. The minimum of 1 keeps the buffers from being empty when m is 0.
  const I8 b = std::max<I8>(1, xdospcl(sele) ? m : BLOCK);
  const I8 depth = std::max<I8>(1, sele.depth);
  MapPoints p(b);
  std::vector<C8> v(static_cast<std::size_t>(b * depth));
  std::vector<L8> lg(v.size());
  MapCursor at;
  for (I8 first = 1; first <= m; first += b) {
    I8 n = 0, sp = 0;
    xmdomak(at, p, std::min(m, first + b - 1) - first + 1, n);
    xmdoeva(sele, sp, depth, n, v.data(), lg.data(), p);
    xmpdef(flags, lg.data(), sp, n, p.a.data(), p.b.data(), p.c.data(), count);
  }
  if (wrn_above(4)) outln(" XMPSELE: total of " + fI(count, 8) + " map elements were selected.");
  declar_dp("SELECT", static_cast<R8>(count));
}

}  // namespace qvx
