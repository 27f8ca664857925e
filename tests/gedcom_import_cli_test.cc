// kvbgedcom import: the round trip of every kind of base through the export,
// its command line, and how it fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kvb {
namespace {

using test::read_file;
using test::run_program;
using test::RunResult;
using test::write_file;

// GoogleTest builds a new fixture for each test, so each has its own directory and no base is left
// over from another. The programs are run as separate processes and judged by their exit status,
// their output and the files they leave.
class KvbgedcomImport : public testing::Test {
 protected:
  RunResult run(std::vector<std::string> argv) { return run_program(argv, "", 300); }
  // Bash gives a pipeline the status of its last command, so in "export | import" it is the import
  // whose status is seen. A failed export shows only through what the import makes of its output.
  RunResult shell(const std::string& command) { return run({"/bin/bash", "-c", command}); }
  std::string text_of(const std::string& base) {
    const RunResult r = run({KVB2KV_PATH, base});
    // EXPECT and not ASSERT, since an ASSERT returns without a value and cannot stand in a
    // function that returns one.
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return r.out;
  }
  test::TempDir dir_;
};

TEST_F(KvbgedcomImport, EveryBaseComesBackThroughTheExport) {
  const std::vector<std::vector<std::string>> bases = {
      {"--sample"},
      {"--sample", "--patches", "30"},
      {"--persons", "1"},
      {"--persons", "3000", "--seed", "3"},
      {"--persons", "2000", "--seed", "9", "--patches", "300"},
  };
  for (const auto& args : bases) {
    // Each pass reuses the same two names, which is why both the generator and the import are
    // given -f.
    const std::string b = dir_ / "b", b2 = dir_ / "b2";
    std::vector<std::string> gen = {KVBGEN_PATH, "-f"};
    gen.insert(gen.end(), args.begin(), args.end());
    gen.push_back(b);
    ASSERT_EQ(run(gen).exit_status, 0);
    // The "-" makes the import read its standard input, so the file never exists on disk.
    const RunResult r = shell(std::string(KVBGEDCOM_PATH) + " export " + b + " | " +
                              KVBGEDCOM_PATH + " import -f - " + b2);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string(KVBGEDCOM_PATH) + ": read "), std::string::npos) << r.err;
    // The bases are compared as the text that KVB2KV_PATH prints for them, so a difference shows
    // in readable form.
    EXPECT_EQ(text_of(b2), text_of(b)) << args[0] << " " << (args.size() > 1 ? args[1] : "");
  }
  // A pipe named as a file is read from its start on.
  const std::string b = dir_ / "b", b3 = dir_ / "b3";
  // After the loop, b still holds the last base made, the one of 2000 persons with patches. No -f
  // is needed, since b3 does not exist yet.
  const RunResult named = shell(std::string(KVBGEDCOM_PATH) + " export " + b + " | " +
                                KVBGEDCOM_PATH + " import /dev/stdin " + b3);
  ASSERT_EQ(named.exit_status, 0) << named.err;
  EXPECT_EQ(text_of(b3), text_of(b));
}

TEST_F(KvbgedcomImport, AnExistingBaseIsReplacedOnlyWithF) {
  const std::string ged = dir_ / "f.ged", b = dir_ / "b";
  // The two files differ in the name of @I1@ alone, so the name tells which of them the base was
  // made from.
  const auto file = [](const std::string& name) {
    return "0 HEAD\n0 @I1@ INDI\n1 NAME " + name + "\n0 @I2@ INDI\n0 @F1@ FAM\n1 HUSB @I1@\n" +
           "1 WIFE @I2@\n0 TRLR\n";
  };
  write_file(ged, file("Jean /Dupont/"));
  ASSERT_EQ(run({KVBGEDCOM_PATH, "import", ged, b}).exit_status, 0);
  write_file(ged, file("Paul /Durand/"));
  const RunResult refused = run({KVBGEDCOM_PATH, "import", ged, b});
  EXPECT_EQ(refused.exit_status, 2);
  // The message names the base with its .kvb ending, though the command line gives it without one.
  EXPECT_EQ(refused.err, "Uncaught exception: Failure(\"the base " + b +
                             ".kvb exists already (-f replaces it)\")\n");
  EXPECT_EQ(run({KVBGEDCOM_PATH, "import", "-f", ged, b}).exit_status, 0);
  // "Durand" occurs only in the second file, so finding it shows that the base was really
  // replaced.
  EXPECT_NE(text_of(b).find("Durand"), std::string::npos);
}

