// kvbgedcom: its command line, its outputs and how it fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "gedcom/export.h"
#include "storage/base.h"
#include "storage/base_writer.h"
#include "support/base_builder.h"
#include "support/fault_env.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/generator.h"

namespace kvb {
namespace {

using test::read_file;
using test::run_program;
using test::RunResult;

const std::string kTool = KVBGEDCOM_PATH;

class Kvbgedcom : public testing::Test {
 protected:
  std::string sample() {
    const std::string b = dir_ / "sample";
    if (!std::filesystem::exists(b + ".kvb")) write_base_arrays(b, gen::sample_base());
    return b;
  }
  RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), kTool);
    return run_program(args);
  }
  // A command of bash, for what needs a shell around the program.
  RunResult shell(const std::string& command) { return run_program({"/bin/bash", "-c", command}); }
  std::set<std::string> files() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  test::TempDir dir_;
};

TEST_F(Kvbgedcom, MistakesOnTheCommandLine) {
  const struct {
    std::vector<std::string> args;
    std::string what;
  } cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command frobnicate"},
      {{"export"}, "no base given"},
      {{"export", "-x", "b"}, "unknown option -x"},
      {{"export", "b", "-o"}, "option -o needs a value"},
      {{"export", "--living", "maybe", "b"}, "--living takes keep, private or omit, not maybe"},
      {{"export", "--living-years=x", "b"},
       "--living-years takes a number from 0 to 2147483647, not x"},
      {{"export", "--living-years", "99999999999", "b"},
       "--living-years takes a number from 0 to 2147483647, not 99999999999"},
      {{"export", "--current-year", "0", "b"},
       "--current-year takes a year from 1 to 2147483647, not 0"},
      {{"export", "a", "b"}, "more than one base: a and b"},
      {{"export", ""}, "the base name is empty"},
      {{"export", "-o", "a", "-o", "b", "c"}, "option -o given twice"},
      {{"export", "--living=keep", "--living", "omit", "c"}, "option --living given twice"},
      {{"export", "--current-year", "1", "--current-year=2", "c"},
       "option --current-year given twice"},
  };
  for (const auto& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exit_status, 2) << c.what;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), kTool + ": " + c.what);
    EXPECT_NE(r.err.find("\nUsage: " + kTool + " export [OPTIONS] BASE\n"), std::string::npos);
  }
  const RunResult help = run({"export", "--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: " + kTool + " export [OPTIONS] BASE\n")) << help.out;
  EXPECT_NE(help.out.find("--descendants-of PERSON"), std::string::npos);
  EXPECT_EQ(run({"--version"}).out, kTool + " (kvb) 0.1.0\n");
}

