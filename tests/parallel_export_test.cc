// export_base on several threads: for any base and any thread count, the same
// bytes to every channel as on one thread, and on a failure the same report
// with the same bytes written before it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "export/family_writer.h"
#include "storage/error.h"
#include "support/base_builder.h"
#include "support/memory_env.h"
#include "tools/generator.h"

namespace kvb {
namespace {

using test::MemoryEnv;

const unsigned kThreadCounts[] = {1, 2, 3, 8, 64};

// What an export left: the text of each channel, the failure's report, and
// the writes the files saw, in order (file and size).
struct Exported {
  std::map<std::string, std::string> texts;
  std::string failure;
  std::vector<std::pair<std::string, size_t>> appends;
  bool operator==(const Exported&) const = default;
};

// The disk of the channels' files: a MemoryEnv that logs every append and,
// when given a room, fills up as a real one does once that many bytes are
// written in all (the write that meets the limit writes what still fits).
class Disk {
 public:
  explicit Disk(std::optional<size_t> room) : room_(room) {}

  std::unique_ptr<io::WritableFile> open_write(const std::string& path) {
    return std::make_unique<File>(*this, env_.open_write(path));
  }
  const std::string& contents(const std::string& path) const { return env_.contents(path); }
  std::vector<std::pair<std::string, size_t>>& appends() { return appends_; }

 private:
  class File final : public io::WritableFile {
   public:
    File(Disk& disk, std::unique_ptr<io::WritableFile> file)
        : disk_(disk), file_(std::move(file)) {}
    const std::string& path() const override { return file_->path(); }
    void append(const void* data, size_t n) override {
      disk_.appends_.emplace_back(path(), n);
      if (disk_.room_ && *disk_.room_ < n) {
        file_->append(data, *disk_.room_);
        disk_.room_ = 0;
        throw Error::sys_error(path() + ": No space left on device");
      }
      if (disk_.room_) *disk_.room_ -= n;
      file_->append(data, n);
    }
    void seek(uint64_t pos) override { file_->seek(pos); }
    void sync() override {}
    void close() override {}

   private:
    Disk& disk_;
    std::unique_ptr<io::WritableFile> file_;
  };

