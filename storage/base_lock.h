// The locks that let several processes use one base at once.
//
// Two advisory locks (flock), which the system releases when their process
// ends however it ends, so that a lock is never left behind by a process
// that died:
//
//   writer lock  exclusive, on the file `lock` of the base directory (empty;
//                made by the first writer with the permission bits and owner
//                of the base file; never removed: a writer whose lock file
//                was removed stops before its renames). Held by every writer of the
//                base from before it reads what it is to write until after
//                its last rename: Base::write_patches, write_base and
//                write_base_arrays (storage/base_writer.h). Writers thus
//                follow one another, and each one checks, once it holds the
//                lock, that the files it read are still those of the base.
//   rename lock  on the base directory itself: shared by readers while they
//                open their files (Base::open), exclusive for a writer while
//                it renames its new files into place. A reader thus opens
//                either the files before a writer's renames or those after,
//                never some of each, and waits only for the renames, never
//                for a whole rewrite.
//
// A process takes the writer lock before the rename lock, never the other
// way, so that no two processes wait for each other. Two locks of one
// process exclude each other as those of two processes do: a base opened
// with its writer lock held (OpenOptions::hold_writer_lock) makes another
// writer of the same base in the same process wait until it is closed.
//
// Under the writer lock, a temporary file (1vb, 1cc, 1nx, 1v2, 1v9) can only
// be the leftover of a writer that died: writers remove them before they
// start.
//
// A writer that puts other arrays in place of a base that has a patch file
// cannot replace the base file and remove the patch file in one step: killed
// between the two, it would leave the old base's changes laid over the new
// arrays. So before its first rename it writes the file `rpl`, naming the new
// base file (its device, inode and size, which the rename keeps), and removes
// rpl after the patch file. While rpl names the base file in place, the patch
// file beside it is the old base's and holds for nothing: readers leave it
// alone, and the next writer removes it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "storage/file_io.h"

namespace kvb {

// How a lock of a base is waited for.
struct LockWait {
  // Without waiting, a lock that another process holds fails the operation
  // with an Error of kind Busy, at once.
  bool wait = true;
  // Called (with the base directory) before waiting, when another process
  // holds the lock: where a program says that it waits. Nothing else is
  // told.
  std::function<void(const std::string& directory)> on_wait = {};
};

namespace base_lock {

// The writer lock of the base directory `dir`, the lock file made if needed.
std::unique_ptr<io::FileLock> writer(io::Env& env, const std::string& dir, const LockWait& wait);

// The rename lock of `dir`: shared for a reader, exclusive for a writer.
std::unique_ptr<io::FileLock> renames(io::Env& env, const std::string& dir, io::LockMode mode,
                                      const LockWait& wait);

// Fails, saying so, when the file of the writer lock `writer` of `dir` was
// removed or replaced since it was taken: another writer may then hold a
// lock of the new file and write the base too. Called before the renames.
void check_held(io::FileLock& writer, const std::string& dir);

// Releases a lock (if any). A failure to release is not reported: the lock
// goes with its descriptor in any case.
void release(std::unique_ptr<io::FileLock>& lock);

// Removes what a writer that died left in `dir` (to be called under the
// writer lock): its temporary files, and the patch file of a base it had
// begun to replace (with rpl, taking the rename lock for it, as `wait` says).
void remove_temporaries(io::Env& env, const std::string& dir, const LockWait& wait);

// Writes rpl, durable, for the new base file (still under its temporary
// name); under the rename lock.
void mark_replacement(io::Env& env, const std::string& dir, const io::FileStatus& new_base_file);
// Whether the patch file of `dir`, if any, is that of a replaced base.
bool patches_replaced(io::Env& env, const std::string& dir);
// Removes rpl once no patch file is left for it to speak of.
void end_replacement(io::Env& env, const std::string& dir);

}  // namespace base_lock
}  // namespace kvb
