/*
 * Renders each error's report once, in the constructor, so report() and what() only hand back a
 * stored string. The kind picks the name, and any values follow in parentheses, texts passing
 * through quote_text.
 */
#include "storage/error.h"

#include <cstring>

namespace kvb {
namespace {

const char* kind_name(Error::Kind k) {
  switch (k) {
    case Error::Kind::Failure:
    case Error::Kind::Busy:
    case Error::Kind::Changed:
    case Error::Kind::Exists:
      return "Failure";
    case Error::Kind::SysError:
      return "Sys_error";
    case Error::Kind::EndOfFile:
      return "End_of_file";
    case Error::Kind::NotFound:
      return "Not_found";
    case Error::Kind::InvalidArgument:
      return "Invalid_argument";
    case Error::Kind::OutOfMemory:
      return "Out of memory";
    case Error::Kind::StackOverflow:
      return "Stack overflow";
    case Error::Kind::Input:
      return "Input";
  }
  return "Failure";
}

}  // namespace

Error::Error(Kind kind, std::vector<Value> values) : kind_(kind), values_(std::move(values)) {
  if (kind_ == Kind::Input) {
    // The text is taken unquoted, and must be the first value: at() throws on an empty list,
    // std::get on an integer.
    report_ = std::get<std::string>(values_.at(0));
    return;
  }
  report_ = kind_name(kind_);
  if (values_.empty()) return;
  report_ += '(';
  // A Failure holding the text a and the integer 3 renders as Failure("a", 3).
  for (size_t i = 0; i < values_.size(); ++i) {
    if (i > 0) report_ += ", ";
    if (const auto* s = std::get_if<std::string>(&values_[i])) {
      report_ += quote_text(*s);
    } else {
      report_ += std::to_string(std::get<int64_t>(values_[i]));
    }
  }
  report_ += ')';
}

Error Error::from_errno(std::string_view path, int errnum) {
  std::string text(path);
  text += ": ";
  text += std::strerror(errnum);
  Error e = sys_error(std::move(text));
  // Set afterwards because the constructor leaves it 0; the report, already rendered, does not
  // depend on it.
  e.errnum_ = errnum;
  return e;
}

// The view points into values_, so it must not outlive this error.
std::string_view Error::message() const {
  for (const Value& v : values_) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
  }
  return {};
}

std::string quote_text(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  // Unsigned, so bytes from 0x80 up do not compare as below 0x20 and pass through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\b':
        out += "\\b";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += '\\';
          // Always three decimal digits: byte 27 gives 0, 2, 7, written \027.
          out += static_cast<char>('0' + c / 100);
          out += static_cast<char>('0' + c / 10 % 10);
          out += static_cast<char>('0' + c % 10);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace kvb
