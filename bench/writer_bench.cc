// The base writer: the whole generated base written from its arrays into a
// fresh MemoryEnv, index construction included. Bytes are those of the files
// written.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench_data.h"
#include "storage/base_writer.h"

namespace kvb::bench {
namespace {

void BM_WriteBaseArrays(benchmark::State& state) {
  const BenchData& d = bench_data();
  QuietStderr quiet;  // the writer's progress lines
  for (auto _ : state) {
    state.PauseTiming();
    auto env = std::make_unique<test::MemoryEnv>();
    state.ResumeTiming();
    write_base_arrays(d.base_name, d.arrays, *env);
    state.PauseTiming();
    env.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.directory_size));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * d.persons));
}
BENCHMARK(BM_WriteBaseArrays)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvb::bench