TEST_F(Kvbgedcom, StandardOutputAndAFileHoldTheSame) {
  const std::string base = sample();
  const RunResult out = run({"export", base});
  EXPECT_EQ(out.exit_status, 0) << out.err;
  EXPECT_EQ(out.err, "");
  EXPECT_TRUE(out.out.starts_with("0 HEAD\n1 SOUR kvbgedcom\n")) << out.out;
  EXPECT_TRUE(out.out.ends_with("\n0 TRLR\n"));
  EXPECT_NE(out.out.find("\n1 NAME sample\n"), std::string::npos);  // the submitter

  const RunResult to_file = run({"export", "-o", dir_ / "sample.ged", base});
  EXPECT_EQ(to_file.exit_status, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(read_file(dir_ / "sample.ged"), out.out);
  EXPECT_EQ(files(), (std::set<std::string>{"sample.kvb", "sample.ged"}));  // no temporary left
  // "-o -" is standard output, as in the other programs.
  const RunResult dash = run_program({kTool, "export", "-o", "-", base}, dir_.path());
  EXPECT_EQ(dash.exit_status, 0) << dash.err;
  EXPECT_EQ(dash.out, out.out);
  EXPECT_EQ(files(), (std::set<std::string>{"sample.kvb", "sample.ged"}));
}

// The file named is the one written: a file replaced keeps its permissions,
// one that is no regular file (a pipe, a device) is written as it is rather
// than replaced by a file, a name as long as names may be is written too,
// and one longer is named in the failure.
TEST_F(Kvbgedcom, TheFileWrittenIsTheOneNamed) {
  namespace fs = std::filesystem;
  const std::string base = sample();
  const std::string expected = run({"export", base}).out;

  const fs::perms read_only =
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  test::write_file(dir_ / "kept.ged", "old\n");
  fs::permissions(dir_ / "kept.ged", read_only);
  const RunResult kept = run({"export", "-o", dir_ / "kept.ged", base});
  EXPECT_EQ(kept.exit_status, 0) << kept.err;
  EXPECT_EQ(fs::status(dir_ / "kept.ged").permissions() & fs::perms::all, read_only);
  EXPECT_EQ(read_file(dir_ / "kept.ged"), expected);
  // Through a link, the file it names is replaced, and the link stays.
  test::write_file(dir_ / "linked.ged", "old\n");
  fs::create_symlink("linked.ged", dir_ / "link.ged");
  const RunResult linked = run({"export", "-o", dir_ / "link.ged", base});
  EXPECT_EQ(linked.exit_status, 0) << linked.err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.ged"));
  EXPECT_EQ(read_file(dir_ / "linked.ged"), expected);

  const RunResult piped = shell("cd '" + dir_.path() + "' && mkfifo pipe.ged && " +
                                "{ cat pipe.ged > copy.ged & } && '" + kTool +
                                "' export -o pipe.ged '" + base + "' && wait");
  EXPECT_EQ(piped.exit_status, 0) << piped.err;
  EXPECT_TRUE(fs::is_fifo(dir_ / "pipe.ged"));
  EXPECT_EQ(read_file(dir_ / "copy.ged"), expected);

  const std::string longest(255 - 4, 'n'), too_long(256 - 4, 'n');
  const RunResult at_most = run({"export", "-o", dir_ / (longest + ".ged"), base});
  EXPECT_EQ(at_most.exit_status, 0) << at_most.err;
  EXPECT_EQ(read_file(dir_ / (longest + ".ged")), expected);
  const RunResult beyond = run({"export", "-o", dir_ / (too_long + ".ged"), base});
  EXPECT_EQ(beyond.exit_status, 2);
  EXPECT_EQ(beyond.err, "Uncaught exception: Sys_error(\"" + dir_ / (too_long + ".ged") +
                            ": File name too long\")\n");
  EXPECT_EQ(files(), (std::set<std::string>{"sample.kvb", "kept.ged", "linked.ged", "link.ged",
                                            "pipe.ged", "copy.ged", longest + ".ged"}));
}

// A signal that ends an export to a file while it writes the temporary file
// takes that file away too, and leaves the file named as it was. (The
// export of 200,000 persons takes long enough for the shell to see the
// temporary file appear; a run that ends first shows nothing.)
TEST_F(Kvbgedcom, AnExportEndedByASignalLeavesNoTemporaryFile) {
  write_base_arrays(dir_ / "big", gen::generate_base({.persons = 200000, .seed = 3}));
  test::write_file(dir_ / "out.ged", "old\n");
  for (const char* signal : {"INT", "TERM"}) {
    // With job control, as at a terminal: a job started in the background
    // otherwise ignores SIGINT.
    const RunResult r = shell("set -m; cd '" + dir_.path() + "' && { '" + kTool +
                              "' export -o out.ged big & } && while ! ls out.ged.tmp* >/dev/null "
                              "2>&1; do kill -0 $! 2>/dev/null || exit 7; done; kill -" +
                              signal + " $! && wait $!");
    if (r.exit_status == 7) continue;  // done before the shell saw its temporary file
    EXPECT_GT(r.exit_status, 128) << signal << " " << r.err;
    EXPECT_EQ(files(), (std::set<std::string>{"big.kvb", "out.ged"})) << signal;
    EXPECT_TRUE(read_file(dir_ / "out.ged") == "old\n") << signal;
  }
}

TEST_F(Kvbgedcom, TheRecordedChangesAreWritten) {
  const std::string base = sample();
  {
    auto b = open_base(base);
    Person p = b->persons().get(0);
    p.occupation = b->strings().count();
    b->set_string(p.occupation, "changed occupation");
    b->set_person(0, p);
    b->write_patches();
  }
  const RunResult r = run({"export", base});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("0 @I0@ INDI\n1 NAME Jean /Dupont/\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n1 OCCU changed occupation\n"), std::string::npos);
  EXPECT_EQ(r.out.find("notaire"), std::string::npos);
}

