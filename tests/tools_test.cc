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

// Runs command-line tools as child processes and compares their exit status and their two output
// streams with exact expected texts. What a tool should have written or printed is worked out in
// the test process through the library: a base is generated or opened there, and its bytes or
// lookups are set against those of the tool. The status is 0 for success, 1 for a text that is not
// found, and 2 for wrong usage or a failure. The query tests share a fixture that makes a new
// sample base for each test and holds the same arrays in memory, so a test may rewrite its base
// without disturbing the others.
const std::string kGen = KVBGEN_PATH;
const std::string kQuery = KVBQUERY_PATH;
const std::string kRebuild = KVBREBUILD_PATH;

// The whole of standard error after a successful kvbgen or kvbrebuild, compared exactly, so an
// extra line or another order of steps fails the tests of both tools.
const std::string kProgress =
    "*** create name index\n"
    "*** create strings of fsname\n"
    "*** create string index\n"
    "*** create surname index\n"
    "*** create first name index\n"
    "*** ok\n";

// Runs a tool under a locale: C unless told otherwise, so that texts pass as
// the bytes of a base whatever the locale of the test run.
RunResult run_in(const std::string& locale, const std::string& tool, std::vector<std::string> args,
                 const std::string& cwd = "") {
  // The child gets `/usr/bin/env LC_ALL=C TOOL ARGS...`: the locale is set for that process alone,
  // and env starts the tool under the path given here, which is why the expected messages can
  // begin with that same path.
  args.insert(args.begin(), {"/usr/bin/env", "LC_ALL=" + locale, tool});
  return run_program(args, cwd);
}
RunResult run(const std::string& tool, std::vector<std::string> args, const std::string& cwd = "") {
  return run_in("C", tool, std::move(args), cwd);
}

// The four files of two bases hold the same bytes.
void expect_same_files(const std::string& a, const std::string& b) {
  // kv9 is not in the list: a caller for which leftover patches matter checks for that file
  // itself.
  for (const char* f : {"kvb", "acc", "inx", "kv2"}) {
    const std::string x = read_file(a + ".kvb/" + f);
    // Without this, two empty files would count as equal and the comparison would prove nothing.
    EXPECT_FALSE(x.empty()) << f;
    // EXPECT_TRUE over == rather than EXPECT_EQ, so that a mismatch does not print whole binary
    // files into the log.
    EXPECT_TRUE(x == read_file(b + ".kvb/" + f)) << f << " differs";
  }
}

// One index to a line, as kvbquery prints a bucket: {3, 12} gives "3\n12\n", and an empty bucket
// gives the empty string.
std::string lines_of(const std::vector<int32_t>& xs) {
  std::string s;
  for (int32_t x : xs) s += std::to_string(x) + "\n";
  return s;
}

// "a\nb\n" gives {"a", "b"} and empty output gives no lines. For "a\nb" the scan stops at 2 with a
// size of 3: the check fails, and the unfinished "b" is not among the lines returned.
std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t nl; (nl = s.find('\n', at)) != s.npos; at = nl + 1)
    lines.push_back(s.substr(at, nl - at));
  EXPECT_EQ(at, s.size()) << "output does not end with a newline";
  return lines;
}

