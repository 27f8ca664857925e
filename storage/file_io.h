// The file layer: the only code that touches the operating system's files.
//
// Everything above it reads and writes through an Env, so that a test can make
// any single operation fail (see tests/support/fault_env.h) and so that the
// text of a failed system call is made in one place: a Sys_error carrying
// "<path>: <system message>".
//
//   Env             opens files, renames, removes, creates and syncs directories,
//                   tells what a path names, takes advisory locks
//   RandomAccessFile  reads at absolute positions (the base's open files)
//   SequentialFile    reads from the start to the end (a text read once, a pipe)
//   WritableFile      writes sequentially, can seek, sync (or start to) and close
//   FileLock          an advisory lock on a file or directory, until released
//   InputChannel      a buffered reader with a position, over a RandomAccessFile
//   OutputChannel     a buffered writer with a position, over a WritableFile
//
// Every operation either succeeds or throws kvb::Error; nothing fails silently.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "storage/error.h"

namespace kvb::io {

// What the system says of a file: which file it is, and the permission bits
// and owner that a file made to replace it takes over.
struct FileStatus {
  uint64_t device = 0, inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0, changed_ns = 0;  // since the epoch
  uint32_t mode = 0;                        // the permission bits (07777)
  uint32_t owner = 0, group = 0;
  // A regular file, which opened again gives the same bytes (not a pipe, a
  // terminal, a device or a directory).
  bool regular = false;

  // Whether both are of one file, its contents unchanged between them (a
  // rename or a change of owner or permissions changes only changed_ns).
  bool same_file(const FileStatus& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified_ns == o.modified_ns;
  }
};

// How open_write makes a file.
struct CreateMode {
  // Fail with the system's error when the path exists, rather than empty it:
  // a file made anew is never one that another program put there.
  bool exclusive = false;
  // The file being replaced: a file made anew takes its permission bits and,
  // where the process may set them, its owner and group. Without it, a new
  // file has the permission bits 0666 less the umask.
  std::optional<FileStatus> like;
  // Keep what an existing file holds and write after it (a file written in
  // turns, closed in between); `exclusive` and `like` then do not apply.
  bool append = false;
};

enum class LockMode { Shared, Exclusive };

// An advisory lock, held until released or destroyed. Other processes that
// ask for a conflicting lock of the same file wait (or are told it is held);
// the system releases it when the process ends, however it ends.
class FileLock {
 public:
  virtual ~FileLock() = default;
  // Releases the lock. It is released even when this reports a failure.
  virtual void release() = 0;
  // Whether the path it was taken by still names the file locked: a lock
  // file removed (or replaced) meanwhile is one that the next process
  // makes anew and locks beside this lock.
  virtual bool still_named() { return true; }
};

class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;
  virtual const std::string& path() const = 0;
  // Reads up to n bytes at pos into buf; returns how many were read, fewer
  // than n only at the end of the file.
  virtual size_t read_at(uint64_t pos, void* buf, size_t n) = 0;
  virtual uint64_t size() = 0;
  // The status of the open file (which stays that file whatever later
  // happens to its name).
  virtual FileStatus status() = 0;
};

class SequentialFile {
 public:
  virtual ~SequentialFile() = default;
  virtual const std::string& path() const = 0;
  // Reads up to n bytes (n > 0) at the current offset; returns how many were
  // read, 0 only at the end of the file.
  virtual size_t read(void* buf, size_t n) = 0;
};

class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual const std::string& path() const = 0;
  // Writes all n bytes at the current offset.
  virtual void append(const void* data, size_t n) = 0;
  // Writes the n1 bytes of first, then the n2 of second, as one append: by
  // default through a copy of both, which files that can gather their
  // writes spare.
  virtual void append_two(const void* first, size_t n1, const void* second, size_t n2);
  // Moves the current offset to an absolute position.
  virtual void seek(uint64_t pos) = 0;
  // Forces the written data to stable storage.
  virtual void sync() = 0;
  // Starts writing the data appended so far to stable storage without waiting
  // for it, so that a later sync() has less to wait for. A hint only: it never
  // fails, and durability still takes sync().
  virtual void start_sync() {}
  // Closes the file; a failure here (delayed write errors) is reported too.
  virtual void close() = 0;
};

