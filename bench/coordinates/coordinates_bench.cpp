// Writing a million-atom coordinate file, parsing its records, and reading
// them through the command stream in store order and shuffled (where every
// record goes through the identifier lookup).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/hy36.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/structure/pdb.hpp"
#include "engine/structure/store.hpp"

namespace {

using namespace qvx;

constexpr I8 N = 1000000;

// Builds the million-atom store once per process. Each benchmark reaches it before its timed loop,
// so the cost is never part of a figure.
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
    // A million atoms make 250,000 residues, too many for four decimal digits. Hybrid-36 goes on
    // with letters after 9999, so each residue keeps its own identifier, which the lookup in the
    // shuffled read depends on.
    const std::string resid = hy36encode(4, (i - 1) / 4 + 1, e);
    cmtf.RESID[i].set(resid.substr(resid.find_first_not_of(' ')));  // stored left-justified, as read
    cmtf.RESNAME[i].set("ALA");
    cmtf.NAME[i].set(names[(i - 1) % 4]);
    cmtf.CHEMICAL[i].set(names[(i - 1) % 4]);
  }
  imtf.NATOM = N;
  // Comes before the coordinates below, since it would unset them.
  atmini(1, N);
  for (I8 i = 1; i <= N; ++i) {
    // The ranges fit the eight-column coordinate fields with three decimals: x ends at 99.999, and
    // the lowest y, -499.500, fills its field exactly.
    coord.X[i] = 0.001 * static_cast<R8>(i % 100000);
    coord.Y[i] = -0.5 * static_cast<R8>(i % 1000);
    coord.Z[i] = 12.25;
  }
}

void BM_WriteFile(benchmark::State& state) {
  setup();
  // Every flag is 1, so that the whole store is selected.
  std::vector<I8> flags(N, 1);
  const std::string path = qvx_bench::scratch_file("written.pdb");
  for (auto _ : state) {
    cwrit2(path, coord.X, coord.Y, coord.Z, coord.B, coord.Q, flags.data(), N, "PDBO");
  }
  ::unlink(path.c_str());
  state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_WriteFile)->Unit(benchmark::kMillisecond);

void BM_ParseRecords(benchmark::State& state) {
  setup();
  // The records are formatted before the loop, which leaves only the parsing in the measured time.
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
    // Adding up x gives each parse a result that is used, so the compiler cannot drop the call.
    for (const std::string& s : lines) sum += pdb_fields(s, false).x;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_ParseRecords)->Unit(benchmark::kMillisecond);

// The million records in store order, or shuffled; written once per process.
std::string records_file(bool shuffled) {
  setup();
  const std::string path =
      qvx_bench::scratch_file(shuffled ? "shuffled.pdb" : "ordered.pdb");
  std::vector<std::string> lines;
  lines.reserve(N);
  for (I8 i = 1; i <= N; ++i) {
    std::string l;
    pdb_record(l, i, coord.X[i], coord.Y[i], coord.Z[i], coord.Q[i], coord.B[i], PdbForm::Engine);
    lines.push_back(l + "\n");
  }
  // The fixed seed gives the same order on each run, so timings can be compared between runs.
  if (shuffled) std::shuffle(lines.begin(), lines.end(), std::mt19937_64(7));
  std::ofstream f(path);
  for (const std::string& l : lines) f << l;
  // Added after the shuffle, so that it stays the last line in both orders.
  f << "END\n";
  return path;
}

// Both read benchmarks share this loop and differ only in the order of the file, so the gap
// between their times is the cost of records that arrive out of store order.
void read_records(benchmark::State& state, bool shuffled) {
  const std::string path = records_file(shuffled);
  std::vector<I8> flags(N, 1);
  timer.wrnlev = 0;
  for (auto _ : state) {
    // The last pass has consumed the stream, so each iteration opens the file again; that cost is
    // part of the figure.
    qvx_bench::open_stream(path);
    // The first word is taken here, before cread goes on with the same stream.
    nextwd("COOR>");
    cread(coord.X, coord.Y, coord.Z, coord.B, coord.Q, flags.data(), false);
  }
  ::unlink(path.c_str());
  state.SetItemsProcessed(state.iterations() * N);
}
void BM_ReadInOrder(benchmark::State& s) { read_records(s, false); }
void BM_ReadShuffled(benchmark::State& s) { read_records(s, true); }
BENCHMARK(BM_ReadInOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadShuffled)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
