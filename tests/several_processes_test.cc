// Several processes on one base at once, as a long-running editor, cron jobs
// and lookups meet there: independent processes run side by side, each
// bounded in time (a process still running at its limit is killed and
// fails the test) and the whole in the number of runs. Nothing here depends
// on how the processes happen to interleave: whatever the order, every
// change reported written is in the base, every rebuild succeeds, every
// reader sees one whole base.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "storage/base.h"
#include "storage/base_writer.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kvb {
namespace {

using test::read_file;
using test::RunResult;
using test::TempDir;

const std::string kGen = KVBGEN_PATH;
const std::string kQuery = KVBQUERY_PATH;
const std::string kRebuild = KVBREBUILD_PATH;
const std::string kExport = KVB2KV_PATH;
const std::string kWriter = WRITER_PATH;

constexpr int kTimeLimit = 300;  // seconds, for one process

RunResult run(const std::string& tool, std::vector<std::string> args) {
  args.insert(args.begin(), tool);
  return test::run_program(args, "", kTimeLimit);
}

std::string describe(const RunResult& r) {
  return "exit " + std::to_string(r.exit_status) + (r.timed_out ? " (timed out)" : "") +
         ", signal " + std::to_string(r.signal) + ", stderr: " + r.err;
}

// Runs `body` in `n` threads at once, body(i) in thread i.
template <class Body>
void in_parallel(int n, Body&& body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back([&, i] { body(i); });
  for (auto& t : threads) t.join();
}

WriteOptions quiet() {
  WriteOptions o;
  o.progress = [](std::string_view) {};
  return o;
}

// Writers record changes (each a new string made a person's occupation)
// while a rebuild loop runs beside them. Each writer whose base changed
// under it opens it again and redoes its change; every change whose
// write_patches returned is found in the base afterwards, and no person
// holds the text of a change that was not reported written.
TEST(SeveralProcesses, WritersBesideARebuildLoopLoseNoChange) {
  TempDir dir;
  const std::string base = dir / "b";
  ASSERT_EQ(run(kGen, {"--persons", "500", "--seed", "3", base}).exit_status, 0);
  constexpr int kWriters = 4, kChanges = 40;

  std::atomic<bool> writing{true};
  std::vector<RunResult> rebuilds;
  std::thread rebuild_loop([&] {
    for (int i = 0; i < 1000 && writing; ++i) rebuilds.push_back(run(kRebuild, {base}));
  });
  std::vector<RunResult> writers(kWriters);
  in_parallel(kWriters, [&](int w) {
    writers[w] = run(kWriter, {base, std::to_string(w * kChanges), std::to_string(kChanges),
                               "change" + std::to_string(w)});
  });
  writing = false;
  rebuild_loop.join();

  for (const RunResult& r : rebuilds) EXPECT_EQ(r.exit_status, 0) << describe(r);
  std::map<PersonIndex, std::string> written;
  int refused = 0;
  for (const RunResult& r : writers) {
    ASSERT_EQ(r.exit_status, 0) << describe(r);
    std::istringstream lines(r.out);
    std::string outcome, text;
    PersonIndex person;
    while (lines >> outcome >> person >> text) {
      if (outcome == "ok") {
        written[person] = text;
      } else if (outcome == "changed") {
        ++refused;  // the base never stood still for it: refused, not lost
      } else {
        ADD_FAILURE() << outcome << " " << person << " " << text;
        std::getline(lines, text);
      }
    }
  }
  EXPECT_GT(written.size(), 0u);
  std::cout << written.size() << " changes written, " << refused << " refused, beside "
            << rebuilds.size() << " rebuilds\n";

  auto b = open_base(base);
  for (PersonIndex i = 0; i < kWriters * kChanges; ++i) {
    const std::string occupation = b->strings().get(b->persons().get(i).occupation);
    const auto it = written.find(i);
    if (it != written.end()) {
      EXPECT_EQ(occupation, it->second) << "person " << i;
    } else {
      EXPECT_EQ(occupation.rfind("change", 0), std::string::npos)
          << "person " << i << " holds " << occupation << ", never reported written";
    }
  }
}

// The four files of two bases hold the same bytes.
void expect_same_files(const std::string& a, const std::string& b) {
  for (const char* f : {"kvb", "acc", "inx", "kv2"}) {
    EXPECT_TRUE(read_file(a + ".kvb/" + f) == read_file(b + ".kvb/" + f)) << f << " differs";
  }
}

// Two rebuilds started at once, on a base with recorded changes: both
// succeed, one after the other, and leave the base rebuilt whole.
TEST(SeveralProcesses, TwoRebuildsAtOnceBothSucceed) {
  TempDir dir;
  const std::string base = dir / "b", expected = dir / "expected";
  ASSERT_EQ(run(kGen, {"--persons", "800", "--patches", "20", base}).exit_status, 0);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      auto b = open_base(base);
      const StringIndex s = b->strings().count();
      b->set_string(s, "round " + std::to_string(round));
      Person p = b->persons().get(round);
      p.occupation = s;
      b->set_person(round, p);
      b->write_patches();
    }
    {
      auto b = open_base(base);
      write_base_arrays(expected, b->load_all_with_changes(), quiet());
    }
    std::vector<RunResult> rebuilds(2);
    in_parallel(2, [&](int i) { rebuilds[i] = run(kRebuild, {base}); });
    for (const RunResult& r : rebuilds) EXPECT_EQ(r.exit_status, 0) << describe(r);
    EXPECT_FALSE(std::filesystem::exists(dir / "b.kvb/kv9"));
    expect_same_files(base, expected);
    const RunResult surnames = run(kQuery, {base, "surnames"});
    EXPECT_EQ(surnames.exit_status, 0) << describe(surnames);
    EXPECT_TRUE(surnames.out == run(kQuery, {expected, "surnames"}).out);
  }
}