TEST(Tools, UsageErrorsSayWhatWasWrong) {
  TempDir dir;
  // Some rows hold two mistakes and so fix which one is reported: `--persons 5 "" g` has two
  // names, yet the empty one is named, and kvbgen without arguments complains of the base name
  // before the missing --persons or --sample.
  const struct {
    const std::string& tool;
    std::vector<std::string> args;
    std::string problem;
  } rows[] = {
      {kGen, {}, "no base name"},
      {kGen, {"b"}, "give either --persons N or --sample"},
      {kGen, {"--persons"}, "option --persons needs a value"},
      {kGen, {"--persons", "x", "b"}, "bad value for --persons: x"},
      {kGen, {"--persons", "-3", "b"}, "bad value for --persons: -3"},
      {kGen, {"--persons", "12x", "b"}, "bad value for --persons: 12x"},
      {kGen, {"--persons", "99999999999", "b"}, "bad value for --persons: 99999999999"},
      {kGen, {"--persons", "5"}, "no base name"},
      {kGen, {"--sample", "--persons", "5", "b"}, "give either --persons N or --sample"},
      {kGen, {"--sample", "a", "b"}, "more than one base name"},
      {kGen, {"--seed", "1", "b"}, "give either --persons N or --sample"},
      {kGen, {"--sample", "--patches", "-1", "b"}, "bad value for --patches: -1"},
      {kGen, {"--persons", "20000001", "b"}, "--persons takes at most 20000000, not 20000001"},
      {kGen,
       {"--sample", "--patches", "2000000000", "b"},
       "--patches takes at most 20000000, not 2000000000"},
      {kGen, {"--bogus", "b"}, "unknown option --bogus"},
      {kGen, {"--persons", "5", "", "g"}, "the base name is empty"},
      {kGen, {"--persons", "5", "--", ""}, "the base name is empty"},
      {kGen, {"--persons", "5", "--persons", "6", "b"}, "option --persons given twice"},
      {kGen, {"--seed", "1", "--sample", "--seed", "1", "b"}, "option --seed given twice"},
      {kGen, {"--sample", "--patches", "1", "--patches", "2", "b"}, "option --patches given twice"},
      {kGen, {"--sample", "--", "a", "-b"}, "more than one base name"},
      {kQuery, {}, "no base given"},
      {kQuery, {"b"}, "no command given after the base"},
      {kQuery, {"b", "string"}, "string takes one text, given 0"},
      {kQuery, {"b", "persons"}, "persons takes one text, given 0"},
      {kQuery, {"b", "fsnames"}, "fsnames takes one text, given 0"},
      {kQuery, {"b", "bogus", "x"}, "unknown command bogus"},
      {kQuery, {"b", "string", "x", "y"}, "string takes one text, given 2"},
      {kQuery, {"b", "surnames", "A", "B"}, "surnames takes at most one text, given 2"},
      {kQuery, {"b", "person"}, "person takes one or more person indexes"},
      {kQuery, {"b", "person", "3", "x"}, "not a person index: x"},
      {kQuery, {"b", "person", "-1"}, "not a person index: -1"},
      {kQuery, {"", "string", "x"}, "the base name is empty"},
      {kQuery, {"b", "person", "--", "-1"}, "not a person index: -1"},
      {kQuery, {"-l", "b", "surnames"}, "-l goes with persons and fsnames only"},
      {kQuery, {"-x", "b", "surnames"}, "unknown option -x"},
      {kQuery, {"b", "person", "\x1B[2J\n"}, "not a person index: \\027[2J\\010"},
      {kRebuild, {}, "no base given"},
      {kRebuild, {"a", "b"}, "one base only, given 2"},
      {kRebuild, {"-h"}, "unknown option -h"},
      {kRebuild, {""}, "the base name is empty"},
      {kRebuild, {"--", ""}, "the base name is empty"},
      {kRebuild, {"--", "a", "b"}, "one base only, given 2"},
      {kRebuild, {"-h", "--", "a"}, "unknown option -h"},
  };
  for (const auto& r : rows) {
    // Run inside the scratch directory because the rows use relative names such as "b": anything a
    // tool created by mistake would land there and be seen by the check after the loop.
    const RunResult res = run(r.tool, r.args, dir.path());
    const std::string what = r.tool + " " + testing::PrintToString(r.args);
    EXPECT_EQ(res.exit_status, 2) << what;
    EXPECT_EQ(res.out, "") << what;
    // Only the first line is compared, since the usage text follows it. A raw newline in a quoted
    // argument would cut the message short; the row with an escape character and a newline expects
    // them as \027 and \010.
    EXPECT_EQ(res.err.substr(0, res.err.find('\n')), r.tool + ": " + r.problem) << what;
    // The leading newline demands that the usage text start on a line of its own, after the
    // message.
    EXPECT_NE(res.err.find("\nUsage: " + r.tool + " "), std::string::npos)
        << what << ": " << res.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a usage error wrote something";
}

TEST(Tools, HelpAndVersion) {
  for (const std::string& tool : {kGen, kQuery, kRebuild}) {
    // The second form shows that --help wins over an incomplete command line: "b" alone is a usage
    // error for kvbgen and for kvbquery.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"b", "--help"}}) {
      const RunResult help = run(tool, args);
      EXPECT_EQ(help.exit_status, 0) << tool;
      EXPECT_EQ(help.err, "") << tool;
      // rfind with position 0 can match only at the start, so this is a test for a prefix.
      EXPECT_EQ(help.out.rfind("Usage: " + tool + " ", 0), 0u) << help.out;
      EXPECT_GT(std::count(help.out.begin(), help.out.end(), '\n'), 3) << "a description follows";
    }
    const RunResult version = run(tool, {"--version"});
    EXPECT_EQ(version.exit_status, 0) << tool;
    EXPECT_EQ(version.out.rfind(tool + " (kvb) ", 0), 0u) << version.out;
    // An answer that cannot be written is a failure like any other.
    for (const char* a : {"--help", "--version"}) {
      // Writes to /dev/full fail with "No space left on device". The tool and its option come in
      // as $0 and $1, so that no path needs quoting in the script, and exec replaces the shell, so
      // that the status is that of the tool itself.
      const RunResult full =
          run_program({"/bin/sh", "-c", "exec \"$0\" \"$1\" > /dev/full", tool, a});
      EXPECT_EQ(full.exit_status, 2) << tool << " " << a;
      EXPECT_EQ(full.err, "Uncaught exception: Sys_error(\"stdout: No space left on device\")\n")
          << tool << " " << a;
    }
  }
}

