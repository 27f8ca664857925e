// The data every micro-benchmark runs on: one generated base, made once per
// process before any benchmark runs (so no benchmark times its making), held
// both as arrays in memory and as the files of a written base in a MemoryEnv.
//
// Also a WritableFile that only counts what it is given, for timing writers
// without a disk or a growing buffer behind them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/file_io.h"
#include "storage/tables.h"
#include "support/memory_env.h"

namespace kvb::bench {

struct BenchData {
  int32_t persons = 0;
  uint64_t seed = 1;
  BaseArrays arrays;    // generate_base of the options above
  test::MemoryEnv env;  // the same base written under base_name
  std::string base_name = "bench.kvb";
  uint64_t base_file_size = 0;  // bytes of the base file (kvb)
  uint64_t directory_size = 0;  // bytes of all the base's files

  // Texts taken from the base's persons, unknown ("?") and empty ones left out.
  std::vector<std::string_view> first_names;  // one per named person, repeats kept
  std::vector<std::string_view> surnames;     // likewise
  std::vector<std::string> full_names;        // "first surname", as the name index keys them
};

// Generates and writes the base; call once, before the benchmarks run.
void init_bench_data(int32_t persons, uint64_t seed);
// The data made by init_bench_data.
BenchData& bench_data();

// A file that discards its bytes and counts them.
class CountingFile final : public io::WritableFile {
 public:
  const std::string& path() const override { return path_; }
  void append(const void*, size_t n) override { bytes_ += n; }
  void append_two(const void*, size_t n1, const void*, size_t n2) override { bytes_ += n1 + n2; }
  void seek(uint64_t) override {}
  void sync() override {}
  void close() override {}
  uint64_t bytes() const { return bytes_; }

 private:
  std::string path_ = "(discarded)";
  uint64_t bytes_ = 0;
};

// Sends standard error to /dev/null while it lives: the base writer reports its
// progress there, which would drown the benchmarks' own output.
class QuietStderr {
 public:
  QuietStderr();
  ~QuietStderr();
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

// Total bytes of the given strings.
uint64_t total_size(const std::vector<std::string_view>& texts);
uint64_t total_size(const std::vector<std::string>& texts);

}  // namespace kvb::bench
