/*
 * Checks how lines of GEDCOM are written: their fixed parts, the conversion of texts from ISO
 * 8859-1 to UTF-8, and the cutting of long texts into CONT and CONC lines. Short texts are
 * compared byte for byte. Long ones are written, then put together again by a small reader that
 * decodes each line alone and notes each broken rule, so these tests need not say where a cut
 * falls. One more test looks at the cuts themselves.
 */
#include "gedcom/lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "frame/latin1.h"
#include "support/capture.h"
#include "support/gedcom_reader.h"

namespace kvb::gedcom {
namespace {

using test::Capture;

// Writes one text through a fresh writer and gives back all its lines, continuations included.
std::string written(int level, std::string_view tag, std::string_view text) {
  Capture c;
  LineWriter w(c.out());
  w.text(level, tag, text);
  return c.text();
}

TEST(GedcomLines, FixedLinesAndLinks) {
  Capture c(8);  // lines cross the channel's buffer
  LineWriter w(c.out());
  w.line(0, "HEAD");
  w.line(1, "CHAR", "UTF-8");
  // An empty value leaves no blank after the tag.
  w.line(1, "DEAT", "");
  w.pointer(1, "FAMS", 'F', 1234567);
  w.record('I', 0, "INDI");
  EXPECT_EQ(c.text(), "0 HEAD\n1 CHAR UTF-8\n1 DEAT\n1 FAMS @F1234567@\n0 @I0@ INDI\n");
}

TEST(GedcomLines, TextsAreTranscodedAndEscaped) {
  // A control character becomes its picture, U+2400 plus its code: "\r" is 0D and gives U+240D,
  // the bytes E2 90 8D. 7F has the picture U+2421, while the tab and the bytes 80 to 9F keep their
  // own values. The length 5 is given because the string ends in a NUL, which a plain literal
  // would lose. A closing newline in the text makes a last, empty CONT line.
  const struct {
    std::string text, lines;
  } cases[] = {
      {"", "1 NOTE\n"},
      {"Jean", "1 NOTE Jean\n"},
      {"\xC9loi L\xE8"
       "fe\xFF",
       "1 NOTE \xC3\x89loi L\xC3\xA8"
       "fe\xC3\xBF\n"},
      {"a@b@@", "1 NOTE a@@b@@@@\n"},
      {"@", "1 NOTE @@\n"},
      {"tab\there", "1 NOTE tab\there\n"},
      {std::string("\r\x01\x1f\x7f\0", 5),
       "1 NOTE \xE2\x90\x8D\xE2\x90\x81\xE2\x90\x9F\xE2\x90\xA1\xE2\x90\x80\n"},
      {"\x80\x85\x9f", "1 NOTE \xC2\x80\xC2\x85\xC2\x9F\n"},
      {"one\ntwo", "1 NOTE one\n2 CONT two\n"},
      {"one\n\nthree\n", "1 NOTE one\n2 CONT\n2 CONT three\n2 CONT\n"},
      {"\nlater", "1 NOTE\n2 CONT later\n"},
      {"  spaced  ", "1 NOTE   spaced  \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(1, "NOTE", c.text), c.lines) << c.text;
}

// The frame's conversion is the reference for the bytes the writer encodes
// itself.
TEST(GedcomLines, PrintableBytesAsTheFramesUtf8) {
  std::string all;
  for (int b = 0x20; b < 0x100; ++b) {
    // These two are left out because the writer changes them, doubling "@" and replacing 7F by a
    // picture, so they would differ from a plain conversion.
    if (b != '@' && b != 0x7F) all += static_cast<char>(b);
  }
  for (size_t at = 0; at < all.size(); at += 80) {
    const std::string part = all.substr(at, 80);  // within a line
    EXPECT_EQ(written(0, "X", part), "0 X " + latin1_to_utf8(part) + "\n");
  }
}

// ---- Reading lines back, as a reader of GEDCOM does: each line alone ----

struct Reassembled {
  std::string text;
  std::vector<std::string> problems;
};

// The text of a value and its CONT and CONC lines, each line decoded alone.
Reassembled reassemble(const std::string& lines, std::string_view head) {
  // The head is the level and tag of the first line, such as "1 NOTE". Problems are gathered and
  // do not stop the reading, so one failure shows all of them.
  Reassembled r;
  size_t start = 0;
  bool first = true;
  std::string previous;
  while (start < lines.size()) {
    const size_t end = lines.find('\n', start);
    if (end == std::string::npos) {
      r.problems.push_back("no newline at the end");
      break;
    }
    const std::string line = lines.substr(start, end - start);
    start = end + 1;
    // The limit includes the newline, which the line no longer has here, hence the + 1.
    if (line.size() + 1 > kMaxLine) r.problems.push_back("too long: " + line);
    std::string_view rest = line;
    std::string_view tag = first ? head : "";
    if (!first) {
      if (rest.starts_with("2 CONT")) {
        tag = "2 CONT";
        r.text += '\n';
      } else if (rest.starts_with("2 CONC")) {
        tag = "2 CONC";
        if (!rest.starts_with("2 CONC ")) r.problems.push_back("an empty CONC");
        // Index 7 is the first character after "2 CONC ". Some readers drop a blank there, so it
        // counts as a problem, except after a value made of blanks only, where no better place to
        // cut may exist.
        if (rest.size() > 7 && rest[7] == ' ' &&
            previous.find_first_not_of(' ') != std::string::npos) {
          r.problems.push_back("a CONC beginning with a space: " + line);
        }
      } else {
        r.problems.push_back("not a continuation: " + line);
        continue;
      }
    }
    if (!rest.starts_with(tag)) {
      r.problems.push_back("unexpected line: " + line);
      continue;
    }
    rest.remove_prefix(tag.size());
    if (!rest.empty()) {
      if (rest.front() != ' ' || rest.size() == 1) r.problems.push_back("bad value: " + line);
      // Only the one separating blank is removed; further blanks belong to the text, as in "1 NOTE
      // spaced  ".
      rest.remove_prefix(1);
    }
    const std::optional<std::string> value = test::decode_gedcom_value(rest);
    if (!value) {
      r.problems.push_back("a value cut inside a character: " + line);
    } else {
      r.text += *value;
      previous = *value;
    }
    first = false;
  }
  return r;
}

TEST(GedcomLines, LongTextsAreCutWithinTheLineLimit) {
  // Texts that make every kind of cut: words, one long word, spaces only,
  // two-byte characters, doubled '@', control pictures, newlines.
  std::string words, spaces(600, ' '), accents, ats(300, '@'), controls, mixed;
  for (int i = 0; i < 120; ++i) words += "mot" + std::to_string(i) + " ";
  for (int i = 0; i < 300; ++i) accents += static_cast<char>(0xC0 + i % 64);
  for (int i = 0; i < 200; ++i) controls += static_cast<char>(i % 2 ? '\r' : 'x');
  // The literal has 8 characters, and % 9 also reaches its closing NUL, so the mix includes zero
  // bytes: i = 0 gives "a", i = 2 gives index 5, the newline, and i = 5 gives index 8, the NUL.
  for (int i = 0; i < 2000; ++i) mixed += "a \xE9@\x01\n  "[(i * 7 + i / 13) % 9];
  const std::string word(700, 'w');
  const std::string cases[] = {words,
                               word,
                               spaces,
                               accents,
                               ats,
                               controls,
                               mixed,
                               "x " + word + " y",
                               word + "\n" + accents,
                               std::string(251, 'z'),
                               std::string(248, 'z')};
  for (const std::string& text : cases) {
    const std::string lines = written(1, "NOTE", text);
    const Reassembled r = reassemble(lines, "1 NOTE");
    EXPECT_EQ(r.text, text) << lines;
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(r.problems.empty()) << r.problems.front() << "\n" << lines;
  }
}

TEST(GedcomLines, ACutFallsBetweenTwoCharactersThatAreNotSpaces) {
  std::string words;
  for (int i = 0; i < 100; ++i) words += "abc de ";
  const std::string lines = written(1, "NOTE", words);
  size_t start = 0;
  int cuts = 0;
  while ((start = lines.find("\n2 CONC ", start)) != std::string::npos) {
    EXPECT_NE(lines[start - 1], ' ');
    // "\n2 CONC " has 8 characters, so start + 8 is the first character of the continued value,
    // and start - 1 is the last one before the cut.
    EXPECT_NE(lines[start + 8], ' ');
    // Moves past the newline just found; otherwise the search would find the same cut forever.
    ++start;
    ++cuts;
  }
  EXPECT_EQ(cuts, 2);
  // A line is filled as far as the rule allows: the first one ends within a
  // word, one to three bytes short of the limit.
  const size_t first = lines.find('\n') + 1;
  EXPECT_GE(first, kMaxLine - 3);
  EXPECT_LE(first, kMaxLine);
}

}  // namespace
}  // namespace kvb::gedcom
