// GEDCOM lines as this writer makes them.
//
//   line     := level ' ' [xref ' '] tag [' ' value] '\n'
//   level    := decimal: 0 for a record, one more for each structure inside
//   xref     := '@' letter decimal '@'       (@I12@ a person, @F3@ a family)
//   pointer  := xref, as the value of a link (1 FAMS @F3@)
//
// A line holds at most 255 bytes, its newline included (so at most 255
// characters whatever the text). A value that is a text of the base (ISO
// 8859-1) is written in UTF-8, byte by byte:
//   - 0x20–0x7E as themselves, except '@', written "@@";
//   - tab (0x09) as itself;
//   - 0x80–0xFF as the two-byte UTF-8 of U+0080–U+00FF;
//   - every other control byte, 0x00–0x1F and 0x7F, as its control picture,
//     U+2400 + b (U+2421 for 0x7F): a carriage return or a form feed would
//     end or break the line for a reader, and the pictures, which ISO 8859-1
//     cannot hold, tell a reader of this file exactly which byte stood there;
//   - a newline ends the value: the text goes on in a CONT line one level
//     below the value's line (an empty CONT line for an empty line of text);
//   - a line that would pass 255 bytes is cut and the rest goes on in CONC
//     lines at that same level, concatenated without anything between: the
//     CONT and CONC lines of a value all stand one level below it. A cut
//     falls between two bytes of the text, so never inside a UTF-8 sequence
//     nor between the two '@' of "@@", and, where the text allows it, between
//     two characters that are not spaces (readers trim spaces at the ends of
//     values).
// A value that is not a text of the base (a date, a number, a fixed word) is
// ASCII without '@' and fits its line; it is written as it is.
#pragma once

#include <cstdint>
#include <string_view>

#include "storage/file_io.h"

namespace kvb::gedcom {

inline constexpr size_t kMaxLine = 255;  // bytes, the newline included

class LineWriter {
 public:
  explicit LineWriter(io::OutputChannel& out) : out_(out) {}

  io::OutputChannel& channel() { return out_; }

  // "<level> <tag>"
  void line(int level, std::string_view tag);
  // "<level> <tag> <value>": an ASCII value written as it is; an empty value
  // writes no space after the tag.
  void line(int level, std::string_view tag, std::string_view ascii_value);
  // A text of the base as the value, transcoded, split in CONT and CONC
  // lines as above.
  void text(int level, std::string_view tag, std::string_view latin1);
  // "<level> <tag> @<kind><index>@"
  void pointer(int level, std::string_view tag, char kind, int64_t index);
  // "0 @<kind><index>@ <tag>"
  void record(char kind, int64_t index, std::string_view tag);

 private:
  // Writes "<level> <tag>" and returns its length.
  size_t head(int level, std::string_view tag);
  // One line of a text, s holding no newline, under "<level> <tag>", with
  // CONC lines at `more` as needed.
  void segment(int level, std::string_view tag, std::string_view s, int more);

  io::OutputChannel& out_;
};

// The bytes the value of a text takes for byte b (newline excluded).
inline size_t encoded_width(uint8_t b) {
  if (b >= 0x80) return 2;
  if (b == '@') return 2;
  if (b < 0x20 && b != '\t') return 3;
  if (b == 0x7F) return 3;
  return 1;
}

}  // namespace kvb::gedcom
