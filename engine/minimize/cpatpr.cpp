// cpatpr: one real per atom into an atom property chosen by name.
#include <algorithm>
#include <string>

#include "engine/core/arrays.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/minimize/analysis.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Velocities are given per ps and held in internal time units.
constexpr R8 PER_PS = 0.04888821;

struct Target {
  const char* key;  // first four letters of the name, blank padded
  R8* values;
  bool velocity;
};

// nullptr when the name is none of the properties.
const Target* target_of(const Name4& key) {
  static const Target table[] = {
      {"X   ", coord.X, false},      {"Y   ", coord.Y, false},        {"Z   ", coord.Z, false},
      {"B   ", coord.B, false},      {"Q   ", coord.Q, false},        {"XCOM", coordc.XCOMP, false},
      {"YCOM", coordc.YCOMP, false}, {"ZCOM", coordc.ZCOMP, false},   {"BCOM", coordc.BCOMP, false},
      {"QCOM", coordc.QCOMP, false}, {"REFX", cnstd.REFX, false},     {"REFY", cnstd.REFY, false},
      {"REFZ", cnstd.REFZ, false},   {"RMSD", cnstd.RMSD, false},     {"HARM", cnstd.HARMONIC, false},
      {"ZHAR", cnstd.ZHARMONIC, false}, {"MASS", mtf.MASS, false},    {"CHAR", mtf.CHARGE, false},
      {"DX  ", deriv.DX, false},     {"DY  ", deriv.DY, false},       {"DZ  ", deriv.DZ, false},
      {"VX  ", deriv.VX, true},      {"VY  ", deriv.VY, true},        {"VZ  ", deriv.VZ, true},
      {"FBET", cnstd.FBETA, false},
  };
  for (const Target& t : table)
    if (key.view() == t.key) return &t;
  return nullptr;
}

// STORE slot k, zero-filled and sized for the present atoms.
R8* store_slot(int k) {
  const I8 natom = imtf.NATOM;
  if (scblck.ptr[k] != 0 && scblck.len[k] == natom) return hp<R8>(scblck.ptr[k]);
  if (scblck.ptr[k] != 0) frehp(scblck.ptr[k], ireal8(scblck.len[k]));
  scblck.ptr[k] = allhp(ireal8(natom));
  scblck.len[k] = natom;
  R8* a = hp<R8>(scblck.ptr[k]);
  fillr8(a, natom, 0.0);
  return a;
}

}  // namespace

bool cpatpr(std::string_view name, const R8* values) {
  const I8 natom = imtf.NATOM;
  if (name.size() >= 6 && name.substr(0, 5) == "STORE" && name[5] >= '1' && name[5] <= '9') {
    R8* a = store_slot(name[5] - '0');
    std::copy(values, values + natom, a);
    return true;
  }
  const Target* t = target_of(Name4(name.substr(0, 4)));
  if (t == nullptr) {
    dsperr("CPATPR", " invalid atom object for this command");
    return false;
  }
  const R8 scale = t->velocity ? PER_PS : 1.0;
  for (I8 i = 1; i <= natom; ++i) t->values[i] = values[i - 1] * scale;
  return true;
}

}  // namespace qvx
