// The command line of kvb2kv: options, then the base name.
//
//   kvb2kv [-odir <dir>] <base>
//
// An argument beginning with '-' is an option, looked up by exact comparison;
// any other argument (the empty one included) is the base name, the last one
// winning. "-help" asks for the usage alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvb::cli {

struct Settings {
  std::string base_name;
  std::string output_dir;  // empty: everything on standard output
};

struct Parsed {
  enum class Outcome { Run, Help, UnknownOption, MissingArgument };
  Outcome outcome = Outcome::Run;
  Settings settings;
  std::string offending;  // the option named by an error
};

// `args` excludes the program name.
Parsed parse(const std::vector<std::string_view>& args);

// "Usage: <program> [options] <base_file>\n" and one line per option.
std::string usage_text(std::string_view program);
// The error line for an unknown option or a missing argument.
std::string error_line(std::string_view program, const Parsed& p);

}  // namespace kvb::cli
