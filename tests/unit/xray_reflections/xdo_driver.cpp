/*
 * Compiles expression text and runs the resulting items over small arrays without the crystal
 * database. The builder calls object and map fill parallel lists of names, types and values, and
 * tables hands the names and types to the vocabulary, so they have to come before the compile of a
 * text that uses them. evaluate offers an item to xdo_elementwise first and looks up what that
 * declines among the objects. Output of both stages is captured and returned with the results.
 */
#include "xdo_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "engine/core/tokenizer.hpp"
#include "engine/xray/reflections/xdo_function.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace xdo_test {

using namespace qvx;

namespace {

void begin_capture() {
  // Text still buffered from before must leave now, or it would be counted as output of the call
  // under test.
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
}

std::string end_capture() {
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace

std::string Compiled::rpn() const {
  std::string s;
  for (const RpnItem& it : prog.items()) s += (s.empty() ? "" : " ") + it.rpn[0];
  return s;
}

Driver& Driver::object(const std::string& name, const std::string& type, std::vector<C8> values) {
  obj_name_.emplace_back(name);
  obj_type_.emplace_back(type);
  values_.push_back(std::move(values));
  return *this;
}

Driver& Driver::map(const std::string& name) {
  map_name_.emplace_back(name);
  return *this;
}

Driver& Driver::hermitian(bool on) {
  hermitian_ = on;
  return *this;
}

XdoTables Driver::tables() const { return XdoTables{obj_name_, obj_type_, map_name_, hermitian_}; }

Compiled Driver::compile_raw(const std::string& text) const {
  qvx_test::feed(text);
  Compiled c;
  XdoVocab vocab(tables());
  begin_capture();
  exrpn("TEST>", c.prog, vocab, c.error);
  // Reading one word more shows where the expression ended; it happens inside the capture, so its
  // output lands in out as well.
  nextdo("TEST>");
  c.next = std::string(curwd());
  c.out = end_capture();
  return c;
}

Evaluated Driver::evaluate(const RpnProgram& prog, I8 n, XdoSpace space) const {
  Evaluated e;
  // An empty program still gets one level.
  const I8 depth = std::max<I8>(prog.depth, 1);
  std::vector<C8> stack(static_cast<std::size_t>(depth * n));
  begin_capture();
  for (const RpnItem& it : prog.items()) {
    if (xdo_unavailable(it, space)) {
      e.unknown = it.rpn[0];
      break;
    }
    if (xdo_elementwise(it, space, e.sp, depth, stack.data(), n)) continue;
    const auto at = std::find_if(obj_name_.begin(), obj_name_.end(), [&](const ObjName& o) { return o.is(it.rpn[0]); });
    if (at == obj_name_.end() || e.sp >= depth) {
      e.unknown = it.rpn[0];
      break;
    }
    const std::vector<C8>& values = values_[static_cast<std::size_t>(at - obj_name_.begin())];
    const bool complex = obj_type_[static_cast<std::size_t>(at - obj_name_.begin())].is("COMP");
    ++e.sp;
    for (I8 i = 0; i < n; ++i) {
      // Elements past the end of a short value list read as zero.
      const C8 z = i < static_cast<I8>(values.size()) ? values[static_cast<std::size_t>(i)] : C8{};
      stack[static_cast<std::size_t>((e.sp - 1) * n + i)] = complex ? z : C8(z.real(), 0.0);
    }
  }
  e.out = end_capture();
  // If the pointer ends outside the stack, top stays empty.
  if (e.sp >= 1 && e.sp <= depth)
    e.top.assign(stack.begin() + (e.sp - 1) * n, stack.begin() + e.sp * n);
  return e;
}

}  // namespace xdo_test
