// A FOR loop over a value list replays its statement on every pass; each pass
// must cost a constant, not the length of the list, so the time per element
// stays flat as the list grows (items per second below).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "bench_support.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"

namespace {

using namespace qvx;

std::string script_file(int values) {
  const std::string path = qvx_bench::scratch_file("common.inp");
  std::ofstream f(path);
  f << "SET MESSage=OFF END\nFOR $v IN (\n";
  for (int i = 1; i <= values; ++i) f << i << (i % 20 == 0 ? "\n" : " ");
  f << "\n) LOOP BIG\nEND LOOP BIG\nSTOP\n";
  return path;
}

void run_script(const std::string& path) {
  qvx_bench::open_stream(path);
  pusend("DURurure>");
  for (;;) {
    nextwd("DURurure>");
    if (lcomnd.qeof || wdis("STOP")) break;
    bool used = false;
    miscom("DURurure>", used);
    if (!used && wd4("END")) chkend("DURurure>", lcomnd.done);
  }
}

void BM_ForValueList(benchmark::State& state) {
  const int values = static_cast<int>(state.range(0));
  const std::string path = script_file(values);
  for (auto _ : state) run_script(path);
  state.SetItemsProcessed(state.iterations() * values);
  ::unlink(path.c_str());
}
BENCHMARK(BM_ForValueList)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace
