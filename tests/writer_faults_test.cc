// Writing a base, or its patch file, while system calls fail and while the
// process is killed: whatever happens, no recorded data is lost.
//
// Each loop first runs the writer once without faults to learn its sequence
// of file operations, then runs it again on a fresh copy of the same base for
// every operation of that sequence, making that operation fail (or killing the
// process there), and reads the base back from disk afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/base.h"
#include "storage/base_writer.h"
#include "storage/error.h"
#include "storage/record_codec.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"

namespace kvb {
namespace {

using test::FaultEnv;
using test::ProcessKilled;
using test::read_file;
using test::TempDir;

const char* const kTemporaries[] = {"1vb", "1cc", "1nx", "1v2", "1v9"};

// Strings: 0 "", 1 "?", 2 Jean, 3 Dupont, 4 Marie, 5 Martin, 6 Pierre, 7 a.txt
BaseArrays stored_arrays() {
  BaseArrays a;
  for (const char* s : {"", "?", "Jean", "Dupont", "Marie", "Martin", "Pierre", "a.txt"}) {
    a.strings.push_back(s);
  }
  auto person = [&](StringIndex first, StringIndex last, Sex sex, std::vector<FamilyIndex> unions) {
    Person p;
    p.first_name = first;
    p.surname = last;
    p.sex = sex;
    p.unions = std::move(unions);
    p.index = static_cast<PersonIndex>(a.persons.size());
    a.persons.push_back(view_of(p));
  };
  person(2, 3, Sex::Male, {0});
  person(4, 5, Sex::Female, {0});
  person(6, 3, Sex::Male, {});
  a.ascends.push_back(Ascend{});
  a.ascends.push_back(Ascend{});
  a.ascends.push_back(Ascend{0, 0, ""});
  Family f;
  f.marriage = 28628;
  f.children = {2};
  f.origin_file = 7;
  a.families.push_back(view_of(f));
  a.couples.push_back(Couple{0, 1});
  return a;
}

// A base whose patch file records several changes, made in two sessions so
// that kv9~ holds the first session's: person 0 grown (so that every element
// stored after it moves), a daughter one past the end of the persons with her
// ascend and name entry, two new strings, the family's children and couple.
void make_patched_base(const std::string& name) {
  write_base_arrays(name, stored_arrays());
  {
    auto b = open_base(name);
    b->set_string(8, "Lucie");
    b->set_string(9, "born in the mill,\nbaptised the next day");
    Person jean = b->persons().get(0);
    jean.first_name_aliases = {6};
    jean.notes = 9;
    b->set_person(0, jean);
    b->write_patches();
  }
  auto b = open_base(name);
  Person lucie;
  lucie.first_name = 8;
  lucie.surname = 3;
  lucie.sex = Sex::Female;
  lucie.index = 3;
  b->set_person(3, lucie);
  b->set_ascend(3, Ascend{0, 0, ""});
  b->add_person_name("Lucie Dupont", 3);
  Family f = b->families().get(0);
  f.children = {2, 3};
  b->set_family(0, f);
  b->set_couple(0, Couple{0, 1});
  b->write_patches();
}

// A change recorded later, for the patch-file loops.
void record_new_change(Base& b) {
  Person marie = b.persons().get(1);
  marie.occupation = 10;
  b.set_string(10, "miller");
  b.set_person(1, marie);
}

template <class Put>
std::string hex_of(Put&& put) {
  std::string bytes;
  code::StringSink sink{bytes};
  code::Words words;
  put(sink, words);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string text_of(const Person& p) {
  return hex_of([&](auto& s, code::Words& w) { codec::put_person(s, view_of(p), w); });
}
std::string text_of(const Family& f) {
  return hex_of([&](auto& s, code::Words& w) { codec::put_family(s, view_of(f), w); });
}
std::string text_of(const Ascend& a) {
  return hex_of([&](auto& s, code::Words& w) { codec::put_ascend(s, a, w); });
}
std::string text_of(const Couple& c) {
  return std::to_string(c.father) + "," + std::to_string(c.mother);
}
std::string text_of(const std::string& s) {
  return quote_text(s);
}
std::string text_of(const std::vector<PersonIndex>& xs) {
  std::string out;
  for (PersonIndex x : xs) out += std::to_string(x) + " ";
  return out;
}

// What a base reads back as, line by line, in three parts:
//   data:    the counts, the five arrays loaded whole, the patch set
//   reads:   every element fetched on its own through the access file, and
//            the index find_string gives for every string
//   lookups: for every named person, the persons that the name index and the
//            two key maps give for its names (only those bearing them, as a
//            set: buckets may hold neighbours and stale entries by design)
// A failure while reading becomes a line of its own, so that any state can be
// compared.
struct Snapshot {
  std::vector<std::string> data, reads, lookups;
  bool operator==(const Snapshot&) const = default;
};

void guarded(std::vector<std::string>& out, const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    out.push_back("failed: " + e.report());
  }
}

template <class Array>
void read_one_by_one(std::vector<std::string>& out, const char* name, Array& array) {
  for (int32_t i = 0; i < array.count(); ++i) {
    guarded(out, [&] {
      out.push_back(std::string(name) + " " + std::to_string(i) + " " + text_of(array.get(i)));
    });
  }
}

template <class T>
void list_patches(std::vector<std::string>& out, const char* name, const PatchList<T>& list) {
  list.for_each_recent_first([&](int32_t i, const T& v) {
    out.push_back(std::string("patch ") + name + " " + std::to_string(i) + " " + text_of(v));
  });
}

Snapshot snapshot(const std::string& name) {
  Snapshot s;
  std::unique_ptr<Base> b;
  guarded(s.data, [&] { b = open_base(name); });
  if (!b) return s;

  s.data.push_back(
      "counts " + std::to_string(b->persons().count()) + " " +
      std::to_string(b->ascends().count()) + " " + std::to_string(b->families().count()) + " " +
      std::to_string(b->couples().count()) + " " + std::to_string(b->strings().count()));
  read_one_by_one(s.reads, "person", b->persons());
  read_one_by_one(s.reads, "ascend", b->ascends());
  read_one_by_one(s.reads, "family", b->families());
  read_one_by_one(s.reads, "couple", b->couples());
  read_one_by_one(s.reads, "string", b->strings());
  for (int32_t i = 0; i < b->strings().count(); ++i) {
    guarded(s.reads, [&] {
      const auto found = b->find_string(b->strings().get(i));
      s.reads.push_back("find_string " + std::to_string(i) + " " +
                        (found ? std::to_string(*found) : "none"));
    });
  }

  guarded(s.lookups, [&] {
    auto names_of = [&](PersonIndex j) {
      const Person p = b->persons().get(j);
      return std::pair(b->strings().get(p.first_name), b->strings().get(p.surname));
    };
    auto bearing = [&](std::vector<PersonIndex> xs, auto&& keep) {
      std::vector<PersonIndex> out;
      for (PersonIndex j : xs) {
        if (j >= 0 && j < b->persons().count() && keep(names_of(j))) out.push_back(j);
      }
      std::sort(out.begin(), out.end());
      out.erase(std::unique(out.begin(), out.end()), out.end());
      return text_of(out);
    };
    for (PersonIndex i = 0; i < b->persons().count(); ++i) {
      const Person p = b->persons().get(i);
      const auto [first, last] = names_of(i);
      if (first == "?" || last == "?") continue;
      const std::string whole = first + " " + last;
      s.lookups.push_back(whole + ": " + bearing(b->persons_by_name(whole), [&](auto n) {
                            return n.first == first && n.second == last;
                          }));
      s.lookups.push_back(
          "surname " + last + ": " +
          bearing(b->surname_index().find(p.surname), [&](auto n) { return n.second == last; }));
      s.lookups.push_back("first name " + first + ": " +
                          bearing(b->first_name_index().find(p.first_name),
                                  [&](auto n) { return n.first == first; }));
    }
  });

  guarded(s.data, [&] {
    const BaseArrays& a = b->load_all();
    for (size_t i = 0; i < a.persons.size(); ++i) {
      s.data.push_back("persons " + text_of(to_owned(a.persons[i])));
    }
    for (size_t i = 0; i < a.ascends.size(); ++i)
      s.data.push_back("ascends " + text_of(a.ascends[i]));
    for (size_t i = 0; i < a.families.size(); ++i) {
      s.data.push_back("families " + text_of(to_owned(a.families[i])));
    }
    for (size_t i = 0; i < a.couples.size(); ++i)
      s.data.push_back("couples " + text_of(a.couples[i]));
    for (size_t i = 0; i < a.strings.size(); ++i) {
      s.data.push_back("strings " + text_of(std::string(a.strings[i])));
    }
  });
  const PatchSet& p = b->patches();
  list_patches(s.data, "person", p.persons);
  list_patches(s.data, "ascend", p.ascends);
  list_patches(s.data, "family", p.families);
  list_patches(s.data, "couple", p.couples);
  list_patches(s.data, "string", p.strings);
  list_patches(s.data, "name", p.names);
  return s;
}

std::vector<std::string> temporaries_left(const std::string& dir) {
  std::vector<std::string> out;
  for (const char* t : kTemporaries) {
    if (std::filesystem::exists(dir + "/" + t)) out.push_back(t);
  }
  return out;
}

// A line for each difference between two states (the first few).
std::string differences(const std::vector<std::string>& x, const std::vector<std::string>& y) {
  std::string out;
  int shown = 0;
  for (size_t i = 0; i < std::max(x.size(), y.size()) && shown < 4; ++i) {
    const std::string a = i < x.size() ? x[i] : "(nothing)";
    const std::string b = i < y.size() ? y[i] : "(nothing)";
    if (a != b) {
      out += "  line " + std::to_string(i) + ": " + a + "\n     expected: " + b + "\n";
      ++shown;
    }
  }
  return out;
}

std::string differences(const Snapshot& x, const Snapshot& y) {
  return differences(x.data, y.data) + differences(x.reads, y.reads) +
         differences(x.lookups, y.lookups);
}

// Runs f with standard error captured (the writer's progress lines), so that
// hundreds of runs do not flood the test log.
template <class F>
void quietly(F&& f) {
  testing::internal::CaptureStderr();
  try {
    f();
  } catch (...) {
    testing::internal::GetCapturedStderr();
    throw;
  }
  testing::internal::GetCapturedStderr();
}

std::string name_of(const FaultEnv::Op& op) {
  return op.kind + " " + std::filesystem::path(op.path).filename().string();
}

// The operations of one clean write_base of a freshly made base, and the
// states before and after it.
struct CleanRun {
  std::vector<FaultEnv::Op> ops;
  Snapshot before, after;
};

CleanRun clean_write_base() {
  TempDir dir;
  quietly([&] { make_patched_base(dir / "b"); });
  CleanRun run;
  run.before = snapshot(dir / "b");
  FaultEnv env;
  {
    auto b = open_base(dir / "b", env);
    env.reset();
    quietly([&] { write_base(dir / "b", *b); });
  }
  run.ops = env.log();
  run.after = snapshot(dir / "b");
  return run;
}

// The number of the operation that renames the new access file into place.
// Between the rename of the base file and this one, the directory holds the
// new base file beside the old access file, whose positions point into the
// old one: the arrays read whole are right (kv9 is still there and lays the
// same changes over them again), but elements read one by one through the
// access file are not. Four files cannot be replaced by one rename; the next
// write_base repairs the base.
size_t access_rename(const std::vector<FaultEnv::Op>& ops) {
  for (size_t i = 0; i < ops.size(); ++i) {
    if (name_of(ops[i]) == "rename 1cc") return i + 1;
  }
  return 0;
}

TEST(WriterFaults, CleanRunsAreDurableAndReplaceByRenaming) {
  const CleanRun run = clean_write_base();
  auto names_of = [](const std::vector<FaultEnv::Op>& ops) {
    std::vector<std::string> names;
    for (const auto& op : ops) {
      if (op.kind != "read" && op.kind != "size" && op.kind != "append" && op.kind != "seek" &&
          op.kind != "status") {
        names.push_back(name_of(op));
      }
    }
    return names;
  };
  // The writer lock is held throughout. Every new file is made durable and
  // closed before the first rename; each rename replaces its file in one
  // step (no removal of a final name); the renames, the sync of the
  // directory and the removal of kv9, after them, are done under the rename
  // lock, which readers share while they open the files.
  const std::vector<std::string> expected = {
      "make_dir b.kvb", "lock lock",    "open_write 1vb", "open_write 1cc", "open_write 1nx",
      "open_write 1v2", "sync 1vb",     "close 1vb",      "sync 1cc",       "close 1cc",
      "sync 1nx",       "close 1nx",    "sync 1v2",       "close 1v2",      "lock b.kvb",
      "rename 1vb",     "rename 1cc",   "rename 1nx",     "rename 1v2",     "sync_dir b.kvb",
      "remove kv9",     "unlock b.kvb", "unlock lock"};
  EXPECT_EQ(names_of(run.ops), expected);
  for (const auto& op : run.ops) {
    if (op.kind == "rename") {
      EXPECT_EQ(std::filesystem::path(op.to).parent_path(),
                std::filesystem::path(op.path).parent_path());
    }
  }
  EXPECT_NE(run.before.data, run.after.data);  // the patch set is folded in
  EXPECT_EQ(run.before.reads, run.after.reads);
  EXPECT_EQ(run.before.lookups, run.after.lookups);

  // The patch file: written aside, made durable, renamed over kv9, directory synced.
  TempDir dir;
  quietly([&] { make_patched_base(dir / "b"); });
  const std::string old_patch_file = read_file(dir / "b.kvb/kv9");
  FaultEnv env;
  auto b = open_base(dir / "b", env);
  record_new_change(*b);
  env.reset();
  b->write_patches();
  const std::vector<std::string> patches = {
      "lock lock",      "open_write 1v9",  "sync 1v9",   "close 1v9",  "open_read 1v9",
      "remove kv9~",    "open_write kv9~", "close kv9~", "lock b.kvb", "rename 1v9",
      "sync_dir b.kvb", "unlock b.kvb",    "unlock lock"};
  EXPECT_EQ(names_of(env.log()), patches);
  EXPECT_TRUE(read_file(dir / "b.kvb/kv9~") == old_patch_file);
}

// The writer on three threads writes its three sets of files side by side:
// the operations come in another order, but as many, and the same before and
// after them.
WriteOptions on_threads(unsigned threads) {
  WriteOptions o;
  o.threads = threads;
  return o;
}

TEST(WriterFaults, WriteBaseThatFailsAnywhereLeavesTheBaseAsItWas) {
  const CleanRun run = clean_write_base();
  ASSERT_GT(run.ops.size(), 20u);
  for (unsigned threads : {1u, 3u})
    for (size_t n = 1; n <= run.ops.size(); ++n) {
      SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(run.ops.size()) +
                   " on " + std::to_string(threads) + " threads");
      TempDir dir;
      quietly([&] { make_patched_base(dir / "b"); });
      FaultEnv env;
      std::optional<std::string> failure;
      {
        auto b = open_base(dir / "b", env);
        env.reset();
        env.fail_at(static_cast<int64_t>(n));
        quietly([&] {
          try {
            write_base(dir / "b", *b, on_threads(threads));
          } catch (const Error& e) {
            failure = e.report();
          }
        });
      }
      ASSERT_GE(env.log().size(), n);
      const FaultEnv::Op& op = env.log()[n - 1];
      SCOPED_TRACE(name_of(op));
      if (threads == 1) {
        ASSERT_EQ(name_of(op), name_of(run.ops[n - 1]));
      }
      const Snapshot now = snapshot(dir / "b");
      EXPECT_EQ(temporaries_left(dir / "b.kvb"), std::vector<std::string>{});

      if (op.kind == "make_dir") {
        // The directory exists already: that failure is expected and ignored.
        EXPECT_EQ(failure, std::nullopt);
        EXPECT_TRUE(now == run.after) << differences(now, run.after);
        continue;
      }
      if (op.kind == "remove") {
        // kv9 could not be removed: the new files are in place, and the old
        // patches, laid over arrays that already hold them, change nothing.
        EXPECT_EQ(failure, std::nullopt);
        EXPECT_TRUE(now == run.before) << differences(now, run.before);
        continue;
      }
      if (op.kind == "unlock") {
        // The lock goes with its descriptor all the same; the base is written.
        EXPECT_EQ(failure, std::nullopt);
        EXPECT_TRUE(now == run.after) << differences(now, run.after);
        continue;
      }
      // The failure reaches the caller unchanged, naming the file.
      EXPECT_EQ(failure, "Sys_error(\"" + env.log()[n - 1].path + ": Input/output error\")");
      if (n == access_rename(run.ops)) {
        EXPECT_TRUE(now.data == run.before.data) << differences(now.data, run.before.data);
      } else {
        EXPECT_TRUE(now == run.before) << differences(now, run.before);
      }
    }
}

// Positions in the base files are 31-bit: a base whose base file would pass
// 1 GiB is refused before anything is replaced. The long text would fit
// alone; with the arrays before it, it does not.
// Arrays that cannot be written are refused, and the old base kept: a base
// file beyond the positions its headers can hold, and an ascend keeping
// other fields than it says, which would give a base that cannot be read.
TEST(WriterFaults, ArraysThatCannotBeWrittenAreRefusedAndTheOldBaseKept) {
  const struct {
    std::function<void(BaseArrays&)> edit;
    std::string report;  // how it begins
  } rows[] = {
      {[](BaseArrays& a) { a.strings.push_back(std::string(kMaxBaseFileSize - 16, 'x')); },
       "Failure(\"base too large: its base file would reach "},
      {[](BaseArrays& a) {
         a.ascends.set(0, Ascend{std::nullopt, 2, std::string("\x41", 1)});
       },
       "Invalid_argument(\"ascend: the kept fields have no stored form\")"},
  };
  for (const auto& r : rows) {
    TempDir dir;
    quietly([&] { make_patched_base(dir / "b"); });
    const Snapshot before = snapshot(dir / "b");
    BaseArrays a = stored_arrays();
    r.edit(a);
    std::optional<std::string> failure;
    quietly([&] {
      try {
        write_base_arrays(dir / "b", a);
      } catch (const Error& e) {
        failure = e.report();
      }
    });
    ASSERT_TRUE(failure.has_value()) << r.report;
    EXPECT_EQ(failure->rfind(r.report, 0), 0u) << *failure;
    EXPECT_EQ(temporaries_left(dir / "b.kvb"), std::vector<std::string>{});
    EXPECT_TRUE(snapshot(dir / "b") == before);
  }
}

TEST(WriterFaults, WriteBaseKilledAnywhereLeavesTheOldBaseOrTheNewOne) {
  const CleanRun run = clean_write_base();
  for (unsigned threads : {1u, 3u})
    for (size_t n = 1; n <= run.ops.size() + 1; ++n) {
      const bool completes = n > run.ops.size();
      SCOPED_TRACE("killed at operation " + std::to_string(n) + " on " + std::to_string(threads) +
                   " threads" + (completes ? " (after the last)" : ""));
      TempDir dir;
      quietly([&] { make_patched_base(dir / "b"); });
      FaultEnv env;
      {
        auto b = open_base(dir / "b", env);
        env.reset();
        env.kill_at(static_cast<int64_t>(n));
        quietly([&] {
          try {
            write_base(dir / "b", *b, on_threads(threads));
          } catch (const ProcessKilled&) {
          }
        });
      }
      EXPECT_EQ(env.killed(), !completes);
      const Snapshot now = snapshot(dir / "b");
      if (n == access_rename(run.ops)) {
        EXPECT_TRUE(now.data == run.before.data) << differences(now.data, run.before.data);
      } else {
        EXPECT_TRUE(now == run.before || now == run.after)
            << "as before:\n"
            << differences(now, run.before) << "as after:\n"
            << differences(now, run.after);
      }

      // Writing the base again completes the interrupted rewrite.
      quietly([&] {
        auto b = open_base(dir / "b");
        write_base(dir / "b", *b);
      });
      const Snapshot again = snapshot(dir / "b");
      EXPECT_TRUE(again == run.after) << differences(again, run.after);
      EXPECT_EQ(temporaries_left(dir / "b.kvb"), std::vector<std::string>{});
    }
}

// Other arrays in place of a base that has a patch file (a compile or an
// import with -f): killed anywhere, the base reads as the old one with its
// changes or as the new one without them, never the old changes over the new
// arrays; between the renames, the new arrays read whole are right. Writing
// the base again, or rebuilding it, then completes the new one.
TEST(WriterFaults, ReplacingABaseWithChangesKilledAnywhereLeavesTheOldOneOrTheNew) {
  const BaseArrays other = [] {
    BaseArrays a = stored_arrays();
    a.strings.set(2, "Paul");
    a.strings.set(6, "Louis");
    return a;
  }();
  auto replace = [&](const std::string& name, io::Env& env) {
    WriteOptions o;
    o.existing = WriteOptions::Existing::Replace;
    quietly([&] { write_base_arrays(name, other, o, env); });
  };
  std::vector<FaultEnv::Op> ops;
  Snapshot before, after;
  {
    TempDir dir;
    quietly([&] { make_patched_base(dir / "b"); });
    before = snapshot(dir / "b");
    FaultEnv env;
    replace(dir / "b", env);
    ops = env.log();
    after = snapshot(dir / "b");
    EXPECT_FALSE(std::filesystem::exists(dir / "b.kvb/kv9"));
  }
  EXPECT_NE(before.data, after.data);
  size_t first_rename = 0, last_rename = 0;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (name_of(ops[i]) == "rename 1vb") first_rename = i + 1;
    if (name_of(ops[i]) == "rename 1v2") last_rename = i + 1;
  }
  ASSERT_GT(first_rename, 0u);
  for (bool rebuild : {false, true})
    for (size_t n = 1; n <= ops.size() + 1; ++n) {
      SCOPED_TRACE("killed at operation " + std::to_string(n) +
                   (n <= ops.size() ? " (" + name_of(ops[n - 1]) + ")" : " (after the last)") +
                   (rebuild ? ", then rebuilt" : ", then written again"));
      TempDir dir;
      quietly([&] { make_patched_base(dir / "b"); });
      FaultEnv env;
      env.kill_at(static_cast<int64_t>(n));
      try {
        replace(dir / "b", env);
      } catch (const ProcessKilled&) {
      }
      const Snapshot now = snapshot(dir / "b");
      if (n > first_rename && n <= last_rename) {
        EXPECT_TRUE(now.data == after.data) << differences(now.data, after.data);
      } else {
        EXPECT_TRUE(now == before || now == after) << "as before:\n"
                                                   << differences(now, before) << "as after:\n"
                                                   << differences(now, after);
      }
      if (rebuild) {
        if (now.data != after.data) continue;  // the old base, rebuilt as it was
        quietly([&] {
          auto b = open_base(dir / "b");
          write_base(dir / "b", *b);
        });
      } else {
        io::Env& standard = io::Env::standard();
        replace(dir / "b", standard);
      }
      const Snapshot again = snapshot(dir / "b");
      EXPECT_TRUE(again == after) << differences(again, after);
      EXPECT_EQ(temporaries_left(dir / "b.kvb"), std::vector<std::string>{});
      EXPECT_FALSE(std::filesystem::exists(dir / "b.kvb/rpl"));
      EXPECT_FALSE(std::filesystem::exists(dir / "b.kvb/kv9"));
    }
  // An operation that fails before the first rename leaves the old base
  // and nothing of the new one, rpl included (or, where the failure does
  // not matter, the new base).
  for (size_t n = 1; n < first_rename; ++n) {
    SCOPED_TRACE("failed at operation " + std::to_string(n) + " (" + name_of(ops[n - 1]) + ")");
    TempDir dir;
    quietly([&] { make_patched_base(dir / "b"); });
    FaultEnv env;
    env.fail_at(static_cast<int64_t>(n));
    bool failed = false;
    try {
      replace(dir / "b", env);
    } catch (const Error&) {
      failed = true;
    }
    const Snapshot now = snapshot(dir / "b");
    EXPECT_TRUE(now == before || (!failed && now == after));  // some failures are harmless
    EXPECT_FALSE(std::filesystem::exists(dir / "b.kvb/rpl"));
    EXPECT_EQ(temporaries_left(dir / "b.kvb"), std::vector<std::string>{});
  }
}

