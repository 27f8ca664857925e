// The source writer over the whole generated base: export_base of its arrays,
// every origin file sent to one channel over a file that discards its bytes.
// Bytes are those of the source text written; "kvb_bytes" is the rate in
// bytes of the base file, the measure of the end-to-end figures.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_data.h"
#include "export/family_writer.h"

namespace kvb::bench {
namespace {

// Every origin file of the families, deleted ones included, as the export run
// gathers them.
std::vector<StringIndex> origin_keys(const BaseArrays& a) {
  std::vector<StringIndex> keys;
  std::vector<bool> seen(a.strings.size());
  for (size_t i = 0; i < a.families.size(); ++i) {
    const StringIndex key = a.families[i].origin_file;
    if (key == kNoIndex || seen[static_cast<size_t>(key)]) continue;
    seen[static_cast<size_t>(key)] = true;
    keys.push_back(key);
  }
  return keys;
}

void BM_ExportBase(benchmark::State& state) {
  const BenchData& d = bench_data();
  const std::vector<StringIndex> keys = origin_keys(d.arrays);
  uint64_t text_bytes = 0;
  for (auto _ : state) {
    CountingFile sink;
    io::OutputChannel out(sink, 1 << 20);
    OutputTable table;
    for (StringIndex key : keys) table.add(key, out);
    export_base(d.arrays, table);
    out.flush();
    text_bytes = sink.bytes();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * d.arrays.families.size()));
  state.counters["kvb_bytes"] =
      benchmark::Counter(static_cast<double>(state.iterations() * d.base_file_size),
                         benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}
BENCHMARK(BM_ExportBase)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvb::bench
