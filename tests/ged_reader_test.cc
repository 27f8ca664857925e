// Reading the lines and records of GEDCOM files: line ends, levels, CONT and
// CONC, encodings of whole files, and the mistakes that stop a reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gedcom/ged_reader.h"
#include "storage/error.h"

namespace kvb::gedcom {
namespace {

// Hands out its bytes a few at a time, so that lines and line ends fall
// across reads.
class TrickleInput final : public Input {
 public:
  // The input keeps only a view, so the caller's text must outlive it. The step must be above 0,
  // or the first read would already look like the end.
  TrickleInput(std::string_view bytes, size_t step) : bytes_(bytes), step_(step) {}
  size_t read(char* buf, size_t n) override {
    // A read gives the smallest of what is asked for, the step and what is left, so it returns 0
    // once the bytes are used up. With step 7, a file beginning "0 HEAD\r\n" has its first read
    // end after the "\r", and the "\n" comes with the next one.
    const size_t got = std::min({n, step_, bytes_.size()});
    std::copy_n(bytes_.data(), got, buf);
    bytes_.remove_prefix(got);
    return got;
  }

 private:
  std::string_view bytes_;
  size_t step_;
};

// A record as text: one "LEVEL [@XREF@] TAG [VALUE|->POINTER]" per line.
std::string shown(const Record& r) {
  // Each line closes with "|" and not with a newline, so that a newline inside a joined value
  // stays visible in the expected strings.
  std::string s;
  for (size_t i = 0; i < r.size(); ++i) {
    s += std::to_string(r.level(i));
    if (!r.xref(i).empty()) s += " @" + std::string(r.xref(i)) + "@";
    s += " " + std::string(r.tag(i));
    if (!r.pointer(i).empty()) s += " ->" + std::string(r.pointer(i));
    // An empty value adds nothing, so in this form a line with an empty value and one without a
    // value look the same.
    if (!r.value(i).empty()) s += " " + std::string(r.value(i));
    s += "|";
  }
  return s;
}

// Every record after the header.
std::vector<std::string> records_of(Input& in, HeaderInfo* header = nullptr) {
  // A file may be refused here or in a later call of next(); either way the error passes through
  // to the caller, which the test of the mistakes relies on.
  Reader reader(in, "f.ged");
  // The header is ready before the first call of next(). It is stored in the caller's object
  // because the reader ends with this function.
  if (header) *header = reader.header();
  std::vector<std::string> out;
  Record r;
  while (reader.next(r)) out.push_back(shown(r));
  return out;
}

std::vector<std::string> records_of(std::string_view bytes, HeaderInfo* header = nullptr) {
  StringInput in(bytes);
  return records_of(in, header);
}

// Swaps each "\n" for the given end, so that one text serves for all three kinds of line end.
std::string with_ends(std::string text, std::string_view end) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += end;
    } else {
      out += c;
    }
  }
  return out;
}

// Besides plain lines, it holds a blank line, an indented line with a lower-case tag, tabs as
// separators, a doubled "@", a SOUR line between two continuations of the same NOTE, and a record
// after the trailer.
const char kFile[] =
    "0 HEAD\n"
    "1 CHAR UTF-8\n"
    "0 @I1@ INDI\n"
    "1 NAME Jean /Dupont/\n"
    "2 GIVN Jean\n"
    "\n"
    "1 NOTE first line\n"
    "2 CONT second \n"
    "2 CONC half\n"
    "2 SOUR @S1@\n"
    "2 CONC -done\n"
    "1 FAMS @F1@\n"
    "1 EMAIL jean@@example.org\n"
    "  1 birt\n"
    "2\tDATE\t@#DJULIAN@ 1 JAN 1700\n"
    "0 @F1@ FAM\n"
    "1 HUSB @I1@\n"
    "0 TRLR\n"
    "0 @I2@ INDI\n";