TEST_F(Kvbgedcom, PersonsAsTheTerminalWritesThem) {
  const std::string base = sample();
  // Éloi Dupont is #7, son of #0 and #6.
  for (const std::string& locale_and_name :
       {std::string("LC_ALL=C.UTF-8 ") + kTool + " export --ancestors-of '\xC3\x89loi Dupont' ",
        std::string("LC_ALL=C ") + kTool + " export --ancestors-of '\xC9loi Dupont' "}) {
    const RunResult r = shell(locale_and_name + base);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("0 @I7@ INDI"), std::string::npos);
    EXPECT_NE(r.out.find("0 @I6@ INDI"), std::string::npos);
    EXPECT_EQ(r.out.find("0 @I2@ INDI"), std::string::npos);  // a half-brother
  }
  const RunResult unknown =
      shell("LC_ALL=C.UTF-8 " + kTool + " export --descendants-of 'Eloi Dupont' " + base);
  EXPECT_EQ(unknown.exit_status, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, kTool +
                             ": no person Eloi Dupont in the base; of a similar name: "
                             "\xC3\x89loi Dupont (#7)\n");
  // The names it lists are the base's texts, shown as kvbquery shows them:
  // an escape sequence in a name does not reach the terminal.
  test::BaseBuilder b;
  b.add_person("Jean\x1b]0;x\x07", "Roy");
  b.add_person("Jean\x1b]0;x\x07", "Roy");
  write_base_arrays(dir_ / "esc", b.build());
  const RunResult two = run({"export", "--ancestors-of", "Jean\x1b]0;x\x07 Roy", dir_ / "esc"});
  EXPECT_EQ(two.exit_status, 2);
  EXPECT_EQ(two.err, kTool +
                         ": Jean\x1b]0;x\x07 Roy names 2 persons: Jean\\027]0;x\\007 Roy (#0), "
                         "Jean\\027]0;x\\007 Roy (#1); give First Surname.N or #INDEX\n");
  // What the user typed is given back as typed.
  const RunResult typed = run({"export", "--ancestors-of", "Jean\\Roy", dir_ / "esc"});
  EXPECT_EQ(typed.err, kTool + ": no person Jean\\Roy in the base\n");
}

TEST_F(Kvbgedcom, AFailureLeavesTheFileAsItWas) {
  const std::string base = sample();
  test::write_file(dir_ / "out.ged", "the previous file\n");
  const RunResult r = run({"export", "--descendants-of", "Nobody", "-o", dir_ / "out.ged", base});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, kTool + ": no person Nobody in the base\n");
  EXPECT_EQ(read_file(dir_ / "out.ged"), "the previous file\n");

  const RunResult nowhere = run({"export", "-o", dir_ / "none/out.ged", base});
  EXPECT_EQ(nowhere.exit_status, 2);
  EXPECT_EQ(nowhere.err, "Uncaught exception: Sys_error(\"" + dir_ / "none/out.ged" +
                             ": No such file or directory\")\n");
  // A directory where the file is to go: named as such.
  std::filesystem::create_directory(dir_ / "a_dir");
  const RunResult on_dir = run({"export", "-o", dir_ / "a_dir", base});
  EXPECT_EQ(on_dir.exit_status, 2);
  EXPECT_EQ(on_dir.err, "Uncaught exception: Sys_error(\"" + std::string(dir_ / "a_dir") +
                            ": Is a directory\")\n");
  EXPECT_EQ(files(), (std::set<std::string>{"sample.kvb", "out.ged", "a_dir"}));
}

