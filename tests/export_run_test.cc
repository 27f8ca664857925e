// The real kvb2kv executable on bases written by the library.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "storage/base.h"
#include "storage/base_writer.h"
#include "support/base_builder.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/generator.h"

namespace kvb {
namespace {

using test::read_file;
using test::run_program;
using test::RunResult;

const std::string kTool = KVB2KV_PATH;

// Two families of two origin files and one of none:
//   0 Dupont Jean x Martin Marie, child Pierre   origin a.txt
//   1 Durand Paul x Roy Anne                     origin b.txt
//   2 Petit Luc x Grand Lea                      no origin
BaseArrays three_origins(const std::string& origin_a = "a.txt") {
  test::BaseBuilder b;
  const PersonIndex jean = b.add_person("Jean", "Dupont");
  const PersonIndex marie = b.add_person("Marie", "Martin");
  const PersonIndex pierre = b.add_person("Pierre", "Dupont");
  Family fa;
  fa.origin_file = b.intern(origin_a);
  b.add_family(jean, marie, {pierre}, fa);
  Family fb;
  fb.origin_file = b.intern("b.txt");
  b.add_family(b.add_person("Paul", "Durand"), b.add_person("Anne", "Roy"), {}, fb);
  b.add_family(b.add_person("Luc", "Petit"), b.add_person("Lea", "Grand"));
  return b.build();
}

const std::string kGroupA =
    "fam Dupont Jean 0 + Martin Marie 0\n"
    "beg\n"
    "- Pierre\n"
    "end\n";
const std::string kGroupB = "fam Durand Paul 0 + Roy Anne 0\n";
const std::string kGroupC = "fam Petit Luc 0 + Grand Lea 0\n";

class Kvb2kv : public testing::Test {
 protected:
  std::string base(const BaseArrays& a) {
    write_base_arrays(dir_ / "b", a);
    return dir_ / "b";
  }
  RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), kTool);
    return run_program(args);
  }

  test::TempDir dir_;
};

TEST_F(Kvb2kv, StandardOutput) {
  const RunResult r = run({base(three_origins())});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Each origin file is an entry of its own, each without an empty line before
  // its first group.
  EXPECT_EQ(r.out, kGroupA + kGroupB + kGroupC);
  // The directory as a shell's completion writes it.
  EXPECT_EQ(run({dir_ / "b.kvb/"}).out, r.out);
}

TEST_F(Kvb2kv, OutputDirectory) {
  const std::string b = base(three_origins());
  std::filesystem::create_directory(dir_ / "out");
  const RunResult r = run({"-odir", dir_ / "out", b});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, kGroupC);  // no origin file: standard output
  EXPECT_EQ(read_file(dir_ / "out/a.txt"), kGroupA);
  EXPECT_EQ(read_file(dir_ / "out/b.txt"), kGroupB);
  // A trailing separator adds none; an empty -odir is no directory at all.
  EXPECT_EQ(run({"-odir", dir_ / "out/", b}).exit_status, 0);
  EXPECT_EQ(run({"-odir", "", b}).out, kGroupA + kGroupB + kGroupC);
  // -odir given twice: the second wins.
  EXPECT_EQ(run({"-odir", "/nonexistent", "-odir", dir_ / "out", b}).exit_status, 0);
}

TEST_F(Kvb2kv, EveryOriginFileGetsItsFileEvenWhenEmpty) {
  test::BaseBuilder bb;
  Family f;
  f.origin_file = bb.intern("gone.txt");
  const FamilyIndex deleted =
      bb.add_family(bb.add_person("A", "B"), bb.add_person("C", "D"), {}, f);
  bb.delete_family(deleted);
  const std::string b = base(bb.build());
  std::filesystem::create_directory(dir_ / "out");
  test::write_file(dir_ / "out/gone.txt", "old contents");
  const RunResult r = run({"-odir", dir_ / "out", b});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "out/gone.txt"));
  EXPECT_EQ(read_file(dir_ / "out/gone.txt"), "");
}

TEST_F(Kvb2kv, FailuresEndWithTheReportAndStatusTwo) {
  const std::string b = base(three_origins());
  const RunResult missing_dir = run({"-odir", dir_ / "none", b});
  EXPECT_EQ(missing_dir.exit_status, 2);
  EXPECT_EQ(missing_dir.out, "");
  EXPECT_EQ(missing_dir.err, "Uncaught exception: Sys_error(\"" + dir_ / "none/a.txt" +
                                 ": No such file or directory\")\n");

  test::write_file(dir_ / "b.kvb/kvb", "KnVr002k" + read_file(dir_ / "b.kvb/kvb").substr(8));
  const RunResult wrong = run({b});
  EXPECT_EQ(wrong.exit_status, 2);
  EXPECT_EQ(wrong.err,
            "Uncaught exception: Failure(\"this is a Kinvar base, but not compatible\")\n");
}

