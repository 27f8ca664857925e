// The frame of a program: runs its body and turns a failure into the report
//   Uncaught exception: <failure>
// on standard error, after flushing standard output, with exit status 2.
#pragma once

#include <functional>
#include <string>

#include "storage/base_lock.h"

namespace kvb {

// Runs body; returns its exit status, or 2 after reporting a failure.
int run_reporting_failures(const std::function<int()>& body);

// How a program waits for the locks of a base that another process holds: it
// waits, saying once on standard error, the first time it must, that it does
//   <program>: waiting for another process using <directory>
LockWait wait_for_other_processes(const std::string& program);

}  // namespace kvb
