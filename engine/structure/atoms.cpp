/*
 * Builds one static table of entries that point at the per-atom arrays, and answers lookups in it
 * by expression code, ATTRibute word and coordinate-set name. The expression names and the code
 * index are worked out from the table once, at the first call that asks for them, and both point
 * back into its entries. Filling atoms with initial values goes through visit, which turns an
 * entry's type tag back into a typed pointer, so the tag must agree with the array behind data.
 * Apart from the table, a registered pair of hooks passes on word of new atoms and changed types.
 */
#include "engine/structure/atoms.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <vector>

#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// constinit rules out a run-time initialiser here, so hooks registered during another unit's
// static initialisation cannot be overwritten afterwards.
constinit AtomHooks hooks{};

// One-letter aliases keep the table below in narrow columns. O is the letter and means false; the
// digit 0 appears beside it in the init and code columns.
constexpr AtomType R = AtomType::Real, W = AtomType::Word, N = AtomType::Name, C = AtomType::Char;
constexpr bool Y = true, O = false;
constexpr R8 U = UNSET_COORD;

// Built on first use: the records' addresses are known only once they exist.
std::span<const AtomArray> table() {
  // clang-format off
  static const auto t = std::to_array<AtomArray>({
    // name         type data             reset init del dup code  expr                   set     parts attr         vel
    {"CHEMIDX",     W,   imtf.CHEMIDX,    O,    0,   Y,  Y,  0,    "",                    "",     "",   "",          O},
    {"FIXED",       W,   imtf.FIXED,      Y,    0,   Y,  Y,  0,    "",                    "",     "",   "",          O},
    {"CHARGE",      R,   mtf.CHARGE,      O,    0,   Y,  Y,  7,    "CHARGE",              "",     "",   "CHAR",      O},
    {"MASS",        R,   mtf.MASS,        O,    0,   Y,  Y,  6,    "MASS",                "",     "",   "MASS",      O},
    {"NAME",        N,   cmtf.NAME,       O,    0,   Y,  Y,  27,   "IUPAC NAME",          "",     "",   "",          O},
    {"SEGID",       N,   cmtf.SEGID,      O,    0,   Y,  Y,  24,   "SEGID",               "",     "",   "",          O},
    // A new atom must not inherit the alternate id of an atom that once held its slot.
    {"ALTID",       C,   cmtf.ALTID,      Y,    ' ', Y,  Y,  68,   "ALTID",               "",     "",   "",          O},
    {"RESNAME",     N,   cmtf.RESNAME,    O,    0,   Y,  Y,  26,   "RESNAME",             "",     "",   "",          O},
    {"RESID",       N,   cmtf.RESID,      O,    0,   Y,  Y,  25,   "RESID",               "",     "",   "",          O},
    {"CHEMICAL",    N,   cmtf.CHEMICAL,   O,    0,   Y,  Y,  28,   "CHEMICAL",            "",     "",   "",          O},
    {"QCHEM",       W,   qmtf.QCHEM,      O,    0,   Y,  Y,  0,    "",                    "",     "",   "",          O},
    {"X",           R,   coord.X,         Y,    U,   Y,  Y,  9,    "X",                   "MAIN", "X",  "X",         O},
    {"Y",           R,   coord.Y,         Y,    U,   Y,  Y,  10,   "Y",                   "MAIN", "Y",  "Y",         O},
    {"Z",           R,   coord.Z,         Y,    U,   Y,  Y,  11,   "Z",                   "MAIN", "Z",  "Z",         O},
    {"B",           R,   coord.B,         Y,    0,   Y,  Y,  1,    "B",                   "MAIN", "B",  "B WMAI",    O},
    {"Q",           R,   coord.Q,         Y,    1,   Y,  Y,  2,    "Q",                   "MAIN", "Q",  "Q QMAI",    O},
    {"XCOMP",       R,   coordc.XCOMP,    Y,    U,   Y,  Y,  12,   "XCOMP",               "COMP", "X",  "XCOM",      O},
    {"YCOMP",       R,   coordc.YCOMP,    Y,    U,   Y,  Y,  13,   "YCOMP",               "COMP", "Y",  "YCOM",      O},
    {"ZCOMP",       R,   coordc.ZCOMP,    Y,    U,   Y,  Y,  14,   "ZCOMP",               "COMP", "Z",  "ZCOM",      O},
    {"BCOMP",       R,   coordc.BCOMP,    Y,    0,   Y,  Y,  3,    "BCOMP",               "COMP", "B",  "BCOM WCOM", O},
    {"QCOMP",       R,   coordc.QCOMP,    Y,    1,   Y,  Y,  4,    "QCOMP",               "COMP", "Q",  "QCOM",      O},
    // The reference set has no B and Q of its own: both read and write the force constant.
    {"HARMONIC",    R,   cnstd.HARMONIC,  Y,    0,   Y,  Y,  5,    "CONSTRAINT HARMONIC", "REFE", "BQ", "HARM",      O},
    {"ZHARMONIC",   R,   cnstd.ZHARMONIC, Y,    0,   Y,  Y,  69,   "ZHARMONIC",           "",     "",   "ZHAR",      O},
    {"REFX",        R,   cnstd.REFX,      Y,    U,   Y,  Y,  18,   "REFX",                "REFE", "X",  "REFX",      O},
    {"REFY",        R,   cnstd.REFY,      Y,    U,   Y,  Y,  19,   "REFY",                "REFE", "Y",  "REFY",      O},
    {"REFZ",        R,   cnstd.REFZ,      Y,    U,   Y,  Y,  20,   "REFZ",                "REFE", "Z",  "REFZ",      O},
    // Likewise the friction coefficient for the derivative set.
    {"FBETA",       R,   cnstd.FBETA,     Y,    0,   Y,  Y,  8,    "FBETA",               "DERI", "BQ", "FBET",      O},
    {"RMSD",        R,   cnstd.RMSD,      Y,    0,   Y,  Y,  50,   "RMSD",                "",     "",   "RMSD",      O},
    {"DX",          R,   deriv.DX,        Y,    0,   Y,  Y,  15,   "DX",                  "DERI", "X",  "DX",        O},
    {"DY",          R,   deriv.DY,        Y,    0,   Y,  Y,  16,   "DY",                  "DERI", "Y",  "DY",        O},
    {"DZ",          R,   deriv.DZ,        Y,    0,   Y,  Y,  17,   "DZ",                  "DERI", "Z",  "DZ",        O},
    {"VX",          R,   deriv.VX,        Y,    0,   Y,  Y,  21,   "VX",                  "",     "",   "VX",        Y},
    {"VY",          R,   deriv.VY,        Y,    0,   Y,  Y,  22,   "VY",                  "",     "",   "VY",        Y},
    {"VZ",          R,   deriv.VZ,        Y,    0,   Y,  Y,  23,   "VZ",                  "",     "",   "VZ",        Y},
  });
  // clang-format on
  return t;
}

