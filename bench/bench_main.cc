// The micro-benchmarks' entry point. Besides Google Benchmark's own flags it
// takes --persons=N (default 100000) and --seed=S (default 1), the options of
// the generated base that every benchmark runs on.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bench_data.h"
#include "storage/error.h"

namespace {

// False means only that arg does not start with name, and value is then untouched; a matching flag
// with a bad value ends the process with status 2.
template <class T>
bool parse_flag(std::string_view arg, std::string_view name, T& value) {
  if (arg.substr(0, name.size()) != name) return false;
  const std::string_view v = arg.substr(name.size());
  T parsed{};
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), parsed);
  // from_chars stops at the first character it cannot use, so end must reach the end of the text:
  // "10x" stops after 10 and is refused. An int32_t accepts "-5", hence the test for below zero; 0
  // passes.
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || parsed < 0) {
    std::fprintf(stderr, "bad value in %.*s\n", static_cast<int>(arg.size()), arg.data());
    std::exit(2);
  }
  value = parsed;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t persons = 100000;
  uint64_t seed = 1;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (i > 0 && (parse_flag(a, "--persons=", persons) || parse_flag(a, "--seed=", seed))) {
      continue;
    }
    // The flags parsed above are held back, since ReportUnrecognizedArguments would reject them.
    rest.push_back(argv[i]);
  }
  // Counted before the null is added, as argc leaves out the null that ends argv.
  int rest_count = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  benchmark::Initialize(&rest_count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 2;

  try {
    // Made only once the flags are accepted, so a mistyped one fails before the base is generated.
    kvb::bench::init_bench_data(persons, seed);
  } catch (const kvb::Error& e) {
    std::fprintf(stderr, "cannot make the benchmark base: %s\n", e.what());
    return 2;
  }
  const kvb::bench::BenchData& d = kvb::bench::bench_data();
  benchmark::AddCustomContext("base persons", std::to_string(d.persons));
  benchmark::AddCustomContext("base seed", std::to_string(d.seed));
  benchmark::AddCustomContext("base file bytes", std::to_string(d.base_file_size));
  benchmark::AddCustomContext("base directory bytes", std::to_string(d.directory_size));

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
