#include "engine/structure/atoms.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constinit AtomHooks hooks{};

constexpr AtomType R = AtomType::Real, W = AtomType::Word, N = AtomType::Name, C = AtomType::Char;
constexpr bool Y = true, O = false;
constexpr R8 U = UNSET_COORD;

// Built on first use: the records' addresses are known only once they exist.
std::span<const AtomArray> table() {
  // clang-format off
  static const auto t = std::to_array<AtomArray>({
    // name         type data             reset init del dup code  set     parts attr         velocity
    {"CHEMIDX",     W,   imtf.CHEMIDX,    O,    0,   Y,  Y,  0,    "",     "",   "",          O},
    {"FIXED",       W,   imtf.FIXED,      Y,    0,   Y,  Y,  0,    "",     "",   "",          O},
    {"CHARGE",      R,   mtf.CHARGE,      O,    0,   Y,  Y,  7,    "",     "",   "CHAR",      O},
    {"MASS",        R,   mtf.MASS,        O,    0,   Y,  Y,  6,    "",     "",   "MASS",      O},
    {"NAME",        N,   cmtf.NAME,       O,    0,   Y,  Y,  27,   "",     "",   "",          O},
    {"SEGID",       N,   cmtf.SEGID,      O,    0,   Y,  Y,  24,   "",     "",   "",          O},
    // A new atom must not inherit the alternate id of an atom that once held its slot.
    {"ALTID",       C,   cmtf.ALTID,      Y,    ' ', Y,  Y,  68,   "",     "",   "",          O},
    {"RESNAME",     N,   cmtf.RESNAME,    O,    0,   Y,  Y,  26,   "",     "",   "",          O},
    {"RESID",       N,   cmtf.RESID,      O,    0,   Y,  Y,  25,   "",     "",   "",          O},
    {"CHEMICAL",    N,   cmtf.CHEMICAL,   O,    0,   Y,  Y,  28,   "",     "",   "",          O},
    {"QCHEM",       W,   qmtf.QCHEM,      O,    0,   Y,  Y,  0,    "",     "",   "",          O},
    {"X",           R,   coord.X,         Y,    U,   Y,  Y,  9,    "MAIN", "X",  "X",         O},
    {"Y",           R,   coord.Y,         Y,    U,   Y,  Y,  10,   "MAIN", "Y",  "Y",         O},
    {"Z",           R,   coord.Z,         Y,    U,   Y,  Y,  11,   "MAIN", "Z",  "Z",         O},
    {"B",           R,   coord.B,         Y,    0,   Y,  Y,  1,    "MAIN", "B",  "B WMAI",    O},
    {"Q",           R,   coord.Q,         Y,    1,   Y,  Y,  2,    "MAIN", "Q",  "Q QMAI",    O},
    {"XCOMP",       R,   coordc.XCOMP,    Y,    U,   Y,  Y,  12,   "COMP", "X",  "XCOM",      O},
    {"YCOMP",       R,   coordc.YCOMP,    Y,    U,   Y,  Y,  13,   "COMP", "Y",  "YCOM",      O},
    {"ZCOMP",       R,   coordc.ZCOMP,    Y,    U,   Y,  Y,  14,   "COMP", "Z",  "ZCOM",      O},
    {"BCOMP",       R,   coordc.BCOMP,    Y,    0,   Y,  Y,  3,    "COMP", "B",  "BCOM WCOM", O},
    {"QCOMP",       R,   coordc.QCOMP,    Y,    1,   Y,  Y,  4,    "COMP", "Q",  "QCOM",      O},
    // The reference set has no B and Q of its own: both read and write the force constant.
    {"HARMONIC",    R,   cnstd.HARMONIC,  Y,    0,   Y,  Y,  5,    "REFE", "BQ", "HARM",      O},
    {"ZHARMONIC",   R,   cnstd.ZHARMONIC, Y,    0,   Y,  Y,  69,   "",     "",   "ZHAR",      O},
    {"REFX",        R,   cnstd.REFX,      Y,    U,   Y,  Y,  18,   "REFE", "X",  "REFX",      O},
    {"REFY",        R,   cnstd.REFY,      Y,    U,   Y,  Y,  19,   "REFE", "Y",  "REFY",      O},
    {"REFZ",        R,   cnstd.REFZ,      Y,    U,   Y,  Y,  20,   "REFE", "Z",  "REFZ",      O},
    // Likewise the friction coefficient for the derivative set.
    {"FBETA",       R,   cnstd.FBETA,     Y,    0,   Y,  Y,  8,    "DERI", "BQ", "FBET",      O},
    {"RMSD",        R,   cnstd.RMSD,      Y,    0,   Y,  Y,  50,   "",     "",   "RMSD",      O},
    {"DX",          R,   deriv.DX,        Y,    0,   Y,  Y,  15,   "DERI", "X",  "DX",        O},
    {"DY",          R,   deriv.DY,        Y,    0,   Y,  Y,  16,   "DERI", "Y",  "DY",        O},
    {"DZ",          R,   deriv.DZ,        Y,    0,   Y,  Y,  17,   "DERI", "Z",  "DZ",        O},
    {"VX",          R,   deriv.VX,        Y,    0,   Y,  Y,  21,   "",     "",   "VX",        Y},
    {"VY",          R,   deriv.VY,        Y,    0,   Y,  Y,  22,   "",     "",   "VY",        Y},
    {"VZ",          R,   deriv.VZ,        Y,    0,   Y,  Y,  23,   "",     "",   "VZ",        Y},
  });
  // clang-format on
  return t;
}

