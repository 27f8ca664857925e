// The source compiler: source texts read back into a base.
//
// Inputs are read in order, each as a stream of blocks of lines
// (compile/line_reader.h) in the grammar of compile/source_text.h. The lines
// of a batch of blocks are parsed side by side (compile/line_parser.h), then
// read in order, while the next batch is read from the input and parsed; the
// records go to the library's base builder, and finish() hands over the five
// arrays for the writer.
//
// Who is who:
//   - A person whose names are both known is known by its surname, first
//     name and occurrence number, in every input: every mention of those
//     names is that person. Its descriptions must agree; a family line that
//     describes it (or says " 0") is its first union, its other families
//     follow in text order.
//   - A child line is a person's only child line: it describes the person,
//     gives it the family as parents and its sex (h, f or none). Its surname
//     is the one written, else the father's surname itself (one string
//     index), so that the writer leaves it out again.
//   - A person with a "?" name has no occurrence number on family and child
//     lines, so the names alone do not tell such persons apart; they are
//     told apart within a group (see Groups). "? ?" on a family line is a
//     new person each time (an unknown spouse is somebody of their own). A
//     person with one "?" name met bare (without description) on a family
//     line is the last person of those names met as a parent in the group,
//     if any; described, it is that person when that one has no description
//     yet, else a new one. A "?" name on a child line is a new person.
//   - A parent met only on family lines is male as a father, female as a
//     mother (the first role met).
//
// Groups and origin files: families are numbered in text order. A run of
// family blocks with no empty line or notes block between them holds one or
// more groups: it is cut wherever the families before and after share no
// parent. Each input is an origin file (its path, "" for standard input); a
// group that begins without the empty line before it — the first of an
// input, one right after a notes block, one cut from the run before it —
// starts an output of its own: its families take the origin file's text
// under a string index of their own, as the writer gave them. A notes block
// belongs to the last group before it; its header names the person by
// surname, first name and number, which is how "?"-named persons get their
// occurrence number: among the persons of the group in the writer's order of
// notes, the first of those names without notes yet.
//
// Errors stop the compile at once with a SourceError: FILE:LINE: what is
// wrong, quoting the offending word.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "storage/file_io.h"
#include "storage/tables.h"

namespace kvb::compile {

class SourceError : public std::exception {
 public:
  SourceError(std::string file, int64_t line, std::string message);
  const std::string& file() const { return file_; }
  int64_t line() const { return line_; }
  const std::string& message() const { return message_; }
  // "FILE:LINE: message".
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string file_;
  int64_t line_;
  std::string message_, text_;
};

struct CompileOptions {
  // Each progress line ("*** ...\n"); the default writes it to standard error.
  std::function<void(std::string_view)> progress;
  // Lines between two progress lines.
  int64_t progress_every = 1000000;
  // The threads that parse the text, the caller's among them (1: the
  // caller's alone); with more, one thread more reads the parsed lines
  // meanwhile. The base is the same for any number.
  unsigned threads = 1;
  // Blocks of about this many bytes of text are parsed at a time; 0 for the
  // compiler's choice (small blocks show a test where blocks meet).
  size_t block_bytes = 0;
  // A base that may print otherwise than its text was read is settled by
  // reading its own text again (compile/read_again.h).
  bool read_again = true;
  // Bare "? ?" on family lines may be read as one person where the run needs
  // it (see Groups); without, each is a person of its own.
  bool link_unknowns = true;
};

class Compiler {
 public:
  explicit Compiler(CompileOptions options = {});
  ~Compiler();
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;

  // Room for texts of about this many bytes in all, to spare the growing of
  // the tables (memory is taken as it is used).
  void reserve(uint64_t text_bytes);

  // Reads one input: `name` is how errors name it, `origin` the origin file
  // of its families.
  void read(io::SequentialFile& in, std::string_view name, std::string_view origin);
  void read_text(std::string_view text, std::string_view name, std::string_view origin);

  // The base, its invariants checked. The compiler is spent afterwards.
  BaseArrays finish();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The origin file of an input named on the command line: its path as written,
// a leading "./" dropped (with any slashes after it); "" for standard input
// ("-").
std::string origin_of(std::string_view path);

// One text, as standard input, into a base (no progress lines).
BaseArrays compile_text(std::string_view text);

}  // namespace kvb::compile
