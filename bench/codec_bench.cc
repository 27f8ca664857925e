// Decoding the stored arrays of the generated base from the bytes of its base
// file: each array alone through its reader, and the whole base as kvb2kv
// loads it (open_base, then load_all). Bytes are those of the stored arrays.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

#include "bench_data.h"
#include "storage/base.h"
#include "storage/base_layout.h"
#include "storage/record_codec.h"

namespace kvb::bench {
namespace {

using layout::ArrayId;

// Where each array lies in the base file: [start, end).
struct Extent {
  uint64_t start = 0, end = 0;
};

// Positions need not ascend by array id: the end is the smallest position above the start, or the
// file size when there is none. With positions 100, 400 and 250 in a file of 900 bytes, the array
// at 100 ends at 250 and the one at 400 ends at 900.
Extent array_extent(ArrayId id) {
  BenchData& d = bench_data();
  auto file =
      d.env.open_read(io::join_path(layout::base_directory(d.base_name), layout::kBaseFile));
  io::InputChannel in(*file);
  in.seek(layout::kMagic.size());
  const layout::BaseHeader h = layout::read_base_header(in);
  Extent e;
  e.start = static_cast<uint64_t>(h.positions[static_cast<size_t>(id)]);
  e.end = file->size();
  for (int32_t p : h.positions) {
    if (static_cast<uint64_t>(p) > e.start) e.end = std::min(e.end, static_cast<uint64_t>(p));
  }
  return e;
}

// The extent is found and the file opened before the loop, so neither is timed; destroying the
// table at the end of each pass is.
template <class Read>
void read_array(benchmark::State& state, ArrayId id, Read read) {
  BenchData& d = bench_data();
  const Extent e = array_extent(id);
  auto file =
      d.env.open_read(io::join_path(layout::base_directory(d.base_name), layout::kBaseFile));
  auto in = std::make_unique<io::InputChannel>(*file);
  size_t elements = 0;
  for (auto _ : state) {
    // One channel serves every pass and the last read left it further on, so each pass seeks back
    // to the array's start.
    in->seek(e.start);
    auto table = read(*in);
    elements = table.size();
    benchmark::DoNotOptimize(table);
  }
  // Ten passes over an array lying from 100 to 250 report 1500 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (e.end - e.start)));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * elements));
}

void BM_ReadPersons(benchmark::State& state) {
  read_array(state, ArrayId::Persons, [](io::InputChannel& in) { return codec::read_persons(in); });
}
// BENCHMARK only registers the function, before main runs; the body runs under
// RunSpecifiedBenchmarks, by which time init_bench_data has set the data that bench_data returns.
BENCHMARK(BM_ReadPersons)->Unit(benchmark::kMillisecond);

void BM_ReadAscends(benchmark::State& state) {
  read_array(state, ArrayId::Ascends, [](io::InputChannel& in) { return codec::read_ascends(in); });
}
BENCHMARK(BM_ReadAscends)->Unit(benchmark::kMillisecond);

void BM_ReadFamilies(benchmark::State& state) {
  read_array(state, ArrayId::Families,
             [](io::InputChannel& in) { return codec::read_families(in); });
}
BENCHMARK(BM_ReadFamilies)->Unit(benchmark::kMillisecond);

void BM_ReadCouples(benchmark::State& state) {
  read_array(state, ArrayId::Couples, [](io::InputChannel& in) { return codec::read_couples(in); });
}
BENCHMARK(BM_ReadCouples)->Unit(benchmark::kMillisecond);

void BM_ReadStrings(benchmark::State& state) {
  read_array(state, ArrayId::Strings, [](io::InputChannel& in) { return codec::read_strings(in); });
}
BENCHMARK(BM_ReadStrings)->Unit(benchmark::kMillisecond);

// What kvb2kv does before it writes anything.
void BM_OpenAndLoadAll(benchmark::State& state) {
  BenchData& d = bench_data();
  for (auto _ : state) {
    // Opened inside the loop, so opening is timed too and load_all works on a new base object in
    // each pass.
    auto base = open_base(d.base_name, d.env);
    benchmark::DoNotOptimize(&base->load_all());
  }
  // Unlike in read_array, the bytes are those of the whole base file, header included, and the
  // items are persons.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.base_file_size));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * d.persons));
}
BENCHMARK(BM_OpenAndLoadAll)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvb::bench
