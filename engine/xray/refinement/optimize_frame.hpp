#pragma once
// The frame shared by the small refinements against the crystallographic
// target: a driver over the conjugate-gradient and L-BFGS cores, the
// per-evaluation bookkeeping (counter, cycle block, best state), the restore
// of the best evaluation and the finite-difference check.
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/types.hpp"

namespace qvx {

// Global state of the refinement frame; only one refinement runs at a time,
// so the words one member uses simply hold that member's data.
struct Ixropt {
  I8 nbond = 0, ntheta = 0;  // restraint pairs of the current run
  I8 counter = 0;            // evaluations; -1 switches the cycle report off
  I8 best_eval = 0;          // evaluation that produced the best target
};
struct Xropt {
  R8 rweight = -1.0;  // restraint weight; negative: the first evaluation sets it
  R8 bmin = 2.0, bmax = 100.0;
  R8 best_target = 1.0e10;
  // The other limits of group refinement; they stay until its next run.
  R8 qmin = 0.01, qmax = 10.0;
  R8 fpmin = -100.0, fpmax = 100.0;
  R8 fdpmin = -100.0, fdpmax = 100.0;
};
struct Lxropt {
  bool restraints = true;
};
extern Ixropt ixropt;
extern Xropt xropt;
extern Lxropt lxropt;
// The records back to their state before start-up.
void reset_xropt();

// One refinement member: its wording and its target. evaluate sets F and G
// for X and, through xrcycle, does the bookkeeping; restore puts the best
// state back into the model; warn_limits, when given, reports the groups
// that end at a limit (through xrlimit_warning) after the restore.
struct RefineMember {
  std::string_view routine;  // in "unknown minimization method."
  std::string_view cg_set;   // prefix of the return-code lines: "ZXCGR" or "XBREF"
  std::string_view restore_text;
  std::string_view debug_text;  // e.g. " XBDEBUG: index # "
  void (*evaluate)(I8 n, R8* x, R8& f, R8* g);
  void (*restore)();
  bool debug_e = false;  // check values as E12.5 instead of F12.5
  void (*warn_limits)() = nullptr;
};

// A limit of refined values, by the name of its option ("BMIN", "QMAX", ...).
struct RefineLimit {
  std::string_view name;
  R8 value;
};

// The members of one group at the end of a run: each one's value and atom.
struct LimitGroup {
  I8 number = 0;          // from 1, in the order the groups were defined
  std::string_view kind;  // "B", "Q", "FP" or "FDP"
  std::vector<R8> values;
  std::vector<I8> atoms;
};

// A value at or beyond a limit is held there by the clamp of every
// evaluation and gets no gradient, so one overshooting step freezes it for
// the rest of the run. Warns once per limit that members of g reach, naming
// the group, the limit, how many of its atoms are there and the first of
// them. With the minimum above the maximum every value is the maximum.
void xrlimit_warning(std::string_view routine, const LimitGroup& g, RefineLimit lo, RefineLimit hi);

// Bookkeeping after an evaluation with target f: the cycle block around
// value_line when the counter runs, then the best target and evaluation.
// better tells the member beforehand whether to save its state.
bool xrbetter(R8 f);
void xrcycle(R8 f, const std::string& value_line);

// Steps 3 to 6 of a run: reset, method switch, return-code line, restore.
// threshold is the convergence threshold already formed by the member.
// Returns the conjugate-gradient return code, -1 for the other methods.
I8 xrdrive(const RefineMember& m, I8 n, R8* x, R8* g, I8 nstep, R8 drop, R8 threshold, std::string_view method,
             I8 maxfev);

// Finite differences with step h around X, one line per parameter.
void xrdebug(const RefineMember& m, I8 n, R8* x, R8* g, R8 h);

// "SEGID RESN RESI NAME" of an atom, as the group reports print it.
std::string xratom_id(I8 a);

// Reports under text ("... for ( ") every atom, in atom order, whose count
// (by atom number) is 2 or more; returns whether any was.
bool xroverlap(std::string_view text, const std::vector<I8>& count);

// The rest of a block whose statement already failed, read to its END so
// that none of its words runs as a statement of the enclosing block; called
// from the word reader of run_block, whose block that END closes.
void xrdrop_block(std::string_view prompt);

// The line of a zxcgr return code in a member's wording ("" for codes
// without one).
std::string xrcode_line(std::string_view set, I8 code);

}  // namespace qvx
