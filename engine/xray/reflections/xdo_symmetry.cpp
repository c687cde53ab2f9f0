/*
 * Holds a pointer to the table copied into the innermost live scope and falls back on the
 * crystal's globals while it is null; scopes must end in reverse order.
 */
#include "engine/xray/reflections/xdo_symmetry.hpp"

#include "engine/xray/core/database.hpp"

namespace qvx {

namespace {
const SymmetryContext* active = nullptr;
}  // namespace

SymmetryContext crystal_symmetry_context() {
  return {ixcryst.sym_count, ixcryst.sym_op, ixcryst.sym_inverse_rot};
}

SymmetryContext xdo_symmetry() { return active ? *active : crystal_symmetry_context(); }

XdoSymmetryScope::XdoSymmetryScope(const SymmetryContext& c) : outer_(active), mine_(c) { active = &mine_; }

XdoSymmetryScope::~XdoSymmetryScope() { active = outer_; }

}  // namespace qvx