// The operations of one clean write_patches recording a new change, and the
// states before and after it.
CleanRun clean_write_patches() {
  TempDir dir;
  quietly([&] { make_patched_base(dir / "b"); });
  CleanRun run;
  run.before = snapshot(dir / "b");
  FaultEnv env;
  {
    auto b = open_base(dir / "b", env);
    record_new_change(*b);
    env.reset();
    b->write_patches();
  }
  run.ops = env.log();
  run.after = snapshot(dir / "b");
  return run;
}

// The operations that keep the old patch file as kv9~: a courtesy whose
// failure loses nothing, so it is not reported.
bool makes_backup(const FaultEnv::Op& op) {
  const std::string file = std::filesystem::path(op.path).filename().string();
  return file == "kv9~" || (file == "kv9" && (op.kind == "read" || op.kind == "size"));
}

TEST(WriterFaults, WritePatchesThatFailsAnywhereKeepsTheOldPatchSet) {
  const CleanRun run = clean_write_patches();
  ASSERT_NE(run.before.data, run.after.data);
  ASSERT_GT(run.ops.size(), 10u);
  for (size_t n = 1; n <= run.ops.size(); ++n) {
    const FaultEnv::Op& op = run.ops[n - 1];
    SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(run.ops.size()) + ": " +
                 name_of(op));
    TempDir dir;
    quietly([&] { make_patched_base(dir / "b"); });
    const std::string old_patch_file = read_file(dir / "b.kvb/kv9");
    const std::string old_backup = read_file(dir / "b.kvb/kv9~");
    ASSERT_FALSE(old_backup.empty());
    FaultEnv env;
    std::optional<std::string> failure;
    auto b = open_base(dir / "b", env);
    record_new_change(*b);
    env.reset();
    env.fail_at(static_cast<int64_t>(n));
    try {
      b->write_patches();
    } catch (const Error& e) {
      failure = e.report();
    }
    ASSERT_EQ(name_of(env.log()[n - 1]), name_of(op));
    const Snapshot now = snapshot(dir / "b");
    EXPECT_EQ(temporaries_left(dir / "b.kvb"), std::vector<std::string>{});
    // kv9~ is the one before, missing, or a whole copy of the previous kv9:
    // never a part of a file.
    if (std::filesystem::exists(dir / "b.kvb/kv9~")) {
      const std::string backup = read_file(dir / "b.kvb/kv9~");
      EXPECT_TRUE(backup == old_patch_file || backup == old_backup)
          << "kv9~ holds " << backup.size() << " bytes";
    }

    if (makes_backup(op) || op.kind == "unlock") {
      EXPECT_EQ(failure, std::nullopt);
      EXPECT_TRUE(now == run.after) << differences(now, run.after);
      continue;
    }
    EXPECT_EQ(failure, "Sys_error(\"" + env.log()[n - 1].path + ": Input/output error\")");
    if (op.kind == "sync_dir") {
      // The new file is in place but may not survive a crash: the caller is
      // told, and the change, still recorded, is written again.
      EXPECT_TRUE(now == run.after) << differences(now, run.after);
    } else {
      EXPECT_TRUE(now == run.before) << differences(now, run.before);
    }
    env.reset();
    b->write_patches();
    const Snapshot retried = snapshot(dir / "b");
    EXPECT_TRUE(retried == run.after) << differences(retried, run.after);
  }
}

