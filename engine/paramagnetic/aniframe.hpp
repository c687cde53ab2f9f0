#pragma once
// The frame of the anisotropy restraint modules (diffusion and susceptibility
// anisotropy, vector angles): ten classes as runs of one restraint table on
// the heap, the ASSIgn reader, CLASsification, NREStraints, PRINt's class
// selection and the walk of the violation print. A member owns one
// AniRecords (within its own record) and describes itself in an AniMember
// that names it; everything here works through the description.
//
// The table holds one atom per role and restraint, then for the vector-angle
// module a partition number per restraint, then three real lists (observed
// values, errors, calculated values) of `width` reals per restraint.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/nmr/classes.hpp"

namespace qvx {

inline constexpr I8 MAXANICLASSES = 10;
inline constexpr int ANIMAXROLES = 6;
inline constexpr int ANI_OBS = 0, ANI_ERR = 1, ANI_CALC = 2;

// The frame's records of a member: class end indices, the slot count, the
// restraint count, the current class, the number of classes, the class-entry
// mode; the heap pointers of the atom lists (one per role), of the partition
// list and of the three real lists; the class names and the classes selected
// by the last PRINt.
struct AniRecords {
  I8 end[MAXANICLASSES] = {};
  I8 slots = 0;
  I8 count = 0;
  I8 current = 0;
  I8 nclass = 0;
  I8 mode = 1;
  I8 atom[ANIMAXROLES] = {};
  I8 part = 0;
  I8 real[3] = {};
  char names[MAXANICLASSES][8] = {};
  bool selected[MAXANICLASSES] = {};
};

// Where ASSIgn stores the i-th number it reads: real list and entry of the
// restraint's group of `width`.
struct AniValueSlot {
  int list;
  int entry;
};

struct AniMember {
  std::string_view prompt;        // "DANI>"
  std::string_view name;          // in input-error reports: "DANI"
  std::string_view print_name;    // in PRINt's input errors: "DANI", "VEANORANGLES"
  std::string_view reader;        // fatal stop of a full class table: "READDANI"
  std::string_view recompile;     // "Increase MAXDANICLASSES and recompile."
  std::string_view too_many;      // "Too many Anisotropy classes."
  std::string_view full_routine;  // fatal error of ASSIgn into a full table: "DANI>"
  std::string_view full_text;     // "exceeded allocation for DANI restraints"
  // Per role, the multiple-selection error ("" none): one entry per role.
  std::span<const std::string_view> more;
  std::span<const std::string_view> value_prompts;
  std::span<const AniValueSlot> value_slots;
  int width = 1;          // reals per restraint in each real list
  bool partitions = false;  // a partition number per restraint
  bool strict_class_word = false;  // PRINt: a word other than ALL or CLASs is reported
  I8 default_slots = 200;
  AniRecords& s;
};

ClassRuns ani_classes(const AniMember& m);
std::string ani_class_name(const AniMember& m, I8 k);

// Defaults of the bookkeeping: names "DEFAULT ", end indices 0, the default
// slot count, no restraints or classes, mode 1. The table is not touched.
void ani_defaults(AniMember& m);
bool ani_allocated(const AniMember& m);
// A fresh table of the current slot count (when none is allocated).
void ani_alloc(AniMember& m);
// Frees the table with its slot count; every pointer becomes 0.
void ani_free(AniMember& m);

// The table's lists.
struct AniTable {
  I8* atom[ANIMAXROLES];
  I8* part;
  R8* real[3];
};
AniTable ani_table(const AniMember& m);

// Common sub-statements.
void ani_classification(AniMember& m);
// NREStraints: a table of n slots keeping the stored restraints; below the
// count (or below 1) it is refused (false).
bool ani_slots(AniMember& m, std::string_view prompt);
void ani_assign(AniMember& m, I8* work);
// PRINt THREshold: false when the word after PRINt is not THREshold; else the
// class selection is stored and `threshold` holds the cut-off.
bool ani_print_selection(AniMember& m, R8& threshold);

// The kernel walk: visit(tb, t, k) for each restraint t (from 0) of class k
// naming atoms of the structure; the others are reported once under `routine`.
void ani_energy_walk(const AniMember& m, std::string_view routine,
                     const std::function<void(const AniTable& tb, I8 t, I8 k)>& visit);
// The print walk: "class " and the name on the print unit for each selected
// class as the walk reaches or passes it (class 1's before the walk), and
// visit(tb, t, k) for each restraint of a selected class naming atoms of the
// structure.
void ani_print_walk(const AniMember& m, const std::function<void(const AniTable& tb, I8 t, I8 k)>& visit);
// One blank and the segment id, residue id, residue name and atom name of
// atom i, each 4 characters wide.
std::string ani_atom_words(I8 i);

}  // namespace qvx
