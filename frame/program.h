// The frame of a program: what every program of the suite does alike.
//
// run_reporting_failures runs a program's body and
//  - holds a closed standard descriptor (0, 1 or 2) by a path of the root
//    directory, so that no file the program opens takes its number and its
//    use fails as that of a closed one does (/dev/stdout names a directory);
//  - lets a write to a closed pipe end the program as the signal SIGPIPE
//    does, silently (status 141 in a shell), whatever disposition the parent
//    left it; every other failure to write is reported like any failure;
//  - reports a failure that ends the run as one line on standard error, after
//    flushing standard output, and ends with status 2:
//      Uncaught exception: Failure("this is not a Kinvar base, …")
//      Uncaught exception: Out of memory
//      in.txt:12: unknown item '#foo'      (a mistake in what the user gave:
//                                           its text alone, which says where)
//
// Program adds the command line that every program but kvb2kv (whose command
// line is fixed, see export/command_line.h) shares:
//   PROGRAM --help       the usage and a description, on standard output, exit 0
//   PROGRAM --version    "PROGRAM (kvb) VERSION", on standard output, exit 0
//   a mistake            "PROGRAM: what was wrong", then the usage, on
//                        standard error, exit 2
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/base_lock.h"
#include "storage/base_writer.h"

namespace kvb {

// Runs body; returns its exit status, or 2 after reporting a failure.
int run_reporting_failures(const std::function<int()>& body);

namespace frame {

// The most threads a program uses by default: on 15 cores shared with other
// work, the export of 1,000,000 persons took 91 ms on 8 threads, 83 on 10,
// 78 on 12 and 93 on 15.
inline constexpr unsigned kDefaultThreadsAtMost = 12;
// The most KVB_THREADS may ask for.
inline constexpr unsigned kThreadsAtMost = 1024;

// How many threads a program's work may use: the environment variable
// KVB_THREADS when it is set and not empty (1 runs everything on one thread),
// otherwise the processors this process may run on, at most
// kDefaultThreadsAtMost. Fails with an Input error for a value that is not a
// whole number from 1 to kThreadsAtMost.
unsigned threads_from_environment();
// The same rule for a given value of the variable (nullptr: not set).
unsigned threads_from(const char* value);

// A file that a signal ending the program (SIGINT, SIGTERM, SIGHUP, each
// unless it is ignored) removes first, as the file a program writes under a
// temporary name until it renames it; an empty path, or a path too long to
// keep, stands for none. One file at a time: each call replaces the last.
void remove_on_signal(const std::string& path);

// Unless `replace`, fails with an Exists error "the base DIR exists already
// (-f replaces it)" where the base named holds a base file: what a program
// that makes a base says before it does the work, rather than after (the
// writer refuses again under the base's lock).
void refuse_existing_base(std::string_view name, bool replace);
// write_base_arrays, for a program whose -f replaces a base: a base that
// another process made meanwhile is refused with the same words.
void write_new_base(std::string_view name, const BaseArrays& arrays, const WriteOptions& options);

class Program {
 public:
  // `synopsis`: the forms of the command line without the program name, one
  // per usage line ("BASE", "--persons N BASE", …); `description`: the rest
  // of --help, lines ending with a newline.
  Program(int argc, char** argv, std::string_view fallback_name, std::vector<std::string> synopsis,
          std::string description);

  // The program as invoked (argv[0]).
  const std::string& name() const { return name_; }
  // The arguments after the program name.
  const std::vector<std::string_view>& args() const { return args_; }

  // "Usage: NAME FORM\n", then "       NAME FORM\n" for every other form.
  std::string usage() const;
  // "NAME (kvb) VERSION\n".
  std::string version() const;

  // When an argument before a lone "--" is "--help" or "--version": prints
  // the answer on standard output and returns 0 (or, if it could not be
  // written, reports that as run() reports a failure). Otherwise nothing.
  std::optional<int> answer_help_or_version() const;
  // "NAME: WHAT\n" and the usage on standard error; returns 2.
  int usage_error(std::string_view what) const;

  // run_reporting_failures.
  int run(const std::function<int()>& body) const;

  // How the program waits for the locks of a base that another process
  // holds: it waits, saying once on standard error, the first time it must,
  //   NAME: waiting for another process using DIRECTORY
  LockWait lock_wait() const;

 private:
  std::string name_;
  std::vector<std::string_view> args_;
  std::vector<std::string> synopsis_;
  std::string description_;
};

}  // namespace frame
}  // namespace kvb
