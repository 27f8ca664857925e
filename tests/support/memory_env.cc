/*
 * Keeps each file as a shared string in a map from path to bytes, inode and mode. Opening a file
 * hands out a reader or writer that holds the same string as the map entry, so appended bytes are
 * seen at once by readers already open and by contents(), with no sync or close needed. Removing a
 * path touches only the map: a handle already open keeps its string alive and goes on working with
 * it.
 */
#include "support/memory_env.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace kvb::test {
namespace {

io::FileStatus status_of(uint64_t inode, size_t size, uint32_t mode) {
  io::FileStatus s;
  s.inode = inode;
  s.size = size;
  s.mode = mode;
  s.regular = true;
  return s;
}

class MemoryReadFile final : public io::RandomAccessFile {
 public:
  MemoryReadFile(std::string path, std::shared_ptr<std::string> data, io::FileStatus status)
      : path_(std::move(path)), data_(std::move(data)), status_(status) {}
  const std::string& path() const override { return path_; }
  // Copies what is left from pos on, at most n bytes: with 10 bytes held, a read of 5 at 8 copies
  // 2 and returns 2, and a read at 10 returns 0. The first test also keeps the subtraction below
  // from wrapping round.
  size_t read_at(uint64_t pos, void* buf, size_t n) override {
    if (pos >= data_->size()) return 0;
    const size_t k = std::min<size_t>(n, data_->size() - pos);
    std::memcpy(buf, data_->data() + pos, k);
    return k;
  }
  uint64_t size() override { return data_->size(); }
  io::FileStatus status() override {
    // Inode and mode stay as they were at opening, but a writer may have grown the shared string
    // since, so the size is taken afresh.
    io::FileStatus s = status_;
    s.size = data_->size();
    return s;
  }

 private:
  std::string path_;
  std::shared_ptr<std::string> data_;
  io::FileStatus status_;
};

class MemoryWriteFile final : public io::WritableFile {
 public:
  MemoryWriteFile(std::string path, std::shared_ptr<std::string> data)
      : path_(std::move(path)), data_(std::move(data)) {}
  const std::string& path() const override { return path_; }
  void append(const void* p, size_t n) override {
    if (n == 0) return;
    // Writing past the end grows the string, with zero bytes in any gap a seek has left. Writing
    // inside it overwrites: 2 bytes at position 1 of 5 leave the size at 5.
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

class MemoryLock final : public io::FileLock {
 public:
  void release() override {}
};

}  // namespace

std::unique_ptr<io::RandomAccessFile> MemoryEnv::open_read(const std::string& path) {
  auto it = files_.find(path);
  if (it == files_.end()) throw Error::sys_error(path + ": No such file or directory");
  const File& f = it->second;
  return std::make_unique<MemoryReadFile>(path, f.data, status_of(f.inode, f.data->size(), f.mode));
}

std::unique_ptr<io::WritableFile> MemoryEnv::open_write(const std::string& path,
                                                        const io::CreateMode& how) {
  // Appending to an existing file keeps its string, inode and mode, and starts at its end; a
  // missing file falls through and is created.
  if (auto it = files_.find(path); how.append && it != files_.end()) {
    auto file = std::make_unique<MemoryWriteFile>(path, it->second.data);
    file->seek(it->second.data->size());
    return file;
  }
  if (how.exclusive && files_.count(path)) throw Error::from_errno(path, EEXIST);
  // A fresh string rather than a cleared one: readers opened earlier keep the old bytes, and the
  // new inode tells the two files apart.
  auto data = std::make_shared<std::string>();
  files_[path] = File{data, ++last_inode_, how.like ? how.like->mode : 0644};
  return std::make_unique<MemoryWriteFile>(path, data);
}

std::optional<io::FileStatus> MemoryEnv::status(const std::string& path) {
  if (auto it = files_.find(path); it != files_.end()) {
    return status_of(it->second.inode, it->second.data->size(), it->second.mode);
  }
  const std::string prefix = io::join_path(path, "");
  // The map is sorted, so if some path begins with the prefix, the first one not below the prefix
  // does: a single lookup settles it. The directory's identity has its top bit set to stay clear
  // of the file inodes, which count up from 1.
  const auto below = files_.lower_bound(prefix);
  if (below != files_.end() && below->first.compare(0, prefix.size(), prefix) == 0) {
    // A directory: the same identity for as long as it has that name.
    io::FileStatus s = status_of(std::hash<std::string>()(prefix) | (uint64_t{1} << 63), 0, 0755);
    s.regular = false;
    return s;
  }
  return std::nullopt;
}

std::unique_ptr<io::FileLock> MemoryEnv::lock(const std::string& path, io::LockMode, bool,
                                              const io::CreateMode* create) {
  // The writer returned is dropped at once; the call is made only for the empty entry it leaves in
  // the map.
  if (create && !files_.count(path)) open_write(path, *create);
  if (!create && !status(path)) throw Error::sys_error(path + ": No such file or directory");
  return std::make_unique<MemoryLock>();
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
