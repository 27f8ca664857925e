#include "storage/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <cstdio>

namespace kvb::io {

void WritableFile::append_two(const void* first, size_t n1, const void* second, size_t n2) {
  std::string both;
  both.reserve(n1 + n2);
  both.append(static_cast<const char*>(first), n1);
  both.append(static_cast<const char*>(second), n2);
  append(both.data(), both.size());
}

namespace {

// A path as the system takes it, which ends at a NUL byte: one that holds a
// NUL would name another file (a base "d\0/x" the directory d).
const char* system_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw Error::from_errno(path, EINVAL);
  return path.c_str();
}

FileStatus status_of(const struct stat& st) {
  FileStatus s;
  s.device = static_cast<uint64_t>(st.st_dev);
  s.inode = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<uint64_t>(st.st_size);
  s.modified_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  s.changed_ns = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  s.mode = static_cast<uint32_t>(st.st_mode & 07777);
  s.owner = static_cast<uint32_t>(st.st_uid);
  s.group = static_cast<uint32_t>(st.st_gid);
  s.regular = S_ISREG(st.st_mode);
  return s;
}

// Gives a file just made the owner, group and permission bits of the file it
// replaces. The owner first: changing it clears the set-id bits, which the
// permission bits then set again. Only a privileged process may give a file
// away, and only to a group of its own otherwise: where the system refuses,
// the file stays the process's own (or gets just the group).
void take_attributes(int fd, const std::string& path, const FileStatus& like) {
  if (::fchown(fd, like.owner, like.group) != 0) {
    if (errno != EPERM && errno != EINVAL) throw Error::from_errno(path, errno);
    if (::fchown(fd, static_cast<uid_t>(-1), like.group) != 0 && errno != EPERM &&
        errno != EINVAL) {
      throw Error::from_errno(path, errno);
    }
  }
  if (::fchmod(fd, static_cast<mode_t>(like.mode)) != 0) throw Error::from_errno(path, errno);
}

// Opens with open(2), closing the descriptor again if making it like
// another file fails.
int open_like(const std::string& path, int flags, const std::optional<FileStatus>& like) {
  // Made with no access for others until it takes the bits it is to have.
  const int fd = ::open(system_path(path), flags | O_CLOEXEC, like ? 0600 : 0666);
  if (fd < 0) return fd;
  if (like) {
    try {
      take_attributes(fd, path, *like);
    } catch (...) {
      ::close(fd);
      throw;
    }
  }
  return fd;
}

constexpr int kLockTries = 100;

class PosixLock final : public FileLock {
 public:
  PosixLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PosixLock() override {
    if (fd_ >= 0) ::close(fd_);
  }
  void release() override {
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    const int r = ::flock(fd, LOCK_UN);
    const int err = errno;
    ::close(fd);  // releases the lock in any case
    if (r != 0) throw Error::from_errno(path_, err);
  }
  bool still_named() override {
    struct stat held, named;
    return fd_ >= 0 && ::fstat(fd_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  }

 private:
  std::string path_;
  int fd_;
};

class PosixReadFile final : public RandomAccessFile {
 public:
  PosixReadFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PosixReadFile() override { ::close(fd_); }
  const std::string& path() const override { return path_; }

  size_t read_at(uint64_t pos, void* buf, size_t n) override {
    if (stream_ && pos != streamed_) throw Error::from_errno(path_, ESPIPE);
    size_t done = 0;
    auto* out = static_cast<char*>(buf);
    while (done < n) {
      // A pipe or a terminal named as a file (a FIFO, /dev/stdin, a shell's
      // <(...)) cannot be read at a position, but from its start on.
      const ssize_t r = stream_
                            ? ::read(fd_, out + done, n - done)
                            : ::pread(fd_, out + done, n - done, static_cast<off_t>(pos + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        if (errno == ESPIPE && !stream_ && pos + done == streamed_) {
          stream_ = true;
          continue;
        }
        throw Error::from_errno(path_, errno);
      }
      if (r == 0) break;
      done += static_cast<size_t>(r);
    }
    if (pos == streamed_) streamed_ += done;
    return done;
  }

  uint64_t size() override { return status().size; }

  FileStatus status() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw Error::from_errno(path_, errno);
    return status_of(st);
  }

