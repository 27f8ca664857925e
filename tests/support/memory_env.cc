#include "support/memory_env.h"

#include <algorithm>
#include <cstring>

namespace kvb::test {
namespace {

class MemoryReadFile final : public io::RandomAccessFile {
 public:
  MemoryReadFile(std::string path, std::shared_ptr<std::string> data)
      : path_(std::move(path)), data_(std::move(data)) {}
  const std::string& path() const override { return path_; }
  size_t read_at(uint64_t pos, void* buf, size_t n) override {
    if (pos >= data_->size()) return 0;
    const size_t k = std::min<size_t>(n, data_->size() - pos);
    std::memcpy(buf, data_->data() + pos, k);
    return k;
  }
  uint64_t size() override { return data_->size(); }

 private:
  std::string path_;
  std::shared_ptr<std::string> data_;
};

class MemoryWriteFile final : public io::WritableFile {
 public:
  MemoryWriteFile(std::string path, std::shared_ptr<std::string> data)
      : path_(std::move(path)), data_(std::move(data)) {}
  const std::string& path() const override { return path_; }
  void append(const void* p, size_t n) override {
    if (n == 0) return;
    if (data_->size() < pos_ + n) data_->resize(pos_ + n);
    std::memcpy(data_->data() + pos_, p, n);
    pos_ += n;
  }
  void seek(uint64_t pos) override { pos_ = pos; }
  void sync() override {}
  void close() override {}

 private:
  std::string path_;
  std::shared_ptr<std::string> data_;
  uint64_t pos_ = 0;
};

}  // namespace

std::unique_ptr<io::RandomAccessFile> MemoryEnv::open_read(const std::string& path) {
  auto it = files_.find(path);
  if (it == files_.end()) throw Error::sys_error(path + ": No such file or directory");
  return std::make_unique<MemoryReadFile>(path, it->second);
}

std::unique_ptr<io::WritableFile> MemoryEnv::open_write(const std::string& path) {
  auto data = std::make_shared<std::string>();
  files_[path] = data;
  return std::make_unique<MemoryWriteFile>(path, data);
}

void MemoryEnv::rename(const std::string& from, const std::string& to) {
  auto it = files_.find(from);
  if (it == files_.end()) throw Error::sys_error(from + ": No such file or directory");
  files_[to] = it->second;
  files_.erase(from);
}

void MemoryEnv::remove(const std::string& path) {
  if (files_.erase(path) == 0) throw Error::sys_error(path + ": No such file or directory");
}

}  // namespace kvb::test
