// Building the index structures of the generated base from its arrays in
// memory, each structure alone, as the base writer builds them.
#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "storage/index_build.h"

namespace kvb::bench {
namespace {

template <class Build>
void build(benchmark::State& state, Build f) {
  const BenchData& d = bench_data();
  for (auto _ : state) {
    auto built = f(d.arrays);
    benchmark::DoNotOptimize(built);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * d.persons));
}

void BM_BuildNameIndex(benchmark::State& state) {
  build(state, [](const BaseArrays& a) { return index::build_name_index(a); });
}
BENCHMARK(BM_BuildNameIndex)->Unit(benchmark::kMillisecond);

void BM_BuildFsnameTable(benchmark::State& state) {
  build(state, [](const BaseArrays& a) { return index::build_fsname_table(a); });
}
BENCHMARK(BM_BuildFsnameTable)->Unit(benchmark::kMillisecond);

// Items are persons here too, though the table is built over the strings.
void BM_BuildStringHash(benchmark::State& state) {
  build(state, [](const BaseArrays& a) { return index::build_string_hash(a); });
}
BENCHMARK(BM_BuildStringHash)->Unit(benchmark::kMillisecond);

void BM_BuildKeyMapSurnames(benchmark::State& state) {
  build(state,
        [](const BaseArrays& a) { return index::build_key_map(a, index::KeyField::Surname); });
}
BENCHMARK(BM_BuildKeyMapSurnames)->Unit(benchmark::kMillisecond);

void BM_BuildKeyMapFirstNames(benchmark::State& state) {
  build(state,
        [](const BaseArrays& a) { return index::build_key_map(a, index::KeyField::FirstName); });
}
BENCHMARK(BM_BuildKeyMapFirstNames)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvb::bench