TEST(Tools, FailuresAreReported) {
  TempDir dir;
  std::filesystem::create_directory(dir / "bad.kvb");
  // A file that exists and can be read, 68 bytes long, so that the refusal comes from its contents
  // and not from a failed open.
  test::write_file(dir / "bad.kvb/kvb", std::string("NotABase") + std::string(60, '\0'));
  // The tools add ".kvb" to the name given, and the message names the first file they miss inside
  // that directory.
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
           "/no/such/dir/b.kvb: No such file or directory\")\n"},
  };
  for (const auto& r : rows) {
    const RunResult res = run(r.tool, r.args);
    const std::string what = r.tool + " " + testing::PrintToString(r.args);
    EXPECT_EQ(res.exit_status, 2) << what;
    EXPECT_EQ(res.out, "") << what;
    // Standard error is compared whole here: unlike a usage error, a failure is not followed by
    // the usage text, although both exit with 2.
    EXPECT_EQ(res.err, r.err) << what;
  }
}

TEST(Kvbgen, WritesTheGeneratedBase) {
  TempDir dir;
  const RunResult res = run(kGen, {"--persons", "3000", "--seed", "9", dir / "g"});
  EXPECT_EQ(res.exit_status, 0) << res.err;
  EXPECT_EQ(res.out, "");
  EXPECT_EQ(res.err, kProgress);
  // The same count and seed, 3000 and 9, used in this process. Equal bytes therefore require the
  // generator to depend on nothing but its arguments.
  write_base_arrays(dir / "expected", gen::generate_base({3000, 9}));
  expect_same_files(dir / "g", dir / "expected");
  // No --patches was given, so there must be no patch file.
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
  // The tool's name is left out because it is checked apart, as the text that stands before this
  // message.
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
    // Each row holds the lock its tool needs: the writers take the writer lock, while a query
    // shares the rename lock as it opens the files, so only an exclusive holder makes it wait.
    std::unique_ptr<io::FileLock> held =
        r.writer ? base_lock::writer(io::Env::standard(), dir / "g.kvb", LockWait{})
                 : base_lock::renames(io::Env::standard(), dir / "g.kvb", io::LockMode::Exclusive,
                                      LockWait{});
    std::vector<std::string> argv = r.args;
    argv.insert(argv.begin(), r.tool);
    // Called directly rather than through run, for the callback that sees standard error while the
    // tool is still running. The lock is released from there, so a tool that waited silently would
    // never get it; timed_out then tells that case from an ordinary failure.
    const RunResult res = test::run_program(argv, "", 120, [&](const std::string& err) {
      if (err.find(waiting) != std::string::npos) base_lock::release(held);
    });
    EXPECT_FALSE(res.timed_out);
    EXPECT_EQ(res.exit_status, 0) << res.err;
    const size_t at = res.err.find(waiting);
    // Fatal, because the checks below use the position.
    ASSERT_NE(at, std::string::npos) << res.err;
    EXPECT_EQ(res.err.find(waiting, at + 1), std::string::npos) << "said twice: " << res.err;
    // Nothing but the tool's name comes before the message, so it is the first thing written; the
    // progress lines of the writers come after it.
    EXPECT_EQ(res.err.substr(0, at), r.tool);
  }
}

