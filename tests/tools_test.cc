// The real kvbgen, kvbquery and kvbrebuild executables, run on bases in a
// scratch directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "names/name_order.h"
#include "storage/base.h"
#include "storage/base_lock.h"
#include "storage/base_writer.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/generator.h"

namespace kvb {
namespace {

using test::read_file;
using test::run_program;
using test::RunResult;
using test::TempDir;

const std::string kGen = KVBGEN_PATH;
const std::string kQuery = KVBQUERY_PATH;
const std::string kRebuild = KVBREBUILD_PATH;

const std::string kProgress =
    "*** create name index\n"
    "*** create strings of fsname\n"
    "*** create string index\n"
    "*** create surname index\n"
    "*** create first name index\n"
    "*** ok\n";

RunResult run(const std::string& tool, std::vector<std::string> args, const std::string& cwd = "") {
  args.insert(args.begin(), tool);
  return run_program(args, cwd);
}

// The four files of two bases hold the same bytes.
void expect_same_files(const std::string& a, const std::string& b) {
  for (const char* f : {"kvb", "acc", "inx", "kv2"}) {
    const std::string x = read_file(a + ".kvb/" + f);
    EXPECT_FALSE(x.empty()) << f;
    EXPECT_TRUE(x == read_file(b + ".kvb/" + f)) << f << " differs";
  }
}

std::string lines_of(const std::vector<int32_t>& xs) {
  std::string s;
  for (int32_t x : xs) s += std::to_string(x) + "\n";
  return s;
}

std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t nl; (nl = s.find('\n', at)) != s.npos; at = nl + 1)
    lines.push_back(s.substr(at, nl - at));
  EXPECT_EQ(at, s.size()) << "output does not end with a newline";
  return lines;
}

