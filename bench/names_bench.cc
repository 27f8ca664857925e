// The name keys and the name order over the names of the generated base: every
// named person's first name and surname, and the "first surname" under which
// the name index files it — the calls a build of the index tables makes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bench_data.h"
#include "names/name_key.h"
#include "names/name_order.h"

namespace kvb::bench {
namespace {

template <class Texts, class F>
void over_texts(benchmark::State& state, const Texts& texts, F f) {
  for (auto _ : state) {
    for (const auto& t : texts) benchmark::DoNotOptimize(f(t));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_size(texts)));
}

void BM_NameKeyFirstNames(benchmark::State& state) {
  over_texts(state, bench_data().first_names, [](std::string_view s) { return name_key(s); });
}
BENCHMARK(BM_NameKeyFirstNames)->Unit(benchmark::kMillisecond);

void BM_NameKeySurnames(benchmark::State& state) {
  over_texts(state, bench_data().surnames, [](std::string_view s) { return name_key(s); });
}
BENCHMARK(BM_NameKeySurnames)->Unit(benchmark::kMillisecond);

void BM_NameKeyFullNames(benchmark::State& state) {
  over_texts(state, bench_data().full_names, [](std::string_view s) { return name_key(s); });
}
BENCHMARK(BM_NameKeyFullNames)->Unit(benchmark::kMillisecond);

// The same keys through the three separate steps, for comparison.
void BM_NameKeyComposedFullNames(benchmark::State& state) {
  over_texts(state, bench_data().full_names,
             [](std::string_view s) { return sound_key(reduce_particles(fold_name(s))); });
}
BENCHMARK(BM_NameKeyComposedFullNames)->Unit(benchmark::kMillisecond);

void BM_FoldNameFullNames(benchmark::State& state) {
  over_texts(state, bench_data().full_names, [](std::string_view s) { return fold_name(s); });
}
BENCHMARK(BM_FoldNameFullNames)->Unit(benchmark::kMillisecond);

void BM_FoldNameSurnames(benchmark::State& state) {
  over_texts(state, bench_data().surnames, [](std::string_view s) { return fold_name(s); });
}
BENCHMARK(BM_FoldNameSurnames)->Unit(benchmark::kMillisecond);

// Pairs of the base's surnames: each person's surname against that of a
// person far away in the base (a fixed odd stride), so most pairs differ, as
// in a search of the surname map; equal pairs occur as often as the base
// repeats its surnames.
void BM_CompareNamesSurnames(benchmark::State& state) {
  const std::vector<std::string_view>& names = bench_data().surnames;
  const size_t n = names.size();
  const size_t stride = n > 2 ? (n / 2) | 1 : 1;
  uint64_t bytes = 0;
  for (size_t i = 0; i < n; ++i) bytes += names[i].size() + names[(i + stride) % n].size();
  for (auto _ : state) {
    for (size_t i = 0, j = stride % (n ? n : 1); i < n; ++i) {
      benchmark::DoNotOptimize(compare_names(names[i], names[j]));
      if (++j == n) j = 0;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CompareNamesSurnames)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvb::bench