TEST(Kvbgen, RefusesAnExistingBaseUnlessForced) {
  TempDir dir;
  ASSERT_EQ(run(kGen, {"--persons", "50", dir / "g"}).exit_status, 0);
  const std::string kvb = read_file(dir / "g.kvb/kvb");
  // Another number of persons than the first run, so that a base replaced by mistake would differ
  // from the bytes saved above.
  const RunResult refused = run(kGen, {"--persons", "10", dir / "g"});
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_EQ(refused.err, "Uncaught exception: Failure(\"the base " + dir / "g.kvb" +
                             " exists already (-f replaces it)\")\n");
  EXPECT_TRUE(read_file(dir / "g.kvb/kvb") == kvb);
  const RunResult forced = run(kGen, {"-f", "--persons", "10", dir / "g"});
  EXPECT_EQ(forced.exit_status, 0) << forced.err;
  // Exactly 10: none of the 50 persons of the replaced base is left.
  EXPECT_EQ(open_base(dir / "g")->persons().count(), 10);
}

// A lone "--" ends the options: a base whose name begins with '-'.
TEST(Tools, AfterADoubleDashABaseNameMayBeginWithADash) {
  TempDir dir;
  // The name must be relative, with the scratch directory as the working directory: a full path
  // would begin with '/' and not with a dash. The patches are there to give the rebuild something
  // visible to do, namely to remove kv9.
  const RunResult gen = run(kGen, {"--sample", "--patches", "3", "--", "-s"}, dir.path());
  ASSERT_EQ(gen.exit_status, 0) << gen.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "-s.kvb/kv9"));
  const RunResult rebuilt = run(kRebuild, {"--", "-s"}, dir.path());
  EXPECT_EQ(rebuilt.exit_status, 0) << rebuilt.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "-s.kvb/kv9"));
  EXPECT_EQ(run(kQuery, {"--", "-s", "string", "Dupont"}, dir.path()).exit_status, 0);
  // A lone "-" is a name without "--", in these as in the other programs.
  EXPECT_EQ(run(kGen, {"--sample", "-"}, dir.path()).exit_status, 0);
  EXPECT_EQ(run(kRebuild, {"-"}, dir.path()).exit_status, 0);
  EXPECT_EQ(run(kQuery, {"-", "string", "Dupont"}, dir.path()).exit_status, 0);
}

TEST(Kvbgen, RecordsPatches) {
  TempDir dir;
  const RunResult res = run(kGen, {"--persons", "2000", "--patches", "12", dir / "g"});
  ASSERT_EQ(res.exit_status, 0) << res.err;
  ASSERT_TRUE(std::filesystem::exists(dir / "g.kvb/kv9"));
  auto base = open_base(dir / "g");
  // More than the 2000 asked for: some patches add persons beyond the generated ones.
  EXPECT_GT(base->persons().count(), 2000);
  EXPECT_FALSE(base->patches().persons.empty());
  EXPECT_FALSE(base->patches().families.empty());
  EXPECT_FALSE(base->patches().couples.empty());
  EXPECT_FALSE(base->patches().strings.empty());
  EXPECT_FALSE(base->patches().names.empty());
}