TEST_F(KvbgedcomImport, AMistakeInTheFileWritesNothing) {
  const std::string ged = dir_ / "f.ged", b = dir_ / "b";
  write_file(ged, "0 HEAD\n0 @F1@ FAM\n1 HUSB @I9@\n0 TRLR\n");
  const RunResult r = run({KVBGEDCOM_PATH, "import", ged, b});
  EXPECT_EQ(r.exit_status, 2);
  // The whole error output is compared, so nothing may be printed beside this line. The place is
  // that of the HUSB line, the third of the file.
  EXPECT_EQ(r.err, ged + ":3: the pointer @I9@ names no record of the file\n");
  EXPECT_FALSE(std::filesystem::exists(b + ".kvb"));
  // The doubled backslashes leave \n for printf to turn into newlines. The input then stops after
  // its second line, without 0 TRLR, and the message says "standard input" where a file name would
  // stand.
  const RunResult cut =
      shell("printf '0 HEAD\\n0 @I1@ INDI\\n' | " + std::string(KVBGEDCOM_PATH) + " import - " + b);
  EXPECT_EQ(cut.exit_status, 2);
  EXPECT_EQ(cut.err,
            "standard input:2: the file ends before its last line \"0 TRLR\": it is cut short\n");
  EXPECT_FALSE(std::filesystem::exists(b + ".kvb"));
  const RunResult missing = run({KVBGEDCOM_PATH, "import", dir_ / "none.ged", b});
  EXPECT_EQ(missing.exit_status, 2);
  EXPECT_NE(missing.err.find("none.ged: No such file or directory"), std::string::npos);
}

TEST_F(KvbgedcomImport, TheSummaryCountsWhatTheBaseCouldNotHold) {
  const std::string ged = dir_ / "f.ged", b = dir_ / "b";
  // Each oddity feeds one line of the summary: A1 is the Polish L with a stroke in ANSEL, which
  // ISO 8859-1 lacks, so it becomes a plain L; BAPM has no field of its own; the Julian date of
  // BIRT cannot be stored as an exact date; CHAN is dropped, and the date below it is not counted.
  write_file(ged,
             "0 HEAD\n1 CHAR ANSEL\n0 @I1@ INDI\n1 NAME \xA1ucja /Nowak/\n1 BAPM\n2 DATE 1850\n"
             "1 BIRT\n2 DATE @#DJULIAN@ 1850\n1 CHAN\n2 DATE 1 JAN 2000\n"
             "0 @I2@ INDI\n1 NAME Jan /Nowak/\n0 @F1@ FAM\n1 HUSB @I2@\n1 WIFE @I1@\n0 TRLR\n");
  const RunResult r = run({KVBGEDCOM_PATH, "import", ged, b});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::string summary;
  // Rebuilds the error output without the lines that begin with "*** ", so that the comparison
  // covers the summary alone.
  for (size_t at = 0; at < r.err.size();) {
    const size_t nl = r.err.find('\n', at);
    const std::string line = r.err.substr(at, nl - at);
    if (line.rfind("*** ", 0) != 0) summary += line + "\n";
    at = nl + 1;
  }
  const std::string p = std::string(KVBGEDCOM_PATH) + ": ";
  EXPECT_EQ(summary, p + "read 2 persons, 1 families, 0 notes\n" + p +
                         "kept as text in notes and comments (no field for them): BAPM 1\n" + p +
                         "1 dates not exact, their text kept in notes and comments\n" + p +
                         "not kept: CHAN 1\n" + p +
                         "1 characters that ISO 8859-1 cannot hold replaced: 1 by their closest "
                         "form, 0 by ?\n");
  // What was kept as text follows the order of the file, BAPM before BIRT, each with its date as
  // it was written there.
  EXPECT_NE(text_of(b).find("BAPM 1850\nBIRT @#DJULIAN@ 1850\n"), std::string::npos);
}

