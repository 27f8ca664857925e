#include "storage/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kvb::parallel {

void for_each(unsigned threads, size_t n, const std::function<void(size_t)>& task) {
  if (n == 0) return;
  std::atomic<size_t> next{0};
  std::mutex failed_mutex;
  size_t failed_at = n;
  std::exception_ptr failure;
  auto loop = [&] {
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < n;) {
      try {
        task(k);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failed_mutex);
        if (k < failed_at) {
          failed_at = k;
          failure = std::current_exception();
        }
      }
    }
  };
  std::vector<std::thread> started;
  const size_t extra = std::min<size_t>(std::max(threads, 1u), n) - 1;
  started.reserve(extra);
  for (size_t i = 0; i < extra; ++i) {
    try {
      started.emplace_back(loop);
    } catch (const std::system_error&) {
      break;  // the caller's thread and those started do the work
    }
  }
  loop();
  for (std::thread& t : started) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kvb::parallel