// The NOTE is "first line", a newline for CONT, then "second ", "half" and "-done" joined without
// a blank: the one in "second half" is the end of the CONT line. The second CONC still belongs to
// the NOTE although SOUR stands before it. "@@" becomes "@", "@#DJULIAN@" stays a value and is no
// pointer, and @I2@ is absent because it follows 0 TRLR.
const std::vector<std::string> kRecords = {
    "0 @I1@ INDI|1 NAME Jean /Dupont/|2 GIVN Jean|1 NOTE first line\nsecond half-done|"
    "2 SOUR ->S1|1 FAMS ->F1|1 EMAIL jean@example.org|1 BIRT|2 DATE @#DJULIAN@ 1 JAN 1700|",
    "0 @F1@ FAM|1 HUSB ->I1|",
};

TEST(GedReader, LinesRecordsAndContinuationsWhateverTheLineEnds) {
  for (const char* end : {"\n", "\r\n", "\r"}) {
    const std::string file = with_ends(kFile, end);
    EXPECT_EQ(records_of(file), kRecords) << "line end " << quote_text(end);
    for (const size_t step : {1, 2, 3, 7}) {
      TrickleInput in(file, step);
      EXPECT_EQ(records_of(in), kRecords) << "read " << step << " bytes at a time";
    }
  }
  // sizeof counts the closing NUL, hence the 1. The 13 are the 12 bytes of "0 @I2@ INDI\n" and the
  // newline that ends "0 TRLR".
  EXPECT_EQ(records_of(std::string(kFile, sizeof kFile - 1 - 13)), kRecords)
      << "no line end after 0 TRLR";
  const std::string with_more = std::string(kFile) + "\x1A\n  \n";
  StringInput in(with_more);
  Reader reader(in, "f.ged");
  Record r;
  // The records are read to their end first, since the lines after the trailer are counted once
  // the reading has got there.
  while (reader.next(r)) {
  }
  EXPECT_EQ(reader.lines_after_trailer(), 1u) << "0 @I2@ INDI, but not a blank line or ^Z";
}

TEST(GedReader, ChildrenAndLineNumbers) {
  StringInput in(kFile);
  Reader reader(in, "f.ged");
  Record r;
  ASSERT_TRUE(reader.next(r));
  // Blank lines, the header and continuations all count as lines of the file, though a record has
  // no entry for a blank or a continuation. The INDI line is thus number 3 at index 0, and BIRT is
  // number 14 at index 7.
  EXPECT_EQ(r.line_number(0), 3u);
  std::vector<std::string> children;
  // r.end(c) is the index just past c and everything below it, so the loop steps from child to
  // child. NAME is at 1 and its end is 3, which skips GIVN; NOTE at 3 ends at 5, which skips SOUR.
  for (size_t c = 1; c < r.end(0); c = r.end(c)) children.emplace_back(r.tag(c));
  EXPECT_EQ(children, (std::vector<std::string>{"NAME", "NOTE", "FAMS", "EMAIL", "BIRT"}));
  const size_t birt = r.child(0, "BIRT");
  EXPECT_EQ(r.line_number(birt), 14u);
  EXPECT_EQ(r.line_number(r.child(birt, "DATE")), 15u);
  // A child that is not there is told by the end of its parent, not by an exception or a special
  // index.
  EXPECT_EQ(r.child(0, "DEAT"), r.end(0));
}

TEST(GedReader, LinesOfAnyLength) {
  const std::string note(300000, 'x');
  const std::string file =
      "0 HEAD\r\n0 @N1@ NOTE " + note + "\r\n1 CONC " + note + "\r\n0 TRLR\r\n";
  // With at most 40000 bytes a read, the NOTE line alone spreads over eight reads or more, so the
  // reader has to keep the begun line while it fetches the rest.
  TrickleInput in(file, 40000);
  const auto records = records_of(in);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], "0 @N1@ NOTE " + note + note + "|");
}

