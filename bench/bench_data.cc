/*
 * Builds the one generated base the benchmarks share and hands it out by reference.
 * init_bench_data fills a function-local static in a fixed order: the arrays, the files written
 * from them, then the sizes and name lists. It sets g_data only at the very end, and until then
 * bench_data aborts. QuietStderr redirects the process's stderr descriptor for the length of a
 * scope.
 */
#include "bench_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "storage/base_layout.h"
#include "storage/base_writer.h"
#include "storage/file_io.h"
#include "tools/generator.h"

namespace kvb::bench {
namespace {

BenchData* g_data = nullptr;

bool named(std::string_view text) {
  return !text.empty() && text != "?";
}

}  // namespace

// A second call would append to the name lists and add to directory_size again, so the totals hold
// for one call.
void init_bench_data(int32_t persons, uint64_t seed) {
  static BenchData data;
  data.persons = persons;
  data.seed = seed;
  data.arrays = gen::generate_base({persons, seed});
  {
    // The inner scope restores stderr even when the write throws, so the caller's error message
    // still shows.
    QuietStderr quiet;
    write_base_arrays(data.base_name, data.arrays, data.env);
  }

  const std::string dir = layout::base_directory(data.base_name);
  for (const char* file :
       {layout::kBaseFile, layout::kAccessFile, layout::kStringIndexFile, layout::kNameIndexFile}) {
    const std::string path = io::join_path(dir, file);
    if (!data.env.exists(path)) continue;
    const uint64_t size = data.env.contents(path).size();
    data.directory_size += size;
    if (std::string_view(file) == layout::kBaseFile) data.base_file_size = size;
  }

  const BaseArrays& a = data.arrays;
  for (size_t i = 0; i < a.persons.size(); ++i) {
    const PersonView p = a.persons[i];
    const std::string_view first = a.strings.text(p.first_name);
    const std::string_view surname = a.strings.text(p.surname);
    // Kept as views, these last only while data.arrays keeps its strings; full_names owns its
    // text.
    if (named(first)) data.first_names.push_back(first);
    if (named(surname)) data.surnames.push_back(surname);
    if (named(first) && named(surname)) {
      std::string full(first);
      full += ' ';
      full += surname;
      data.full_names.push_back(std::move(full));
    }
  }
  g_data = &data;
}

BenchData& bench_data() {
  if (g_data == nullptr) {
    std::fputs("bench data used before init_bench_data\n", stderr);
    std::abort();
  }
  return *g_data;
}

QuietStderr::QuietStderr() {
  // Flushed first, so that text buffered earlier still reaches the real stderr.
  std::fflush(stderr);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  if (null_fd < 0) return;  // then the progress lines just show
  saved_ = ::dup(STDERR_FILENO);
  // When dup fails, stderr is left alone and saved_ stays -1, which makes the destructor do
  // nothing.
  if (saved_ >= 0) ::dup2(null_fd, STDERR_FILENO);
  ::close(null_fd);
}

QuietStderr::~QuietStderr() {
  if (saved_ < 0) return;
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
}

uint64_t total_size(const std::vector<std::string_view>& texts) {
  uint64_t n = 0;
  for (std::string_view t : texts) n += t.size();
  return n;
}

uint64_t total_size(const std::vector<std::string>& texts) {
  uint64_t n = 0;
  for (const std::string& t : texts) n += t.size();
  return n;
}

}  // namespace kvb::bench