// The sample base on disk, written by kvbgen, beside the same arrays in memory, from which the
// expected output is made. The tests rely on the two being equal, which WritesTheGeneratedBase
// checks.
class KvbqueryOnSample : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no query is tried on a base
    // that was not written.
    ASSERT_EQ(run(kGen, {"--sample", base_}).exit_status, 0);
    // Maps each text to its index; if a text were stored twice, the later index would win.
    for (size_t i = 0; i < sample_.strings.size(); ++i)
      index_[std::string(sample_.strings[i])] = int32_t(i);
  }
  // kvbquery [options] BASE args...
  RunResult query(std::vector<std::string> args) {
    // Finds the first argument that is not an option, since the base goes after the options:
    // {"-l", "persons", "X"} becomes {"-l", BASE, "persons", "X"}. An empty argument counts as no
    // option.
    const auto first = std::find_if(args.begin(), args.end(),
                                    [](const std::string& a) { return a.empty() || a[0] != '-'; });
    args.insert(first, base_);
    return run(kQuery, args);
  }
  // The persons of each key of a name field, most recently entered first.
  std::map<int32_t, std::vector<int32_t>> persons_by(bool surname) const {
    std::map<int32_t, std::vector<int32_t>> m;
    // Counts down with an unsigned index: the test comes before the decrement, so the body sees
    // size-1 to 0 and an empty array is skipped. Going downwards is what puts the newest person
    // first, as in 29 before 1 for Marie.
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
    // Drops the keys whose names sort before the starting point, by the order of names and not by
    // that of bytes or of indexes.
    std::erase_if(expected, [&](const auto& kv) {
      return compare_names(sample_.strings[kv.first], from) < 0;
    });
    std::string previous;
    size_t n = 0;
    for (const std::string& line : split_lines(res.out)) {
      // In "2\tMarie\t29 1" the tabs are at 1 and 7, so the key is "2", the text is the 5
      // characters from 2, and the persons start at 8. If there is no tab, t1 + 1 wraps to 0 and
      // the second search fails too, so checking t2 covers both.
      const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
      ASSERT_NE(t2, std::string::npos) << line;
      const int32_t key = std::stoi(line.substr(0, t1));
      const std::string text = line.substr(t1 + 1, t2 - t1 - 1);
      // Must stop here on an unknown key: expected[key] below would insert it, and the final count
      // would then be compared with a map that had grown.
      ASSERT_TRUE(expected.contains(key)) << line;
      EXPECT_EQ(text, sample_.strings[key]);
      std::string persons;
      for (int32_t p : expected[key]) persons += (persons.empty() ? "" : " ") + std::to_string(p);
      EXPECT_EQ(line.substr(t2 + 1), persons) << text;
      // The first line has no predecessor to compare with. The order is strict, so a key that came
      // twice in a row would fail as well.
      if (n++ > 0) {
        EXPECT_LT(compare_names(previous, text), 0) << previous << " then " << text;
      }
      previous = text;
    }
    // The keys seen are all expected ones, and strict order keeps them distinct, so equal counts
    // mean that none was left out.
    EXPECT_EQ(n, expected.size());
  }

  // Declared before base_, whose initializer uses it; members are initialized in the order of
  // their declaration.
  TempDir dir_;
  std::string base_ = dir_ / "s";
  BaseArrays sample_ = gen::sample_base();
  std::map<std::string, int32_t> index_;
};

TEST_F(KvbqueryOnSample, String) {
  // One text is split after \xE9 because a hex escape takes in every hex digit that follows, and
  // the next letter is an "e".
  for (const std::string text : {"Dupont", "Lef\xE8vre",
                                 "N\xE9"
                                 "e \xE0 Lyon.\nElle tenait l'auberge du village.\n"
                                 "Voir le registre de Lyon.",
                                 "?", ""}) {
    const RunResult res = query({"string", text});
    EXPECT_EQ(res.exit_status, 0) << text;
    EXPECT_EQ(res.out, std::to_string(index_.at(text)) + "\n") << text;
  }
  // The match is exact in case and in spaces. Status 1 with both streams empty lets a script tell
  // "not found" from an error, which exits with 2 and a message.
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
    // Zero for "nobody at all" too: unlike the string command, these two print a bucket as it is,
    // and finding nobody is no failure.
    EXPECT_EQ(persons.exit_status, 0);
    EXPECT_EQ(persons.out, lines_of(base->persons_by_name(name))) << name;
    const RunResult fsnames = query({"fsnames", name});
    EXPECT_EQ(fsnames.exit_status, 0);
    EXPECT_EQ(fsnames.out, lines_of(base->strings_of_fsname(name))) << name;
  }
  // The loop above would also pass if the tool and the library both found nothing, so known
  // entries are checked as well: persons 0 and 8, Jean and Jean.1 Dupont.
  const std::string jean = query({"persons", "Jean Dupont"}).out;
  // The added newline lets the first line match like the others, and the one before the 0 keeps an
  // index such as 10 from matching.
  EXPECT_NE(("\n" + jean).find("\n0\n"), std::string::npos) << jean;
  EXPECT_NE(("\n" + jean).find("\n8\n"), std::string::npos) << jean;
  const std::string dupont = query({"fsnames", "Dupont"}).out;
  EXPECT_NE(("\n" + dupont).find("\n" + std::to_string(index_.at("Dupont")) + "\n"),
            std::string::npos);
}

