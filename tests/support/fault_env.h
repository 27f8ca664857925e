// An Env that counts every file operation and can make one of them fail, or
// stop the "process" at one of them.
//
// It wraps another Env (the real file system or a MemoryEnv) and the files it
// opens. Counted operations, numbered from 1 since the last reset():
//
//   open_read  open_write  status  lock  rename  remove  make_dir  sync_dir   (the Env)
//   read  size  status                                  (a RandomAccessFile)
//   append  seek  sync  close                           (a WritableFile)
//   unlock                                              (a FileLock's release)
//
// exists() is not counted: it cannot fail. A lock is a real one of the Env
// wrapped; when the "process" is killed, it is released as the system would
// release it, when the lock object goes.
//
// fail_at(n): operation n does nothing and throws the Sys_error the system
// gives for an I/O error, "<path>: Input/output error"; the operations after
// it run normally.
//
// Operations may come from several threads (a writer on threads): each is
// counted and logged whole, in the order they reached the Env.
//
// kill_at(n): operation n and every operation after it (exists() included) do
// nothing and throw ProcessKilled. That is not a kvb::Error nor a
// std::exception, so no clean-up of the library treats it as a failure to
// handle: the files stay exactly as they were when the process "died".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "storage/file_io.h"

namespace kvb::test {

struct ProcessKilled {
  int64_t at;  // the number of the operation that was not carried out
};

class FaultEnv final : public io::Env {
 public:
  struct Op {
    std::string kind;  // "open_read", "append", ... as listed above
    std::string path;  // for a rename, the file renamed
    std::string to;    // for a rename, its new name
  };

  explicit FaultEnv(io::Env& target = io::Env::standard()) : target_(target) {}

  // Numbers the next operation 1 again, forgets the log and any fault set.
  void reset();
  void fail_at(int64_t n) { fail_at_ = n; }
  void kill_at(int64_t n) { kill_at_ = n; }
  // Every later open of `path`, for reading or writing, fails with
  // "<path>: Permission denied" (without counting as the injected fault).
  void deny(std::string path) { denied_.insert(std::move(path)); }

  int64_t count() const { return count_; }
  const std::vector<Op>& log() const { return log_; }
  bool killed() const { return killed_; }

  using io::Env::open_write;
  std::unique_ptr<io::RandomAccessFile> open_read(const std::string& path) override;
  std::unique_ptr<io::WritableFile> open_write(const std::string& path,
                                               const io::CreateMode& how) override;
  bool exists(const std::string& path) override;
  std::optional<io::FileStatus> status(const std::string& path) override;
  std::unique_ptr<io::FileLock> lock(const std::string& path, io::LockMode mode, bool wait,
                                     const io::CreateMode* create) override;
  void rename(const std::string& from, const std::string& to) override;
  void remove(const std::string& path) override;
  void make_dir(const std::string& path, unsigned mode) override;
  void sync_dir(const std::string& path) override;

  // Called by every counted operation before it does anything: counts and
  // logs it, then throws if it is the one to fail or the process is dead.
  void before(const char* kind, const std::string& path, const std::string& to = {});

 private:
  io::Env& target_;
  std::mutex mutex_;  // for the counts and the log
  int64_t count_ = 0;
  int64_t fail_at_ = 0;
  int64_t kill_at_ = 0;
  bool killed_ = false;
  std::vector<Op> log_;
  std::set<std::string> denied_;
};

}  // namespace kvb::test
