// Work spread over several threads, for the operations that take a thread
// count (loading the arrays of a base, exporting it).
//
// The threads belong to the call that starts them: for_each starts its own and
// joins them before it returns, so the library keeps no threads, and no state,
// between calls. A thread count of 1 runs everything on the caller's thread.
#pragma once

#include <cstddef>
#include <functional>

namespace kvb::parallel {

// Calls task(k) once for every k in [0, n), on up to `threads` threads, the
// caller's among them; each thread takes the next k not yet taken, so tasks
// start in increasing order of k. Returns once every task has returned. When
// tasks throw, the exception of the smallest such k is rethrown, after all
// tasks have ended. When the system cannot start a thread, fewer run.
void for_each(unsigned threads, size_t n, const std::function<void(size_t)>& task);

}  // namespace kvb::parallel