// What a message quotes of a file is written so that the file cannot drive
// the terminal: its own bytes beyond printable ASCII as \ddd, the names of
// the base in the terminal's encoding.
TEST_F(KvbgedcomImport, MessagesShowTheFileSafely) {
  const std::string head = "0 HEAD\n1 GEDC\n2 VERS 5.5.1\n1 CHAR UTF-8\n";
  const struct {
    std::string records, last_line;
  } rows[] = {
      {"0 @I1@ INDI\n1 FAMC @F\x1b[31m\x07@\n",
       "f.ged:6: the pointer @F\\027[31m\\007@ names no record of the file"},
      {"0 @I1@ INDI\n1 NAME H\xc3\xa9l\xc3\xa8ne /Dupr\xc3\xa9/\n1 FAMC @F1@\n1 FAMS @F2@\n"
       "0 @I2@ INDI\n1 NAME A /B/\n1 FAMC @F2@\n1 FAMS @F1@\n"
       "0 @F1@ FAM\n1 HUSB @I2@\n1 CHIL @I1@\n0 @F2@ FAM\n1 HUSB @I1@\n1 CHIL @I2@\n",
       "f.ged:16: a loop of families: H\xc3\xa9l\xc3\xa8ne Dupr\xc3\xa9 is among their own "
       "ancestors"},
      {"0 @I1@ INDI\n1 _\x1b]0;t\x07 x\n",
       std::string(KVBGEDCOM_PATH) +
           ": kept as text in notes and comments (no field for them): _\\027]0;T\\007 1"},
  };
  for (const auto& row : rows) {
    write_file(dir_ / "f.ged", head + row.records + "0 TRLR\n");
    // LC_ALL fixes the encoding in which names are shown, whatever the machine's own settings. The
    // program runs in the test's directory, so "f.ged" can be given as a relative name and the
    // messages begin with it rather than with a temporary path.
    const RunResult r = run_program(
        {"/usr/bin/env", "LC_ALL=C.UTF-8", KVBGEDCOM_PATH, "import", "-f", "f.ged", dir_ / "b"},
        dir_.path(), 300);
    // The final newline is cut off first, so that the search from the end finds the start of the
    // last line. If there is only one line, rfind() gives npos, and npos + 1 wraps to 0: the whole
    // text is taken.
    const std::string err = r.err.substr(0, r.err.size() - 1);
    EXPECT_EQ(err.substr(err.rfind('\n') + 1), row.last_line) << r.err;
  }
}

TEST_F(KvbgedcomImport, MistakesOnTheCommandLine) {
  const struct {
    std::vector<std::string> args;
    std::string what;
  } rows[] = {
      {{"import"}, "no GEDCOM file given"},
      {{"import", "f.ged"}, "no base given"},
      {{"import", "f.ged", "b", "c"}, "one file and one base only, given 3"},
      {{"import", "-x", "f.ged", "b"}, "unknown option -x"},
      {{"import", "", "b"}, "the file name is empty"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> argv = {KVBGEDCOM_PATH};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const RunResult r = run(argv);
    EXPECT_EQ(r.exit_status, 2) << row.what;
    // Only the first line is compared; whatever the program prints after it is left open here.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), std::string(KVBGEDCOM_PATH) + ": " + row.what);
  }
  // A thread count that is no number is a failure of one line, as for the
  // other programs.
  write_file(dir_ / "m.ged", "0 HEAD\n0 TRLR\n");
  // The file is a valid one without records and the base is new, so the variable is the only thing
  // that can make the import fail. env sets it for this one process, not for the test program.
  const RunResult r = run(
      {"/usr/bin/env", "KVB_THREADS=abc", KVBGEDCOM_PATH, "import", dir_ / "m.ged", dir_ / "m"});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, "KVB_THREADS must be a whole number from 1 to 1024, not \"abc\"\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "m.kvb"));
}

}  // namespace
}  // namespace kvb
