// The program frame: texts between a base and the terminal, and the report
// of a mistake in what a user gave.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "frame/latin1.h"
#include "frame/program.h"
#include "frame/terminal.h"
#include "storage/base_writer.h"
#include "storage/error.h"
#include "support/base_builder.h"
#include "support/temp_dir.h"

namespace kvb {
namespace {

using Status = Latin1Text::Status;

TEST(Latin1, EveryByteGoesToUtf8AndBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = latin1_to_utf8(all);
  EXPECT_EQ(utf8.size(), 128u + 2 * 128u);
  EXPECT_EQ(latin1_to_utf8("L\xE8vre"), "L\xC3\xA8vre");
  const Latin1Text back = utf8_to_latin1(utf8);
  EXPECT_EQ(back.status, Status::Ok);
  EXPECT_EQ(back.text, all);
}

TEST(Latin1, Utf8ThatIsNotLatin1) {
  const struct {
    std::string utf8;
    Status status;
    char32_t character;
  } rows[] = {
      {"", Status::Ok, 0},
      {"\xC3\x89loi", Status::Ok, 0},
      {"\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       Status::Unrepresentable, 0x141},  // the first one is named
      {"\xE2\x82\xAC", Status::Unrepresentable, 0x20AC},
      {"\xF0\x9F\x98\x80", Status::Unrepresentable, 0x1F600},
      {"L\xE8vre", Status::NotUtf8, 0},          // ISO 8859-1 bytes
      {"\xC3", Status::NotUtf8, 0},              // cut short
      {"\xC0\x80", Status::NotUtf8, 0},          // overlong
      {"\xE0\x80\xAF", Status::NotUtf8, 0},      // overlong
      {"\xED\xA0\x80", Status::NotUtf8, 0},      // a surrogate
      {"\xF4\x90\x80\x80", Status::NotUtf8, 0},  // beyond U+10FFFF
      {"\xFF", Status::NotUtf8, 0},
  };
  for (const auto& r : rows) {
    const Latin1Text t = utf8_to_latin1(r.utf8);
    EXPECT_EQ(t.status, r.status) << r.utf8;
    if (r.status == Status::Unrepresentable) {
      EXPECT_EQ(t.character, r.character) << r.utf8;
    }
  }
}

TEST(Terminal, ArgumentsAndTexts) {
  const frame::Terminal utf8("kvbquery", true), other("kvbquery", false);
  EXPECT_EQ(utf8.to_base("\xC3\x89loi Dupont"), "\xC9loi Dupont");
  EXPECT_EQ(utf8.to_base("\xC9loi"), "\xC9loi") << "not UTF-8: taken as the bytes of a base";
  EXPECT_EQ(other.to_base("\xC3\x89loi"), "\xC3\x89loi");
  EXPECT_EQ(utf8.to_terminal("\xC9tat"), "\xC3\x89tat");
  EXPECT_EQ(other.to_terminal("\xC9tat"), "\xC9tat");
  try {
    utf8.to_base("\xC5\x81ukasz");
    ADD_FAILURE() << "a character beyond ISO 8859-1 was accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::Input);
    EXPECT_EQ(e.report(),
              "kvbquery: \"\xC5\x81ukasz\" holds \"\xC5\x81\" (U+0141), which a base cannot "
              "hold: its texts are ISO 8859-1 (Latin-1)");
  }
}

TEST(Terminal, ControlCharactersMadeVisible) {
  const struct {
    std::string text, shown;
  } rows[] = {
      {"Dupont", "Dupont"},
      {"", ""},
      {"a\tb\nc\rd", "a\\009b\\010c\\013d"},
      {std::string("\0\x1B[2J", 5), "\\000\\027[2J"},
      {"\x7F\x80\x9B\x9F", "\\127\\128\\155\\159"},
      {"\xA0\xC9tat \xFF~ \"x\"", "\xA0\xC9tat \xFF~ \"x\""},
      {"a\\009", "a\\092009"},
  };
  for (const auto& r : rows) EXPECT_EQ(frame::visible(r.text), r.shown) << r.text;
  EXPECT_EQ(frame::Terminal("kvbquery", true).show("\xC9\x9B"), "\xC3\x89\\155");
  EXPECT_EQ(frame::Terminal("kvbquery", false).show("\xC9\x9B"), "\xC9\\155");
  // What the user typed keeps its bytes, UTF-8 and backslashes included, but
  // not its control characters.
  EXPECT_EQ(frame::typed("a\nb\x7F\\c \xC3\x89\x9B"), "a\\010b\\127\\c \xC3\x89\x9B");
}

// The terminal's encoding is the locale's, and a UTF-8 locale the system
// does not have still says the terminal holds UTF-8.
TEST(Terminal, EncodingFromTheLocale) {
  const struct {
    const char *lc_all, *lang;
    bool utf8;
  } rows[] = {
      {"C.UTF-8", "", true},           {"C", "C.UTF-8", false},
      {"", "C.UTF-8", true},           {"", "", false},
      {"xx_XX.UTF-8", "", true},       {"", "xx_XX.utf8@euro", true},
      {"xx_XX.ISO-8859-1", "", false}, {"xx_XX", "", false},
  };
  for (const auto& r : rows) {
    ::setenv("LC_ALL", r.lc_all, 1);
    ::unsetenv("LC_CTYPE");
    ::setenv("LANG", r.lang, 1);
    EXPECT_EQ(frame::Terminal::from_locale("p").utf8(), r.utf8) << r.lc_all << " " << r.lang;
  }
  ::unsetenv("LC_ALL");
  ::unsetenv("LANG");
}

TEST(Errors, AnInputErrorIsItsTextAlone) {
  EXPECT_EQ(Error::input("in.txt:3: unknown item '#foo'").report(),
            "in.txt:3: unknown item '#foo'");
  const Error e = Error::from_errno("stdout", EPIPE);
  EXPECT_EQ(e.errnum(), EPIPE);
  EXPECT_EQ(e.report(), "Sys_error(\"stdout: Broken pipe\")");
  EXPECT_EQ(Error::failure("x").errnum(), 0);
}

TEST(Threads, FromTheEnvironmentOrTheProcessors) {
  const unsigned cores = frame::threads_from(nullptr);
  EXPECT_GE(cores, 1u);
  EXPECT_LE(cores, frame::kDefaultThreadsAtMost);
  EXPECT_EQ(frame::threads_from(""), cores);
  EXPECT_EQ(frame::threads_from("1"), 1u);
  EXPECT_EQ(frame::threads_from("64"), 64u);
  EXPECT_EQ(frame::threads_from("1024"), 1024u);
  for (const char* bad : {"0", "-1", "1025", "4x", " 4", "four", "99999999999999999999"}) {
    try {
      frame::threads_from(bad);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Input);
      EXPECT_EQ(e.report(),
                "KVB_THREADS must be a whole number from 1 to 1024, not " + quote_text(bad));
    }
  }
}

// What a child process leaves of its file when `signal` reaches it after
// `kept` was given to remove_on_signal (the file itself, or "" for none),
// with `ignored` ignored first: whether the file is still there, and the
// signal that ended the child (0: it ended by itself).
struct SignalEnd {
  bool file_left;
  int ended_by;
};
SignalEnd signal_end(bool keep_file, int signal, bool ignored = false) {
  const std::string path = testing::TempDir() + "remove_on_signal." + std::to_string(::getpid());
  std::FILE* f = std::fopen(path.c_str(), "w");
  EXPECT_NE(f, nullptr);
  if (f != nullptr) std::fclose(f);
  const pid_t child = ::fork();
  if (child == 0) {
    if (ignored) std::signal(signal, SIG_IGN);
    frame::remove_on_signal(keep_file ? path : "");
    std::raise(signal);
    _exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const SignalEnd end{std::filesystem::exists(path), WIFSIGNALED(status) ? WTERMSIG(status) : 0};
  std::filesystem::remove(path);
  return end;
}

TEST(RemoveOnSignal, TheFileGoesAndTheSignalStillEndsTheProgram) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const SignalEnd end = signal_end(true, signal);
    EXPECT_FALSE(end.file_left) << signal;
    EXPECT_EQ(end.ended_by, signal);
  }
  const SignalEnd none = signal_end(false, SIGTERM);
  EXPECT_TRUE(none.file_left);
  EXPECT_EQ(none.ended_by, SIGTERM);
  // An ignored signal (nohup's SIGHUP) stays ignored.
  const SignalEnd ignored = signal_end(true, SIGHUP, true);
  EXPECT_TRUE(ignored.file_left);
  EXPECT_EQ(ignored.ended_by, 0);
}

// A base another process made after the early refusal found none is refused
// by the writer in the same words.
TEST(WriteNewBase, ABaseMadeMeanwhileIsRefusedAsAnExistingOne) {
  const test::TempDir dir;
  const std::string base = dir / "b";
  test::BaseBuilder b;
  b.add_person("Jean", "Dupont");
  const BaseArrays arrays = b.build();
  WriteOptions options;
  options.progress = [](std::string_view) {};
  EXPECT_NO_THROW(frame::refuse_existing_base(base, false));
  write_base_arrays(base, arrays, options);  // the other process
  options.existing = WriteOptions::Existing::Refuse;
  try {
    frame::write_new_base(base, arrays, options);
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::Exists);
    EXPECT_EQ(e.report(),
              "Failure(\"the base " + dir / "b.kvb" + " exists already (-f replaces it)\")");
  }
  options.existing = WriteOptions::Existing::Replace;
  EXPECT_NO_THROW(frame::write_new_base(base, arrays, options));
}

}  // namespace
}  // namespace kvb
