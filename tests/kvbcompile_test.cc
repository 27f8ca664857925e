// The real kvbcompile executable: its command line, the refusal of an
// existing base, errors that leave the old base alone, and the two round
// trips through files that users make with kvb2kv.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/base_writer.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/generator.h"

namespace kvb {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_program;
using test::RunResult;
using test::write_file;

const std::string kCompile = KVBCOMPILE_PATH;
const std::string kExport = KVB2KV_PATH;

// What goes to standard error besides the writer's progress lines.
std::string errors(const RunResult& r) {
  std::string out;
  size_t at = 0;
  while (at < r.err.size()) {
    const size_t end = r.err.find('\n', at);
    const std::string line = r.err.substr(at, end == std::string::npos ? end : end - at + 1);
    if (line.rfind("*** ", 0) != 0) out += line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// A shell command line, for the redirections the tests need.
RunResult shell(const std::string& command, const std::string& cwd = "") {
  return run_program({"/bin/bash", "-c", command}, cwd);
}

std::string quoted(const std::string& s) {
  return "'" + s + "'";
}

class Kvbcompile : public testing::Test {
 protected:
  RunResult compile(std::vector<std::string> args, const std::string& cwd = "") {
    args.insert(args.begin(), kCompile);
    return run_program(args, cwd);
  }
  std::string exported(const std::string& base) {
    const RunResult r = run_program({kExport, base});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return r.out;
  }
  // The sample base and its text, in the scratch directory.
  std::string sample_text() {
    write_base_arrays(dir_ / "sample", gen::sample_base());
    const std::string text = exported(dir_ / "sample");
    write_file(dir_ / "sample.txt", text);
    return text;
  }

  test::TempDir dir_;
};

TEST_F(Kvbcompile, UsageHelpAndVersion) {
  const std::string usage = "Usage: " + kCompile + " [-f] -o BASE [--] FILE...\n";
  const struct {
    std::vector<std::string> args;
    std::string problem;
  } rows[] = {
      {{}, "no base to write: give -o BASE"},
      {{"t.txt"}, "no base to write: give -o BASE"},
      {{"-o", "b"}, "no source file to read (- for standard input)"},
      {{"-o"}, "option -o needs a base name"},
      {{"-o", "", "t.txt"}, "option -o needs a base name, not an empty one"},
      {{"-x", "-o", "b", "t.txt"}, "unknown option -x"},
      {{"-o", "b", "-", "-"}, "standard input (-) given twice"},
      {{"-o", "b", ""}, "the file name is empty"},
      {{"-o", "b", "--", "t.txt", ""}, "the file name is empty"},
      {{"-o", "a", "-o", "b", "t.txt"}, "option -o given twice"},
  };
  for (const auto& r : rows) {
    const RunResult res = compile(r.args);
    EXPECT_EQ(res.exit_status, 2) << testing::PrintToString(r.args);
    EXPECT_EQ(res.err.substr(0, res.err.find('\n') + 1), kCompile + ": " + r.problem + "\n");
    EXPECT_NE(res.err.find(usage), std::string::npos);
    EXPECT_EQ(res.out, "");
  }
  const RunResult help = compile({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.out.rfind(usage, 0), 0u);
  EXPECT_EQ(help.err, "");
  const RunResult version = compile({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out.rfind(kCompile + " (kvb) ", 0), 0u);
  // After "--" everything is a file, even what looks like an option.
  const RunResult dashed = compile({"-o", dir_ / "b", "--", "--help"});
  EXPECT_EQ(dashed.exit_status, 2);
  EXPECT_EQ(errors(dashed),
            "Uncaught exception: Sys_error(\"--help: No such file or directory\")\n");
  EXPECT_FALSE(fs::exists(dir_ / "b.kvb"));
}

TEST_F(Kvbcompile, AnExistingBaseIsReplacedOnlyWhenAskedTo) {
  const std::string text = sample_text();
  const std::string kvb = read_file(dir_ / "sample.kvb/kvb");

  const RunResult refused = compile({"-o", dir_ / "sample", dir_ / "sample.txt"});
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_EQ(refused.err, "Uncaught exception: Failure(\"the base " + dir_ / "sample.kvb" +
                             " exists already (-f replaces it)\")\n");
  EXPECT_EQ(read_file(dir_ / "sample.kvb/kvb"), kvb);

  // A text that fails leaves the old base as it was, even with -f.
  write_file(dir_ / "bad.txt", text + "bogus line\n");
  const RunResult bad = compile({"-f", "-o", dir_ / "sample", dir_ / "bad.txt"});
  EXPECT_EQ(bad.exit_status, 2);
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  EXPECT_EQ(errors(bad),
            dir_ / "bad.txt:" + std::to_string(lines + 1) + ": unknown keyword \"bogus\"\n");
  EXPECT_EQ(read_file(dir_ / "sample.kvb/kvb"), kvb);

  const RunResult replaced = compile({"-f", "-o", dir_ / "sample.kvb", dir_ / "sample.txt"});
  EXPECT_EQ(replaced.exit_status, 0) << replaced.err;
  EXPECT_EQ(errors(replaced), "");
  EXPECT_EQ(exported(dir_ / "sample"), text);
  EXPECT_FALSE(fs::exists(dir_ / "sample.kvb/1vb"));
}

TEST_F(Kvbcompile, FailuresWriteNoBase) {
  const RunResult missing = compile({"-o", dir_ / "b", dir_ / "none.txt"});
  EXPECT_EQ(missing.exit_status, 2);
  EXPECT_EQ(errors(missing),
            "Uncaught exception: Sys_error(\"" + dir_ / "none.txt: No such file or directory\")\n");
  write_file(dir_ / "t.txt",
             "fam Dupont Jean 0 + Martin Marie 0\nbeg\n- h Pierre 1/13/1900\nend\n");
  const RunResult bad = compile({"-o", dir_ / "b", dir_ / "t.txt"});
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_EQ(errors(bad), dir_ / "t.txt:3: bad date \"1/13/1900\"\n");
  // A file named with a line feed is named on the one line of the failure.
  fs::copy_file(dir_ / "t.txt", dir_ / "t\n.txt");
  const RunResult odd = compile({"-o", dir_ / "b", dir_ / "t\n.txt"});
  EXPECT_EQ(errors(odd), dir_ / "t\\010.txt:3: bad date \"1/13/1900\"\n");
  EXPECT_FALSE(fs::exists(dir_ / "b.kvb"));
}

// kvb2kv B > t; kvbcompile -o B2 t; kvb2kv B2 prints t, byte for byte; from
// standard input likewise.
TEST_F(Kvbcompile, TheTextOfABaseComesBack) {
  const std::string text = sample_text();
  const RunResult r = compile({"-o", dir_ / "b2", dir_ / "sample.txt"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(exported(dir_ / "b2"), text);

  const RunResult piped = shell(quoted(kCompile) + " -o b3 - < sample.txt", dir_.path());
  EXPECT_EQ(piped.exit_status, 0) << piped.err;
  EXPECT_EQ(exported(dir_ / "b3"), text);
  // A pipe named as a file (a shell's <(...)) is read from its start on.
  const RunResult named = shell(quoted(kCompile) + " -o b4 <(cat sample.txt)", dir_.path());
  EXPECT_EQ(named.exit_status, 0) << named.err;
  EXPECT_EQ(exported(dir_ / "b4"), text);
  // A closed standard input is not the file opened next.
  const RunResult shut = shell(quoted(kCompile) + " -o b5 - <(cat sample.txt) <&-", dir_.path());
  EXPECT_EQ(shut.exit_status, 2);
  EXPECT_EQ(shut.err, "Uncaught exception: Sys_error(\"-: Bad file descriptor\")\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "b5.kvb"));
  // Nor is it a file to read by its name: /dev/stdin is then no empty text.
  const RunResult by_name = shell(quoted(kCompile) + " -o b5 /dev/stdin <&-", dir_.path());
  EXPECT_EQ(by_name.exit_status, 2);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "b5.kvb"));

  write_base_arrays(dir_ / "gen", gen::generate_base({5000, 3}));
  const std::string generated = exported(dir_ / "gen");
  write_file(dir_ / "gen.txt", generated);
  EXPECT_EQ(compile({"-o", dir_ / "gen2", dir_ / "gen.txt"}).exit_status, 0);
  EXPECT_EQ(exported(dir_ / "gen2"), generated);
}

// kvb2kv -odir out B > rest.txt; then from out/, kvbcompile -o ../B2 -- - FILE...
// < ../rest.txt with every non-empty file as a relative path gives a base
// whose -odir export writes the same non-empty files and the same rest.
TEST_F(Kvbcompile, TheFilesOfAnOutputDirectoryComeBack) {
  for (const char* name : {"sample", "gen"}) {
    SCOPED_TRACE(name);
    const std::string base = dir_ / name;
    write_base_arrays(
        base, std::string(name) == "sample" ? gen::sample_base() : gen::generate_base({4000, 7}));
    const std::string out = dir_ / (std::string(name) + "-out");
    const std::string again = dir_ / (std::string(name) + "-again");
    fs::create_directories(out);
    fs::create_directories(again);
    const RunResult split = shell(quoted(kExport) + " -odir " + quoted(out) + " " + quoted(base) +
                                  " > " + quoted(dir_ / (std::string(name) + "-rest.txt")));
    ASSERT_EQ(split.exit_status, 0) << split.err;

    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (e.is_regular_file() && fs::file_size(e.path()) > 0) {
        files.push_back(fs::relative(e.path(), out).string());
      }
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    std::string command = quoted(kCompile) + " -o ../" + name + "2 -- -";
    for (const std::string& f : files) command += " " + quoted(f);
    command += " < ../" + std::string(name) + "-rest.txt";
    const RunResult compiled = shell(command, out);
    ASSERT_EQ(compiled.exit_status, 0) << compiled.err;

    const RunResult rest = shell(quoted(kExport) + " -odir " + quoted(again) + " " +
                                 quoted(dir_ / (std::string(name) + "2")));
    ASSERT_EQ(rest.exit_status, 0) << rest.err;
    EXPECT_EQ(rest.out, read_file(dir_ / (std::string(name) + "-rest.txt")));
    std::vector<std::string> files_again;
    for (const auto& e : fs::recursive_directory_iterator(again)) {
      if (e.is_regular_file() && fs::file_size(e.path()) > 0) {
        files_again.push_back(fs::relative(e.path(), again).string());
      }
    }
    std::sort(files_again.begin(), files_again.end());
    EXPECT_EQ(files_again, files);
    for (const std::string& f : files) {
      EXPECT_EQ(read_file(again + "/" + f), read_file(out + "/" + f)) << f;
    }
  }
}

// A base split into more origin files than the process may hold open: the
// files are compiled and written again one at a time (the last one, of
// several buffers' worth, in turns).
TEST_F(Kvbcompile, MoreOriginFilesThanTheProcessMayHoldOpen) {
  const std::string src = dir_ / "src", out = dir_ / "out";
  fs::create_directories(src);
  fs::create_directories(out);
  std::string command = "ulimit -n 32 && " + quoted(kCompile) + " -o ../many --";
  constexpr int kFiles = 120;
  for (int i = 0; i < kFiles; ++i) {
    std::string text;
    for (int k = 0; k < (i + 1 == kFiles ? 4000 : 1); ++k) {
      text += "fam Father" + std::to_string(i) + " Name" + std::to_string(k) + " 0 + Mother" +
              std::to_string(i) + " Name" + std::to_string(k) + " 0\n";
    }
    const std::string name = "f" + std::to_string(i) + ".src";
    write_file(src + "/" + name, text);
    command += " " + name;
  }
  const RunResult compiled = shell(command, src);
  ASSERT_EQ(compiled.exit_status, 0) << compiled.err;
  // One output, far among them, is a pipe: held open, written once.
  const RunResult split =
      shell("mkfifo " + quoted(out + "/f100.src") + " && { cat " + quoted(out + "/f100.src") +
                " > ../piped.src & } && " + "ulimit -n 32 && timeout 60 " + quoted(kExport) +
                " -odir " + quoted(out) + " ../many && wait",
            src);
  ASSERT_EQ(split.exit_status, 0) << split.err;
  EXPECT_EQ(split.out, "");
  EXPECT_EQ(read_file(dir_ / "piped.src"), read_file(src + "/f100.src"));
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "/f" + std::to_string(i) + ".src";
    if (i == 100) continue;
    EXPECT_EQ(read_file(out + name), read_file(src + name)) << name;
  }
}

}  // namespace
}  // namespace kvb
