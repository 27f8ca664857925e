// An Env whose files live in memory, for tests of the codec and of the file
// channels without touching the disk.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "storage/file_io.h"

namespace kvb::test {

class MemoryEnv final : public io::Env {
 public:
  std::unique_ptr<io::RandomAccessFile> open_read(const std::string& path) override;
  std::unique_ptr<io::WritableFile> open_write(const std::string& path) override;
  bool exists(const std::string& path) override { return files_.count(path) > 0; }
  void rename(const std::string& from, const std::string& to) override;
  void remove(const std::string& path) override;
  void make_dir(const std::string&, unsigned) override {}
  void sync_dir(const std::string&) override {}

  const std::string& contents(const std::string& path) const { return *files_.at(path); }
  void set_contents(const std::string& path, std::string bytes) {
    files_[path] = std::make_shared<std::string>(std::move(bytes));
  }

 private:
  std::map<std::string, std::shared_ptr<std::string>> files_;
};

}  // namespace kvb::test
