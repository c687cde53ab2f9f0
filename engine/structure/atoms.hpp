#pragma once
// The per-atom table: one entry for every array of the structure store that
// holds one value per atom. Whatever treats the per-atom arrays alike walks
// the table instead of naming them: the initial values of new atoms (atmini),
// deletion and duplication, the coordinate sets of COORdinate and WRITe
// COORdinates, the atom properties of expressions and the ATTRibute
// selection. A new per-atom array is a record member plus one table line.
//
// Exclusion pointers (iblo) are per atom too but belong to the exclusion
// list: its owners rebuild them, so they are not in the table.
#include <cstddef>
#include <span>
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

enum class AtomType : char { Real, Word, Name, Char };  // R8, I8, Name4, char

struct AtomArray {
  const char* name;   // the record member
  AtomType type;
  void* data;         // element i is atom i, element 0 unused
  // atmini gives new atoms init; otherwise the value is the creator's
  // (identifiers, masses, charges, type indices and flags).
  bool reset;
  R8 init;            // for Char the character code; names reset to blanks
  // Carried with their atoms by DELEte (renumbering) and DUPLicate (the copy
  // takes its source's value); an array not carried gets init instead.
  bool del;
  bool dup;
  I8 code;            // atom-property code of expressions, 0 for none
  // Its names in expressions, blank-separated, in the order they are tried
  // (see AtomProperty); the code's array under each.
  const char* expr;
  const char* set;    // coordinate set it belongs to ("MAIN", "COMP", "REFE", "DERI") or ""
  const char* parts;  // which of the set's five arrays it is: letters of "XYZBQ"
  // ATTRibute words, blank-separated: a word shorter than four letters must
  // be given whole, a four-letter one is the leading letters of the word given.
  const char* attr;
  bool velocity;      // held in internal time units, seen by the user per ps

  template <class T>
  T* as() const {
    return static_cast<T*>(data);
  }
};

// Every per-atom array, in record order.
std::span<const AtomArray> atom_arrays();
// A name of a per-atom array in expressions (DO, SHOW, IDENtity, EVALuate):
// a word names it when it is a prefix of the name at least `letters` long.
struct AtomProperty {
  std::string_view name;
  std::size_t letters;  // four, or the whole of a shorter name
  const AtomArray* array;
};
// Every expression name of the per-atom arrays, by property code; the names
// of one array in their order.
std::span<const AtomProperty> atom_properties();
// The array of an expression property code, nullptr when the code names none.
const AtomArray* atom_array_of_code(I8 code);
// The real array whose ATTRibute word w is, nullptr when none.
const AtomArray* atom_array_of_attr(std::string_view w);

// Calls f with the entry's array, typed.
template <class F>
void visit(const AtomArray& a, F&& f) {
  switch (a.type) {
    case AtomType::Real: f(a.as<R8>()); break;
    case AtomType::Word: f(a.as<I8>()); break;
    case AtomType::Name: f(a.as<Name4>()); break;
    case AtomType::Char: f(a.as<char>()); break;
  }
}
// Gives atoms first..last the entry's initial value.
void atom_init(const AtomArray& a, I8 first, I8 last);

// The five arrays of a coordinate set, atom-indexed like the store's sets.
struct CoordSet {
  R8 *x = nullptr, *y = nullptr, *z = nullptr, *b = nullptr, *q = nullptr;
};
// The set of a four-character name (MAIN, COMP, REFE, DERI); false for none.
bool coordinate_set(std::string_view name, CoordSet& s);

// What other subsystems keep per atom, or derive from the atoms' chemical
// types, lives outside the store; the store tells its owner through these
// hooks without knowing it. The owner registers them (today the energy
// records, at static initialisation, so that they are set wherever those
// records exist); nullptr: nothing to do.
struct AtomHooks {
  void (*new_atoms)(I8 first, I8 last) = nullptr;  // atoms first..last are new or copies
  void (*types_changed)() = nullptr;               // type-based values must be looked up again
};
void set_atom_hooks(const AtomHooks& h);
void new_atoms(I8 first, I8 last);
void atom_types_changed();

}  // namespace qvx
