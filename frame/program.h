// The frame of a program: runs its body and turns a failure into the report
//   Uncaught exception: <failure>
// on standard error, after flushing standard output, with exit status 2.
#pragma once

#include <functional>

namespace kvb {

// Runs body; returns its exit status, or 2 after reporting a failure.
int run_reporting_failures(const std::function<int()>& body);

}  // namespace kvb
