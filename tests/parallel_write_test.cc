// Writing a base on several threads: whatever the thread count, the files
// written and the progress lines said are those of one thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/base.h"
#include "storage/base_writer.h"
#include "storage/parallel.h"
#include "support/memory_env.h"
#include "tools/changes.h"
#include "tools/generator.h"

namespace kvb {
namespace {

using test::MemoryEnv;

const char* const kName = "/m/b";
const char* const kFiles[] = {"kvb", "acc", "inx", "kv2"};

struct Written {
  std::vector<std::string> files;
  std::string progress;
};

// The four files and the progress lines of writing `arrays` with `options`.
Written write(const BaseArrays& arrays, WriteOptions options) {
  // A fresh environment for each call keeps the files of one run from being read as the output of
  // the next.
  MemoryEnv env;
  Written w;
  // The options are a copy, so this callback, which refers to the local `w`, goes away with them
  // when the call returns.
  options.progress = [&](std::string_view line) { w.progress += line; };
  write_base_arrays(kName, arrays, options, env);
  for (const char* f : kFiles) w.files.push_back(env.contents(std::string("/m/b.kvb/") + f));
  return w;
}

TEST(ParallelWrite, TheSameFilesAndLinesOnAnyNumberOfThreads) {
  struct Case {
    int persons;
    uint64_t seed;
    int changes;  // recorded, then folded in by write_base
  };
  // No person, one person, then 3000 without and with 400 recorded changes.
  for (const Case c : {Case{0, 1, 0}, Case{1, 2, 0}, Case{3000, 3, 0}, Case{3000, 4, 400}}) {
    SCOPED_TRACE(std::to_string(c.persons) + " persons, seed " + std::to_string(c.seed) + ", " +
                 std::to_string(c.changes) + " changes");
    const BaseArrays generated = gen::generate_base(gen::GeneratorOptions{c.persons, c.seed});
    const BaseArrays* arrays = &generated;
    MemoryEnv env;
    // Declared outside the block below because `arrays` may come to point at what this base
    // returns, and is read until the end of the case.
    std::unique_ptr<Base> base;
    if (c.changes > 0) {
      write_base_arrays(kName, generated, env);
      base = open_base(kName, env);
      gen::record_changes(*base, c.changes, c.seed);
      base->write_patches();
      // Opened again so that the changes come from the patches just written, not from the object
      // that recorded them.
      base = open_base(kName, env);
      arrays = &base->load_all_with_changes();
    }
    const Written one = write(*arrays, WriteOptions{});
    // Two empty texts would compare equal, and the progress checks below would then prove nothing.
    ASSERT_FALSE(one.progress.empty());
    for (unsigned threads : {2u, 3u, 8u}) {
      WriteOptions o;
      o.threads = threads;
      const Written w = write(*arrays, o);
      // A plain truth check, so that a mismatch does not print the bytes of whole files.
      EXPECT_TRUE(w.files == one.files) << threads << " threads";
      EXPECT_EQ(w.progress, one.progress) << threads << " threads";
    }
    parallel::Workers workers(4);
    WriteOptions o;
    // Only a pointer is handed over, so the workers must outlive the write.
    o.workers = &workers;
    const Written w = write(*arrays, o);
    EXPECT_TRUE(w.files == one.files) << "workers";
    EXPECT_EQ(w.progress, one.progress) << "workers";
  }
}

}  // namespace
}  // namespace kvb