TEST(GedReader, EncodingsOfWholeFiles) {
  const std::string body = "0 @I1@ INDI\n1 NAME ";
  // The literals are cut after some escapes because \x takes in every hex digit that follows:
  // "\xE2el" would read the "e" as part of the number.
  const struct {
    std::string file;
    Charset charset;
    std::string mark;
  } rows[] = {
      {"0 HEAD\n1 CHAR UTF-8\n" + body + "H\xC3\xA9l\xC3\xA8ne\n0 TRLR\n", Charset::Utf8, ""},
      {"\xEF\xBB\xBF"
       "0 HEAD\n1 CHAR ANSI\n" +
           body + "H\xC3\xA9l\xC3\xA8ne\n0 TRLR\n",
       Charset::Utf8, "UTF-8"},
      {"0 HEAD\n1 CHAR ANSEL\n2 VERS 1985\n" + body +
           "H\xE2"
           "el\xE1"
           "ene\n0 TRLR\n",
       Charset::Ansel, ""},
      {"0 HEAD\n1 CHAR ANSI\n" + body + "H\xE9l\xE8ne\n0 TRLR\n", Charset::Windows1252, ""},
      {"0 HEAD\n" + body + "H\xC3\xA9l\xC3\xA8ne\n0 TRLR\n", Charset::Undeclared, ""},
      {"0 HEAD\n1 CHAR ASCII\n" + body + "H\xE9l\xE8ne\n0 TRLR\n", Charset::Undeclared, ""},
  };
  for (const auto& r : rows) {
    HeaderInfo h;
    // All the rows spell the same name, so one expected text in ISO 8859-1 serves for all. The row
    // with a mark says CHAR ANSI yet holds UTF-8, so the mark must win over the declaration. The
    // last two rows are both undeclared, one with UTF-8 bytes and one with single bytes, so there
    // the bytes themselves must decide.
    EXPECT_EQ(records_of(r.file, &h), std::vector<std::string>{"0 @I1@ INDI|1 NAME H\xE9l\xE8ne|"})
        << r.file;
    EXPECT_EQ(h.charset, r.charset) << r.file;
    EXPECT_EQ(h.byte_order_mark, r.mark) << r.file;
  }
}

// The UTF-16 form of an ASCII or ISO 8859-1 text.
std::string utf16(std::string_view latin1, bool little_endian) {
  std::string out;
  for (const char c : latin1) {
    // The first 256 code points of Unicode are those of ISO 8859-1, so the high byte is 0 and the
    // low byte is the character itself: E9 becomes E9 00 in little-endian order and 00 E9 in
    // big-endian order.
    const char hi = 0, lo = c;
    out += little_endian ? lo : hi;
    out += little_endian ? hi : lo;
  }
  return out;
}

TEST(GedReader, Utf16WithOrWithoutAMark) {
  const std::string text =
      "0 HEAD\r\n1 CHAR UNICODE\r\n0 @I1@ INDI\r\n1 NAME H\xE9l\xE8ne\r\n0 TRLR\r\n";
  const std::vector<std::string> want = {"0 @I1@ INDI|1 NAME H\xE9l\xE8ne|"};
  for (const bool le : {true, false}) {
    for (const bool mark : {true, false}) {
      // Without a mark, only the place of the zero bytes tells the order: the leading "0" is 30 00
      // or 00 30.
      const std::string file =
          (mark ? std::string(le ? "\xFF\xFE" : "\xFE\xFF") : std::string()) + utf16(text, le);
      // Steps of 1 and 3 cut the two-byte units apart between reads; the last step offers the
      // whole file at once.
      for (const size_t step : {size_t{1}, size_t{3}, file.size()}) {
        TrickleInput in(file, step);
        HeaderInfo h;
        EXPECT_EQ(records_of(in, &h), want) << le << mark << step;
        // UTF-16 is reported as Utf8 with or without a mark, and the CHAR line that says UNICODE
        // does not change that.
        EXPECT_EQ(h.charset, Charset::Utf8);
        EXPECT_EQ(h.byte_order_mark, mark ? (le ? "UTF-16LE" : "UTF-16BE") : "");
      }
    }
  }
}

TEST(GedReader, AContinuationMaySplitACharacter) {
  // "é" in UTF-8 is C3 A9; ANSEL's acute may end a line before its letter.
  EXPECT_EQ(records_of("0 HEAD\n1 CHAR UTF-8\n0 @N1@ NOTE H\xC3\n1 CONC \xA9l\n0 TRLR\n"),
            std::vector<std::string>{"0 @N1@ NOTE H\xE9l|"});
  // The parts must be joined as bytes and converted afterwards. Converted line by line, E2 would
  // have no letter to stand on; joined, E2 and "e" give the single character E9.
  EXPECT_EQ(records_of("0 HEAD\n1 CHAR ANSEL\n0 @N1@ NOTE H\xE2\n1 CONC el\n0 TRLR\n"),
            std::vector<std::string>{"0 @N1@ NOTE H\xE9l|"});
}