 private:
  std::string path_;
  int fd_;
  // Read from the start on, up to here; the file is a stream once a read at
  // that position was refused as a seek.
  uint64_t streamed_ = 0;
  bool stream_ = false;
};

class PosixWriteFile final : public WritableFile {
 public:
  PosixWriteFile(std::string path, int fd, bool owned)
      : path_(std::move(path)), fd_(fd), owned_(owned) {}
  ~PosixWriteFile() override {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }
  const std::string& path() const override { return path_; }

  void append(const void* data, size_t n) override {
    check_open();
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        throw Error::from_errno(path_, errno);
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
  }

  void append_two(const void* first, size_t n1, const void* second, size_t n2) override {
    check_open();
    iovec parts[2] = {{const_cast<void*>(first), n1}, {const_cast<void*>(second), n2}};
    iovec* part = parts;
    size_t left = 2;
    while (left > 0) {
      if (part->iov_len == 0) {
        ++part;
        --left;
        continue;
      }
      const ssize_t w = ::writev(fd_, part, static_cast<int>(left));
      if (w < 0) {
        if (errno == EINTR) continue;
        throw Error::from_errno(path_, errno);
      }
      // What was written, taken off the parts in order.
      for (auto done = static_cast<size_t>(w); done > 0;) {
        const size_t k = std::min(done, part->iov_len);
        part->iov_base = static_cast<char*>(part->iov_base) + k;
        part->iov_len -= k;
        done -= k;
        if (part->iov_len == 0) {
          ++part;
          --left;
        }
      }
    }
  }

  void seek(uint64_t pos) override {
    check_open();
    if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) throw Error::from_errno(path_, errno);
  }

  void sync() override {
    check_open();
    if (::fsync(fd_) != 0) throw Error::from_errno(path_, errno);
  }

  void start_sync() override {
#ifdef __linux__
    // Errors surface again at fsync, which must follow.
    if (fd_ >= 0) (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  }

  void close() override {
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    if (owned_ && ::close(fd) != 0) throw Error::from_errno(path_, errno);
  }

 private:
  void check_open() const {
    if (fd_ < 0) throw Error::sys_error(path_ + ": Bad file descriptor");
  }

  std::string path_;
  int fd_;
  bool owned_;
};

class StandardInput final : public SequentialFile {
 public:
  const std::string& path() const override { return path_; }
  size_t read(void* buf, size_t n) override {
    while (true) {
      const ssize_t r = ::read(STDIN_FILENO, buf, n);
      if (r >= 0) return static_cast<size_t>(r);
      if (errno != EINTR) throw Error::from_errno(path_, errno);
    }
  }

 private:
  std::string path_ = "-";
};

class FromStart final : public SequentialFile {
 public:
  explicit FromStart(std::unique_ptr<RandomAccessFile> file) : file_(std::move(file)) {}
  const std::string& path() const override { return file_->path(); }
  size_t read(void* buf, size_t n) override {
    const size_t got = file_->read_at(pos_, buf, n);
    pos_ += got;
    return got;
  }

