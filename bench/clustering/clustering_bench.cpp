// Speed of the two clustering programs on large inputs: the contact list of a
// 100,000-atom two-segment complex at 5 A, and a whole 1,000-model x 1,000-atom
// RMSD matrix (499,500 pairs), each with its file reading.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "clustering/ifacepairs/contacts.hpp"
#include "scratch.hpp"
#include "clustering/pairfit/pairfit.hpp"

namespace {

using namespace vorlane;

// Heavy atoms at protein density (about 0.05 per cubic A) in a box; segment A
// below x = 0, segment B above, so the interface is the plane x = 0.
std::string complex_pdb(int atoms) {
  const std::string path = qvx_bench::scratch_file("complex.pdb");
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::mt19937 gen(1);
  const double side = std::cbrt(atoms / 0.05);
  std::uniform_real_distribution<double> u(-side / 2, side / 2);
  std::vector<double> xyz(3 * atoms);
  for (double& v : xyz) v = u(gen);
  int serial = 0;
  for (const char seg : {'A', 'B'})
    for (int i = 0; i < atoms; ++i) {
      const double x = xyz[3 * i], y = xyz[3 * i + 1], z = xyz[3 * i + 2];
      if ((x < 0) != (seg == 'A')) continue;
      std::fprintf(f, "ATOM  %5d  CA  ALA %c%4d    %8.3f%8.3f%8.3f  1.00  0.00      %c   \n", serial % 100000, seg,
                   (serial / 8) % 10000, x, y, z, seg);
      ++serial;
    }
  std::fclose(f);
  return path;
}

void BM_ContactList100k(benchmark::State& state) {
  const std::string path = complex_pdb(100000);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    std::vector<ifacepairs::Residue> res;
    ifacepairs::read_pdb(f, res);
    std::fclose(f);
    ifacepairs::sort_by_segment(res);
    bytes = 0;
    ifacepairs::list_contacts(res, 5.0f, [&](std::string_view s) { bytes += s.size(); });
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["lines"] = static_cast<double>(bytes / 13);
}
BENCHMARK(BM_ContactList100k)->Unit(benchmark::kMillisecond);

std::string trajectory(int frames, int atoms) {
  const std::string path = qvx_bench::scratch_file("models.txt");
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::mt19937 gen(2);
  std::normal_distribution<double> g(0, 1);
  std::vector<double> core(3 * atoms);
  for (double& v : core) v = 8 * g(gen);
  for (int m = 0; m < frames; ++m) {
    std::fprintf(f, "%d\nmodel %d\n", atoms, m + 1);
    for (int a = 0; a < atoms; ++a)
      std::fprintf(f, "CA %.3f %.3f %.3f\n", core[3 * a] + g(gen), core[3 * a + 1] + g(gen), core[3 * a + 2] + g(gen));
  }
  std::fclose(f);
  return path;
}

void BM_RmsdMatrix1000x1000(benchmark::State& state) {
  const int frames = 1000, atoms = 1000;
  const std::string path = trajectory(frames, atoms);
  const std::int32_t pairs = frames * (frames - 1) / 2;
  std::vector<std::int32_t> ref(pairs), mod(pairs);
  pairfit::enumerate_pairs(frames, 0, 1, pairs, ref.data(), mod.data());
  std::vector<double> rmsd(pairs);
  for (auto _ : state) {
    pairfit::Traj t;
    t.frames = frames;
    t.n_at = atoms;
    t.traj_coords = pairfit::Table(frames, 3 * atoms);
    // The reader prints a progress line; keep it out of the report.
    std::fflush(stdout);
    const int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    pairfit::read_TrajectoryFile(path, t);
    std::fflush(stdout);
    dup2(saved, 1);
    close(null);
    close(saved);
    const auto res =
        pairfit::cycle_pairs(t, nullptr, pairs, ref.data(), mod.data(), rmsd.data(), static_cast<unsigned>(state.range(0)));
    benchmark::DoNotOptimize(res);
  }
  state.counters["pairs"] = pairs;
}
BENCHMARK(BM_RmsdMatrix1000x1000)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
