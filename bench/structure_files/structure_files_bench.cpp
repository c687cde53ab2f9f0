// Writing and reading structure files of 1,000,000 atoms: 100,000 residues
// of ten atoms with a bond chain, angles, dihedrals, one improper, one
// exclusion partner per atom and one group per residue. Reading goes through
// the STRUcture statement as a script would include the file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/structure/mtf.hpp"
#include "engine/structure/psf.hpp"
#include "engine/structure/store.hpp"
#include "engine/structure/strfile.hpp"

namespace {

using namespace qvx;

constexpr I8 NATOMS = 1000000;
constexpr I8 PER_RESIDUE = qvx_bench::RESIDUE_ATOMS;

// The term counters are only incremented here, so mtfres has to run first; each benchmark call
// rebuilds the whole structure.
void build() {
  mtfres();
  for (I8 i = 1; i <= NATOMS; ++i) {
    const I8 k = (i - 1) % PER_RESIDUE;
    qvx_bench::chain_atom(i);
    cmtf.RESNAME[i].set("ALA");
    // Charges run from -0.45 to 0.45 in steps of 0.1 along the residue, so each residue sums to
    // zero.
    mtf.CHARGE[i] = 0.1 * static_cast<R8>(k) - 0.45;
    // The tests on k keep terms inside one residue: angles start at its third atom and dihedrals
    // at its fourth, which gives 8 and 7 per residue, or 800,000 and 700,000 in all.
    if (k > 1) {
      ++imtf.NTHETA;
      imtf.ANGL1[imtf.NTHETA] = i - 2, imtf.ANGL2[imtf.NTHETA] = i - 1, imtf.ANGL3[imtf.NTHETA] = i;
    }
    if (k > 2) {
      ++imtf.NPHI;
      imtf.DIHE1[imtf.NPHI] = i - 3, imtf.DIHE2[imtf.NPHI] = i - 2;
      imtf.DIHE3[imtf.NPHI] = i - 1, imtf.DIHE4[imtf.NPHI] = i;
    }
    if (k == 9) {
      ++imtf.NIMPHI;
      imtf.IMPR1[imtf.NIMPHI] = i - 2, imtf.IMPR2[imtf.NIMPHI] = i - 3;
      imtf.IMPR3[imtf.NIMPHI] = i - 1, imtf.IMPR4[imtf.NIMPHI] = i;
    }
    // Each atom excludes the next one and the last wraps round to atom 1. iblo holds the running
    // end of each atom's entries in inb, so it is stored after the increment.
    imtf.inb[++imtf.NNB] = i < NATOMS ? i + 1 : 1;
    imtf.iblo[i] = imtf.NNB;
  }
  imtf.GROUPBASE[imtf.NGRP + 1] = NATOMS;
  imtf.NATOM = NATOMS;
}

void init() {
  // Process-wide setup, run once however many benchmarks call it.
  static bool initial = false;
  if (initial) return;
  initial = true;
  I8 err = 0;
  vopen(0, "$$INITIAL$$", "FORMATTED", "WRITE", err);
  inithp();
  timer.wrnlev = 0;  // no status lines in the timings
}

// A command stream that includes the file inside STRUcture.
void read_file(const std::string& path) {
  I8 err = 0;
  // Unit 30 may still hold the script of the previous iteration, so it is closed before being
  // opened again.
  vclose(30, "KEEP", err);
  iniprs();
  const auto script = qvx_bench::scratch_file("read.inp");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // script before vopen reads it.
  std::ofstream(script) << "STRUcture @" << path << " END\n";
  vopen(30, script, "FORMATTED", "READ", err);
  comand.istrm[1] = 30;
  lcomnd.echo = false;
  pusend("DURurure>");
  // Takes the STRUcture word off the stream, leaving mtfprs to parse from the file inclusion up to
  // END.
  nextwd("DURurure>");
  mtfprs();
}

void write_bench(benchmark::State& state, bool psf) {
  init();
  build();
  const std::string path = qvx_bench::scratch_file(psf ? "w.psf" : "w.mtf");
  for (auto _ : state) {
    // Removes the last iteration's file so that every write starts without one; the removal is
    // part of the measured time.
    std::filesystem::remove(path);
    if (psf) psfwrt(path, 0);
    else mtfwrt(path);
  }
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  state.counters["atoms"] = static_cast<double>(NATOMS);
}

void read_bench(benchmark::State& state, bool psf) {
  init();
  build();
  const std::string path = qvx_bench::scratch_file(psf ? "r.psf" : "r.mtf");
  // The file to be read is written once, ahead of the timed loop.
  std::filesystem::remove(path);
  if (psf) psfwrt(path, 0);
  else mtfwrt(path);
  for (auto _ : state) {
    // Clears the structure left by build() or the previous read. Otherwise the atom count checked
    // below could match without anything having been read.
    mtfres();
    read_file(path);
    if (imtf.NATOM != NATOMS) state.SkipWithError("file not read back");
  }
  state.counters["atoms"] = static_cast<double>(imtf.NATOM);
}

void BM_WritePsf(benchmark::State& s) { write_bench(s, true); }
void BM_ReadPsf(benchmark::State& s) { read_bench(s, true); }
void BM_WriteMtf(benchmark::State& s) { write_bench(s, false); }
void BM_ReadMtf(benchmark::State& s) { read_bench(s, false); }

// Two fixed iterations replace the library's own search for a count, which would repeat the
// million-atom build.
BENCHMARK(BM_WritePsf)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_ReadPsf)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_WriteMtf)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_ReadMtf)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