class Env {
 public:
  virtual ~Env() = default;
  virtual std::unique_ptr<RandomAccessFile> open_read(const std::string& path) = 0;
  // Creates the file, or empties it if it exists.
  std::unique_ptr<WritableFile> open_write(const std::string& path) {
    return open_write(path, CreateMode{});
  }
  virtual std::unique_ptr<WritableFile> open_write(const std::string& path,
                                                   const CreateMode& how) = 0;
  // Whether a directory entry of that name exists; never fails.
  virtual bool exists(const std::string& path) = 0;
  // The status of the file or directory a path names (following links), or
  // nothing when there is none; fails when the system cannot tell.
  virtual std::optional<FileStatus> status(const std::string& path) = 0;
  // What a symbolic link holds, or nothing when the path names no link.
  virtual std::optional<std::string> link_text(const std::string&) { return std::nullopt; }
  // Takes an advisory lock of the file or directory `path`, which must exist
  // unless `create` is given: the file is then made as open_write makes it,
  // empty. With `wait`, waits for other processes to release a conflicting
  // lock; without, returns null when one holds such a lock. Two locks taken
  // by one process exclude each other as locks of two processes do. A file
  // made where missing is locked only while its path still names it: one
  // removed while this process waited for it is made and locked again.
  virtual std::unique_ptr<FileLock> lock(const std::string& path, LockMode mode, bool wait,
                                         const CreateMode* create = nullptr) = 0;
  // Renames atomically, replacing an existing `to`.
  virtual void rename(const std::string& from, const std::string& to) = 0;
  virtual void remove(const std::string& path) = 0;
  virtual void make_dir(const std::string& path, unsigned mode) = 0;
  // Makes the directory's entries (creations, renames) durable.
  virtual void sync_dir(const std::string& path) = 0;

  // The real file system.
  static Env& standard();
};

// Removes a file when a failure to do so changes nothing for the caller (a
// temporary being cleaned up, a backup being replaced): any kvb::Error is
// ignored.
void remove_quietly(Env& env, const std::string& path);

// Standard output as a WritableFile (never closed by close(), cannot seek).
std::unique_ptr<WritableFile> standard_output();
// Standard input as a SequentialFile, named "-" (never closed).
std::unique_ptr<SequentialFile> standard_input();
// A file read from its start, sequentially.
std::unique_ptr<SequentialFile> read_sequentially(std::unique_ptr<RandomAccessFile> file);

// Joins a directory and a file name with '/', adding none when the directory
// already ends with one.
std::string join_path(std::string_view dir, std::string_view name);

// A buffered reader over a RandomAccessFile, positioned like a file channel.
class InputChannel {
 public:
  explicit InputChannel(RandomAccessFile& file) : file_(file) {}
  InputChannel(const InputChannel&) = delete;
  InputChannel& operator=(const InputChannel&) = delete;

  RandomAccessFile& file() { return file_; }
  const std::string& path() const { return file_.path(); }
  uint64_t position() const { return buf_pos_ + (cur_ - buf_); }
  void seek(uint64_t pos);

  // Each read fails with End_of_file when the file holds fewer bytes.
  uint8_t read_byte() {
    if (cur_ == end_) refill();
    return *cur_++;
  }
  int32_t read_int32();  // four bytes, big-endian, two's complement
  void read_exact(void* buf, size_t n);
  // The number of bytes between the position and the end of the file.
  uint64_t remaining();

 private:
  void refill();

  static constexpr size_t kBufferSize = 4096;
  RandomAccessFile& file_;
  uint8_t buf_[kBufferSize];
  const uint8_t* cur_ = buf_;
  const uint8_t* end_ = buf_;
  uint64_t buf_pos_ = 0;  // file position of buf_[0]
};