// Names of one file ("./b.txt" and "b.txt", a link) write it as one origin
// file would, in the order of the text, rather than over each other.
TEST_F(Kvb2kv, TwoNamesOfOneFileWriteItOnce) {
  for (const std::string origin : {"./b.txt", "link.txt"}) {
    test::TempDir dir;
    write_base_arrays(dir / "b", three_origins(origin));
    std::filesystem::create_directory(dir / "out");
    std::filesystem::create_symlink("b.txt", dir / "out/link.txt");
    const RunResult r = run_program({kTool, "-odir", dir / "out", dir / "b"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "out/b.txt"), kGroupA + kGroupB) << origin;
  }
}

// A file that cannot be written stops the run before any file is emptied:
// the files there stay as they were, and those the run made go again.
TEST_F(Kvb2kv, AFileThatCannotBeWrittenLeavesTheOthersAlone) {
  const std::string b = base(three_origins());
  std::filesystem::create_directories(dir_ / "out/b.txt");
  const RunResult made = run({"-odir", dir_ / "out", b});
  EXPECT_EQ(made.exit_status, 2);
  EXPECT_EQ(made.err,
            "Uncaught exception: Sys_error(\"" + dir_ / "out/b.txt" + ": Is a directory\")\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out/a.txt"));
  test::write_file(dir_ / "out/a.txt", "kept\n");
  EXPECT_EQ(run({"-odir", dir_ / "out", b}).exit_status, 2);
  EXPECT_EQ(read_file(dir_ / "out/a.txt"), "kept\n");
}

// The base's own directory, named or reached through a link, takes no origin
// file: one named "kvb" would have replaced the base file; nor does a base
// file through a link to it, nor one that a link names that is not there yet
// (a patch file made so would hold a text).
TEST_F(Kvb2kv, NoOriginFileIsWrittenAmongTheBaseFiles) {
  for (const std::string origin : {"kvb", "sub/kvb", "link", "to_patches", "relative", "chain"}) {
    test::TempDir dir;
    write_base_arrays(dir / "b", three_origins(origin));
    const std::string before = read_file(dir / "b.kvb/kvb");
    std::filesystem::create_directory(dir / "out");
    std::filesystem::create_directory_symlink(dir / "b.kvb", dir / "out/sub");
    std::filesystem::create_symlink(dir / "b.kvb/kvb", dir / "out/link");
    std::filesystem::create_symlink(dir / "b.kvb/kv9", dir / "out/to_patches");
    std::filesystem::create_symlink("../b.kvb/kv9", dir / "out/relative");
    std::filesystem::create_symlink("relative", dir / "out/chain");
    const RunResult r =
        run_program({kTool, "-odir", origin == "kvb" ? dir / "b.kvb" : dir / "out", dir / "b"});
    EXPECT_EQ(r.exit_status, 2) << origin;
    EXPECT_NE(r.err.find("would be written into the base's own directory"), std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(dir / "b.kvb/kvb"), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "b.kvb/b.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "b.kvb/kv9"));
    EXPECT_EQ(run_program({kTool, dir / "b"}).exit_status, 0);
  }
}

// Standard output redirected onto an origin file would write over that
// file's groups: refused before anything is written, unless nothing goes to
// standard output.
TEST_F(Kvb2kv, StandardOutputOntoAnOriginFileIsRefused) {
  const std::string b = base(three_origins());
  std::filesystem::create_directory(dir_ / "out");
  const std::string command = "exec \"$0\" -odir \"$1\" \"$2\" > \"$1\"/a.txt";
  const RunResult r = run_program({"/bin/sh", "-c", command, kTool, dir_ / "out", b});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err,
            "Uncaught exception: Failure(\"origin file \\\"a.txt\\\" is the file standard output "
            "writes to as well\")\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out/b.txt"));

  test::BaseBuilder bb;
  Family f;
  f.origin_file = bb.intern("a.txt");
  bb.add_family(bb.add_person("Jean", "Dupont"), bb.add_person("Marie", "Martin"), {}, f);
  write_base_arrays(dir_ / "all", bb.build());
  const RunResult all = run_program({"/bin/sh", "-c", command, kTool, dir_ / "out", dir_ / "all"});
  EXPECT_EQ(all.exit_status, 0) << all.err;
  EXPECT_EQ(read_file(dir_ / "out/a.txt"), "fam Dupont Jean 0 + Martin Marie 0\n");
}