TEST(Tools, UsageErrors) {
  TempDir dir;
  const struct {
    const std::string& tool;
    std::vector<std::string> args;
  } rows[] = {
      {kGen, {}},
      {kGen, {"b"}},
      {kGen, {"--persons"}},
      {kGen, {"--persons", "x", "b"}},
      {kGen, {"--persons", "-3", "b"}},
      {kGen, {"--persons", "12x", "b"}},
      {kGen, {"--persons", "99999999999", "b"}},
      {kGen, {"--persons", "5"}},
      {kGen, {"--sample", "--persons", "5", "b"}},
      {kGen, {"--sample", "a", "b"}},
      {kGen, {"--seed", "1", "b"}},
      {kGen, {"--sample", "--patches", "-1", "b"}},
      {kGen, {"--bogus", "b"}},
      {kQuery, {}},
      {kQuery, {"b"}},
      {kQuery, {"b", "string"}},
      {kQuery, {"b", "persons"}},
      {kQuery, {"b", "fsnames"}},
      {kQuery, {"b", "bogus", "x"}},
      {kQuery, {"b", "string", "x", "y"}},
      {kRebuild, {}},
      {kRebuild, {"a", "b"}},
      {kRebuild, {"-h"}},
      {kRebuild, {""}},
  };
  for (const auto& r : rows) {
    const RunResult res = run(r.tool, r.args, dir.path());
    const std::string what = r.tool + " " + testing::PrintToString(r.args);
    EXPECT_EQ(res.exit_status, 2) << what;
    EXPECT_EQ(res.out, "") << what;
    EXPECT_NE(res.err.find("Usage: " + r.tool + " "), std::string::npos) << what << ": " << res.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a usage error wrote something";
}

TEST(Tools, FailuresAreReported) {
  TempDir dir;
  std::filesystem::create_directory(dir / "bad.kvb");
  test::write_file(dir / "bad.kvb/kvb", std::string("NotABase") + std::string(60, '\0'));
  const std::string missing = "Uncaught exception: Sys_error(\"" + dir.path() +
                              "/missing.kvb/kvb: No such file or directory\")\n";
  const std::string not_a_base =
      "Uncaught exception: Failure(\"this is not a Kinvar base, or it is a very old version\")\n";
  const struct {
    const std::string& tool;
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {kQuery, {dir / "missing", "string", "x"}, missing},
      {kQuery, {dir / "missing", "surnames"}, missing},
      {kRebuild, {dir / "missing"}, missing},
      {kQuery, {dir / "bad", "persons", "x"}, not_a_base},
      {kRebuild, {dir / "bad"}, not_a_base},
      {kGen,
       {"--sample", dir / "no/such/dir/b"},
       "Uncaught exception: Sys_error(\"" + dir.path() +
           "/no/such/dir/b.kvb/lock: No such file or directory\")\n"},
  };
  for (const auto& r : rows) {
    const RunResult res = run(r.tool, r.args);
    const std::string what = r.tool + " " + testing::PrintToString(r.args);
    EXPECT_EQ(res.exit_status, 2) << what;
    EXPECT_EQ(res.out, "") << what;
    EXPECT_EQ(res.err, r.err) << what;
  }
}

TEST(Kvbgen, WritesTheGeneratedBase) {
  TempDir dir;
  const RunResult res = run(kGen, {"--persons", "3000", "--seed", "9", dir / "g"});
  EXPECT_EQ(res.exit_status, 0) << res.err;
  EXPECT_EQ(res.out, "");
  EXPECT_EQ(res.err, kProgress);
  write_base_arrays(dir / "expected", gen::generate_base({3000, 9}));
  expect_same_files(dir / "g", dir / "expected");
  EXPECT_FALSE(std::filesystem::exists(dir / "g.kvb/kv9"));

  ASSERT_EQ(run(kGen, {"--sample", dir / "s"}).exit_status, 0);
  write_base_arrays(dir / "sample", gen::sample_base());
  expect_same_files(dir / "s", dir / "sample");
}

// A tool that finds the base's lock held by another process waits for it,
// saying so once on standard error, and then does its work. Here the lock is
// held until the tool has said that it waits.
TEST(Tools, WaitForAnotherProcessSayingSoOnce) {
  TempDir dir;
  ASSERT_EQ(run(kGen, {"--persons", "50", dir / "g"}).exit_status, 0);
  const std::string waiting = ": waiting for another process using " + dir / "g.kvb" + "\n";
  const struct {
    const std::string& tool;
    std::vector<std::string> args;
    bool writer;  // held: the writer lock (else the rename lock, as a writer renaming)
  } rows[] = {
      {kRebuild, {dir / "g"}, true},
      {kGen, {"-f", "--persons", "60", dir / "g"}, true},
      {kQuery, {dir / "g", "surnames"}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.tool);
    std::unique_ptr<io::FileLock> held =
        r.writer ? base_lock::writer(io::Env::standard(), dir / "g.kvb", LockWait{})
                 : base_lock::renames(io::Env::standard(), dir / "g.kvb", io::LockMode::Exclusive,
                                      LockWait{});
    std::vector<std::string> argv = r.args;
    argv.insert(argv.begin(), r.tool);
    const RunResult res = test::run_program(argv, "", 120, [&](const std::string& err) {
      if (err.find(waiting) != std::string::npos) base_lock::release(held);
    });
    EXPECT_FALSE(res.timed_out);
    EXPECT_EQ(res.exit_status, 0) << res.err;
    const size_t at = res.err.find(waiting);
    ASSERT_NE(at, std::string::npos) << res.err;
    EXPECT_EQ(res.err.find(waiting, at + 1), std::string::npos) << "said twice: " << res.err;
    EXPECT_EQ(res.err.substr(0, at), r.tool);
  }
}

TEST(Kvbgen, RefusesAnExistingBaseUnlessForced) {
  TempDir dir;
  ASSERT_EQ(run(kGen, {"--persons", "50", dir / "g"}).exit_status, 0);
  const std::string kvb = read_file(dir / "g.kvb/kvb");
  const RunResult refused = run(kGen, {"--persons", "10", dir / "g"});
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_EQ(refused.err, "Uncaught exception: Failure(\"the base " + dir / "g.kvb" +
                             " exists already (-f replaces it)\")\n");
  EXPECT_TRUE(read_file(dir / "g.kvb/kvb") == kvb);
  const RunResult forced = run(kGen, {"-f", "--persons", "10", dir / "g"});
  EXPECT_EQ(forced.exit_status, 0) << forced.err;
  EXPECT_EQ(open_base(dir / "g")->persons().count(), 10);
}

TEST(Kvbgen, RecordsPatches) {
  TempDir dir;
  const RunResult res = run(kGen, {"--persons", "2000", "--patches", "12", dir / "g"});
  ASSERT_EQ(res.exit_status, 0) << res.err;
  ASSERT_TRUE(std::filesystem::exists(dir / "g.kvb/kv9"));
  auto base = open_base(dir / "g");
  EXPECT_GT(base->persons().count(), 2000);
  EXPECT_FALSE(base->patches().persons.empty());
  EXPECT_FALSE(base->patches().families.empty());
  EXPECT_FALSE(base->patches().couples.empty());
  EXPECT_FALSE(base->patches().strings.empty());
  EXPECT_FALSE(base->patches().names.empty());
}

class KvbqueryOnSample : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run(kGen, {"--sample", base_}).exit_status, 0);
    for (size_t i = 0; i < sample_.strings.size(); ++i)
      index_[std::string(sample_.strings[i])] = int32_t(i);
  }
  RunResult query(std::vector<std::string> args) {
    args.insert(args.begin(), base_);
    return run(kQuery, args);
  }
  // The persons of each key of a name field, most recently entered first.
  std::map<int32_t, std::vector<int32_t>> persons_by(bool surname) const {
    std::map<int32_t, std::vector<int32_t>> m;
    for (size_t i = sample_.persons.size(); i-- > 0;) {
      const PersonView p = sample_.persons[i];
      m[surname ? p.surname : p.first_name].push_back(int32_t(i));
    }
    return m;
  }
  // Checks a walk over a name map: every key once, in key order, from the
  // first key not before `from`, each with its persons.
  void check_walk(const RunResult& res, bool surname, const std::string& from) {
    EXPECT_EQ(res.exit_status, 0) << res.err;
    auto expected = persons_by(surname);
    std::erase_if(expected, [&](const auto& kv) {
      return compare_names(sample_.strings[kv.first], from) < 0;
    });
    std::string previous;
    size_t n = 0;
    for (const std::string& line : split_lines(res.out)) {
      const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
      ASSERT_NE(t2, std::string::npos) << line;
      const int32_t key = std::stoi(line.substr(0, t1));
      const std::string text = line.substr(t1 + 1, t2 - t1 - 1);
      ASSERT_TRUE(expected.contains(key)) << line;
      EXPECT_EQ(text, sample_.strings[key]);
      std::string persons;
      for (int32_t p : expected[key]) persons += (persons.empty() ? "" : " ") + std::to_string(p);
      EXPECT_EQ(line.substr(t2 + 1), persons) << text;
      if (n++ > 0) {
        EXPECT_LT(compare_names(previous, text), 0) << previous << " then " << text;
      }
      previous = text;
    }
    EXPECT_EQ(n, expected.size());
  }

  TempDir dir_;
  std::string base_ = dir_ / "s";
  BaseArrays sample_ = gen::sample_base();
  std::map<std::string, int32_t> index_;
};