TEST_F(KvbqueryOnSample, SurnamesAndFirstNames) {
  check_walk(query({"surnames"}), true, "");
  check_walk(query({"firstnames"}), false, "");
  // Starting points that need not be names of the base: a single letter, another case, a name with
  // a particle, one near the end of the order, and an accented capital.
  for (const std::string from : {"M", "Martin", "martin", "de Rome", "Zzz", "\xC9"}) {
    SCOPED_TRACE(from);
    check_walk(query({"surnames", from}), true, from);
    check_walk(query({"firstnames", from}), false, from);
  }
  const std::string marie = std::to_string(index_.at("Marie")) + "\tMarie\t29 1\n";
  EXPECT_NE(query({"firstnames", "Marie"}).out.find(marie), std::string::npos);
  // Index 1 is the text "?", the unknown name.
  EXPECT_EQ(query({"surnames", "Zzz"}).out.substr(0, 2), "1\t")
      << "only the unknown surname sorts last";
}

TEST_F(KvbqueryOnSample, TextsInTheTerminalsEncoding) {
  const std::string utf8 = "C.UTF-8";
  // Arguments typed in UTF-8 are the texts of the base.
  EXPECT_EQ(run_in(utf8, kQuery, {base_, "string", "Lef\xC3\xA8vre"}).out,
            std::to_string(index_.at("Lef\xE8vre")) + "\n");
  EXPECT_EQ(run_in(utf8, kQuery, {base_, "persons", "\xC3\x89loi Dupont"}).out,
            query({"persons", "\xC9loi Dupont"}).out);
  // Bytes that are not UTF-8 are taken as they are, as under any other locale.
  EXPECT_EQ(run_in(utf8, kQuery, {base_, "string", "Lef\xE8vre"}).out,
            std::to_string(index_.at("Lef\xE8vre")) + "\n");
  // Printed texts are converted.
  const RunResult walk = run_in(utf8, kQuery, {base_, "surnames", "Lef\xC3\xA8vre"});
  // Only the first line is compared, since the walk goes on to the surnames that follow. The 6 is
  // Jeanne, the one person with this surname.
  EXPECT_EQ(walk.out.substr(0, walk.out.find('\n')),
            std::to_string(index_.at("Lef\xE8vre")) + "\tLef\xC3\xA8vre\t6");
  const std::string bytes = query({"surnames", "Lef\xE8vre"}).out;
  EXPECT_EQ(bytes.substr(0, bytes.find('\n')),
            std::to_string(index_.at("Lef\xE8vre")) + "\tLef\xE8vre\t6");
  // A character that a base cannot hold.
  const RunResult bad = run_in(utf8, kQuery, {base_, "persons", "\xC5\x81ukasz Nowak"});
  // \xC5\x81 decodes to 5 * 64 + 1 = 321, or U+0141, which is above 255 and has no single byte.
  // The query fails rather than search for an altered name.
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("\"\xC5\x81\" (U+0141)"), std::string::npos) << bad.err;
}

