// Work spread over several threads, for the operations that take a thread
// count (loading the arrays of a base, exporting it).
//
// The threads belong to the caller: a Workers object starts its threads and
// joins them when it ends, and a caller with several steps to run (a program
// that loads a base, exports it and frees it) keeps one for all of them, so
// that each step finds its threads waiting. The library keeps no threads, and
// no state, of its own. A thread count of 1 runs everything on the caller's
// thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kvb::parallel {

class Workers {
 public:
  // `threads` in all, the caller's among them: threads - 1 are started, or
  // fewer when the system cannot start more.
  explicit Workers(unsigned threads);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // The threads that run tasks, the caller's among them.
  unsigned size() const { return static_cast<unsigned>(threads_.size()) + 1; }

  // Calls task(k) once for every k in [0, n), on these threads and the
  // caller's; each thread takes the next k not yet taken, so tasks start in
  // increasing order of k. Returns once every task has returned. When tasks
  // throw, the exception of the smallest such k is rethrown, after all tasks
  // have ended. Not to be called from a task.
  void for_each(size_t n, const std::function<void(size_t)>& task);

 private:
  void serve();
  // Takes tasks of the current job until none is left.
  void take_tasks();

  std::mutex mutex_;
  std::condition_variable start_, done_;
  const std::function<void(size_t)>* task_ = nullptr;
  size_t count_ = 0;
  size_t next_ = 0;
  unsigned busy_ = 0;  // threads of this object on the current job
  uint64_t job_ = 0;   // numbers the jobs, for the threads waiting
  bool stopping_ = false;
  size_t failed_at_ = 0;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

// for_each on threads started for the call alone.
void for_each(unsigned threads, size_t n, const std::function<void(size_t)>& task);

}  // namespace kvb::parallel
