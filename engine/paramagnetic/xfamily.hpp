#pragma once
// The frame shared by the metal-frame restraint modules: class records, the
// restraint table on the heap, the common sub-statements of their blocks and
// the walk of the violation print. A member module owns one XRecords and
// describes itself in an XMember that names it; everything here works
// through the description.
//
// The table keeps one atom per role and restraint (ASSIgn stores exactly
// one), so each role is a single atom list; then the member's per-restraint
// reals, the calculated values last.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/nmr/classes.hpp"

namespace qvx {

inline constexpr I8 MAXXCLASSES = 40;
inline constexpr I8 XSLOTS = 200;  // slots at start-up and after RESEt
inline constexpr I8 XGROW = 100;   // slots added when ASSIgn finds the table full
inline constexpr int XMAXROLES = 6;
inline constexpr int XMAXVALUES = 4;

// Class end indices (table position of each class's last restraint), the slot
// count, the restraint count, the current class (0: none yet), the number of
// classes; then the count of restraints with coincident atoms that was last
// reported, so that an evaluation reports only a count that changed.
struct Ixfam1 {
  I8 end[MAXXCLASSES] = {};
  I8 slots = 0;
  I8 count = 0;
  I8 current = 0;
  I8 nclass = 0;
  I8 coincident = 0;
};
// Heap pointers of the atom lists per role and of the real lists, then the
// class-entry mode: 1 appending to the newest class, 2 inserting into a class
// opened again.
struct Ixfam2 {
  I8 atom[XMAXROLES] = {};
  I8 value[XMAXVALUES] = {};
  I8 mode = 0;
};
struct Cxfam {
  char name[MAXXCLASSES][8] = {};
};
// Per class, 4-byte reals: the force constant and the member's coefficients.
struct Rxfam {
  R4 force[MAXXCLASSES] = {};
  R4 coef[2][MAXXCLASSES] = {};
};
// The classes selected by the last PRINt.
struct Lxfam {
  bool selected[MAXXCLASSES] = {};
};

// Every record of one member, so that its reset is one renew.
struct XRecords {
  Ixfam1 i1;
  Ixfam2 i2;
  Cxfam c;
  Rxfam r;  // force constant, then the member's coefficients
  Lxfam l;
  I8 w = 0;  // the member's switch word
};

struct XMember {
  std::string_view prompt;     // "XDIPO_PCS>"
  std::string_view name;       // in input-error reports: "XDIPO_PCS"
  std::string_view reader;     // fatal stop of a full class table: "READXPCS"
  std::string_view recompile;  // "Increase MAXXPCSCLASSES and recompile."
  std::string_view too_many = "Too many anisotropy classes.";
  std::string_view print_error = "PRINt expects THREshold parameter.";
  std::string_view class_prompt = "CLASS NAME =";  // of PRINt's CLASs word
  std::string_view force_text = "Setting force constant for class ";
  std::string_view roles;      // stored roles, one letter each: "IJKLMN"
  std::string_view read;       // roles read by ASSIgn, in order: "IJKLN"
  std::string_view copy = "";  // roles stored again from ASSIgn's first selection ("M": XPCS's metal)
  // The numbers after the selections; each is a real list of the table, and
  // the calculated values follow them as the last list.
  std::span<const std::string_view> value_prompts;
  std::span<const std::string_view> help;
  std::span<const std::string_view> help_tail = {};  // lines shared with other members
  XRecords& s;
};

ClassRuns x_classes(const XMember& m);
std::string x_class_name(const XMember& m, I8 k);

// The statement block of a member: the selection work array, the table, the
// prompt and the word loop. HELP comes first; then `own(work)` is offered the
// word (true when it was one of the member's particular sub-statements); then
// CLASsification, FORCeconstant, RESEt, NREStraints, ASSIgn and PRINt, whose
// THREshold goes to `print`; any other word goes to the end-of-block check.
void x_block(XMember& m, const std::function<bool(I8* work)>& own, const std::function<void(R8 threshold)>& print);

// "%FRUN-ERR: This class does not exist..." on standard output.
void x_no_such_class();

bool x_allocated(const XMember& m);
// Start-up: the defaults. The table of the default slots is allocated by the
// first block of the module, so that a run which never uses the module holds
// nothing on the heap at its end.
void x_init(XMember& m);

// Common sub-statements of the block.
void x_help(const XMember& m);
void x_classification(XMember& m);
void x_force(XMember& m);
void x_slots(XMember& m);
void x_reset(XMember& m);
void x_assign(XMember& m, I8* work);
// PRINt THREshold: false when the word after PRINt is not THREshold; else the
// selection is stored and `threshold` holds the cut-off.
bool x_print_selection(XMember& m, R8& threshold);

// The table's lists.
struct XTable {
  I8* atom[XMAXROLES];
  R8* value[XMAXVALUES];
};
XTable x_table(const XMember& m);

// Whether restraint t (from 0) names an atom beyond the structure: such a
// restraint is left out of energy, print and fit.
bool x_stale(const XMember& m, const XTable& tb, I8 t);
// " %<routine>-ERR: <n> restraints name atoms that no longer exist and are left out"
void x_report_stale(std::string_view routine, I8 n);

// The energy walk of a member: visit(tb, t, k) for each stored restraint t
// (from 0) of class k that names atoms of the structure; the others are left
// out and reported under `routine` (x_report_stale). `visit` returns false
// for a restraint whose coincident atoms give it no value: those are counted,
// and a count that changed is reported once (" %<routine>-ERR: <n> restraints
// have coincident atoms and are left out"; RESEt forgets the count).
void x_energy_walk(XMember& m, std::string_view routine,
                   const std::function<bool(const XTable& tb, I8 t, I8 k)>& visit);

// Flat-bottom deviation of calc from obs with half-width err.
inline R8 x_deviation(R8 calc, R8 obs, R8 err) {
  const R8 d = calc - obs;
  if (d < -err) return d + err;
  if (d > err) return d - err;
  return 0.0;
}

// One restraint of the violation print as the member evaluates it.
struct XPrintRow {
  R8 calc = 0.0, obs = 0.0, err = 0.0, delta = 0.0;
};
struct XPrintRole {
  int role;  // index into the table's atom lists
  std::string_view heading;  // " Set-M-atoms"
};
struct XPrintLayout {
  std::string_view heading[3];
  int separator;  // '=' characters of a printed block
  std::span<const XPrintRole> roles;
};
// The violation print over the member's current calculated values: the
// heading, the walk with its class lines, and for every restraint that `row`
// fills (false: left out, and not counted) a block when |delta| >= threshold.
// Declares $RESULT (the RMS of delta over the counted restraints, 0 for none)
// and $VIOLATIONS; returns the number of blocks.
I8 x_violation_print(const XMember& m, const XPrintLayout& layout, R8 threshold,
                     const std::function<bool(const XTable& tb, I8 t, I8 k, XPrintRow& row)>& row);

// Nine blanks and, each after a blank, atom i's segment id, residue id,
// residue name and atom name, on the print unit.
void x_atom_line(I8 i);

// "Class " and the 8-character name of class k, on the print unit.
void x_class_line(const XMember& m, I8 k);
// The walk of the violation print: the table in order, with the line
// "Class " and the name on the print unit for each selected class as the walk
// enters it (class 1's before the walk), and visit(t, k) for each restraint t
// (from 0) of a selected class k that is not left out.
void x_print_walk(const XMember& m, const XTable& tb, const std::function<void(I8 t, I8 k)>& visit);

}  // namespace qvx