TEST(WriterFaults, WritePatchesKilledAnywhereLeavesTheOldPatchSetOrTheNewOne) {
  const CleanRun run = clean_write_patches();
  for (size_t n = 1; n <= run.ops.size() + 1; ++n) {
    const bool completes = n > run.ops.size();
    SCOPED_TRACE("killed at operation " + std::to_string(n) +
                 (completes ? " (after the last)" : ": " + name_of(run.ops[n - 1])));
    TempDir dir;
    quietly([&] { make_patched_base(dir / "b"); });
    FaultEnv env;
    {
      auto b = open_base(dir / "b", env);
      record_new_change(*b);
      env.reset();
      env.kill_at(static_cast<int64_t>(n));
      try {
        b->write_patches();
      } catch (const ProcessKilled&) {
      }
    }
    EXPECT_EQ(env.killed(), !completes);
    const Snapshot now = snapshot(dir / "b");
    EXPECT_TRUE(now == run.before || now == run.after)
        << "as before:\n"
        << differences(now, run.before) << "as after:\n"
        << differences(now, run.after);

    // Recording the change again after the restart leaves the new set.
    auto b = open_base(dir / "b");
    record_new_change(*b);
    b->write_patches();
    const Snapshot again = snapshot(dir / "b");
    EXPECT_TRUE(again == run.after) << differences(again, run.after);
    EXPECT_EQ(temporaries_left(dir / "b.kvb"), std::vector<std::string>{});
  }
}