TEST_F(KvbqueryOnSample, PersonsDescribed) {
  // Two persons who show both sides of a family: 0 is a spouse in families 0 and 1, the second
  // ended by divorce, and 7 is a child of family 1 and so has the line about parents.
  const RunResult jean = query({"person", "0", "7"});
  EXPECT_EQ(jean.exit_status, 0) << jean.err;
  EXPECT_EQ(jean.out,
            "0  Jean Dupont, male\n"
            "   born 3 Nov 1850, Paris\n"
            "   died 5 Jun 1914 (reason k), Verdun\n"
            "   family 0: married 1 Feb 1875, Paris, with 1 Marie Martin; children 2 Pierre "
            "Dupont, 3 Anne Dupont, 4 Lucien Martin, 5 ? ?\n"
            "   family 1: married 1890, divorced 1895, with 6 Jeanne Lef\xE8vre; children 7 "
            "\xC9loi Dupont, 8 Jean.1 Dupont\n"
            "7  \xC9loi Dupont, male\n"
            "   born after 1891\n"
            "   parents: family 1, 0 Jean Dupont and 6 Jeanne Lef\xE8vre\n");
  // -l describes every person found, in the order found.
  std::string described;
  for (const std::string& i : split_lines(query({"persons", "Jean Dupont"}).out)) {
    described += query({"person", i}).out;
  }
  EXPECT_EQ(query({"-l", "persons", "Jean Dupont"}).out, described);
  // An index beyond the base is refused before anything is printed.
  const RunResult outside = query({"person", "0", "999"});
  // Person 0 exists and comes first, so the empty output shows that the indexes are all checked
  // before the first description is printed.
  EXPECT_EQ(outside.exit_status, 2);
  EXPECT_EQ(outside.out, "");
  EXPECT_EQ(outside.err,
            "Uncaught exception: Failure(\"there is no person 999: the base has 33, 0 to 32\")\n");
}

TEST_F(KvbqueryOnSample, FsnamesWithTheirTexts) {
  std::string expected;
  for (const std::string& i : split_lines(query({"fsnames", "Dupont"}).out)) {
    // The text is taken unescaped and unconverted from the arrays, which fits because query runs
    // in the C locale and these texts hold no control characters.
    expected += i + "\t" + std::string(sample_.strings[std::stoi(i)]) + "\n";
  }
  EXPECT_EQ(query({"-l", "fsnames", "Dupont"}).out, expected);
}

// A text of a base may hold any byte: its control characters (and the
// backslash that starts the escaped form) come out as \ddd, under either
// locale, so that they neither drive the terminal nor make lines of their own.
TEST_F(KvbqueryOnSample, ControlCharactersOfTextsAreEscaped) {
  BaseArrays evil = gen::sample_base();
  // Person 1 is Marie Martin, so changing these two strings in place alters both of her names
  // while every index stays valid.
  const int32_t surname = index_.at("Martin"), first = index_.at("Marie");
  evil.strings.set(surname, "Evil\x1B[2J\x1B]0;pwned\x07X\x9B\x7F\\\xE9");
  evil.strings.set(first, "Jean\tX\nfake\rline");
  // Written under another name, so that the fixture's own base stays as it was.
  write_base_arrays(base_ + "evil", evil);
  // The three digits are decimal, not octal: 0x1B is 27 and gives \027, 0x9B is 155 and gives
  // \155, and the backslash is 92. Escaping the backslash keeps a text that really holds "\027"
  // distinct from an escaped character.
  const std::string shown_surname = "Evil\\027[2J\\027]0;pwned\\007X\\155\\127\\092";
  const std::string shown_first = "Jean\\009X\\010fake\\013line";
  for (const std::string locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    // The last byte of the surname is a letter, not a control character, so it is never escaped,
    // only converted when the locale is UTF-8.
    const std::string e_acute = locale == "C" ? "\xE9" : "\xC3\xA9";
    const auto q = [&](std::vector<std::string> args) {
      args.insert(args.begin(), base_ + "evil");
      const RunResult res = run_in(locale, kQuery, args);
      EXPECT_EQ(res.exit_status, 0) << res.err;
      return res.out;
    };
    for (const char* field : {"surnames", "firstnames"}) {
      const std::vector<std::string> lines = split_lines(q({field}));
      const std::string text =
          field == std::string("surnames") ? shown_surname + e_acute : shown_first;
      const std::string key = std::to_string(field == std::string("surnames") ? surname : first);
      EXPECT_EQ(std::count_if(
                    lines.begin(), lines.end(),
                    [&](const std::string& l) { return l.starts_with(key + "\t" + text + "\t"); }),
                1)
          << field;
      // Two tabs are the separators of the three fields; a third would be a tab of the text let
      // through.
      for (const std::string& l : lines) EXPECT_EQ(std::count(l.begin(), l.end(), '\t'), 2) << l;
    }
    // The argument holds the raw tab, newline and carriage return: lookups work on the real bytes,
    // and only what is printed is escaped.
    const std::string fsnames = q({"-l", "fsnames", "Jean\tX\nfake\rline"});
    EXPECT_NE(("\n" + fsnames).find("\n" + std::to_string(first) + "\t" + shown_first + "\n"),
              std::string::npos)
        << fsnames;
    const std::string described = q({"person", "1"});
    EXPECT_EQ(described.substr(0, described.find('\n')),
              "1  " + shown_first + " " + shown_surname + e_acute + ", female");
  }
}