// Highest code the index in atom_array_of_code can hold. The fill there does not test against it,
// so a table line with a larger code needs this raised first.
constexpr I8 MAXCODE = 127;

// The init field is a number, so it is cast to the element type: ' ' in the ALTID line travels as
// an R8 and comes back as the blank character. A Name4 has no numeric form and takes its default
// value instead.
template <class T>
T initial(const AtomArray& a) {
  if constexpr (std::is_same_v<T, Name4>) return Name4();
  else return static_cast<T>(a.init);
}

// Calls f with each word of the blank-separated list keys until f returns
// true; true when it did.
template <class F>
bool any_word(std::string_view keys, F f) {
  while (!keys.empty()) {
    // find gives npos when no blank is left; min turns that into the length of the rest, so the
    // last word needs no special case.
    const std::size_t e = std::min(keys.find(' '), keys.size());
    if (f(keys.substr(0, e))) return true;
    // Drops the word and its blank, but never more than is there. "B WMAI" loses 2 characters,
    // then 4 of the remaining 4, which ends the loop.
    keys.remove_prefix(std::min(e + 1, keys.size()));
  }
  return false;
}

// A word of the blank-separated list keys; see AtomArray::attr.
bool attr_matches(std::string_view keys, std::string_view w) {
  // The key "CHAR" accepts CHAR and CHARGE, while the key "B" accepts only B. Without the length
  // test "B" would also take BCOMP, since B comes earlier in the table.
  return any_word(keys, [&](std::string_view k) { return k.size() < 4 ? w == k : w.starts_with(k); });
}