TEST_F(KvbqueryOnSample, String) {
  for (const std::string text : {"Dupont", "Lef\xE8vre",
                                 "N\xE9"
                                 "e \xE0 Lyon.\nElle tenait l'auberge du village.\n"
                                 "Voir le registre de Lyon.",
                                 "?", ""}) {
    const RunResult res = query({"string", text});
    EXPECT_EQ(res.exit_status, 0) << text;
    EXPECT_EQ(res.out, std::to_string(index_.at(text)) + "\n") << text;
  }
  for (const std::string text : {"dupont", "Dupont ", "nobody"}) {
    const RunResult res = query({"string", text});
    EXPECT_EQ(res.exit_status, 1) << text;
    EXPECT_EQ(res.out, "") << text;
    EXPECT_EQ(res.err, "") << text;
  }
}

TEST_F(KvbqueryOnSample, PersonsAndFsnamesPrintTheirBuckets) {
  auto base = open_base(base_);
  for (const std::string name :
       {"Jean Dupont", "jean dupont", "Marie Martin", "?", "nobody at all"}) {
    const RunResult persons = query({"persons", name});
    EXPECT_EQ(persons.exit_status, 0);
    EXPECT_EQ(persons.out, lines_of(base->persons_by_name(name))) << name;
    const RunResult fsnames = query({"fsnames", name});
    EXPECT_EQ(fsnames.exit_status, 0);
    EXPECT_EQ(fsnames.out, lines_of(base->strings_of_fsname(name))) << name;
  }
  const std::string jean = query({"persons", "Jean Dupont"}).out;
  EXPECT_NE(("\n" + jean).find("\n0\n"), std::string::npos) << jean;
  EXPECT_NE(("\n" + jean).find("\n8\n"), std::string::npos) << jean;
  const std::string dupont = query({"fsnames", "Dupont"}).out;
  EXPECT_NE(("\n" + dupont).find("\n" + std::to_string(index_.at("Dupont")) + "\n"),
            std::string::npos);
}

