#pragma once
// Reflection attributes, comparisons, logic and the two-argument functions of
// the expression language, over the value stack v (complex vectors) and the
// logical stack lg of the evaluators: level L (from 1) holds elements
// [(L-1)*n, L*n). sp is the top level; an operation never touches a level
// outside 1..depth, yet moves sp by its stack effect in every case, so a short
// or empty element list keeps the bookkeeping of the program.
//
// A is the lower operand (level sp-1), B the top one. The comparisons of real
// parts treat values closer than 1e-8 as equal; they write the logical stack
// and leave the value stack at that level as it was.
#include <string_view>

#include "engine/core/exrpn.hpp"
#include "engine/core/types.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/reflections/xdo_operand.hpp"

namespace qvx {

// ---- per-reflection attributes (list holds reflection numbers from 1) -------------
// D = 1/sqrt(s2) (5e9 when s2 < 1e-20) and S = sqrt(s2), s the indices times
// the fractionalisation matrix f (by columns).
void xdod(I8& sp, I8 depth, C8* v, I8 n, const I8* h, const I8* k, const I8* l, const I8* list, const R8* f);
void xdos(I8& sp, I8 depth, C8* v, I8 n, const I8* h, const I8* k, const I8* l, const I8* list, const R8* f);
// The multiplicity over the number of pure centring operators (integer division).
void xdodimu(I8& sp, I8 depth, C8* v, I8 n, const I8* mult, const I8* list, I8 nsym, const I8 (*op)[3][4]);
// (2 NSYM) DIV m for an acentric reflection of Hermitian data, else NSYM DIV m;
// a multiplicity below 1 (reflections the reduction never saw) counts as 1.
void xdodeps(I8& sp, I8 depth, C8* v, I8 n, const I8* mult, const I8* type, bool hermitian, I8 nsym,
             const I8* list);
// The squared reciprocal length of reflection r (from 1), and its epsilon as above.
R8 s_squared(I8 r, const I8* h, const I8* k, const I8* l, const R8* f);
I8 xdo_epsilon(I8 mult, I8 type, bool hermitian, I8 nsym);
// g <= 0: g >= t; g > 0: t >= g (CENTRIC g = -1, ACENTRIC g = +1).
void xdodic(I8& sp, I8 depth, L8* lg, I8 n, const I8* type, I8 g, const I8* list);
// An integer array gathered as reals: H, K, L and TYPE; a list that counts
// up from run (run > 0, see xdo_run) is read as one stretch, four at a time.
void xdo_push_index(I8& sp, I8 depth, C8* v, I8 n, const I8* a, const I8* list, I8 run = 0);

// ---- comparisons, logic and the functions shared with the map evaluator --------
void xdolt(I8& sp, I8 depth, const C8* v, L8* lg, I8 n);
void xdole(I8& sp, I8 depth, const C8* v, L8* lg, I8 n);
void xdogt(I8& sp, I8 depth, const C8* v, L8* lg, I8 n);
void xdoge(I8& sp, I8 depth, const C8* v, L8* lg, I8 n);
void xdoeq(I8& sp, I8 depth, const C8* v, L8* lg, I8 n);
void xdone(I8& sp, I8 depth, const C8* v, L8* lg, I8 n);
// The comparisons by the word the compiler stores ("<", "<=", ">", ">=", "=",
// "#"), false for any other word; and a (xdo_operand.hpp) compared with the
// constant b, as the comparison of a level holding a with one holding b
// would flag it, into out (n flags). With a join, out holds flags already
// and takes the comparison's joined to them as AND or OR joins two levels.
enum class XdoCompare { lt, le, gt, ge, eq, ne };
enum class XdoJoin { none, both, either };
bool xdo_compare_of(std::string_view w, XdoCompare& c);
void xdo_compare_constant(XdoCompare c, XdoJoin j, const XdoOperand& a, C8 b, L8* out, I8 n);
void xdoand(I8& sp, I8 depth, L8* lg, I8 n);
void xdoor(I8& sp, I8 depth, L8* lg, I8 n);
void xdonot(I8& sp, I8 depth, L8* lg, I8 n);
void xdolcon(I8& sp, I8 depth, L8* lg, I8 n, bool value);
// k arguments (the item's count); fewer than two leave the stack as it is.
void xdomin(I8& sp, I8 depth, C8* v, I8 n, I8 k);
void xdomax(I8& sp, I8 depth, C8* v, I8 n, I8 k);
void xdocomb(I8& sp, I8 depth, C8* v, I8 n);  // amplitude Re A, phase Re B in degrees
void xdocomp(I8& sp, I8 depth, C8* v, I8 n);  // (Re A, Re B)
void xdomod(I8& sp, I8 depth, C8* v, I8 n);   // remainder, the sign of Re A

// Runs item it when it is a comparison, AND, OR, NOT, TRUE, FALSE, MIN, MAX,
// COMBINE, COMPLEX or MOD (the words both evaluators share); false otherwise.
bool xdo_logic(const RpnItem& it, I8& sp, I8 depth, C8* v, L8* lg, I8 n);

// What xdo_logic runs for an item, looked up once for an evaluator that runs
// it over slices of a block: the call, the levels it takes from the top
// (`operands`, the item's count for MIN and MAX) and leaves (`results`, 0 or
// 1), and the stacks it reads and writes. Every element depends on the same
// element of the operands alone.
struct XdoLogicOp {
  void (*run)(const RpnItem& it, I8& sp, I8 depth, C8* v, L8* lg, I8 n) = nullptr;
  I8 operands = 0, results = 0;
  bool reads_logical = false, writes_logical = false;
};
// False (o untouched) when the item is none of xdo_logic's words.
bool xdo_logic_op(const RpnItem& it, XdoLogicOp& o);

}  // namespace qvx
