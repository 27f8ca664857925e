#include "frame/terminal.h"

#include <langinfo.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frame/latin1.h"
#include "storage/error.h"

namespace kvb::frame {

namespace {

template <class Escaped>
std::string escaped(std::string_view text, Escaped&& is_escaped) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_escaped(c)) {
      out += '\\';
      out += static_cast<char>('0' + c / 100);
      out += static_cast<char>('0' + c / 10 % 10);
      out += static_cast<char>('0' + c % 10);
    } else {
      out += ch;
    }
  }
  return out;
}

// The locale of the character type the environment asks for: the first of
// LC_ALL, LC_CTYPE and LANG that is set and not empty.
std::string_view locale_name() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

// Whether a locale's name gives UTF-8 as its codeset: LANGUAGE.CODESET@MODIFIER.
bool names_utf8(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  std::string codeset;
  for (const char c : name.substr(dot + 1, name.find('@', dot) - dot - 1)) {
    if (c != '-') codeset += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return codeset == "utf8";
}

}  // namespace

std::string visible(std::string_view text) {
  return escaped(text,
                 [](unsigned char c) { return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == '\\'; });
}

std::string typed(std::string_view arg) {
  return escaped(arg, [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

Terminal Terminal::from_locale(std::string_view program) {
  // Only the character type is taken from the environment: messages,
  // numbers and collation stay those of the C locale.
  const char* set = std::setlocale(LC_CTYPE, "");
  bool utf8;
  if (set != nullptr) {
    const std::string_view codeset = nl_langinfo(CODESET);
    utf8 = codeset == "UTF-8" || codeset == "utf8";
  } else {
    // A locale the system does not have (often the case in a container)
    // still tells what the terminal holds by its name: "en_US.UTF-8".
    utf8 = names_utf8(locale_name());
  }
  std::setlocale(LC_CTYPE, "C");
  return Terminal(program, utf8);
}

std::string Terminal::to_base(std::string_view arg) const {
  if (!utf8_) return std::string(arg);
  Latin1Text t = utf8_to_latin1(arg);
  switch (t.status) {
    case Latin1Text::Status::Ok:
      return std::move(t.text);
    case Latin1Text::Status::NotUtf8:
      return std::string(arg);
    case Latin1Text::Status::Unrepresentable:
      break;
  }
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(t.character));
  throw Error::input(program_ + ": \"" + typed(arg) + "\" holds \"" + t.character_utf8 + "\" (" +
                     code + "), which a base cannot hold: its texts are ISO 8859-1 (Latin-1)");
}

std::string Terminal::to_terminal(std::string_view text) const {
  return utf8_ ? latin1_to_utf8(text) : std::string(text);
}

}  // namespace kvb::frame
