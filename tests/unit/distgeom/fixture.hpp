#pragma once
// Small hand-made structures and bounds matrices for the distance-geometry tests.
#include <string>
#include <vector>

#include "engine/core/types.hpp"
#include "engine/minimize/dg.hpp"

namespace dg_test {

using qvx::I8;
using qvx::R4;
using qvx::R8;

// A fresh bounds matrix of its own.
struct Matrix {
  std::vector<R4> m;
  qvx::DgBounds b;
  explicit Matrix(I8 n) : m(static_cast<std::size_t>(n * n)), b{m.data(), n} { b.fresh(); }
  Matrix(const Matrix& o) : m(o.m), b{m.data(), o.b.n} {}
};

// Atoms 1..n of segment A, residue i, name C<i>, at x = 1.5 i on main and
// reference coordinates; no bonds; every energy term off.
void atoms(I8 n);
// Appends a bond with an atom-based length.
void bond(I8 i, I8 j, R8 length);
void angle(I8 i, I8 j, I8 k, R8 degrees);
void dihedral(I8 i, I8 j, I8 k, I8 l, R8 degrees, I8 period);
void terms_on(std::initializer_list<qvx::I8> slots);
// A stored matrix over the atoms of the structure, every pair bounded lower..upper.
void keep_bounds(R8 lower, R8 upper);
// Runs the text through the engine's statement dispatch; returns its output.
std::string run(const std::string& text);
// Standard output of f().
template <class F>
std::string output(F&& f);

}  // namespace dg_test

#include <gtest/gtest.h>

template <class F>
std::string dg_test::output(F&& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}
