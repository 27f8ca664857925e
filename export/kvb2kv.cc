// kvb2kv: writes a base out as its source text.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "export/command_line.h"
#include "export/export_run.h"
#include "frame/program.h"

// Parses the arguments, then either prints the usage to stderr or runs the export, with the thread
// count taken from the environment.
int main(int argc, char** argv) {
  const std::string program = argc > 0 ? argv[0] : "kvb2kv";
  // With argc 0 there is no program name to skip, and the range stays empty instead of starting
  // past its end.
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const kvb::cli::Parsed parsed = kvb::cli::parse(args);
  using Outcome = kvb::cli::Parsed::Outcome;

  if (parsed.outcome == Outcome::UnknownOption || parsed.outcome == Outcome::MissingArgument) {
    std::fputs(kvb::cli::error_line(program, parsed).c_str(), stderr);
  }
  if (parsed.outcome != Outcome::Run || parsed.settings.base_name.empty()) {
    std::fputs(kvb::cli::usage_text(program).c_str(), stderr);
    // Arguments that parse but name no base exit with 0; every outcome other than Run exits with
    // 2.
    return parsed.outcome == Outcome::Run ? 0 : 2;
  }
  return kvb::run_reporting_failures([&] {
    kvb::export_run(parsed.settings.base_name, parsed.settings.output_dir,
                    kvb::frame::threads_from_environment());
    return 0;
  });
}
