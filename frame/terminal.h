// Texts between a base and the terminal.
//
// A base holds ISO 8859-1. A terminal holds what its locale says
// (LC_ALL, LC_CTYPE, LANG): UTF-8 under a UTF-8 locale, and under the C
// locale or any other one, bytes that are shown as they are. So:
//  - an argument typed under a UTF-8 locale that is valid UTF-8 is read as
//    UTF-8 and converted; a character that ISO 8859-1 cannot hold is a
//    mistake, named in the failure. Anything else (bytes that are not UTF-8,
//    any argument under another locale) is taken as ISO 8859-1 bytes;
//  - a text printed under a UTF-8 locale is converted to UTF-8; under any
//    other locale the stored bytes are printed.
// A text of a base printed for a reader goes through visible() first: a base
// may hold any byte, and its texts must not drive the terminal (an escape
// sequence that clears the screen or sets the title) nor break the lines
// that a program prints one text to a line.
#pragma once

#include <string>
#include <string_view>

namespace kvb::frame {

// The text with every control character (C0, tab, line feed and carriage
// return included; DEL; C1, 0x80 to 0x9F) and the backslash written \ddd,
// the byte in three decimal digits: "a\tb" becomes "a\009b". Any other byte
// stays as it is.
std::string visible(std::string_view text);
// An argument as the user typed it, to print: its C0 control characters and
// DEL written \ddd, so that a line feed in a file name does not break the
// line that names it; every other byte as it is (the terminal's own).
std::string typed(std::string_view arg);

class Terminal {
 public:
  // The encoding of the locale the program runs under.
  static Terminal from_locale(std::string_view program);
  Terminal(std::string_view program, bool utf8) : program_(program), utf8_(utf8) {}

  bool utf8() const { return utf8_; }
  // An argument as the ISO 8859-1 bytes of a base. Fails with an Input error
  // "PROGRAM: …" naming a character that ISO 8859-1 cannot hold.
  std::string to_base(std::string_view arg) const;
  // A text of a base, to print.
  std::string to_terminal(std::string_view text) const;
  // A text of a base, to print for a reader: to_terminal(visible(text)).
  std::string show(std::string_view text) const { return to_terminal(visible(text)); }

 private:
  std::string program_;
  bool utf8_;
};

}  // namespace kvb::frame
