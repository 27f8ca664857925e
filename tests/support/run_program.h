// Runs a program as a child process and collects what it wrote and how it
// ended, for end-to-end tests of the executables.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kvb::test {

struct RunResult {
  int exit_status = -1;    // -1 when ended by a signal
  int signal = 0;          // the signal that ended it, or 0
  bool timed_out = false;  // killed for running past the time limit
  std::string out;         // standard output
  std::string err;         // standard error
};

// argv[0] is the program path; `cwd` the working directory ("" to keep ours).
// Standard input is /dev/null. With a time limit (seconds, 0 for none) a child
// still running at its end is killed. `on_error_output`, if given, is called
// with the standard error read so far each time more of it arrives, while
// the child runs.
RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd = "",
                      int time_limit_seconds = 0,
                      const std::function<void(const std::string&)>& on_error_output = {});

}  // namespace kvb::test
