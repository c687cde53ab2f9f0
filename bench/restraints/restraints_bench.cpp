// Interface, accessibility and closest-pair searches on a 20,000-atom
// two-chain complex (alanines of five atoms on a lattice, chains face to face).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>

#include "restraints/interface.hpp"
#include "restraints/pdb_reader.hpp"
#include "restraints/sasa.hpp"

using namespace vorlane::restraints;

namespace {

// Builds the PDB text in memory, five atom records per residue. The generator starts from a fixed
// seed, so repeated calls in one program give identical text, and 2000 residues per chain make
// 20,000 atoms.
std::string complex_text(int residues_per_chain) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  const char* names[5] = {" N  ", " CA ", " C  ", " O  ", " CB "};
  const char* elements[5] = {"N", "C", "C", "O", "C"};
  const double offsets[5][3] = {{-1.2, 0.4, 0}, {0, 0, 0}, {1.2, 0.4, 0}, {1.5, 1.6, 0.3}, {0, -0.8, 1.3}};
  std::string text;
  char line[128];
  int serial = 0;
  const int side = 13;
  for (int c = 0; c < 2; ++c)
    for (int r = 0; r < residues_per_chain; ++r) {
      // Residues fill a 13 by 13 layer, x fastest, then step up in z: r = 200 gives column 5, row
      // 2, layer 1. Chain B is shifted by 13 * 4.6 + 1.0 = 60.8, so its first column lies 5.6
      // beyond the last one of chain A at 55.2, against 4.6 inside a chain.
      double cx = (r % side) * 4.6 + c * (side * 4.6 + 1.0);
      double cy = ((r / side) % side) * 4.6;
      double cz = (r / (side * side)) * 4.6;
      for (int a = 0; a < 5; ++a) {
        // PDB records are read by column, so the field widths matter. The modulo keeps the serial
        // within five digits; the residue number fits its four only up to 9999 residues per chain.
        std::snprintf(line, sizeof line, "ATOM  %5d %s ALA %c%4d    %8.3f%8.3f%8.3f  1.00  0.00          %2s\n",
                      ++serial % 100000, names[a], c == 0 ? 'A' : 'B', r + 1, cx + offsets[a][0] + jitter(rng),
                      cy + offsets[a][1] + jitter(rng), cz + offsets[a][2] + jitter(rng), elements[a]);
        text += line;
      }
    }
  return text;
}

const Structure& complex20k() {
  static const Structure s = process_pdb_contents(complex_text(2000)).structure;
  return s;
}

void BM_ReadStructure(benchmark::State& state) {
  // Made before the loop, so the iterations time the parsing and not the text generation.
  std::string text = complex_text(2000);
  for (auto _ : state) benchmark::DoNotOptimize(process_pdb_contents(text));
}

void BM_InterfaceMap(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(get_true_interface(complex20k(), 5.0));
}

void BM_Accessibility(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(calculate_sasa(complex20k()));
}

// The whole ti command: interface, contacts, buried filter and restraint text.
void BM_TrueInterfaceCommand(benchmark::State& state) {
  for (auto _ : state) {
    // A new stream for each iteration, so the output does not pile up from one run to the next.
    std::ostringstream out;
    true_interface(complex20k(), 5.0, std::nullopt, out);
    benchmark::DoNotOptimize(out.str());
  }
}

void BM_ClosestResiduePairs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(get_closest_residue_pairs(complex20k(), 8.0));
}

}  // namespace

BENCHMARK(BM_ReadStructure)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterfaceMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Accessibility)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrueInterfaceCommand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClosestResiduePairs)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
