#include "storage/parallel.h"

#include <algorithm>
#include <system_error>

namespace kvb::parallel {

Workers::Workers(unsigned threads) {
  const unsigned extra = std::max(threads, 1u) - 1;
  threads_.reserve(extra);
  for (unsigned i = 0; i < extra; ++i) {
    try {
      threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      break;  // the caller's thread and those started do the work
    }
  }
}

Workers::~Workers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Workers::serve() {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    start_.wait(lock, [&] { return stopping_ || job_ != seen; });
    if (stopping_) return;
    seen = job_;
    ++busy_;
    lock.unlock();
    take_tasks();
    lock.lock();
    if (--busy_ == 0) done_.notify_all();
  }
}

void Workers::take_tasks() {
  for (;;) {
    size_t k;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (next_ >= count_) return;
      k = next_++;
    }
    try {
      (*task_)(k);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_ || k < failed_at_) {
        failed_at_ = k;
        failure_ = std::current_exception();
      }
    }
  }
}

void Workers::for_each(size_t n, const std::function<void(size_t)>& task) {
  if (n == 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = n;
    next_ = 0;
    failure_ = nullptr;
    ++job_;
  }
  // As many threads as there are tasks beyond the caller's.
  if (n > 1) {
    if (n - 1 >= threads_.size()) {
      start_.notify_all();
    } else {
      for (size_t i = 0; i + 1 < n; ++i) start_.notify_one();
    }
  }
  take_tasks();
  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Every task is taken; wait for those still running, and keep threads
    // woken late from starting on the next job's tasks with this one's.
    done_.wait(lock, [&] { return busy_ == 0; });
    count_ = 0;
    task_ = nullptr;
    failure = failure_;
    failure_ = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
}

void for_each(unsigned threads, size_t n, const std::function<void(size_t)>& task) {
  if (n == 0) return;
  Workers workers(static_cast<unsigned>(std::min<size_t>(std::max(threads, 1u), n)));
  workers.for_each(n, task);
}

}  // namespace kvb::parallel