TEST_F(Kvb2kv, OriginFilesThatLeaveTheDirectoryAreRefused) {
  const struct {
    std::string origin;
    std::string why;
  } rows[] = {
      {"../escape.txt", "leads out of the output directory"},
      {"sub/../../escape.txt", "leads out of the output directory"},
      {"..", "leads out of the output directory"},
      {"/tmp/abs.txt", "is an absolute path"},
      {std::string("a\0b", 3), "holds a NUL byte"},
  };
  for (const auto& r : rows) {
    test::TempDir dir;
    write_base_arrays(dir / "b", three_origins(r.origin));
    std::filesystem::create_directory(dir / "out");
    const RunResult res = run_program({kTool, "-odir", dir / "out", dir / "b"});
    EXPECT_EQ(res.exit_status, 2) << r.why;
    EXPECT_NE(res.err.find(r.why), std::string::npos) << res.err;
    EXPECT_EQ(res.out, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out")) << "a file was created for " << r.why;
  }
  // A run refused at a later origin file removes the file an earlier one
  // made through a link, and leaves the link.
  {
    test::TempDir dir;
    test::BaseBuilder bb;
    for (const char* origin : {"link", "missing/x"}) {
      Family f;
      f.origin_file = bb.intern(origin);
      bb.add_family(bb.add_person(origin, "A"), bb.add_person("B", "C"), {}, f);
    }
    write_base_arrays(dir / "b", bb.build());
    std::filesystem::create_directory(dir / "out");
    std::filesystem::create_directory(dir / "elsewhere");
    std::filesystem::create_symlink("../elsewhere/made", dir / "out/link");
    const RunResult res = run_program({kTool, "-odir", dir / "out", dir / "b"});
    EXPECT_EQ(res.exit_status, 2);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "out/link"));
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere/made"));
  }
  // A subdirectory that stays inside is fine.
  test::TempDir dir;
  write_base_arrays(dir / "b", three_origins("sub/./a.txt"));
  std::filesystem::create_directories(dir / "out/sub");
  EXPECT_EQ(run_program({kTool, "-odir", dir / "out", dir / "b"}).exit_status, 0);
  EXPECT_EQ(read_file(dir / "out/sub/a.txt"), kGroupA);
}

TEST_F(Kvb2kv, LostOutputIsAFailureButAClosedPipeEndsQuietly) {
  const std::string b = base(three_origins());
  // A full disk.
  const RunResult full = run_program({"/bin/sh", "-c", "exec \"$0\" \"$1\" > /dev/full", kTool, b});
  EXPECT_EQ(full.exit_status, 2);
  EXPECT_EQ(full.err, "Uncaught exception: Sys_error(\"stdout: No space left on device\")\n");
  // A pipe closed by its reader, on a base large enough not to fit the pipe,
  // ends the run as the signal does in a pipeline: silently, status 141.
  write_base_arrays(dir_ / "big", gen::generate_base(gen::GeneratorOptions{20000, 1}));
  const RunResult closed = run_program(
      {"/bin/bash", "-c", "\"$0\" \"$1\" | head -c 10 > /dev/null; exit ${PIPESTATUS[0]}", kTool,
       dir_ / "big"});
  EXPECT_EQ(closed.exit_status, 141);
  EXPECT_EQ(closed.err, "");
  // A closed standard output is not the next file opened: the part meant for
  // it is lost, which is a failure, and the file keeps its own part alone.
  std::filesystem::create_directory(dir_ / "out");
  const RunResult shut =
      run_program({"/bin/sh", "-c", "exec \"$0\" -odir \"$1\" \"$2\" >&-", kTool, dir_ / "out", b});
  EXPECT_EQ(shut.exit_status, 2);
  EXPECT_EQ(shut.err, "Uncaught exception: Sys_error(\"stdout: Bad file descriptor\")\n");
  EXPECT_EQ(read_file(dir_ / "out/a.txt"), kGroupA);
}

// With -odir, a file-size limit stops the run at the same byte of the same
// file whatever KVB_THREADS says, with the same bytes in every file and on
// standard output: the files are written at the same points, in the same
// order.
TEST_F(Kvb2kv, AFileSizeLimitStopsEveryThreadCountAtTheSameByte) {
  const std::string b = base(gen::generate_base(gen::GeneratorOptions{20000, 3}));
  const std::string out = dir_ / "out";  // one name: the report holds it
  auto run_limited = [&](const std::string& threads) {
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    RunResult r = run_program({"/bin/bash", "-c",
                               "trap '' XFSZ; ulimit -f 400; KVB_THREADS=$0 exec \"$1\" -odir "
                               "\"$2\" \"$3\"",
                               threads, kTool, out, b});
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(out)) {
      files[e.path().filename()] = read_file(e.path());
    }
    return std::pair(r, files);
  };
  const auto [one, one_files] = run_limited("1");
  EXPECT_EQ(one.exit_status, 2);
  EXPECT_NE(one.err.find("File too large"), std::string::npos) << one.err;
  ASSERT_EQ(one_files.size(), 3u);
  for (const char* threads : {"2", "3", "8"}) {
    const auto [many, many_files] = run_limited(threads);
    EXPECT_EQ(many.exit_status, one.exit_status) << threads;
    EXPECT_EQ(many.err, one.err) << threads;
    EXPECT_TRUE(many.out == one.out) << threads;
    EXPECT_TRUE(many_files == one_files) << threads;
  }
}