// An expression names a per-atom property by its first four letters, as the
// selection words do; a shorter name must be given whole.
constexpr std::size_t PROPERTY_LETTERS = 4;

}  // namespace

std::span<const AtomArray> atom_arrays() { return table(); }

// Sorted by code, not by table position: B (1) and Q (2) come before X (9) although the table
// lists X first. An array with several names yields one entry for each, so code 27 gives IUPAC and
// then NAME. The views refer to string literals and stay valid for the whole run.
std::span<const AtomProperty> atom_properties() {
  static const auto props = [] {
    std::vector<const AtomArray*> coded;
    for (const AtomArray& a : table())
      if (a.code > 0) coded.push_back(&a);
    // Sorting pointers leaves the table itself in record order, which the other lookups walk.
    std::ranges::stable_sort(coded, {}, &AtomArray::code);
    std::vector<AtomProperty> p;
    for (const AtomArray* a : coded)
      any_word(a->expr, [&](std::string_view w) {
        // X gets 1 letter and must match whole; XCOMP gets 4, so XCOM is enough.
        p.push_back({w, std::min(w.size(), PROPERTY_LETTERS), a});
        // Returning false keeps any_word going through all the names instead of stopping at the
        // first.
        return false;
      });
    return p;
  }();
  return props;
}

// Slot n holds the array with code n. Gaps and slot 0 stay null, and the range test comes before
// the subscript, so negative or large codes also give nullptr.
const AtomArray* atom_array_of_code(I8 code) {
  static const auto index = [] {
    std::array<const AtomArray*, MAXCODE + 1> ix{};
    for (const AtomArray& a : table())
      if (a.code > 0) ix[static_cast<std::size_t>(a.code)] = &a;
    return ix;
  }();
  return code > 0 && code <= MAXCODE ? index[static_cast<std::size_t>(code)] : nullptr;
}

// The first match in table order wins. Entries of other types are passed over, so a caller may
// read the result as R8 without a check.
const AtomArray* atom_array_of_attr(std::string_view w) {
  for (const AtomArray& a : table())
    if (a.type == AtomType::Real && attr_matches(a.attr, w)) return &a;
  return nullptr;
}

// Both ends are included and atom numbers are used directly as subscripts: 5 to 7 fills elements
// 5, 6 and 7. An empty range, first above last, does nothing.
void atom_init(const AtomArray& a, I8 first, I8 last) {
  if (first > last) return;
  visit(a, [&]<class T>(T* p) { std::fill(p + first, p + last + 1, initial<T>(a)); });
}

// The arrays are gathered in a local set and handed over only when the name matched, so s keeps
// its old contents for an unknown name.
bool coordinate_set(std::string_view name, CoordSet& s) {
  CoordSet found;
  bool any = false;
  for (const AtomArray& a : table()) {
    if (a.type != AtomType::Real || name != a.set) continue;
    any = true;
    // One array may fill several slots: the parts "BQ" of HARMONIC make both b and q of REFE point
    // at it, so a write through one shows in the other.
    for (const char* p = a.parts; *p; ++p) {
      R8*& slot = *p == 'X' ? found.x : *p == 'Y' ? found.y : *p == 'Z' ? found.z : *p == 'B' ? found.b : found.q;
      slot = a.as<R8>();
    }
  }
  if (any) s = found;
  return any;
}

// Replaces both hooks together; a member left null in h switches that notice off.
void set_atom_hooks(const AtomHooks& h) { hooks = h; }

// The hook is called only for a range with at least one atom, so its owner need not handle an
// empty one.
void new_atoms(I8 first, I8 last) {
  if (hooks.new_atoms && first <= last) hooks.new_atoms(first, last);
}

void atom_types_changed() {
  if (hooks.types_changed) hooks.types_changed();
}

}  // namespace qvx
