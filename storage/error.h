// Failures of the storage layer and of the programs above it.
//
// A failure carries a name and its values, and renders itself the way the
// programs report it: the name alone when it has no values, otherwise the name
// followed by its values in parentheses, texts quoted and escaped, integers in
// decimal — Failure("input_value: bad object"), Sys_error("x.kvb/kvb: No such
// file or directory"), End_of_file.
//
// Not finding something is not a failure: lookups return std::optional.
//
// Three kinds tell apart failures that a program may answer otherwise than
// by giving up; each is reported as a Failure with its message:
//   Busy     another process holds a lock of the base, and the caller asked
//            not to wait for it
//   Changed  the base's files were replaced since the base was opened (by a
//            rebuild, or by another process's recorded changes): nothing was
//            written, and the caller may open the base again and redo its work
//   Exists   a new base was to be written where a base exists already
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kvb {

class Error : public std::exception {
 public:
  enum class Kind {
    Failure,
    SysError,
    EndOfFile,
    NotFound,
    InvalidArgument,
    OutOfMemory,
    StackOverflow,
    Busy,
    Changed,
    Exists,
    // A mistake in what a user gave a program (a line of a source text, a
    // command-line argument): its report is its text alone, which says where.
    Input
  };
  using Value = std::variant<std::string, int64_t>;

  static Error failure(std::string text) { return Error(Kind::Failure, {Value(std::move(text))}); }
  static Error sys_error(std::string text) {
    return Error(Kind::SysError, {Value(std::move(text))});
  }
  static Error end_of_file() { return Error(Kind::EndOfFile, {}); }
  static Error not_found() { return Error(Kind::NotFound, {}); }
  static Error invalid_argument(std::string text) {
    return Error(Kind::InvalidArgument, {Value(std::move(text))});
  }
  static Error out_of_memory() { return Error(Kind::OutOfMemory, {}); }
  static Error busy(std::string text) { return Error(Kind::Busy, {Value(std::move(text))}); }
  static Error changed(std::string text) { return Error(Kind::Changed, {Value(std::move(text))}); }
  static Error exists(std::string text) { return Error(Kind::Exists, {Value(std::move(text))}); }
  static Error input(std::string text) { return Error(Kind::Input, {Value(std::move(text))}); }

  // A Sys_error for a failed system call on `path`: "path: strerror(errnum)".
  static Error from_errno(std::string_view path, int errnum);

  Kind kind() const { return kind_; }
  // The system's error number of a Sys_error made by from_errno, else 0.
  int errnum() const { return errnum_; }
  const std::vector<Value>& values() const { return values_; }
  // The first text value, or "" — the message of a Failure or Sys_error.
  std::string_view message() const;

  // The rendering used in "Uncaught exception: %s".
  const std::string& report() const { return report_; }
  const char* what() const noexcept override { return report_.c_str(); }

 private:
  Error(Kind kind, std::vector<Value> values);

  Kind kind_;
  int errnum_ = 0;
  std::vector<Value> values_;
  std::string report_;
};

// `s` between double quotes, with backslash, double quote and control bytes
// written as backslash escapes (\n, \t, \r, \b, else \ddd in decimal).
std::string quote_text(std::string_view s);

}  // namespace kvb
