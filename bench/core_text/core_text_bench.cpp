// Formatting cost per value against snprintf, and wildcard selections over a
// million names. A million-atom coordinate file needs three F8.3 fields and two
// F6.2 fields per atom, so formatting must stay well below the cost of writing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/core/fortfmt.hpp"
#include "engine/core/strings.hpp"

namespace {

// Shared by the value and name benchmarks, so that their items per second count the same number of
// elements.
constexpr int kValues = 1000000;

// Built on first use and then shared, so every formatter gets the same numbers. The range stops at
// 999 in size because -999.000 is the widest text that fits F8.3, which keeps overflow handling
// out of the timing.
const std::vector<double>& values() {
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> u(-999.0, 999.0);
    std::vector<double> r(kValues);
    for (double& x : r) x = u(rng);
    return r;
  }();
  return v;
}

void BM_F8_3(benchmark::State& st) {
  const auto& v = values();
  std::string out;
  // Room for the full output is set aside here, and clear() keeps the capacity, so the loop times
  // formatting and not the growth of the string.
  out.reserve(8 * kValues);
  for (auto _ : st) {
    out.clear();
    for (double x : v) qvx::apF(out, x, 8, 3);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(st.iterations() * kValues);
}

void BM_G14_6(benchmark::State& st) {
  const auto& v = values();
  std::string out;
  // Fourteen characters for each value, the full width of the field.
  out.reserve(14 * kValues);
  for (auto _ : st) {
    out.clear();
    for (double x : v) qvx::apG(out, x, 14, 6);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(st.iterations() * kValues);
}

void BM_E12_4(benchmark::State& st) {
  const auto& v = values();
  std::string out;
  out.reserve(12 * kValues);
  for (auto _ : st) {
    out.clear();
    for (double x : v) qvx::apE(out, x, 12, 4);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(st.iterations() * kValues);
}

// The same F8.3 fields through snprintf (no overflow or Fortran layout rules).
void BM_snprintf_8_3f(benchmark::State& st) {
  const auto& v = values();
  std::string out;
  out.reserve(8 * kValues);
  // Ample for these values: the widest text is eight characters and the terminator.
  char buf[32];
  for (auto _ : st) {
    out.clear();
    for (double x : v) {
      int n = std::snprintf(buf, sizeof buf, "%8.3f", x);
      // snprintf returns the length without the terminator, so only the field itself is appended.
      out.append(buf, static_cast<std::size_t>(n));
    }
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(st.iterations() * kValues);
}

void BM_snprintf_14_6g(benchmark::State& st) {
  const auto& v = values();
  std::string out;
  out.reserve(14 * kValues);
  char buf[32];
  for (auto _ : st) {
    out.clear();
    for (double x : v) {
      // %g drops trailing zeros and chooses between fixed and exponent form by size, so this
      // serves as a yardstick for cost, not for identical text.
      int n = std::snprintf(buf, sizeof buf, "%14.6g", x);
      out.append(buf, static_cast<std::size_t>(n));
    }
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(st.iterations() * kValues);
}

// One coordinate record's numbers through a whole format (parsed once, cached).
void BM_ffmt_3F8_3(benchmark::State& st) {
  const auto& v = values();
  std::string out;
  for (auto _ : st) {
    out.clear();
    // Takes the values in threes, the last at index 29997, which makes 10,000 calls per pass. The
    // items are therefore counted as 30,000 numbers, not as calls.
    for (int i = 0; i + 2 < 30000; i += 3) qvx::ffmt(out, "(3F8.3)", {v[i], v[i + 1], v[i + 2]});
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(st.iterations() * 30000);
}

// Packs the names end to end, four characters each, blank-padded and without terminators, so name
// i starts at 4 * i. The eight pool names take turns, and each appears 125,000 times.
std::vector<char> names() {
  const char* pool[] = {"CA  ", "CB  ", "N   ", "O   ", "HN  ", "HA  ", "CG1 ", "HG12"};
  std::vector<char> list(4 * kValues);
  for (int i = 0; i < kValues; ++i)
    for (int c = 0; c < 4; ++c) list[4 * i + c] = pool[i % 8][c];
  return list;
}

// The list is built once and shared by all three patterns, so their times differ only by the
// matching. The range passed is 1 to kValues inclusive, with one flag for each name.
void eqstwcBench(benchmark::State& st, const char* pattern) {
  static const std::vector<char> list = names();
  std::vector<qvx::I8> flags(kValues);
  for (auto _ : st) {
    qvx::eqstwc(list.data(), 4, 4, pattern, 1, kValues, flags.data());
    benchmark::DoNotOptimize(flags.data());
  }
  st.SetItemsProcessed(st.iterations() * kValues);
}

// The three patterns go from a literal name to wildcards. In the pool, one name is CA, three begin
// with H, and two, CG1 and HG12, have G second with digits after it.
void BM_eqstwc_plain(benchmark::State& st) { eqstwcBench(st, "CA"); }
void BM_eqstwc_star(benchmark::State& st) { eqstwcBench(st, "H*"); }
void BM_eqstwc_digits(benchmark::State& st) { eqstwcBench(st, "%G#"); }

}  // namespace

// Each formatter is registered next to its snprintf counterpart where it has one, so the report
// lists the two times together.
BENCHMARK(BM_F8_3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_snprintf_8_3f)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G14_6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_snprintf_14_6g)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_E12_4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ffmt_3F8_3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_eqstwc_plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_eqstwc_star)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_eqstwc_digits)->Unit(benchmark::kMillisecond);
