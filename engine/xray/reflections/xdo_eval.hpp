#pragma once
// The reciprocal-space evaluator: one compiled program of the expression
// language run over a list of reflections, item by item, each item applied to
// every listed reflection at once on a value stack of complex vectors and a
// parallel logical stack (level L, from 1, holds elements [(L-1)*n, L*n)).
// It reads the reflections and objects of the crystal database and the
// operators in force (xdo_symmetry.hpp).
// With its companions: storing a result into an object, and building and
// compacting element lists. Element lists hold reflection numbers from 1.
#include <memory>
#include <string_view>

#include "engine/core/exrpn.hpp"
#include "engine/core/types.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/reflections/xdo_function.hpp"

namespace qvx {

// Runs prog over the n reflections of list; sp ends at the result level (1
// for a complete program): in lg for a logical program, else in v. Both
// stacks hold depth levels of n. store is the temporary array that the item
// "STORE" reads (one value per reflection); without one that item gives 0.
// After an error report that returns, the evaluation stops with zeros at
// level 1 and sp = 1 and answers false (true when the program ran to its end).
bool xdoeval(const RpnProgram& prog, I8& sp, I8 depth, I8 n, C8* v, L8* lg, const I8* list,
             const C8* store = nullptr);

// Consecutive items that combine only the same element of their operands run
// fused, slice by slice of the block, unless this switch is off: then every
// item runs over the whole block, as the tests compare them, bit for bit.
void xdo_fuse_runs(bool on);

// A DO statement over reflections in one pass per block: when the selection
// (none for a bypassed one) and the expression each run as one fused run
// (see xdo_fuse_runs), the selection goes over the block slice by slice into
// the list of the kept reflections, and the expression over that list slice
// by slice, each slice stored into the target as it is formed; the bits,
// count and reports are those of xdoeval, xdomakv and xdoassn. Prepared once
// for the statement's blocks.
class XdoOnePass {
 public:
  XdoOnePass(const RpnProgram& expr, const RpnProgram* sele, std::string_view target, I8 depth,
             C8* store = nullptr);
  ~XdoOnePass();
  XdoOnePass(const XdoOnePass&) = delete;
  XdoOnePass& operator=(const XdoOnePass&) = delete;
  // Reflections first..last of n; selected is their count kept by the
  // selection. A copy without a selection takes every reflection left
  // (last becomes n). False (nothing done) when the block must take the
  // item-after-item path.
  bool block(I8 first, I8& last, I8 n, I8& selected);

 private:
  struct Plan;
  std::unique_ptr<Plan> plan_;
};

// Stores level sp of v into the object named target at the listed
// reflections (giving it zero-filled storage on first use): the complex
// value, its real part, or the real part truncated toward zero, by the
// object's type word. The target "STORE" stores into store. Any other name is
// reported and changes nothing.
void xdoassn(std::string_view target, I8 sp, I8 depth, I8 n, const C8* v, const I8* list, C8* store = nullptr);

// An evaluation cut short leaves a defined result: zeros at level 1, sp = 1.
void xdo_stop_block(I8& sp, I8 depth, C8* v, L8* lg, I8 n);

// The first reflection number of a list that counts up by one from it (as
// xdomakd makes them), so that its values can be read and stored as one
// stretch; 0 for any other list and for an empty one.
I8 xdo_run(const I8* list, I8 n);
// list = first..last; n = last - first + 1, or 0 when last < first.
void xdomakd(I8* list, I8 first, I8 last, I8& n);
// Keeps, in order, the entries whose flag at the given level is true.
void xdomakv(I8 level, I8 depth, const L8* lg, I8& n, I8* list);
// Exchanges levels sp and sp-1 of both stacks.
void xdoswap(I8 sp, I8 depth, C8* v, L8* lg, I8 n);

}  // namespace qvx
