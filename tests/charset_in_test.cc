// The texts of a GEDCOM file in each encoding it may come in, read into
// ISO 8859-1, and what could not be held counted.
#include <gtest/gtest.h>

#include <string>

#include "gedcom/charset_in.h"

namespace kvb::gedcom {
namespace {

TEST(CharsetIn, NamesOfCharValues) {
  const struct {
    const char* name;
    Charset charset;
    bool known;
  } rows[] = {
      {"UTF-8", Charset::Utf8, true},
      {"utf8", Charset::Utf8, true},
      {"UNICODE", Charset::Utf8, true},
      {"ANSEL", Charset::Ansel, true},
      {"ANSI", Charset::Windows1252, true},
      {"ISO-8859-1", Charset::Windows1252, true},
      {"ISO8859-1", Charset::Windows1252, true},
      {"Latin1", Charset::Windows1252, true},
      {"IBM WINDOWS", Charset::Windows1252, true},
      {"IBMPC", Charset::CodePage437, true},
      {"MACINTOSH", Charset::MacRoman, true},
      {"ASCII", Charset::Undeclared, true},
      {"EBCDIC", Charset::Undeclared, false},
      {"", Charset::Undeclared, false},
  };
  for (const auto& r : rows) {
    bool known = !r.known;
    EXPECT_EQ(charset_of_name(r.name, &known), r.charset) << r.name;
    EXPECT_EQ(known, r.known) << r.name;
  }
}

TEST(CharsetIn, EachEncodingToLatin1) {
  const struct {
    Charset charset;
    std::string bytes;
    std::string latin1;
    uint64_t replaced, unknown, not_utf8;
  } rows[] = {
      // UTF-8: ISO 8859-1's letters as they are, others their closest form.
      {Charset::Utf8, "H\xC3\xA9l\xC3\xA8ne", "H\xE9l\xE8ne", 0, 0, 0},
      {Charset::Utf8,
       "\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "L\xF3"
       "dz",
       2, 0, 0},
      {Charset::Utf8, "\xC5\x92uvre \xEF\xAC\x81n", "OEuvre fin", 2, 0, 0},  // ligatures
      {Charset::Utf8, "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "Ivan", 4, 0, 0},
      {Charset::Utf8, "e\xCC\x81t\xC3\xA9", "\xE9t\xE9", 0, 0, 0},  // a mark composed
      {Charset::Utf8, "\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x82\xAC", "\"q\" EUR", 3, 0, 0},
      {Charset::Utf8, "a\xF0\x9F\x98\x80", "a?", 1, 1, 0},
      {Charset::Utf8, "L\xE8vre", "L\xE8vre", 0, 0, 1},  // ISO 8859-1 labelled UTF-8
      {Charset::Utf8, "a\xE2\x90\x8D\xE2\x90\x80\xE2\x90\xA1", std::string("a\r\0\x7F", 4), 0, 0,
       0},
      // Windows-1252 (ANSI, and ISO 8859-1 as read).
      {Charset::Windows1252, "L\xE8vre", "L\xE8vre", 0, 0, 0},
      {Charset::Windows1252, "\x80 \x9C \x85", "EUR oe ...", 3, 0, 0},
      // ANSEL: marks before their letter; its own letters.
      {Charset::Ansel,
       "\xE2"
       "eloi",
       "\xE9loi", 0, 0, 0},
      {Charset::Ansel,
       "Fran\xF0"
       "cois \xA1"
       "odz",
       "Fran\xE7ois Lodz", 1, 0, 0},
      {Charset::Ansel, "M\xE8uller \xB5 \xCF", "M\xFCller \xE6 \xDF", 0, 0, 0},
      {Charset::Ansel,
       "\xE9"
       "Cech \xE8\xE5u",
       "Cech u", 2, 0, 0},                                         // č, ṻ
      {Charset::Ansel, "a\x88the\x89 b\xAF", "athe b?", 1, 1, 0},  // sorting marks, an unused byte
      // Code pages of old programs.
      {Charset::CodePage437, "Caf\x82", "Caf\xE9", 0, 0, 0},
      {Charset::MacRoman,
       "\x8E"
       "cole",
       "\xE9"
       "cole",
       0, 0, 0},
      // Undeclared: UTF-8 when it is, Windows-1252 otherwise, uncounted.
      {Charset::Undeclared, "H\xC3\xA9l\xC3\xA8ne", "H\xE9l\xE8ne", 0, 0, 0},
      {Charset::Undeclared, "H\xE9l\xE8ne \x80", "H\xE9l\xE8ne EUR", 1, 0, 0},
  };
  for (const auto& r : rows) {
    TextDecoder d(r.charset);
    std::string out = "x";
    d.append_latin1(r.bytes, out);
    EXPECT_EQ(out, "x" + r.latin1) << charset_name(r.charset) << ": " << r.bytes;
    EXPECT_EQ(d.counts().replaced, r.replaced) << r.bytes;
    EXPECT_EQ(d.counts().unknown, r.unknown) << r.bytes;
    EXPECT_EQ(d.counts().not_utf8, r.not_utf8) << r.bytes;
  }
}

TEST(CharsetIn, OtherScriptsTakeTheirLatinFormKeepingLatin1Accents) {
  TextDecoder d(Charset::Utf8);
  std::string out;
  d.append_latin1("\xE5\xB0\xA4", out);  // 尤
  EXPECT_EQ(out, "y\xF3u");
  out.clear();
  d.append_latin1("\xCE\xA9mega", out);  // Ω
  EXPECT_EQ(out, "Omega");
}

TEST(CharsetIn, ChangingTheEncodingOfADecoder) {
  TextDecoder d(Charset::CodePage437);
  std::string out;
  d.append_latin1("\x82", out);
  d.set_charset(Charset::MacRoman);
  d.append_latin1("\x8E", out);
  EXPECT_EQ(out, "\xE9\xE9");
}

}  // namespace
}  // namespace kvb::gedcom