TEST_F(KvbqueryOnSample, LookupsSeeThePatches) {
  // -f is needed because SetUp has already written a base under this name.
  ASSERT_EQ(run(kGen, {"-f", "--sample", "--patches", "5", base_}).exit_status, 0);
  auto base = open_base(base_);
  // Added persons take the indexes after the stored ones, so the highest index is where a patched
  // person is to be found.
  const PersonIndex last = base->persons().count() - 1;
  const Person p = base->persons().get(last);
  const std::string name = base->strings().get(p.first_name) + " " + base->strings().get(p.surname);
  const std::string out = query({"persons", name}).out;
  // The newest entry is printed first, so the last person must be on the first line, ahead of
  // older bearers of the same name.
  EXPECT_EQ(out.substr(0, out.find('\n')), std::to_string(last)) << name;
  const auto key = base->surname_index().find(p.surname);
  EXPECT_NE(std::find(key.begin(), key.end(), last), key.end());
}

TEST(Kvbrebuild, FoldsThePatchesIn) {
  TempDir dir;
  ASSERT_EQ(
      run(kGen, {"--persons", "2000", "--seed", "4", "--patches", "30", dir / "g"}).exit_status, 0);
  // Kept outside the block because the base, and the arrays that load_all refers to, are gone when
  // the rebuild runs.
  int32_t persons;
  {
    auto base = open_base(dir / "g");
    // Without patches the rebuild would have nothing to fold in, and the comparisons below would
    // prove little.
    ASSERT_FALSE(base->patches().persons.empty());
    const BaseArrays& patched = base->load_all();
    persons = static_cast<int32_t>(patched.persons.size());
    // The patched arrays written out by this process are the model: the rebuilt files must equal
    // them byte for byte.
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

  // A base without patches is rewritten as it was; a trailing slash, as a
  // shell's completion writes it, names the same base.
  ASSERT_EQ(run(kRebuild, {dir / "g.kvb/"}).exit_status, 0);
  expect_same_files(dir / "g", dir / "expected");
}

TEST(Tools, AClosedPipeEndsQuietly) {
  TempDir dir;
  // Large enough that the surnames are still being written when head leaves after 10 bytes; a
  // short listing would fit in the pipe and the tool would end with 0.
  ASSERT_EQ(run(kGen, {"--persons", "20000", dir / "g"}).exit_status, 0);
  // Needs bash for PIPESTATUS: the status of a pipeline is normally that of its last command, here
  // head, and the test wants that of kvbquery.
  const RunResult res = run_program(
      {"/bin/bash", "-c", "\"$0\" \"$1\" surnames | head -c 10 > /dev/null; exit ${PIPESTATUS[0]}",
       kQuery, dir / "g.kvb/"});
  // 128 + 13, the shell's way of reporting a process ended by signal 13, SIGPIPE.
  EXPECT_EQ(res.exit_status, 141);
  EXPECT_EQ(res.err, "");
}

}  // namespace
}  // namespace kvb
