/*
 * Turns certain exceptions escaping a program's body into an exit status, and supplies the
 * callback that announces lock waits.
 */
#include "export/program_main.h"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "storage/error.h"

namespace kvb {
namespace {

int report(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "Uncaught exception: %s\n", text.c_str());
  std::fflush(stderr);
  return 2;
}

}  // namespace

LockWait wait_for_other_processes(const std::string& program) {
  LockWait wait;
  // The name is captured by copy because the callback outlives this call.
  wait.on_wait = [program](const std::string& directory) {
    // One flag serves every LockWait made here, so a second directory prints nothing.
    static bool said = false;
    if (said) return;
    said = true;
    std::fprintf(stderr, "%s: waiting for another process using %s\n", program.c_str(),
                 directory.c_str());
    std::fflush(stderr);
  };
  return wait;
}

int run_reporting_failures(const std::function<int()>& body) {
  try {
    return body();
  } catch (const Error& e) {
    return report(e.report());
  } catch (const std::bad_alloc&) {
    return report("Out of memory");
  } catch (const std::length_error&) {
    // A container size beyond its maximum counts as exhausted memory; other exception types
    // propagate.
    return report("Out of memory");
  }
}

}  // namespace kvb
