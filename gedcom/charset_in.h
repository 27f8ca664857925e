// The texts of a GEDCOM file, read into ISO 8859-1 (the encoding of a base).
//
// A file says its encoding in its header (`1 CHAR NAME`); its bytes may say
// it first. What is recognised, and how each encoding is read:
//
//   byte-order mark EF BB BF          UTF-8, whatever CHAR says
//   byte-order mark FF FE or FE FF,   UTF-16, little- or big-endian, whatever
//   or "0" and a zero byte in either  CHAR says (UNICODE, UTF-16): turned into
//   order at the start                UTF-8 before the lines are read
//                                     (Utf16Input in ged_reader.h)
//   CHAR UTF-8, UTF8, UNICODE         UTF-8
//   CHAR ANSEL                        ANSEL (ansel_in.h)
//   CHAR ANSI, WINDOWS-1252, CP1252,  Windows-1252
//        IBM WINDOWS
//   CHAR ISO-8859-1, ISO8859-1,       Windows-1252 too, as web browsers read
//        ISO 8859-1, LATIN1, ...      that label: it is ISO 8859-1 but for
//                                     0x80–0x9F, control codes there that
//                                     files labelled so use for € „ ‚ Œ …
//   CHAR IBMPC, IBM DOS               code page 437
//   CHAR MACINTOSH                    Mac OS Roman
//   CHAR ASCII, no CHAR, or a name    each text on its own: as UTF-8 when it
//   not above                         is valid UTF-8, as Windows-1252 otherwise
//
// A text declared UTF-8 that is not valid UTF-8 is read as Windows-1252 (the
// usual mistake: a file of ISO 8859-1 labelled UTF-8) and counted. The
// conversions use ICU's converters.
//
// A control picture (U+2400 to U+241F, U+2421), which a writer of GEDCOM
// puts for a control byte that a line cannot hold, is read as that byte
// (0x00 to 0x1F, 0x7F).
//
// A character beyond ISO 8859-1 (after composing letters with their marks,
// Unicode's NFC) takes its closest form in ISO 8859-1, by ICU's
// transliterators Any-Latin then Latin-ASCII applied to such characters
// alone: accents it cannot hold dropped (Ł → L, ő → o), ligatures spelled
// out (œ → oe, ﬁ → fi), other scripts romanised (Иван → Ivan), punctuation
// simplified (“ ” → ", … → ...), € → EUR. What has no such form becomes '?'.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvb::gedcom {

enum class Charset {
  Utf8,
  Ansel,
  Windows1252,  // ANSI, and ISO 8859-1 as read
  CodePage437,
  MacRoman,
  Undeclared  // ASCII, no CHAR, an unknown name: each text as UTF-8 or Windows-1252
};

// The encoding named by a CHAR value (letter case, spaces and hyphens do not
// matter); Undeclared for ASCII and for a name not in the table above, which
// then sets `known` false.
Charset charset_of_name(std::string_view name, bool* known = nullptr);
// A name for messages: "UTF-8", "ANSEL", "Windows-1252", …
std::string_view charset_name(Charset c);

// What reading the texts of a file gave up.
struct TextCounts {
  // Characters beyond ISO 8859-1, each given its closest form or '?'.
  uint64_t replaced = 0;
  // Of those, the ones that became '?', and bytes that stood for no
  // character in their encoding.
  uint64_t unknown = 0;
  // Texts declared UTF-8 that were not, read as Windows-1252.
  uint64_t not_utf8 = 0;
};

class TextDecoder {
 public:
  explicit TextDecoder(Charset charset);
  ~TextDecoder();
  TextDecoder(const TextDecoder&) = delete;
  TextDecoder& operator=(const TextDecoder&) = delete;

  Charset charset() const { return charset_; }
  void set_charset(Charset c);

  // Appends the ISO 8859-1 form of `bytes`, a text in the decoder's encoding,
  // to `out`.
  void append_latin1(std::string_view bytes, std::string& out);

  const TextCounts& counts() const { return counts_; }

 private:
  struct Icu;
  void windows1252(std::string_view bytes, std::string& out);
  void utf8_or_windows1252(std::string_view bytes, std::string& out, bool declared);
  Icu& icu();

  Charset charset_;
  TextCounts counts_;
  std::unique_ptr<Icu> icu_;  // opened at the first text that needs it
};

}  // namespace kvb::gedcom