 private:
  std::unique_ptr<RandomAccessFile> file_;
  uint64_t pos_ = 0;
};

class PosixEnv final : public Env {
 public:
  std::unique_ptr<RandomAccessFile> open_read(const std::string& path) override {
    const int fd = ::open(system_path(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Error::from_errno(path, errno);
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      throw Error::from_errno(path, EISDIR);
    }
    return std::make_unique<PosixReadFile>(path, fd);
  }

  std::unique_ptr<WritableFile> open_write(const std::string& path,
                                           const CreateMode& how) override {
    const int fd =
        how.append
            ? ::open(system_path(path), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666)
            : open_like(path, O_WRONLY | O_CREAT | (how.exclusive ? O_EXCL : O_TRUNC), how.like);
    if (fd < 0) throw Error::from_errno(path, errno);
    return std::make_unique<PosixWriteFile>(path, fd, true);
  }

  std::optional<FileStatus> status(const std::string& path) override {
    struct stat st;
    if (::stat(system_path(path), &st) == 0) return status_of(st);
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw Error::from_errno(path, errno);
  }

  std::unique_ptr<FileLock> lock(const std::string& path, LockMode mode, bool wait,
                                 const CreateMode* create) override {
    // A lock needs only a descriptor open for reading, which a directory and
    // a file of another user readable by the process both give.
    // A file made anew while this process waited is tried again, a few
    // times: a file system whose two ways of telling a file disagree must
    // not keep it trying for ever.
    for (int tries = 0;; ++tries) {
      int fd = -1;
      if (create) {
        fd = open_like(path, O_RDONLY | O_CREAT | O_EXCL, create->like);
        if (fd < 0 && errno == EEXIST) fd = ::open(system_path(path), O_RDONLY | O_CLOEXEC);
      } else {
        fd = ::open(system_path(path), O_RDONLY | O_CLOEXEC);
      }
      if (fd < 0) throw Error::from_errno(path, errno);
      const int op = (mode == LockMode::Shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
      while (::flock(fd, op) != 0) {
        const int err = errno;
        if (err == EINTR) continue;
        ::close(fd);
        if (err == EWOULDBLOCK && !wait) return nullptr;
        throw Error::from_errno(path, err);
      }
      auto lock = std::make_unique<PosixLock>(path, fd);
      if (!create || tries == kLockTries || lock->still_named()) return lock;
    }
  }

  std::optional<std::string> link_text(const std::string& path) override {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    std::string text(256, '\0');
    for (;;) {
      const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
      if (n < 0) return std::nullopt;
      if (static_cast<size_t>(n) < text.size()) {
        text.resize(static_cast<size_t>(n));
        return text;
      }
      if (text.size() >= (size_t{1} << 20)) return std::nullopt;
      text.resize(text.size() * 2);
    }
  }

  bool exists(const std::string& path) override {
    if (path.find('\0') != std::string::npos) return false;  // no entry has such a name
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return true;
    // Any other failure (an I/O error, a denied search, a loop of links) does
    // not show that the entry is missing: the open that follows reports it.
    return errno != ENOENT && errno != ENOTDIR;
  }

  void rename(const std::string& from, const std::string& to) override {
    if (::rename(system_path(from), system_path(to)) != 0) {
      // A directory in the way is the destination's fault, not the file's,
      // and so is a name too long: the file renamed was made under its own.
      const int e = errno;
      throw Error::from_errno(
          e == EISDIR || e == ENOTEMPTY || e == EEXIST || e == ENAMETOOLONG ? to : from, e);
    }
  }

  void remove(const std::string& path) override {
    if (::unlink(system_path(path)) != 0) throw Error::from_errno(path, errno);
  }

  void make_dir(const std::string& path, unsigned mode) override {
    if (::mkdir(system_path(path), static_cast<mode_t>(mode)) != 0)
      throw Error::from_errno(path, errno);
  }

  void sync_dir(const std::string& path) override {
    const int fd = ::open(system_path(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw Error::from_errno(path, errno);
    const int r = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (r != 0) throw Error::from_errno(path, err);
  }
};

}  // namespace

Env& Env::standard() {
  static PosixEnv env;
  return env;
}

void remove_quietly(Env& env, const std::string& path) {
  try {
    env.remove(path);
  } catch (const Error&) {
  }
}

std::unique_ptr<WritableFile> standard_output() {
  return std::make_unique<PosixWriteFile>("stdout", STDOUT_FILENO, false);
}

std::unique_ptr<SequentialFile> standard_input() {
  return std::make_unique<StandardInput>();
}

std::unique_ptr<SequentialFile> read_sequentially(std::unique_ptr<RandomAccessFile> file) {
  return std::make_unique<FromStart>(std::move(file));
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string p(dir);
  if (!p.empty() && p.back() != '/') p += '/';
  p += name;
  return p;
}

// ---- InputChannel ----

void InputChannel::seek(uint64_t pos) {
  if (pos >= buf_pos_ && pos <= buf_pos_ + static_cast<uint64_t>(end_ - buf_)) {
    cur_ = buf_ + (pos - buf_pos_);
    return;
  }
  buf_pos_ = pos;
  cur_ = end_ = buf_;
}

void InputChannel::refill() {
  buf_pos_ += static_cast<uint64_t>(end_ - buf_);
  const size_t n = file_.read_at(buf_pos_, buf_, kBufferSize);
  cur_ = buf_;
  end_ = buf_ + n;
  if (n == 0) throw Error::end_of_file();
}

int32_t InputChannel::read_int32() {
  uint8_t b[4];
  read_exact(b, 4);
  return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
                              (uint32_t{b[2]} << 8) | uint32_t{b[3]});
}

void InputChannel::read_exact(void* buf, size_t n) {
  if (n == 0) return;
  auto* out = static_cast<uint8_t*>(buf);
  const size_t buffered = std::min(n, static_cast<size_t>(end_ - cur_));
  std::memcpy(out, cur_, buffered);
  cur_ += buffered;
  if (buffered == n) return;
  // Large reads go straight to the caller's buffer in one call.
  const uint64_t pos = position();
  const size_t want = n - buffered;
  const size_t got = file_.read_at(pos, out + buffered, want);
  buf_pos_ = pos + got;
  cur_ = end_ = buf_;
  if (got < want) throw Error::end_of_file();
}

uint64_t InputChannel::remaining() {
  const uint64_t size = file_.size();
  const uint64_t pos = position();
  return size > pos ? size - pos : 0;
}

// ---- OutputChannel ----

OutputChannel::OutputChannel(WritableFile& file, size_t buffer_size)
    : file_(file), size_(std::max<size_t>(buffer_size, 64)) {}

OutputChannel::~OutputChannel() = default;

void OutputChannel::allocate() {
  if (buf_) return;
  buf_ = std::make_unique_for_overwrite<uint8_t[]>(2 * size_);
  cur_ = buf_.get();
  limit_ = cur_ + size_;
  end_ = limit_ + size_;
}

void OutputChannel::write_chunk() {
  if (!buf_) return;  // commit() of room(0) before any write
  const size_t tail = static_cast<size_t>(cur_ - limit_);
  // A failing append loses the chunk and what follows it, as a failing
  // write loses its bytes; the position stays past them.
  cur_ = buf_.get();
  pos_ += size_;
  file_.append(buf_.get(), size_);
  std::memmove(buf_.get(), limit_, tail);
  cur_ = buf_.get() + tail;
}

void OutputChannel::flush() {
  if (!buf_) return;
  const size_t n = static_cast<size_t>(cur_ - buf_.get());
  cur_ = buf_.get();
  if (n == 0) return;
  pos_ += n;
  file_.append(buf_.get(), n);
}

void OutputChannel::seek(uint64_t pos) {
  flush();
  file_.seek(pos);
  pos_ = pos;
}

void OutputChannel::write_slow(const void* data, size_t n) {
  allocate();
  const auto* p = static_cast<const uint8_t*>(data);
  const size_t held = static_cast<size_t>(cur_ - buf_.get());
  if (held + n < size_) {
    std::memcpy(cur_, p, n);
    cur_ += n;
    return;
  }
  // The chunk the buffer began, completed from the caller's memory in one
  // append; then whole chunks from it; the rest is kept.
  if (held > 0) {
    const size_t fill = size_ - held;
    cur_ = buf_.get();
    pos_ += size_;
    file_.append_two(buf_.get(), held, p, fill);
    p += fill;
    n -= fill;
  }
  for (; n >= size_; p += size_, n -= size_) {
    pos_ += size_;
    file_.append(p, size_);
  }
  std::memcpy(buf_.get(), p, n);
  cur_ = buf_.get() + n;
}

}  // namespace kvb::io