// Every file operation of a run made to fail in turn: the run fails, no
// temporary file stays, and the file is the previous one, or the complete new
// one once it has been renamed into place.
// The temporary file of a process of the same number killed before (as in
// a container, where a program often gets the same number) is replaced,
// not taken for a failure of the file.
TEST_F(Kvbgedcom, ALeftoverTemporaryOfTheSameProcessNumberIsReplaced) {
  gedcom::ExportSettings s;
  s.base_name = sample();
  s.output = dir_ / "out.ged";
  test::write_file(s.output + ".tmp" + std::to_string(::getpid()), "left by a killed run\n");
  gedcom::export_gedcom(s, frame::Terminal("kvbgedcom", false));
  EXPECT_TRUE(read_file(s.output).starts_with("0 HEAD\n"));
  EXPECT_EQ(files(), (std::set<std::string>{"sample.kvb", "out.ged"}));
}

TEST_F(Kvbgedcom, EveryFailedOperation) {
  const std::string base = sample();
  const std::string out = dir_ / "out.ged";
  gedcom::ExportSettings s;
  s.base_name = base;
  s.output = out;
  const frame::Terminal terminal("kvbgedcom", false);
  test::FaultEnv env;
  gedcom::export_gedcom(s, terminal, env);
  const std::string complete = read_file(out);
  const int64_t operations = env.count();
  ASSERT_GT(operations, 5);
  const std::vector<test::FaultEnv::Op> log = env.log();
  for (int64_t n = 1; n <= operations; ++n) {
    test::write_file(out, "previous\n");
    env.reset();
    env.fail_at(n);
    const test::FaultEnv::Op& op = log[n - 1];
    if (op.kind == "unlock" || (op.kind == "open_read" && op.path.ends_with("/inx"))) {
      // A lock goes with its descriptor whether or not releasing it worked;
      // the name index is for lookups, which the export makes none of.
      EXPECT_NO_THROW(gedcom::export_gedcom(s, terminal, env)) << n;
    } else {
      EXPECT_THROW(gedcom::export_gedcom(s, terminal, env), Error) << n;
    }
    const std::string now = read_file(out);
    EXPECT_TRUE(now == "previous\n" || now == complete) << n << ": " << env.log()[n - 1].kind;
    EXPECT_EQ(files(), (std::set<std::string>{"sample.kvb", "out.ged"})) << n;
  }
}

TEST_F(Kvbgedcom, AFullDiskIsAFailureAndAClosedPipeEndsQuietly) {
  const std::string base = sample();
  const RunResult full = shell("exec " + kTool + " export " + base + " > /dev/full");
  EXPECT_EQ(full.exit_status, 2);
  EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
  // A closed standard output is lost output, also named as a file.
  for (const std::string to : {"", " -o -", " -o /dev/stdout"}) {
    const RunResult closed = shell("exec " + kTool + " export" + to + " " + base + " >&-");
    EXPECT_EQ(closed.exit_status, 2) << to;
  }

  const std::string big = dir_ / "big";
  write_base_arrays(big, gen::generate_base({3000, 5}));
  const RunResult piped =
      shell("set -o pipefail; " + kTool + " export " + big + " | head -c 100 > /dev/null");
  EXPECT_EQ(piped.exit_status, 141);
  EXPECT_EQ(piped.err, "");
}

}  // namespace
}  // namespace kvb