// Readers (the export, and a lookup that reads through the access and index
// files) run while one process replaces the base by one of another size and
// back again, and another rebuilds it: each reader's output is the whole
// text of one of the two bases, and no reader fails.
TEST(SeveralProcesses, ReadersDuringRewritesSeeOneWholeBase) {
  TempDir dir;
  const std::string base = dir / "x";
  const std::vector<std::string> forms[2] = {{"--persons", "1200", "--seed", "1"},
                                             {"--persons", "1500", "--seed", "2"}};
  std::string exports[2], surnames[2];
  for (int k = 0; k < 2; ++k) {
    const std::string b = dir / ("form" + std::to_string(k));
    std::vector<std::string> args = forms[k];
    args.push_back(b);
    ASSERT_EQ(run(kGen, args).exit_status, 0);
    exports[k] = run(kExport, {b}).out;
    surnames[k] = run(kQuery, {b, "surnames"}).out;
    ASSERT_FALSE(exports[k].empty());
  }
  ASSERT_NE(exports[0], exports[1]);
  {
    std::vector<std::string> args = forms[0];
    args.push_back(base);
    ASSERT_EQ(run(kGen, args).exit_status, 0);
  }

  std::atomic<bool> writing{true};
  std::vector<RunResult> writes, rebuilds;
  std::thread writer([&] {
    for (int i = 1; i <= 30; ++i) {
      std::vector<std::string> args = forms[i % 2];
      args.insert(args.begin(), "-f");
      args.push_back(base);
      writes.push_back(run(kGen, args));
    }
    writing = false;
  });
  std::thread rebuilder([&] {
    for (int i = 0; i < 500 && writing; ++i) rebuilds.push_back(run(kRebuild, {base}));
  });
  std::vector<std::vector<RunResult>> reads(2);
  in_parallel(2, [&](int r) {
    for (int i = 0; i < 1000 && writing; ++i) {
      reads[r].push_back(r == 0 ? run(kExport, {base}) : run(kQuery, {base, "surnames"}));
    }
  });
  writer.join();
  rebuilder.join();

  for (const RunResult& w : writes) EXPECT_EQ(w.exit_status, 0) << describe(w);
  for (const RunResult& w : rebuilds) EXPECT_EQ(w.exit_status, 0) << describe(w);
  int seen[2][2] = {};
  for (int r = 0; r < 2; ++r) {
    const std::string* expected = r == 0 ? exports : surnames;
    for (const RunResult& read : reads[r]) {
      ASSERT_EQ(read.exit_status, 0) << describe(read);
      const bool first = read.out == expected[0], second = read.out == expected[1];
      EXPECT_TRUE(first || second)
          << (r == 0 ? "export" : "surnames") << ": the output is neither base's ("
          << read.out.size() << " bytes)";
      ++seen[r][second ? 1 : 0];
    }
  }
  std::cout << "exports of each base: " << seen[0][0] << ", " << seen[0][1]
            << "; walks of each: " << seen[1][0] << ", " << seen[1][1] << "\n";
}

// Two processes creating the same new base at once: one creates it, the
// other is refused, whichever comes first.
TEST(SeveralProcesses, TwoNewBasesAtOnceOneIsRefused) {
  TempDir dir;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string base = dir / ("b" + std::to_string(round));
    std::vector<RunResult> gens(2);
    in_parallel(2, [&](int i) {
      gens[i] = run(kGen, {"--persons", std::to_string(300 + 100 * i), base});
    });
    int created = 0;
    for (const RunResult& g : gens) {
      if (g.exit_status == 0) {
        ++created;
        continue;
      }
      EXPECT_EQ(g.exit_status, 2) << describe(g);
      EXPECT_NE(
          g.err.find("Failure(\"the base " + base + ".kvb exists already (-f replaces it)\")"),
          std::string::npos)
          << g.err;
    }
    EXPECT_EQ(created, 1);
    const int32_t persons = open_base(base)->persons().count();
    EXPECT_TRUE(persons == 300 || persons == 400) << persons;
  }
}

}  // namespace
}  // namespace kvb
