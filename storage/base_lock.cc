/*
 * Keeps processes sharing a base directory apart with two locks: one on the lock file, held by the
 * single writer, and one on the directory itself, shared by readers and exclusive while files are
 * replaced. The rpl file records which base file is about to be put in place, so that after an
 * interruption the next writer can tell whether the patch file still belongs to the arrays. It is
 * written before the renames and removed last.
 */
#include "storage/base_lock.h"

#include <charconv>
#include <optional>
#include <string>

#include "storage/base_layout.h"
#include "storage/error.h"

namespace kvb::base_lock {
namespace {

std::unique_ptr<io::FileLock> take(io::Env& env, const std::string& path, io::LockMode mode,
                                   const LockWait& wait, const io::CreateMode* create,
                                   const std::string& dir, const char* held_by) {
  // Tried without blocking first, so that on_wait can report the delay before the blocking call.
  if (auto lock = env.lock(path, mode, false, create)) return lock;
  if (!wait.wait) throw Error::busy("the base " + dir + " is " + held_by + " by another process");
  if (wait.on_wait) wait.on_wait(dir);
  return env.lock(path, mode, true, create);
}

}  // namespace

std::unique_ptr<io::FileLock> writer(io::Env& env, const std::string& dir, const LockWait& wait) {
  io::CreateMode create;
  create.like = env.status(io::join_path(dir, layout::kBaseFile));
  return take(env, io::join_path(dir, layout::kLockFile), io::LockMode::Exclusive, wait, &create,
              dir, "being written");
}

std::unique_ptr<io::FileLock> renames(io::Env& env, const std::string& dir, io::LockMode mode,
                                      const LockWait& wait) {
  // A shared request conflicts only with an exclusive holder, hence the two messages.
  return take(env, dir, mode, wait, nullptr, dir,
              mode == io::LockMode::Shared ? "having its files replaced" : "being read");
}

// The lock belongs to the open file, not its name: were the name removed, another process could
// create and lock a new one.
void check_held(io::FileLock& writer, const std::string& dir) {
  if (writer.still_named()) return;
  throw Error::failure("the lock file of " + dir +
                       " was removed while this process held it (another process may be "
                       "writing the base): nothing was written");
}

void release(std::unique_ptr<io::FileLock>& lock) {
  if (!lock) return;
  try {
    lock->release();
  } catch (const Error&) {
  }
  lock.reset();
}

// Needs the writer lock held, or it would delete the files of a writer at work.
void remove_temporaries(io::Env& env, const std::string& dir, const LockWait& wait) {
  if (env.exists(io::join_path(dir, layout::kReplacementFile))) {
    // Readers tell by rpl whether the patch file holds: it changes under the
    // rename lock, as the files they open do.
    std::unique_ptr<io::FileLock> lock = renames(env, dir, io::LockMode::Exclusive, wait);
    if (patches_replaced(env, dir)) {
      io::remove_quietly(env, io::join_path(dir, layout::kPatchFile));
      // The removal must reach the disk before rpl goes, or a crash could bring back the old
      // patches with nothing to disown them.
      env.sync_dir(dir);
    }
    end_replacement(env, dir);
    release(lock);
  }
  for (const char* t : layout::kTemporaries) {
    const std::string path = io::join_path(dir, t);
    if (env.exists(path)) io::remove_quietly(env, path);
  }
}

void mark_replacement(io::Env& env, const std::string& dir, const io::FileStatus& new_base_file) {
  // A rename keeps device and inode, so "8 1234 5000" written for the temporary file still matches
  // once it is named kvb.
  const std::string text = std::to_string(new_base_file.device) + " " +
                           std::to_string(new_base_file.inode) + " " +
                           std::to_string(new_base_file.size) + "\n";
  io::CreateMode how;
  how.like = new_base_file;
  std::unique_ptr<io::WritableFile> f =
      env.open_write(io::join_path(dir, layout::kReplacementFile), how);
  f->append(text.data(), text.size());
  f->sync();
  f->close();
  env.sync_dir(dir);
}

bool patches_replaced(io::Env& env, const std::string& dir) {
  const std::string path = io::join_path(dir, layout::kReplacementFile);
  if (!env.exists(path)) return false;
  char text[96];
  const size_t n = env.open_read(path)->read_at(0, text, sizeof text);
  // Three numbers and the end of the line: an rpl cut short was written
  // before any rename, and speaks of no base file in place.
  uint64_t numbers[3];
  const char* at = text;
  const char* const end = text + n;
  for (int k = 0; k < 3; ++k) {
    const auto [next, error] = std::from_chars(at, end, numbers[k]);
    // "8 1234 50" without its newline is refused, as 50 may be a truncated 5000.
    if (error != std::errc() || next == end || *next != (k < 2 ? ' ' : '\n')) return false;
    at = next + 1;
  }
  const std::optional<io::FileStatus> base = env.status(io::join_path(dir, layout::kBaseFile));
  return base && base->device == numbers[0] && base->inode == numbers[1] &&
         base->size == numbers[2];
}

void end_replacement(io::Env& env, const std::string& dir) {
  // While stale patches remain, rpl must stay to mark them.
  if (env.exists(io::join_path(dir, layout::kPatchFile)) && patches_replaced(env, dir)) return;
  io::remove_quietly(env, io::join_path(dir, layout::kReplacementFile));
}

}  // namespace kvb::base_lock
