// The command line of the real kvb2kv executable.
#include <gtest/gtest.h>

#include "support/run_program.h"

namespace kvb {
namespace {

using test::run_program;

const std::string kTool = KVB2KV_PATH;
const std::string kUsage =
    "Usage: " + kTool +
    " [options] <base_file>\n"
    "  -odir <dir>   create files in this directories (else all on stdout)\n";

TEST(Kvb2kvCommandLine, UsageAndArgumentErrors) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } rows[] = {
      {{}, 0, kUsage},
      {{""}, 0, kUsage},
      {{"-help"}, 2, kUsage},
      {{"-odir"}, 2, kTool + ": option `-odir' needs an argument.\n" + kUsage},
      {{"x", "-odir"}, 2, kTool + ": option `-odir' needs an argument.\n" + kUsage},
      {{"-x", "base"}, 2, kTool + ": unknown option `-x'.\n" + kUsage},
      {{"-"}, 2, kTool + ": unknown option `-'.\n" + kUsage},
      {{"--help"}, 2, kTool + ": unknown option `--help'.\n" + kUsage},
      {{"-ODIR", "d", "b"}, 2, kTool + ": unknown option `-ODIR'.\n" + kUsage},
      {{"base", ""}, 0, kUsage},  // the last base name wins, even an empty one
  };
  for (const auto& r : rows) {
    std::vector<std::string> argv{kTool};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    const test::RunResult res = run_program(argv);
    EXPECT_EQ(res.exit_status, r.status) << testing::PrintToString(r.args);
    EXPECT_EQ(res.err, r.err) << testing::PrintToString(r.args);
    EXPECT_EQ(res.out, "");
  }
}

TEST(Kvb2kvCommandLine, FailureReport) {
  // The second base name is the one opened; -odir taking an argument that
  // begins with '-' is still its value.
  const test::RunResult res = run_program({kTool, "first", "-odir", "-d", "/nonexistent/base"});
  EXPECT_EQ(res.exit_status, 2);
  EXPECT_EQ(res.out, "");
  EXPECT_EQ(
      res.err,
      "Uncaught exception: Sys_error(\"/nonexistent/base.kvb/kvb: No such file or directory\")\n");
}

}  // namespace
}  // namespace kvb