std::string open_failure(const std::string& name, io::Env& env) {
  try {
    open_base(name, env);
  } catch (const Error& e) {
    return e.report();
  }
  return "opened";
}

// Only a patch file that does not exist means "no patches": one that exists
// but cannot be opened or read fails the opening, naming it, instead of hiding
// every recorded change (which the next write_base would then drop for good).
TEST(WriterFaults, PatchFileThatCannotBeReadFailsTheOpening) {
  TempDir dir;
  quietly([&] { make_patched_base(dir / "b"); });
  const std::string kv9 = dir / "b.kvb/kv9";

  FaultEnv env;
  env.deny(kv9);
  EXPECT_EQ(open_failure(dir / "b", env), "Sys_error(\"" + kv9 + ": Permission denied\")");

  // Every operation of the opening, on kv9 or another file, in turn. Only
  // two do not fail it: releasing the rename lock (it goes anyway), and
  // opening the name index file, which only the name lookups need.
  FaultEnv clean;
  open_base(dir / "b", clean);
  ASSERT_GT(clean.count(), 5);
  for (int64_t n = 1; n <= clean.count(); ++n) {
    const FaultEnv::Op& op = clean.log()[static_cast<size_t>(n - 1)];
    FaultEnv failing;
    failing.fail_at(n);
    const bool harmless = op.kind == "unlock" || name_of(op) == "open_read inx";
    EXPECT_EQ(open_failure(dir / "b", failing),
              harmless ? "opened" : "Sys_error(\"" + op.path + ": Input/output error\")")
        << name_of(op);
  }

  std::filesystem::rename(kv9, dir / "b.kvb/kv9.saved");
  std::filesystem::create_directory(kv9);
  EXPECT_EQ(open_failure(dir / "b", io::Env::standard()),
            "Sys_error(\"" + kv9 + ": Is a directory\")");
}

