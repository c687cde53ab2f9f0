// Feeds arbitrary format texts and values to the formatter, and arbitrary
// fields to its readers. A format that does not parse must give ok = false
// with the output untouched, and a field of width w must come out exactly w
// characters wide (asterisks when the value does not fit).
//
// Input: 16 bytes of values (an integer and the bits of a real, reused for
// widths and digit counts), then the format text up to the first newline,
// then a text value that the readers also read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/core/fortfmt.hpp"

using namespace qvx;

namespace {

void expect(bool cond) {
  if (!cond) std::abort();
}

// One whole-format write; a refusal must leave what was there.
void whole(std::string_view format, std::initializer_list<FArg> args) {
  std::string out = "kept";
  if (ffmt(out, format, args)) expect(out.compare(0, 4, "kept") == 0);
  else expect(out == "kept");
}

// Fixed-width fields are exactly w wide.
void fields(I8 iv, R8 rv, std::string_view sv, const std::uint8_t* k) {
  const int w = k[0] % 48 + 1, d = k[1] % 40, e = k[2] % 5, scale = static_cast<int>(k[3] % 21) - 10;
  const int m = static_cast<int>(k[4] % 50) - 1;
  std::string out;
  apI(out, iv, w, m);
  expect(out.size() == static_cast<std::size_t>(w));
  for (auto put : {+[](std::string& o, R8 v, int w, int d, int, int s) { apF(o, v, w, d, s); },
                   +[](std::string& o, R8 v, int w, int d, int e, int s) { apE(o, v, w, d, e, s); },
                   +[](std::string& o, R8 v, int w, int d, int e, int) { apES(o, v, w, d, e); },
                   +[](std::string& o, R8 v, int w, int d, int e, int s) { apG(o, v, w, d, e, s); }}) {
    out.clear();
    put(out, rv, w, d, e, scale);
    expect(out.size() == static_cast<std::size_t>(w));
  }
  out.clear();
  apL(out, (k[5] & 1) != 0, w);
  expect(out.size() == static_cast<std::size_t>(w));
  out.clear();
  apA(out, sv, w);
  expect(out.size() == static_cast<std::size_t>(w));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t head[16] = {};
  std::memcpy(head, data, size < 16 ? size : 16);
  const std::string_view rest = size > 16 ? std::string_view(reinterpret_cast<const char*>(data) + 16, size - 16)
                                          : std::string_view();
  I8 iv = 0;
  R8 rv = 0;
  std::memcpy(&iv, head, 8);
  std::memcpy(&rv, head + 8, 8);
  const std::size_t nl = rest.find('\n');
  const std::string_view format = rest.substr(0, nl);
  const std::string_view sv = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  const bool b = (head[0] & 1) != 0;

  whole(format, {});
  whole(format, {iv});
  whole(format, {rv});
  whole(format, {sv});
  whole(format, {iv, rv, b, sv});
  whole(format, {sv, rv, static_cast<int>(iv), b, rv, iv, sv});
  fields(iv, rv, sv, head);

  bool ok = false;
  readF(sv, head[1] % 20, ok);
  readI(sv, ok);
  readFree(sv, ok);
  return 0;
}
