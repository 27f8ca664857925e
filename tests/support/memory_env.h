// An Env whose files live in memory, for tests of the codec and of the file
// channels without touching the disk.
//
// There are no directories of their own: a path under which some file lies
// is a directory. Locks are always granted (one process, no one to wait for).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "storage/file_io.h"

namespace kvb::test {

class MemoryEnv final : public io::Env {
 public:
  using io::Env::open_write;
  std::unique_ptr<io::RandomAccessFile> open_read(const std::string& path) override;
  std::unique_ptr<io::WritableFile> open_write(const std::string& path,
                                               const io::CreateMode& how) override;
  bool exists(const std::string& path) override { return files_.count(path) > 0; }
  std::optional<io::FileStatus> status(const std::string& path) override;
  std::unique_ptr<io::FileLock> lock(const std::string& path, io::LockMode mode, bool wait,
                                     const io::CreateMode* create) override;
  void rename(const std::string& from, const std::string& to) override;
  void remove(const std::string& path) override;
  void make_dir(const std::string&, unsigned) override {}
  void sync_dir(const std::string&) override {}

  const std::string& contents(const std::string& path) const { return *files_.at(path).data; }
  void set_contents(const std::string& path, std::string bytes) {
    files_[path] = File{std::make_shared<std::string>(std::move(bytes)), ++last_inode_, 0644};
  }

 private:
  struct File {
    std::shared_ptr<std::string> data;
    uint64_t inode;  // a new one for every file made
    uint32_t mode;
  };
  std::map<std::string, File> files_;
  uint64_t last_inode_ = 0;
};

}  // namespace kvb::test