TEST_F(KvbqueryOnSample, SurnamesAndFirstNames) {
  check_walk(query({"surnames"}), true, "");
  check_walk(query({"firstnames"}), false, "");
  for (const std::string from : {"M", "Martin", "martin", "de Rome", "Zzz", "\xC9"}) {
    SCOPED_TRACE(from);
    check_walk(query({"surnames", from}), true, from);
    check_walk(query({"firstnames", from}), false, from);
  }
  const std::string marie = std::to_string(index_.at("Marie")) + "\tMarie\t29 1\n";
  EXPECT_NE(query({"firstnames", "Marie"}).out.find(marie), std::string::npos);
  EXPECT_EQ(query({"surnames", "Zzz"}).out.substr(0, 2), "1\t")
      << "only the unknown surname sorts last";
}

TEST_F(KvbqueryOnSample, LookupsSeeThePatches) {
  ASSERT_EQ(run(kGen, {"-f", "--sample", "--patches", "5", base_}).exit_status, 0);
  auto base = open_base(base_);
  const PersonIndex last = base->persons().count() - 1;
  const Person p = base->persons().get(last);
  const std::string name = base->strings().get(p.first_name) + " " + base->strings().get(p.surname);
  const std::string out = query({"persons", name}).out;
  EXPECT_EQ(out.substr(0, out.find('\n')), std::to_string(last)) << name;
  const auto key = base->surname_index().find(p.surname);
  EXPECT_NE(std::find(key.begin(), key.end(), last), key.end());
}

TEST(Kvbrebuild, FoldsThePatchesIn) {
  TempDir dir;
  ASSERT_EQ(
      run(kGen, {"--persons", "2000", "--seed", "4", "--patches", "30", dir / "g"}).exit_status, 0);
  int32_t persons;
  {
    auto base = open_base(dir / "g");
    ASSERT_FALSE(base->patches().persons.empty());
    const BaseArrays& patched = base->load_all();
    persons = static_cast<int32_t>(patched.persons.size());
    write_base_arrays(dir / "expected", patched);
  }
  const RunResult res = run(kRebuild, {dir / "g"});
  EXPECT_EQ(res.exit_status, 0) << res.err;
  EXPECT_EQ(res.out, "");
  EXPECT_EQ(res.err, kProgress);
  EXPECT_FALSE(std::filesystem::exists(dir / "g.kvb/kv9"));
  expect_same_files(dir / "g", dir / "expected");
  auto base = open_base(dir / "g");
  EXPECT_EQ(base->persons().count(), persons);
  EXPECT_TRUE(base->patches().persons.empty());

  // A base without patches is rewritten as it was.
  ASSERT_EQ(run(kRebuild, {dir / "g.kvb"}).exit_status, 0);
  expect_same_files(dir / "g", dir / "expected");
}

}  // namespace
}  // namespace kvb