// exists() is how the opening tells a missing patch file from an unreadable
// one, so it says "no" only when the system says there is no such entry.
TEST(WriterFaults, ExistsSaysNoOnlyForAMissingEntry) {
  TempDir dir;
  io::Env& env = io::Env::standard();
  test::write_file(dir / "file", "x");
  std::filesystem::create_symlink("loop", dir / "loop");
  EXPECT_TRUE(env.exists(dir / "file"));
  EXPECT_TRUE(env.exists(dir / "loop"));  // the link itself
  EXPECT_FALSE(env.exists(dir / "none"));
  EXPECT_FALSE(env.exists(dir / "file/kv9"));  // not a directory: no such entry
  // The system cannot look (here a loop of links; elsewhere an I/O error or
  // a denied search): the open that follows must say why.
  EXPECT_TRUE(env.exists(dir / "loop/kv9"));
}

TEST(WriterFaults, ProgressGoesToStandardErrorInOrder) {
  for (unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    TempDir dir;
    quietly([&] { make_patched_base(dir / "b"); });
    auto b = open_base(dir / "b");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    write_base(dir / "b", *b, on_threads(threads));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err,
              "*** create name index\n"
              "*** create strings of fsname\n"
              "*** create string index\n"
              "*** create surname index\n"
              "*** create first name index\n"
              "*** ok\n");
    EXPECT_EQ(out, "");
  }
}

}  // namespace
}  // namespace kvb