TEST(GedReader, TheHeader) {
  StringInput in(
      "0 HEAD\n1 SOUR PAF\n2 VERS 5\n1 GEDC\n2 VERS 5.5.1\n2 FORM LINEAGE-LINKED\n"
      "1 CHAR Klingon\n0 TRLR\n");
  Reader reader(in, "f.ged");
  EXPECT_EQ(reader.header().source, "PAF");
  // Two lines have the tag VERS. The version of GEDCOM is the one below GEDC, not the 5 below
  // SOUR.
  EXPECT_EQ(reader.header().gedcom_version, "5.5.1");
  EXPECT_EQ(reader.header().char_name, "Klingon");
  // An unknown name is no error: it is kept as written, and the charset falls back to Undeclared.
  EXPECT_FALSE(reader.header().char_known);
  EXPECT_EQ(reader.header().charset, Charset::Undeclared);
  EXPECT_EQ(shown(reader.head()),
            "0 HEAD|1 SOUR PAF|2 VERS 5|1 GEDC|2 VERS 5.5.1|2 FORM LINEAGE-LINKED|1 CHAR Klingon|");
  Record r;
  EXPECT_FALSE(reader.next(r));
  // Calling next() again after the end is allowed and gives false again.
  EXPECT_FALSE(reader.next(r));
}

TEST(GedReader, MistakesThatStopTheReading) {
  const struct {
    std::string file;
    std::string error;
  } rows[] = {
      {"", "f.ged:1: not a GEDCOM file: it is empty"},
      {"\n\n", "f.ged:1: not a GEDCOM file: it is empty"},
      {"Name,Born\nJean,1700\n",
       "f.ged:1: not a GEDCOM line (a level number, then a tag): \"Name,Born\""},
      {"0 @I1@ INDI\n0 TRLR\n", "f.ged:1: not a GEDCOM file: it does not begin with \"0 HEAD\""},
      {"\x89PNG\r\n\x1A\n",
       "f.ged:1: not a GEDCOM line (a level number, then a tag): \"\\137PNG\""},
      {"0 HEAD\n0 @I1@ INDI\n1 NAME a\n3 DATE 1700\n0 TRLR\n",
       "f.ged:4: a line of level 3 after one of level 1 (a level rises by one at most)"},
      {"0 HEAD\n0 @I1@ INDI\n1 NOTE a\n2 CONT b\n3 CONT c\n0 TRLR\n",
       "f.ged:5: a line of level 3 after one of level 1 (a level rises by one at most)"},
      {"0 HEAD\n0 @I1@ INDI\n100 NAME a\n0 TRLR\n", "f.ged:3: level 100 is beyond 99"},
      {"0 HEAD\n0 @I1@ INDI\n1\n0 TRLR\n", "f.ged:3: a line without a tag"},
      {"0 HEAD\n0 @I1 INDI\n0 TRLR\n", "f.ged:2: a cross-reference without its closing '@'"},
      {"0 HEAD\n0 @I1@INDI\n0 TRLR\n", "f.ged:2: no blank after the cross-reference"},
      {"0 HEAD\n0 CONT x\n0 TRLR\n", "f.ged:2: a CONT line at level 0 continues nothing"},
      {"0 HEAD\n0 @I1@ INDI\n1 NAME a\n",
       "f.ged:3: the file ends before its last line \"0 TRLR\": it is cut short"},
      {"0 HEAD\n1 GEDC\n2 VERS 7.0\n1 SCHMA\n0 TRLR\n",
       "f.ged:3: a GEDCOM 7.0 file: only GEDCOM 5.5.1 (and 5.5, 5.5.5) can be read"},
  };
  for (const auto& r : rows) {
    try {
      records_of(r.file);
      // Reached only if the reading ends without an exception, which would otherwise pass
      // unnoticed.
      ADD_FAILURE() << "read: " << r.file;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Input) << r.file;
      EXPECT_EQ(e.report(), r.error) << r.file;
    }
  }
}

}  // namespace
}  // namespace kvb::gedcom
