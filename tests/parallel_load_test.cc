// Loading a base's arrays on several threads: whatever the thread count and
// the size of the parts, and whatever the access file says, the tables, the
// failure and the arrays left loaded are those of load_all() on one thread.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "storage/base.h"
#include "storage/base_writer.h"
#include "storage/error.h"
#include "storage/parallel.h"
#include "support/memory_env.h"
#include "support/same_arrays.h"
#include "support/words32.h"
#include "tools/changes.h"
#include "tools/generator.h"

namespace kvb {
namespace {

using test::MemoryEnv;

const char* const kName = "/m/b";
const std::string kDir = "/m/b.kvb/";

using test::get32;
using test::put32;

struct Loaded {
  std::string failure;  // the report, "" when every array loaded
  std::array<bool, 5> loaded{};
  std::unique_ptr<Base> base;
};

// Opens the base (its patch file read on the threads of `options`) and
// loads it.
Loaded load(MemoryEnv& env, const LoadOptions& options) {
  Loaded l;
  parallel::Workers workers(options.threads);
  OpenOptions open;
  open.workers = &workers;
  try {
    l.base = open_base(kName, open, env);
    l.base->load_all(options);
  } catch (const Error& e) {
    l.failure = e.report();
  }
  if (!l.base) return l;
  Base& b = *l.base;
  l.loaded = {b.persons().loaded(), b.ascends().loaded(), b.families().loaded(),
              b.couples().loaded(), b.strings().loaded()};
  return l;
}

// Loads the base of `env` on one thread and with `options`: the same outcome.
void expect_same_load(MemoryEnv& env, const LoadOptions& options, const std::string& what) {
  SCOPED_TRACE(what + ", " + std::to_string(options.threads) + " threads, parts of " +
               std::to_string(options.min_part_bytes) + " bytes at least");
  const Loaded one = load(env, LoadOptions{});
  const Loaded many = load(env, options);
  EXPECT_EQ(many.failure, one.failure);
  EXPECT_EQ(many.loaded, one.loaded);
  ASSERT_EQ(!many.base, !one.base);
  if (!one.base) return;
  const BaseArrays& x = one.base->arrays();
  const BaseArrays& y = many.base->arrays();
  if (one.loaded[0] && many.loaded[0]) {
    EXPECT_TRUE(test::same_tables(x.persons, y.persons));
  }
  if (one.loaded[1] && many.loaded[1]) {
    EXPECT_TRUE(test::same_tables(x.ascends, y.ascends));
  }
  if (one.loaded[2] && many.loaded[2]) {
    EXPECT_TRUE(test::same_tables(x.families, y.families));
  }
  if (one.loaded[3] && many.loaded[3]) {
    EXPECT_TRUE(test::same_tables(x.couples, y.couples));
  }
  if (one.loaded[4] && many.loaded[4]) {
    EXPECT_TRUE(test::same_tables(x.strings, y.strings));
  }
}

// Several thread counts and part sizes, down to parts of a few elements.
const std::vector<LoadOptions>& option_table() {
  static const std::vector<LoadOptions> table = {
      {.threads = 2, .min_part_bytes = 1},    {.threads = 3, .min_part_bytes = 1},
      {.threads = 8, .min_part_bytes = 64},   {.threads = 64, .min_part_bytes = 1},
      {.threads = 8, .min_part_bytes = 4096}, {.threads = 8},
  };
  return table;
}

MemoryEnv generated(int32_t persons, uint64_t seed) {
  MemoryEnv env;
  write_base_arrays(kName, gen::generate_base(gen::GeneratorOptions{persons, seed}), env);
  return env;
}

TEST(ParallelLoad, GeneratedBasesLoadTheSameOnAnyThreads) {
  for (const auto& [persons, seed] :
       std::vector<std::pair<int32_t, uint64_t>>{{0, 1}, {1, 2}, {2, 3}, {300, 4}, {3000, 5}}) {
    MemoryEnv env = generated(persons, seed);
    for (const LoadOptions& o : option_table()) {
      expect_same_load(env, o, std::to_string(persons) + " persons");
    }
  }
}

TEST(ParallelLoad, RecordedChangesAreLaidOverTheParts) {
  MemoryEnv env = generated(2000, 6);
  {
    auto base = open_base(kName, env);
    Person p = base->persons().get(17);
    p.occurrence = 41;
    base->set_person(17, p);
    p.index = base->persons().count() + 2;  // beyond the end: empty slots before it
    base->set_person(p.index, p);
    Family f = base->families().get(3);
    f.comment = base->strings().count();
    base->set_family(3, f);
    base->set_couple(4, Couple{1, 2});
    base->set_string(base->strings().count(), "a new text");
    base->set_ascend(5, Ascend{std::nullopt, 1, std::string("\x40", 1)});
    base->write_patches();
  }
  for (const LoadOptions& o : option_table()) expect_same_load(env, o, "patched");
}

// Many recorded changes: the patch file is read list by list side by side
// and the persons and families changed are set on several threads; the same
// tables as on one thread, and for a damaged patch file the same failure.
TEST(ParallelLoad, ManyChangesLoadTheSameOnAnyThreads) {
  MemoryEnv env = generated(2000, 11);
  {
    auto base = open_base(kName, env);
    gen::record_changes(*base, 10000, 3);
    base->write_patches();
    // Enough of them to be set on several threads.
    ASSERT_GE(base->patches().persons.size(), 4096u);
    ASSERT_GE(base->patches().families.size(), 4096u);
  }
  for (const LoadOptions& o : option_table()) expect_same_load(env, o, "many changes");
  // Bytes of each list replaced: a list ended early (the lists after it are
  // then read from the wrong place), a value of another kind, a bad code.
  const std::string patches = env.contents(kDir + "kv9");
  for (size_t k = 1; k < 32; ++k) {
    for (const char c : {'\x40', '\x21', '\x13'}) {
      std::string b = patches;
      const size_t at = 20 + (b.size() - 20) * k / 32;
      b.at(at) = c;
      env.set_contents(kDir + "kv9", b);
      expect_same_load(env, LoadOptions{.threads = 4},
                       "byte " + std::to_string(at) + " of the patch file damaged");
    }
  }
}

// The access file damaged in ways a stale or broken one would be: the parts
// it suggests disagree, and each array is read whole again.
TEST(ParallelLoad, TheAccessFileIsOnlyAGuess) {
  const MemoryEnv intact = generated(3000, 7);
  const std::string acc = intact.contents(kDir + "acc");
  const size_t entries = acc.size() / 4;
  const std::vector<std::pair<std::string, std::function<void(std::string&)>>> damages = {
      {"intact", [](std::string&) {}},
      {"zeros", [](std::string& a) { a.assign(a.size(), '\0'); }},
      {"all ones", [](std::string& a) { a.assign(a.size(), '\xff'); }},
      {"each entry the next one's",
       [&](std::string& a) {
         for (size_t i = 0; i + 1 < entries; ++i) put32(a, 4 * i, get32(acc, 4 * i + 4));
       }},
      {"each entry the one before's",
       [&](std::string& a) {
         for (size_t i = 1; i < entries; ++i) put32(a, 4 * i, get32(acc, 4 * i - 4));
       }},
      {"each entry a byte further",
       [&](std::string& a) {
         for (size_t i = 0; i < entries; ++i) put32(a, 4 * i, get32(acc, 4 * i) + 1);
       }},
      {"entries in reverse",
       [&](std::string& a) {
         for (size_t i = 0; i < entries; ++i) put32(a, 4 * i, get32(acc, 4 * (entries - 1 - i)));
       }},
      {"random bytes",
       [](std::string& a) {
         std::mt19937 rng(3);
         for (char& c : a) c = static_cast<char>(rng());
       }},
      {"cut in half", [](std::string& a) { a.resize(a.size() / 2); }},
      {"empty", [](std::string& a) { a.clear(); }},
  };
  for (const auto& [what, damage] : damages) {
    MemoryEnv env = intact;
    std::string a = acc;
    damage(a);
    env.set_contents(kDir + "acc", a);
    for (const LoadOptions& o : option_table()) expect_same_load(env, o, what);
  }
}

// The base file damaged: every load fails alike, at the same array.
TEST(ParallelLoad, FailuresAreThoseOfOneThread) {
  const MemoryEnv intact = generated(3000, 8);
  const std::string kvb = intact.contents(kDir + "kvb");
  const std::string acc = intact.contents(kDir + "acc");
  auto count = [&](int k) { return get32(kvb, 8 + 4 * k); };
  auto position = [&](int k) { return get32(kvb, 28 + 4 * k); };
  // Where element i of array k starts, by the access file.
  auto element = [&](int k, size_t i) {
    size_t before = 0;
    for (int j = 0; j < k; ++j) before += count(j);
    return get32(acc, 4 * (before + i));
  };
  const std::vector<std::pair<std::string, std::function<void(std::string&)>>> damages = {
      // A person in the middle of the array that is not a record.
      {"a person not a record", [&](std::string& b) { b.at(element(0, 1700)) = '\x41'; }},
      {"the last person not a record",
       [&](std::string& b) { b.at(element(0, count(0) - 1)) = '\x41'; }},
      // An ascend whose parents are a string: the persons load, the rest not.
      {"an ascend of the wrong kind", [&](std::string& b) { b.at(element(1, 900) + 1) = '\x21'; }},
      {"a family not a record", [&](std::string& b) { b.at(element(2, 10)) = '\x41'; }},
      {"the base file cut in the families",
       [&](std::string& b) { b.resize(element(2, count(2) / 2)); }},
      {"more couples in the header than stored",
       [&](std::string& b) { put32(b, 8 + 4 * 3, count(3) + 1); }},
      {"a negative position of the strings",
       [&](std::string& b) { put32(b, 28 + 4 * 4, 0xFFFFFFF0); }},
      {"the couples' body length past the end",
       [&](std::string& b) { put32(b, position(3) + 4, 0x7FFFFFFF); }},
      // More persons than the array's bytes can hold, in the header and in
      // the array's own block header (a 4-byte word: the count, then 10
      // bits of tag and flags): no room is made for them.
      {"four million persons in 200 KB",
       [&](std::string& b) {
         put32(b, 8, 4000000);
         ASSERT_EQ(b.at(position(0) + 20), '\x08');
         put32(b, position(0) + 21, 4000000u << 10);
       }},
  };
  for (const auto& [what, damage] : damages) {
    MemoryEnv env = intact;
    std::string b = kvb;
    damage(b);
    env.set_contents(kDir + "kvb", b);
    const Loaded one = load(env, LoadOptions{});
    EXPECT_NE(one.failure, "") << what;
    for (const LoadOptions& o : option_table()) expect_same_load(env, o, what);
  }
}

TEST(ParallelLoad, AnUnloadedBaseLoadsAgain) {
  MemoryEnv env = generated(3000, 10);
  const Loaded one = load(env, LoadOptions{});
  auto base = open_base(kName, env);
  for (unsigned threads : {1u, 8u}) {
    base->load_all(LoadOptions{.threads = 4, .min_part_bytes = 1});
    base->unload(threads);
    EXPECT_FALSE(base->persons().loaded() || base->ascends().loaded() ||
                 base->families().loaded() || base->couples().loaded() || base->strings().loaded());
    EXPECT_EQ(base->arrays().persons.size(), 0u);
    EXPECT_EQ(base->persons().get(5), one.base->persons().get(5));
    base->load_all();
    EXPECT_EQ(test::first_difference(base->arrays(), one.base->arrays()), nullptr);
    base->unload(threads);
  }
}

TEST(ParallelLoad, AClosedBaseFailsAsWithOneThread) {
  MemoryEnv env = generated(50, 9);
  auto base = open_base(kName, env);
  base->close();
  std::string one, many;
  try {
    base->load_all();
  } catch (const Error& e) {
    one = e.report();
  }
  try {
    base->load_all(LoadOptions{.threads = 4, .min_part_bytes = 1});
  } catch (const Error& e) {
    many = e.report();
  }
  EXPECT_NE(one, "");
  EXPECT_EQ(many, one);
}

TEST(Parallel, ForEachRunsEveryTaskOnceAndRethrowsTheFirstFailure) {
  for (unsigned threads : {1u, 2u, 7u, 64u}) {
    std::vector<std::atomic<int>> runs(500);
    parallel::for_each(threads, runs.size(), [&](size_t k) { ++runs[k]; });
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);

    std::atomic<int> ran{0};
    try {
      parallel::for_each(threads, 100, [&](size_t k) {
        ++ran;
        if (k % 10 == 3) throw Error::failure("task " + std::to_string(k));
      });
      ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "task 3");
    }
    EXPECT_EQ(ran.load(), 100);  // the others still run
  }
  parallel::for_each(4, 0, [](size_t) { ADD_FAILURE(); });
}

TEST(Parallel, WorkersRunJobAfterJob) {
  for (unsigned threads : {1u, 3u, 16u}) {
    parallel::Workers workers(threads);
    EXPECT_LE(workers.size(), threads);
    for (size_t n : {1, 2, 5, 1000, 0, 3}) {
      std::vector<std::atomic<int>> runs(n);
      workers.for_each(n, [&](size_t k) { ++runs[k]; });
      for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
      if (n > 0) {
        try {
          workers.for_each(n, [&](size_t k) {
            if (k == n - 1) throw Error::failure("last");
          });
          ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
          EXPECT_EQ(e.message(), "last");
        }
      }
    }
  }
}

}  // namespace
}  // namespace kvb