constexpr I8 MAXCODE = 127;

template <class T>
T initial(const AtomArray& a) {
  if constexpr (std::is_same_v<T, Name4>) return Name4();
  else return static_cast<T>(a.init);
}

// A word of the blank-separated list keys; see AtomArray::attr.
bool attr_matches(std::string_view keys, std::string_view w) {
  while (!keys.empty()) {
    const std::size_t e = std::min(keys.find(' '), keys.size());
    const std::string_view k = keys.substr(0, e);
    if (k.size() < 4 ? w == k : w.starts_with(k)) return true;
    keys.remove_prefix(std::min(e + 1, keys.size()));
  }
  return false;
}

}  // namespace

std::span<const AtomArray> atom_arrays() { return table(); }

const AtomArray* atom_array_of_code(I8 code) {
  static const auto index = [] {
    std::array<const AtomArray*, MAXCODE + 1> ix{};
    for (const AtomArray& a : table())
      if (a.code > 0) ix[static_cast<std::size_t>(a.code)] = &a;
    return ix;
  }();
  return code > 0 && code <= MAXCODE ? index[static_cast<std::size_t>(code)] : nullptr;
}

const AtomArray* atom_array_of_attr(std::string_view w) {
  for (const AtomArray& a : table())
    if (a.type == AtomType::Real && attr_matches(a.attr, w)) return &a;
  return nullptr;
}

void atom_init(const AtomArray& a, I8 first, I8 last) {
  if (first > last) return;
  visit(a, [&]<class T>(T* p) { std::fill(p + first, p + last + 1, initial<T>(a)); });
}

bool coordinate_set(std::string_view name, CoordSet& s) {
  CoordSet found;
  bool any = false;
  for (const AtomArray& a : table()) {
    if (a.type != AtomType::Real || name != a.set) continue;
    any = true;
    for (const char* p = a.parts; *p; ++p) {
      R8*& slot = *p == 'X' ? found.x : *p == 'Y' ? found.y : *p == 'Z' ? found.z : *p == 'B' ? found.b : found.q;
      slot = a.as<R8>();
    }
  }
  if (any) s = found;
  return any;
}

void set_atom_hooks(const AtomHooks& h) { hooks = h; }

void new_atoms(I8 first, I8 last) {
  if (hooks.new_atoms && first <= last) hooks.new_atoms(first, last);
}

void atom_types_changed() {
  if (hooks.types_changed) hooks.types_changed();
}

}  // namespace qvx
