// SEGMent of N water molecules, and of a chain of N residues (twelve atoms each) with first, link and
// last patches. In one variant the link only adds bonds and angles; in the
// other it also deletes an atom of the earlier residue, so every link
// re-orders and renumbers the whole structure built so far. The same chain
// without patch rules is the yardstick: a link that only adds entries must
// keep chain building linear, within a small factor of it.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/structure/rtf.hpp"
#include "engine/structure/segment.hpp"
#include "engine/structure/store.hpp"

namespace {

using namespace qvx;
using qvx_bench::feed;

const char* const TOPOLOGY =
    "MASS C 12.011 MASS H 1.008 MASS N 14.007 MASS O 15.999\n"
    "AUTOgenerate ANGLe=TRUE DIHEdral=TRUE END\n"
    "RESIdue RES\n"
    "  GROUp ATOM N TYPE=N END ATOM HN TYPE=H END ATOM CA TYPE=C END ATOM HA TYPE=H END\n"
    "  GROUp ATOM CB TYPE=C END ATOM HB1 TYPE=H END ATOM HB2 TYPE=H END ATOM CG TYPE=C END\n"
    "        ATOM HG TYPE=H END\n"
    "  GROUp ATOM C TYPE=C END ATOM O TYPE=O END ATOM OX TYPE=O EXCL=(C O) END\n"
    "  BOND N HN BOND N CA BOND CA HA BOND CA CB BOND CB HB1 BOND CB HB2 BOND CB CG\n"
    "  BOND CG HG BOND CA C BOND C O BOND C OX\n"
    "  IMPRoper C CA O OX\n"
    "END\n"
    "AUTOgenerate ANGLe=FALSE DIHEdral=FALSE END\n"
    "PRESidue PEPT BOND -C +N ANGLe -CA -C +N ANGLe -C +N +CA DIHEdral -CA -C +N +CA END\n"
    "PRESidue PEPD DELEte ATOM -OX END BOND -C +N ANGLe -CA -C +N DIHEdral -CA -C +N +CA END\n"
    "PRESidue NTER GROUp ATOM +HT1 TYPE=H END ATOM +HT2 TYPE=H END DELEte ATOM +HN END BOND +HT1 +N BOND +HT2 +N END\n"
    "PRESidue CTER MODIfy ATOM -OX CHARge=-0.5 END END\n"
    "END\n";

std::string segment_text(I8 n, const char* link) {
  std::string s = "NAME A CHAIn ";
  if (*link) {
    s += "LINK ";
    s += link;
    s += " HEAD - RES TAIL + RES END FIRSt NTER TAIL + RES END LAST CTER HEAD - RES END ";
  }
  s += "SEQUence\n";
  for (I8 k = 0; k < n; ++k) s += "RES\n";
  return s + "END END END\n";
}

// Reads the topology, then times one SEGMent statement (text) on an empty
// structure per iteration.
void segment_loop(benchmark::State& state, const std::string& topology, const std::string& text) {
  timer.wrnlev = 4;  // no status lines
  feed(topology);
  rtfini();
  rtfrdr();
  for (auto _ : state) {
    state.PauseTiming();
    mtfres();
    feed(text);
    state.ResumeTiming();
    segmnt();
  }
  state.counters["atoms"] = static_cast<double>(imtf.NATOM);
}

void run(benchmark::State& state, const char* link) {
  segment_loop(state, TOPOLOGY, segment_text(state.range(0), link));
  state.counters["bonds"] = static_cast<double>(imtf.NBOND);
  // time per residue: flat over the sizes when building is linear
  state.counters["per_residue"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// N three-atom molecules in one statement: the duplicate test per molecule
// must not scan the whole structure.
void BM_SegmentMolecules(benchmark::State& state) {
  segment_loop(state,
               "RESI WAT ATOM OH2 MASS=16.0 END ATOM H1 MASS=1.0 END ATOM H2 MASS=1.0 END BOND OH2 H1 BOND OH2 H2 END END\n",
               "NAME W MOLEcule NAME WAT NUMBer " + std::to_string(state.range(0)) + " END END\n");
}

void BM_SegmentNoPatches(benchmark::State& s) { run(s, ""); }
void BM_SegmentLinkAddsEntries(benchmark::State& s) { run(s, "PEPT"); }
void BM_SegmentLinkDeletesAtom(benchmark::State& s) { run(s, "PEPD"); }

BENCHMARK(BM_SegmentMolecules)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentNoPatches)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentLinkAddsEntries)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentLinkDeletesAtom)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