  MemoryEnv env_;
  std::optional<size_t> room_;
  std::vector<std::pair<std::string, size_t>> appends_;
};

// The channels of the two ways kvb2kv writes: everything to standard output
// (its buffer of 128 KiB), or one file per origin file (buffers of 64 KiB),
// the families without one to standard output. As kvb2kv does, the channels
// are flushed at the end, and after a failure flushed again, further failures
// ignored.
Exported export_with(const BaseArrays& base, unsigned threads, bool per_origin,
                     std::optional<size_t> disk_room = std::nullopt) {
  Disk disk(disk_room);
  std::map<std::string,
           std::pair<std::unique_ptr<io::WritableFile>, std::unique_ptr<io::OutputChannel>>>
      channels;
  std::vector<io::OutputChannel*> in_order;  // as made, which is the table's order
  auto channel = [&](const std::string& name, size_t buffer) -> io::OutputChannel& {
    auto& c = channels[name];
    if (!c.second) {
      c.first = disk.open_write(name);
      c.second = std::make_unique<io::OutputChannel>(*c.first, buffer);
      in_order.push_back(c.second.get());
    }
    return *c.second;
  };
  OutputTable table;
  for (size_t i = 0; i < base.families.size(); ++i) {
    const StringIndex key = base.families[i].origin_file;
    if (table.find(key) != nullptr || static_cast<size_t>(key) >= base.strings.size()) continue;
    const std::string text(base.strings[static_cast<size_t>(key)]);
    if (per_origin && !text.empty()) {
      table.add(key, channel(text, 1 << 16));
    } else {
      table.add(key, channel("stdout", 1 << 17));
    }
  }
  Exported e;
  try {
    export_base(base, table, threads);
    for (io::OutputChannel* c : in_order) c->flush();
  } catch (const Error& error) {
    e.failure = error.report();
    for (io::OutputChannel* c : in_order) {
      try {
        c->flush();
      } catch (const Error&) {
      }
    }
  }
  for (auto& [name, c] : channels) e.texts[name] = disk.contents(name);
  e.appends = std::move(disk.appends());
  return e;
}

// Returns the failure of the export to standard output on one thread.
std::string expect_same_on_every_thread_count(const BaseArrays& base, const std::string& what) {
  std::string failure;
  for (bool per_origin : {false, true}) {
    const Exported one = export_with(base, 1, per_origin);
    for (unsigned threads : kThreadCounts) {
      const Exported many = export_with(base, threads, per_origin);
      EXPECT_EQ(many.failure, one.failure)
          << what << ", " << threads << " threads" << (per_origin ? ", one file per origin" : "");
      EXPECT_TRUE(many.texts == one.texts)
          << what << ", " << threads << " threads" << (per_origin ? ", one file per origin" : "");
      EXPECT_TRUE(many.appends == one.appends)
          << what << ", " << threads << " threads" << (per_origin ? ", one file per origin" : "");
    }
    if (!per_origin) failure = one.failure;
  }
  return failure;
}

TEST(ParallelExport, GeneratedBasesGiveTheSameText) {
  for (const auto& [persons, seed] : std::vector<std::pair<int32_t, uint64_t>>{
           {0, 1}, {1, 2}, {7, 3}, {60, 4}, {600, 5}, {4000, 6}, {4000, 7}}) {
    const BaseArrays base = gen::generate_base(gen::GeneratorOptions{persons, seed});
    const Exported one = export_with(base, 1, false);
    if (persons >= 600) {
      EXPECT_GT(one.texts.at("stdout").size(), 10000u);
    }
    EXPECT_EQ(one.failure, "");
    expect_same_on_every_thread_count(
        base, std::to_string(persons) + " persons, seed " + std::to_string(seed));
  }
}

// A disk that fills up stops the same write of the same file whatever the
// number of threads, with the same bytes in every file: the files see the
// same writes in the same order, wherever the disk is full.
TEST(ParallelExport, AFullDiskFailsAtTheSameWriteOnEveryThreadCount) {
  const BaseArrays base = gen::generate_base(gen::GeneratorOptions{6000, 8});
  for (bool per_origin : {true, false}) {
    size_t total = 0;
    for (const auto& [name, text] : export_with(base, 1, per_origin).texts) total += text.size();
    ASSERT_GT(total, size_t{4} << 16);
    for (size_t room :
         {size_t{0}, size_t{5000}, size_t{1} << 16, total / 3, total / 2 + 777, total - 1}) {
      const Exported one = export_with(base, 1, per_origin, room);
      EXPECT_NE(one.failure, "") << room;
      for (unsigned threads : {2u, 3u, 8u}) {
        const Exported many = export_with(base, threads, per_origin, room);
        const std::string what = std::to_string(room) + " bytes free, " + std::to_string(threads) +
                                 " threads" + (per_origin ? ", one file per origin" : "");
        EXPECT_EQ(many.failure, one.failure) << what;
        EXPECT_TRUE(many.texts == one.texts) << what;
        EXPECT_TRUE(many.appends == one.appends) << what;
      }
    }
  }
}

// A chain of remarriages of 3,000 families makes one group, larger than the
// threads finding groups ahead walk and than the planner's first list; the
// families far apart (each man's second wife is married again far later).
TEST(ParallelExport, AGroupOfThousandsOfFamilies) {
  test::BaseBuilder b;
  constexpr int kLinks = 3000;
  std::vector<PersonIndex> men, women;
  for (int i = 0; i <= kLinks; ++i) {
    men.push_back(b.add_person("M" + std::to_string(i), "Chain"));
    women.push_back(b.add_person("W" + std::to_string(i), "Chain"));
  }
  // Families in an order that spreads each group: man i with woman i, then,
  // much later, man i with woman i + 1.
  for (int i = 0; i < kLinks; ++i) b.add_family(men[i], women[i], {b.add_person("C", "Chain")});
  for (int i = 0; i < 200; ++i)
    b.add_family(b.add_person("A", "Apart"), b.add_person("B", "Apart"));
  for (int i = kLinks - 1; i >= 0; --i) b.add_family(men[i], women[i + 1]);
  const BaseArrays base = b.build();
  const Exported one = export_with(base, 1, false);
  EXPECT_EQ(one.failure, "");
  EXPECT_GT(one.texts.at("stdout").size(), 100000u);
  expect_same_on_every_thread_count(base, "a chain of 3,000 remarriages");
}

// Damage of the kind a corrupt base holds, each at a random place of a
// generated base: the export stops at the first failure in writing order.
TEST(ParallelExport, FailuresAndWhatIsWrittenBeforeThemAreThoseOfOneThread) {
  using Damage = std::function<void(BaseArrays&, std::mt19937&)>;
  auto pick = [](std::mt19937& rng, size_t n) { return static_cast<int32_t>(rng() % n); };
  const std::vector<std::pair<std::string, Damage>> damages = {
      {"a father out of range",
       [&](BaseArrays& a, std::mt19937& rng) {
         const int32_t i = pick(rng, a.couples.size());
         Couple c = a.couples[static_cast<size_t>(i)];
         c.father = 1 << 28;
         a.couples.set(i, c);
       }},
      {"a child out of range",
       [&](BaseArrays& a, std::mt19937& rng) {
         for (;;) {
           const int32_t i = pick(rng, a.families.size());
           Family f = to_owned(a.families[static_cast<size_t>(i)]);
           if (f.children.empty()) continue;
           f.children.back() = -5;
           a.families.set(i, view_of(f));
           return;
         }
       }},
      {"a union out of range",
       [&](BaseArrays& a, std::mt19937& rng) {
         for (;;) {
           const int32_t i = pick(rng, a.persons.size());
           Person p = to_owned(a.persons[static_cast<size_t>(i)]);
           if (p.unions.empty()) continue;
           p.unions.push_back(static_cast<FamilyIndex>(a.families.size()) + 3);
           a.persons.set(i, view_of(p));
           return;
         }
       }},
      {"a first name out of range",
       [&](BaseArrays& a, std::mt19937& rng) {
         const int32_t i = pick(rng, a.persons.size());
         Person p = to_owned(a.persons[static_cast<size_t>(i)]);
         p.first_name = static_cast<StringIndex>(a.strings.size());
         a.persons.set(i, view_of(p));
       }},
      {"notes out of range",
       [&](BaseArrays& a, std::mt19937& rng) {
         const int32_t i = pick(rng, a.persons.size());
         Person p = to_owned(a.persons[static_cast<size_t>(i)]);
         p.notes = 1 << 29;
         a.persons.set(i, view_of(p));
       }},
      {"a family's index field out of range",
       [&](BaseArrays& a, std::mt19937& rng) {
         const int32_t i = pick(rng, a.families.size());
         Family f = to_owned(a.families[static_cast<size_t>(i)]);
         if (f.index == kDeletedFamily) return;
         f.index = static_cast<FamilyIndex>(a.families.size()) + 1;
         a.families.set(i, view_of(f));
       }},
      {"a family's index field another family's",
       [&](BaseArrays& a, std::mt19937& rng) {
         const int32_t i = pick(rng, a.families.size());
         Family f = to_owned(a.families[static_cast<size_t>(i)]);
         f.index = pick(rng, a.families.size());
         a.families.set(i, view_of(f));
       }},
      {"a comment out of range",
       [&](BaseArrays& a, std::mt19937& rng) {
         const int32_t i = pick(rng, a.families.size());
         Family f = to_owned(a.families[static_cast<size_t>(i)]);
         f.comment = -2;
         a.families.set(i, view_of(f));
       }},
      {"an origin file without an output",
       [&](BaseArrays& a, std::mt19937& rng) {
         const int32_t i = pick(rng, a.families.size());
         Family f = to_owned(a.families[static_cast<size_t>(i)]);
         f.origin_file = static_cast<StringIndex>(a.strings.size()) + 7;
         a.families.set(i, view_of(f));
       }},
  };
  for (const auto& [what, damage] : damages) {
    int failed = 0;
    for (uint64_t seed = 1; seed <= 4; ++seed) {
      BaseArrays base = gen::generate_base(gen::GeneratorOptions{1500, seed});
      std::mt19937 rng(static_cast<unsigned>(seed));
      damage(base, rng);
      if (seed == 1) damage(base, rng);  // twice: the earlier one counts
      failed +=
          !expect_same_on_every_thread_count(base, what + ", seed " + std::to_string(seed)).empty();
    }
    // Mostly the damage is met (a family may be left out, or deleted).
    if (what != "a family's index field another family's") {
      EXPECT_GE(failed, 2) << what;
    }
  }
}

}  // namespace
}  // namespace kvb