// A buffered writer over a WritableFile, positioned like a file channel.
//
// What reaches the file depends only on the bytes written, never on how the
// writes cut them: the file gets one append of buffer_size() bytes as soon as
// the channel holds that many, and what is left at flush() or seek(). So the
// channels of one export write their files at the same points, in the same
// order, whether its text comes in small pieces or in large ones, and a
// failing file fails at the same byte.
//
// The buffer is allocated at the first write, so a channel that is never
// written costs nothing; buffer_size() is at least 64 bytes, whatever size is
// asked for. The buffer holds twice that, so that room(n) is always
// contiguous: the channel holds fewer than buffer_size() bytes between writes.
class OutputChannel {
 public:
  explicit OutputChannel(WritableFile& file, size_t buffer_size = 1 << 16);
  OutputChannel(const OutputChannel&) = delete;
  OutputChannel& operator=(const OutputChannel&) = delete;
  ~OutputChannel();

  WritableFile& file() { return file_; }
  const std::string& path() const { return file_.path(); }
  uint64_t position() const { return pos_ + (cur_ - buf_.get()); }
  void seek(uint64_t pos);
  void flush();

  // Each write stays in the buffer when it leaves it short of a full chunk
  // (the fast way), and takes the slow way when it completes one.
  void write_byte(uint8_t b) {
    if (limit_ - cur_ <= 1) [[unlikely]] {
      write_slow(&b, 1);
      return;
    }
    *cur_++ = b;
  }
  void write_int32(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    const uint8_t bytes[4] = {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                              static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
    if (limit_ - cur_ <= 4) [[unlikely]] {
      write_slow(bytes, 4);
      return;
    }
    std::memcpy(cur_, bytes, 4);
    cur_ += 4;
  }
  void write_bytes(const void* data, size_t n) {
    if (n == 0) return;  // data may then be null, which memcpy must not be given
    if (static_cast<size_t>(limit_ - cur_) > n) {
      std::memcpy(cur_, data, n);
      cur_ += n;
    } else {
      write_slow(data, n);
    }
  }
  void write(std::string_view s) { write_bytes(s.data(), s.size()); }
  // A literal: its length is known here, so the copy is a few moves.
  template <size_t N>
  void write(const char (&literal)[N]) {
    static_assert(N > 1);
    if (static_cast<size_t>(limit_ - cur_) <= N - 1) [[unlikely]] {
      write_slow(literal, N - 1);
      return;
    }
    std::memcpy(cur_, literal, N - 1);
    cur_ += N - 1;
  }

  // Direct writing into the buffer: room(n) returns where up to n bytes may
  // be written (n at most buffer_size()), commit(p) ends the writing at p.
  uint8_t* room(size_t n) {
    // Held bytes are fewer than buffer_size(): the room is there once the
    // buffer is.
    if (static_cast<size_t>(end_ - cur_) < n) [[unlikely]] {
      allocate();
    }
    return cur_;
  }
  void commit(uint8_t* p) {
    cur_ = p;
    if (cur_ >= limit_) [[unlikely]] {
      write_chunk();
    }
  }
  size_t buffer_size() const { return size_; }

 private:
  void write_slow(const void* data, size_t n);
  // Allocates the buffer before the first write.
  void allocate();
  // Appends the full chunk at the start of the buffer and moves what follows
  // it to the start.
  void write_chunk();

  WritableFile& file_;
  size_t size_;
  std::unique_ptr<uint8_t[]> buf_;  // 2 * size_ bytes
  uint8_t* cur_ = nullptr;
  uint8_t* limit_ = nullptr;  // buf_ + size_: a chunk's end
  uint8_t* end_ = nullptr;    // buf_ + 2 * size_
  uint64_t pos_ = 0;          // file position of buf_[0]
};

}  // namespace kvb::io
