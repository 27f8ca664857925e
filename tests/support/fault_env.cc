/*
 * Forwards file operations to the wrapped Env and puts a checkpoint, before(), ahead of the
 * counted ones. The files and locks handed out are wrappers that keep a reference to their
 * FaultEnv, so their operations share one numbering, one log and one killed state with the Env's
 * own. They must therefore not outlive it. A throw from before() leaves the wrapped object
 * untouched by that operation.
 */
#include "support/fault_env.h"

#include <cerrno>

#include "storage/error.h"

namespace kvb::test {
namespace {

class FaultReadFile final : public io::RandomAccessFile {
 public:
  FaultReadFile(FaultEnv& env, std::unique_ptr<io::RandomAccessFile> file)
      : env_(env), file_(std::move(file)) {}
  const std::string& path() const override { return file_->path(); }
  size_t read_at(uint64_t pos, void* buf, size_t n) override {
    env_.before("read", path());
    return file_->read_at(pos, buf, n);
  }
  uint64_t size() override {
    env_.before("size", path());
    return file_->size();
  }
  io::FileStatus status() override {
    env_.before("status", path());
    return file_->status();
  }

 private:
  FaultEnv& env_;
  std::unique_ptr<io::RandomAccessFile> file_;
};

class FaultWriteFile final : public io::WritableFile {
 public:
  FaultWriteFile(FaultEnv& env, std::unique_ptr<io::WritableFile> file)
      : env_(env), file_(std::move(file)) {}
  const std::string& path() const override { return file_->path(); }
  void append(const void* data, size_t n) override {
    env_.before("append", path());
    file_->append(data, n);
  }
  void seek(uint64_t pos) override {
    env_.before("seek", path());
    file_->seek(pos);
  }
  void sync() override {
    env_.before("sync", path());
    file_->sync();
  }
  // Not an operation of its own: a hint that cannot fail and changes nothing
  // a reader of the files can see.
  void start_sync() override { file_->start_sync(); }
  void close() override {
    env_.before("close", path());
    file_->close();
  }

 private:
  FaultEnv& env_;
  std::unique_ptr<io::WritableFile> file_;
};

class FaultLock final : public io::FileLock {
 public:
  FaultLock(FaultEnv& env, std::string path, std::unique_ptr<io::FileLock> lock)
      : env_(env), path_(std::move(path)), lock_(std::move(lock)) {}
  void release() override {
    // lock_ is empty after the first release, so a second one returns here without being counted.
    // If before() throws below, the inner release() is skipped and the lock goes with the local
    // pointer.
    if (!lock_) return;
    // Whatever happens, the lock goes, as a descriptor's closing releases it.
    const std::unique_ptr<io::FileLock> lock = std::move(lock_);
    env_.before("unlock", path_);
    lock->release();
  }

 private:
  FaultEnv& env_;
  std::string path_;
  std::unique_ptr<io::FileLock> lock_;
};

}  // namespace

// Paths given to deny() stay denied. No mutex is taken here, so no other thread may be running
// operations meanwhile.
void FaultEnv::reset() {
  count_ = 0;
  fail_at_ = 0;
  kill_at_ = 0;
  killed_ = false;
  log_.clear();
}

// Counting starts at 1, so a fault number of 0 matches nothing. With kill_at(3), the third
// operation is counted and logged, then throws with at = 3; a fourth throws at = 3 again but is
// neither counted nor logged. With fail_at(3) the fourth runs, as only equality fails. When both
// name the same operation, the kill wins.
void FaultEnv::before(const char* kind, const std::string& path, const std::string& to) {
  const std::lock_guard<std::mutex> hold(mutex_);
  if (killed_) throw ProcessKilled{count_};
  ++count_;
  log_.push_back(Op{kind, path, to});
  if (count_ == kill_at_) {
    killed_ = true;
    throw ProcessKilled{count_};
  }
  if (count_ == fail_at_) throw Error::from_errno(path, EIO);
}

std::unique_ptr<io::RandomAccessFile> FaultEnv::open_read(const std::string& path) {
  before("open_read", path);
  // Tested after before(), so a denied open still takes a number and a log entry, though the
  // target is not asked.
  if (denied_.count(path)) throw Error::from_errno(path, EACCES);
  return std::make_unique<FaultReadFile>(*this, target_.open_read(path));
}

std::unique_ptr<io::WritableFile> FaultEnv::open_write(const std::string& path,
                                                       const io::CreateMode& how) {
  before("open_write", path);
  if (denied_.count(path)) throw Error::from_errno(path, EACCES);
  return std::make_unique<FaultWriteFile>(*this, target_.open_write(path, how));
}

std::optional<io::FileStatus> FaultEnv::status(const std::string& path) {
  before("status", path);
  return target_.status(path);
}

std::unique_ptr<io::FileLock> FaultEnv::lock(const std::string& path, io::LockMode mode, bool wait,
                                             const io::CreateMode* create) {
  before("lock", path);
  if (denied_.count(path)) throw Error::from_errno(path, EACCES);
  auto lock = target_.lock(path, mode, wait, create);
  // With no lock obtained there is nothing to wrap, and no unlock will be counted.
  if (!lock) return nullptr;
  return std::make_unique<FaultLock>(*this, path, std::move(lock));
}

bool FaultEnv::exists(const std::string& path) {
  {
    // The inner block frees the mutex before the target is asked; it is needed just to read the
    // killed state.
    const std::lock_guard<std::mutex> hold(mutex_);
    if (killed_) throw ProcessKilled{count_};
  }
  return target_.exists(path);
}

void FaultEnv::rename(const std::string& from, const std::string& to) {
  before("rename", from, to);
  target_.rename(from, to);
}

void FaultEnv::remove(const std::string& path) {
  before("remove", path);
  target_.remove(path);
}

void FaultEnv::make_dir(const std::string& path, unsigned mode) {
  before("make_dir", path);
  target_.make_dir(path, mode);
}

void FaultEnv::sync_dir(const std::string& path) {
  before("sync_dir", path);
  target_.sync_dir(path);
}

}  // namespace kvb::test
