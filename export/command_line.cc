/*
 * Scans the arguments once, left to right, stopping at the first -help or error, and builds the
 * usage and error texts as strings without printing them.
 */
#include "export/command_line.h"

namespace kvb::cli {

Parsed parse(const std::vector<std::string_view>& args) {
  Parsed p;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // The empty test comes first because a[0] on an empty view is undefined.
    if (a.empty() || a[0] != '-') {
      p.settings.base_name = std::string(a);
    } else if (a == "-odir") {
      if (i + 1 == args.size()) {
        p.outcome = Parsed::Outcome::MissingArgument;
        p.offending = std::string(a);
        return p;
      }
      // The next argument is taken whatever it looks like: "-odir -help" sets the directory to
      // "-help".
      p.settings.output_dir = std::string(args[++i]);
    } else if (a == "-help") {
      p.outcome = Parsed::Outcome::Help;
      return p;
    } else {
      p.outcome = Parsed::Outcome::UnknownOption;
      p.offending = std::string(a);
      return p;
    }
  }
  // The outcome stays Run even without a base name; base_name is then empty.
  return p;
}

std::string usage_text(std::string_view program) {
  std::string s = "Usage: ";
  s += program;
  s += " [options] <base_file>\n";
  s += "  -odir <dir>   create files in this directories (else all on stdout)\n";
  return s;
}

std::string error_line(std::string_view program, const Parsed& p) {
  std::string s(program);
  if (p.outcome == Parsed::Outcome::UnknownOption) {
    s += ": unknown option `" + p.offending + "'.\n";
  } else {
    s += ": option `" + p.offending + "' needs an argument.\n";
  }
  return s;
}

}  // namespace kvb::cli
