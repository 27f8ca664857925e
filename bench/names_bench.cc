// Micro-benchmarks of the name keys and the name order, over a fixed sample of
// names shaped like those of a real base.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "names/name_key.h"
#include "names/name_order.h"

namespace {

const std::vector<std::string>& sample_names() {
  static const std::vector<std::string> names = [] {
    const char* firsts[] = {"Jean",        "Marie-Th\xE9r\xE8se", "Philippe", "Fran\xE7ois",
                            "Anne-Sophie", "Christophe",          "Zo\xE9",   "Jacques"};
    const char* lasts[] = {"de La Fontaine",   "Dupont",       "M\xFCller",
                           "Saint-Exup\xE9ry", "d'Aubign\xE9", "VON ZU Guttenberg",
                           "Schmitt",          "Le Roy"};
    std::vector<std::string> v;
    for (const char* f : firsts) {
      for (const char* l : lasts) v.push_back(std::string(f) + " " + l);
    }
    return v;
  }();
  return names;
}

void BM_NameKey(benchmark::State& state) {
  const auto& names = sample_names();
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kvb::name_key(names[k++ % names.size()]));
  }
}
BENCHMARK(BM_NameKey);

// The same key through the three separate steps, for comparison.
void BM_NameKeyComposed(benchmark::State& state) {
  const auto& names = sample_names();
  size_t k = 0;
  for (auto _ : state) {
    const std::string& s = names[k++ % names.size()];
    benchmark::DoNotOptimize(kvb::sound_key(kvb::reduce_particles(kvb::fold_name(s))));
  }
}
BENCHMARK(BM_NameKeyComposed);

void BM_FoldName(benchmark::State& state) {
  const auto& names = sample_names();
  size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(kvb::fold_name(names[k++ % names.size()]));
}
BENCHMARK(BM_FoldName);

void BM_CompareNames(benchmark::State& state) {
  const auto& names = sample_names();
  size_t k = 0;
  for (auto _ : state) {
    const std::string& a = names[k % names.size()];
    const std::string& b = names[(k * 7 + 3) % names.size()];
    ++k;
    benchmark::DoNotOptimize(kvb::compare_names(a, b));
  }
}
BENCHMARK(BM_CompareNames);

}  // namespace

BENCHMARK_MAIN();
