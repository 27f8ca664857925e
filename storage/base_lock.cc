#include "storage/base_lock.h"

#include "storage/base_layout.h"
#include "storage/error.h"

namespace kvb::base_lock {
namespace {

std::unique_ptr<io::FileLock> take(io::Env& env, const std::string& path, io::LockMode mode,
                                   const LockWait& wait, const io::CreateMode* create,
                                   const std::string& dir, const char* held_by) {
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
  return take(env, dir, mode, wait, nullptr, dir,
              mode == io::LockMode::Shared ? "having its files replaced" : "being read");
}

void release(std::unique_ptr<io::FileLock>& lock) {
  if (!lock) return;
  try {
    lock->release();
  } catch (const Error&) {
  }
  lock.reset();
}

void remove_temporaries(io::Env& env, const std::string& dir) {
  for (const char* t : layout::kTemporaries) {
    const std::string path = io::join_path(dir, t);
    if (env.exists(path)) io::remove_quietly(env, path);
  }
}

}  // namespace kvb::base_lock