TEST_F(Kvb2kv, CorruptReferencesStopTheRun) {
  test::BaseBuilder bb;
  const FamilyIndex f = bb.add_family(bb.add_person("A", "B"), bb.add_person("C", "D"));
  bb.break_with([f](BaseArrays& a) { test::edit_couple(a, f, [](Couple& c) { c.mother = 99; }); });
  const RunResult r = run({base(bb.build())});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err,
            "Uncaught exception: Failure(\"access persons out of bounds (index 99 of 2)\")\n");
}

TEST_F(Kvb2kv, GeneratedBaseExportsTheSameTextToOneOrManyFiles) {
  const BaseArrays a = gen::generate_base(gen::GeneratorOptions{3000, 7});
  const std::string b = base(a);
  const RunResult all = run({b});
  ASSERT_EQ(all.exit_status, 0) << all.err;
  EXPECT_GT(all.out.size(), 100000u);
  std::filesystem::create_directory(dir_ / "out");
  const RunResult split = run({"-odir", dir_ / "out", b});
  ASSERT_EQ(split.exit_status, 0) << split.err;
  // Every line of the whole text is in one of the files or on standard output.
  size_t total = split.out.size();
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "out")) {
    total += std::filesystem::file_size(e.path());
  }
  EXPECT_EQ(total, all.out.size());
}

// The same text, report and status whatever KVB_THREADS says; a value that
// is not a thread count is refused.
TEST_F(Kvb2kv, EveryThreadCountWritesTheSameTextAndFailure) {
  const std::string whole = base(gen::generate_base(gen::GeneratorOptions{3000, 11}));
  BaseArrays damaged = gen::generate_base(gen::GeneratorOptions{3000, 12});
  Couple c = damaged.couples[damaged.couples.size() / 2];
  c.mother = -7;
  damaged.couples.set(static_cast<FamilyIndex>(damaged.couples.size() / 2), c);
  write_base_arrays(dir_ / "damaged", damaged);
  auto run_with = [&](const std::string& threads, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "KVB_THREADS=" + threads, kTool});
    return run_program(args);
  };
  auto files_of = [](const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      files[e.path().filename()] = read_file(e.path());
    }
    return files;
  };
  for (const std::string& b : {whole, dir_ / "damaged"}) {
    const RunResult one = run_with("1", {b});
    if (b == whole) {
      EXPECT_EQ(one.exit_status, 0) << one.err;
    } else {
      EXPECT_EQ(one.exit_status, 2);
      EXPECT_NE(one.out, "");  // what came before the damaged family
    }
    std::filesystem::create_directories(dir_ / "one");
    const RunResult one_odir = run_with("1", {"-odir", dir_ / "one", b});
    for (const char* threads : {"2", "3", "8", "64", ""}) {
      const RunResult many = run_with(threads, {b});
      EXPECT_EQ(many.exit_status, one.exit_status) << threads;
      EXPECT_EQ(many.err, one.err) << threads;
      EXPECT_TRUE(many.out == one.out) << threads;
      std::filesystem::remove_all(dir_ / "many");
      std::filesystem::create_directories(dir_ / "many");
      const RunResult many_odir = run_with(threads, {"-odir", dir_ / "many", b});
      EXPECT_EQ(many_odir.exit_status, one_odir.exit_status) << threads;
      EXPECT_EQ(many_odir.err, one_odir.err) << threads;
      EXPECT_TRUE(many_odir.out == one_odir.out) << threads;
      EXPECT_TRUE(files_of(dir_ / "many") == files_of(dir_ / "one")) << threads;
    }
    std::filesystem::remove_all(dir_ / "one");
  }
  for (const char* bad : {"0", "lots", "2000"}) {
    const RunResult r = run_with(bad, {whole});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "KVB_THREADS must be a whole number from 1 to 1024, not \"" +
                         std::string(bad) + "\"\n");
  }
}

}  // namespace
}  // namespace kvb
