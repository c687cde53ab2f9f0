// Writing a million-atom coordinate file and parsing its records.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/hy36.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/structure/pdb.hpp"
#include "engine/structure/store.hpp"

namespace {

using namespace qvx;

constexpr I8 N = 1000000;

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  I8 err = 0;
  vopen(0, "$$INITIAL$$", "FORMATTED", "WRITE", err);
  inithp();
  iniprs();
  const char* names[4] = {"N", "CA", "C", "O"};
  for (I8 i = 1; i <= N; ++i) {
    std::string e;
    cmtf.SEGID[i].set("PROT");
    cmtf.RESID[i].set(hy36encode(4, (i - 1) / 4 + 1, e));
    cmtf.RESNAME[i].set("ALA");
    cmtf.NAME[i].set(names[(i - 1) % 4]);
    cmtf.CHEMICAL[i].set(names[(i - 1) % 4]);
  }
  imtf.NATOM = N;
  atmini(1, N);
  for (I8 i = 1; i <= N; ++i) {
    coord.X[i] = 0.001 * static_cast<R8>(i % 100000);
    coord.Y[i] = -0.5 * static_cast<R8>(i % 1000);
    coord.Z[i] = 12.25;
  }
}

void BM_WriteFile(benchmark::State& state) {
  setup();
  std::vector<I8> flags(N, 1);
  const std::string path = "/tmp/bench_coordinates_" + std::to_string(::getpid()) + ".pdb";
  for (auto _ : state) {
    cwrit2(path, coord.X, coord.Y, coord.Z, coord.B, coord.Q, flags.data(), N, "PDBO");
  }
  ::unlink(path.c_str());
  state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_WriteFile)->Unit(benchmark::kMillisecond);

void BM_ParseRecords(benchmark::State& state) {
  setup();
  std::vector<std::string> lines;
  lines.reserve(N);
  std::string l;
  for (I8 i = 1; i <= N; ++i) {
    l.clear();
    pdb_record(l, i, coord.X[i], coord.Y[i], coord.Z[i], coord.Q[i], coord.B[i], PdbForm::Engine);
    lines.push_back(l);
  }
  for (auto _ : state) {
    R8 sum = 0.0;
    for (const std::string& s : lines) sum += pdb_fields(s, false).x;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_ParseRecords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
