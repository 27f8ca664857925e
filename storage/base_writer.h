// Writing a whole base directory.
//
// The four files kvb, acc, inx and kv2 are written completely under temporary
// names (1vb, 1cc, 1nx, 1v2), each flushed and made durable, and only then
// renamed over the old files, one atomic rename each; the directory is synced
// after the renames and the patch file kv9 is removed, its changes being in the
// new arrays. A failure before the renames removes every temporary file and
// leaves the previous files as they were. Each new file takes the permission
// bits, and where the process may set them the owner and group, of the file
// it replaces (of the base file when that one is missing); the files of a new
// base get the bits that the umask leaves.
//
// The writer holds the base's writer lock from before it reads anything
// until after its last removal, and its rename lock (storage/base_lock.h)
// around the renames and the removal of kv9, so that no reader opens new and
// old files side by side and no other writer works meanwhile.
//
// The base file (with its access file), the name index and the string index
// are built and written side by side on the threads given, one after the
// other without them. Progress goes through a callback, by default to
// standard error, as lines beginning "*** ", in the same order either way.
//
// A base file must stay below 1 GiB (positions are 31-bit); a base that would
// not fit is refused before anything is replaced.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "storage/base.h"
#include "storage/base_lock.h"
#include "storage/file_io.h"
#include "storage/tables.h"

namespace kvb {

struct WriteOptions {
  // What becomes of a base that exists where the new one is written: it is
  // replaced, or the writing fails with an Error of kind Exists (decided
  // under the writer lock, so that of two processes creating one base, one
  // creates it and the other is refused).
  enum class Existing { Replace, Refuse };
  Existing existing = Existing::Replace;
  // How the base's locks are waited for.
  LockWait lock = {};
  // Receives each progress line, newline included; without one, the lines
  // go to standard error. Called by one thread at a time, not always the
  // caller's when the writing has threads.
  std::function<void(std::string_view line)> progress = {};
  unsigned threads = 1;  // 1: on the caller's thread alone
  // The threads to write on (their count then stands for `threads`), or
  // nullptr for threads started for the call.
  parallel::Workers* workers = nullptr;
};

// Loads the whole of `base` with every change recorded in it, closes it, and
// writes it as the base named `name`; its patch file is then removed. When
// `name` is the base's own directory, fails with kind Changed, writing
// nothing, if another process has changed the base since it was opened
// (unless it was opened holding the writer lock, which write_base releases).
void write_base(std::string_view name, Base& base, const WriteOptions& options = {});

// Writes the base named `name` from five arrays in memory. The directory is
// created if needed.
void write_base_arrays(std::string_view name, const BaseArrays& arrays,
                       io::Env& env = io::Env::standard());
void write_base_arrays(std::string_view name, const BaseArrays& arrays, const WriteOptions& options,
                       io::Env& env = io::Env::standard());

// The largest base file the writer accepts, in bytes (positions keep 31 bits).
inline constexpr uint64_t kMaxBaseFileSize = (uint64_t{1} << 30) - 1;

}  // namespace kvb
