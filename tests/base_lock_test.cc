// Several users of one base, in one process: each Base stands for a process
// (locks of two Base objects exclude each other as those of two processes
// do). Writers that would overwrite what they did not read are refused;
// locks are waited for, or refused when asked not to wait; new files keep
// the permission bits and owner of those they replace.
#include "storage/base_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "storage/base.h"
#include "storage/base_writer.h"
#include "storage/error.h"
#include "support/base_builder.h"
#include "support/temp_dir.h"

namespace kvb {
namespace {

using test::TempDir;

WriteOptions quiet() {
  WriteOptions o;
  o.progress = [](std::string_view) {};
  return o;
}

BaseArrays small_base() {
  test::BaseBuilder b;
  b.intern("?");
  const PersonIndex jean = b.add_person("Jean", "Dupont");
  const PersonIndex marie = b.add_person("Marie", "Martin");
  b.add_family(jean, marie, {b.add_person("Pierre", "Dupont")});
  return b.build();
}

// Records, in `b`, a new string made person i's occupation: the change each
// writer of the multi-process tests makes too.
StringIndex record_occupation(Base& b, PersonIndex i, const std::string& text) {
  const StringIndex s = b.strings().count();
  b.set_string(s, text);
  Person p = b.persons().get(i);
  p.occupation = s;
  b.set_person(i, p);
  return s;
}

std::string occupation(const std::string& base, PersonIndex i) {
  auto b = open_base(base);
  return b->strings().get(b->persons().get(i).occupation);
}

std::optional<Error::Kind> failure_kind(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.kind();
  }
  return std::nullopt;
}

// The report of write_base of `b` over `base`, or "written".
std::string report_of_writing(const std::string& base, Base& b) {
  try {
    write_base(base, b, quiet());
  } catch (const Error& e) {
    return e.report();
  }
  return "written";
}

TEST(BaseLock, WritePatchesNeverOverwritesChangesItDidNotRead) {
  TempDir dir;
  const std::string base = dir / "b";
  write_base_arrays(base, small_base(), quiet());
  auto a = open_base(base);
  auto b = open_base(base);
  record_occupation(*a, 0, "miller");
  a->write_patches();
  // b chose its new string's index before a's change: its index is a's too.
  record_occupation(*b, 1, "weaver");
  EXPECT_EQ(failure_kind([&] { b->write_patches(); }), Error::Kind::Changed);
  EXPECT_EQ(occupation(base, 0), "miller");
  EXPECT_EQ(occupation(base, 1), "");
  // a wrote last: it may go on.
  record_occupation(*a, 2, "baker");
  a->write_patches();
  EXPECT_EQ(occupation(base, 2), "baker");
  EXPECT_EQ(occupation(base, 0), "miller");

  // Opened again, b redoes its change over what is there now.
  b = open_base(base);
  record_occupation(*b, 1, "weaver");
  b->write_patches();
  EXPECT_EQ(occupation(base, 1), "weaver");
  EXPECT_EQ(occupation(base, 2), "baker");

  // A rebuild replaces the base file and removes kv9: both count as changes,
  // for a base opened with a patch file and for one opened without.
  auto with_patches = open_base(base);
  {
    auto r = open_base(base);
    write_base(base, *r, quiet());
  }
  auto without = open_base(base);
  {
    auto r = open_base(base);
    write_base(base, *r, quiet());
  }
  record_occupation(*with_patches, 0, "smith");
  record_occupation(*without, 0, "smith");
  EXPECT_EQ(failure_kind([&] { with_patches->write_patches(); }), Error::Kind::Changed);
  EXPECT_EQ(failure_kind([&] { without->write_patches(); }), Error::Kind::Changed);
  EXPECT_EQ(occupation(base, 0), "miller");
  EXPECT_FALSE(std::filesystem::exists(dir / "b.kvb/kv9"));
}

TEST(BaseLock, WriteBaseOfAStaleBaseIsRefused) {
  TempDir dir;
  const std::string base = dir / "b";
  write_base_arrays(base, small_base(), quiet());
  auto stale = open_base(base);
  {
    auto w = open_base(base);
    record_occupation(*w, 0, "miller");
    w->write_patches();
  }
  const std::string kvb = test::read_file(dir / "b.kvb/kvb");
  EXPECT_EQ(failure_kind([&] { write_base(base, *stale, quiet()); }), Error::Kind::Changed);
  EXPECT_TRUE(test::read_file(dir / "b.kvb/kvb") == kvb);
  EXPECT_EQ(occupation(base, 0), "miller");
  // Written elsewhere, the base read is no one's changes lost.
  auto other = open_base(base);
  write_base(dir / "copy", *other, quiet());
  EXPECT_EQ(occupation(dir / "copy", 0), "miller");
}

TEST(BaseLock, TheWriterLockHeldFromTheOpeningKeepsOtherWritersOut) {
  TempDir dir;
  const std::string base = dir / "b";
  write_base_arrays(base, small_base(), quiet());
  OpenOptions hold;
  hold.hold_writer_lock = true;
  auto rebuild = open_base(base, hold);
  EXPECT_TRUE(rebuild->holds_writer_lock());

  LockWait no_wait;
  no_wait.wait = false;
  auto writer = open_base(base);  // readers are not kept out
  record_occupation(*writer, 0, "miller");
  EXPECT_EQ(failure_kind([&] { writer->write_patches(no_wait); }), Error::Kind::Busy);
  WriteOptions arrays = quiet();
  arrays.lock = no_wait;
  EXPECT_EQ(failure_kind([&] { write_base_arrays(base, small_base(), arrays); }),
            Error::Kind::Busy);
  OpenOptions hold_no_wait = hold;
  hold_no_wait.lock = no_wait;
  EXPECT_EQ(failure_kind([&] { open_base(base, hold_no_wait); }), Error::Kind::Busy);

  // Its own writes use the lock it holds; write_base releases it.
  record_occupation(*rebuild, 1, "weaver");
  rebuild->write_patches();
  write_base(base, *rebuild, quiet());
  EXPECT_FALSE(rebuild->holds_writer_lock());
  EXPECT_EQ(occupation(base, 1), "weaver");
  writer = open_base(base);
  record_occupation(*writer, 0, "miller");
  writer->write_patches(no_wait);
  EXPECT_EQ(occupation(base, 0), "miller");
}

// The lock file removed while a writer holds it: the next writer makes it
// anew and locks it beside the first one's lock. The holder then writes
// nothing rather than rename over the other's files, and a writer that
// waited for the removed file takes the new one.
TEST(BaseLock, AWriterWhoseLockFileWasRemovedWritesNothing) {
  TempDir dir;
  const std::string base = dir / "b";
  write_base_arrays(base, small_base(), quiet());
  const std::string lock_file = dir / "b.kvb/lock";
  const std::string fails =
      "Failure(\"the lock file of " + dir / "b.kvb" +
      " was removed while this process held it (another process may be writing the base): "
      "nothing was written\")";
  OpenOptions hold;
  hold.hold_writer_lock = true;
  {
    auto writer = open_base(base, hold);
    record_occupation(*writer, 0, "miller");
    std::filesystem::remove(lock_file);
    try {
      writer->write_patches();
      ADD_FAILURE() << "written";
    } catch (const Error& e) {
      EXPECT_EQ(e.report(), fails);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "b.kvb/kv9"));
    EXPECT_EQ(report_of_writing(base, *writer), fails);
  }
  EXPECT_EQ(occupation(base, 0), "");

  const io::CreateMode create;
  auto first = io::Env::standard().lock(lock_file, io::LockMode::Exclusive, true, &create);
  auto waiting = std::async(std::launch::async, [&] {
    return io::Env::standard().lock(lock_file, io::LockMode::Exclusive, true, &create);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // opened and waiting
  std::filesystem::remove(lock_file);
  first->release();
  EXPECT_TRUE(waiting.get()->still_named());
}

// A reader waits while a writer renames its files (here, while the rename
// lock is held), saying so once through its callback; without waiting it is
// refused.
TEST(BaseLock, ReadersWaitForTheRenames) {
  TempDir dir;
  const std::string base = dir / "b";
  write_base_arrays(base, small_base(), quiet());
  auto renaming =
      base_lock::renames(io::Env::standard(), dir / "b.kvb", io::LockMode::Exclusive, LockWait{});
  OpenOptions no_wait;
  no_wait.lock.wait = false;
  EXPECT_EQ(failure_kind([&] { open_base(base, no_wait); }), Error::Kind::Busy);

  std::promise<std::string> waiting;
  int calls = 0;
  OpenOptions wait;
  wait.lock.on_wait = [&](const std::string& d) {
    ++calls;
    waiting.set_value(d);
  };
  auto reader = std::async(std::launch::async, [&] { return open_base(base, wait); });
  auto said = waiting.get_future();
  // A bound against a hang only: the reader is told at once that it waits.
  ASSERT_EQ(said.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(said.get(), dir / "b.kvb");
  base_lock::release(renaming);
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(reader.get()->persons().count(), 3);
  EXPECT_EQ(calls, 1);
}

TEST(BaseLock, ANewBaseIsRefusedWhereOneExistsUnlessReplacing) {
  TempDir dir;
  const std::string base = dir / "b";
  WriteOptions refuse = quiet();
  refuse.existing = WriteOptions::Existing::Refuse;
  std::filesystem::create_directory(dir / "b.kvb");  // a directory alone is no base
  write_base_arrays(base, small_base(), refuse);
  {
    auto w = open_base(base);
    record_occupation(*w, 0, "miller");
    w->write_patches();
  }
  const auto other = [] {
    test::BaseBuilder b;
    b.add_person("Paul", "Roy");
    return b.build();
  };
  try {
    write_base_arrays(base, other(), refuse);
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::Exists);
    EXPECT_EQ(e.report(), "Failure(\"the base " + dir / "b.kvb" + " exists already\")");
  }
  EXPECT_EQ(occupation(base, 0), "miller");
  write_base_arrays(base, other(), quiet());
  EXPECT_EQ(open_base(base)->persons().count(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "b.kvb/kv9"));
}

// Under the writer lock, a temporary file can only be the leftover of a
// writer that died: the next writer removes it, whatever it writes itself.
TEST(BaseLock, WritersRemoveTheTemporariesOfWritersThatDied) {
  TempDir dir;
  const std::string base = dir / "b";
  write_base_arrays(base, small_base(), quiet());
  for (const char* t : layout::kTemporaries) {
    if (std::string(t) != "1v9") test::write_file(dir / "b.kvb/" + t, "left over");
  }
  std::filesystem::create_symlink(dir / "elsewhere", dir / "b.kvb/1v9");
  auto w = open_base(base);
  record_occupation(*w, 0, "miller");
  w->write_patches();
  for (const char* t : layout::kTemporaries) {
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "b.kvb/" + t))) << t;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));  // not written through the link
  EXPECT_EQ(occupation(base, 0), "miller");
}

// A writer told not to wait does not wait for the rename lock either, which
// it takes to clear what a dying writer left (rpl).
TEST(BaseLock, AWriterToldNotToWaitDoesNotWaitToClearWhatAnotherLeft) {
  TempDir dir;
  const std::string base = dir / "b";
  write_base_arrays(base, small_base(), quiet());
  test::write_file(dir / "b.kvb/rpl", "0 0 0\n");
  auto renaming =
      base_lock::renames(io::Env::standard(), dir / "b.kvb", io::LockMode::Exclusive, LockWait{});
  WriteOptions no_wait = quiet();
  no_wait.lock.wait = false;
  auto writer = std::async(std::launch::async, [&] {
    return failure_kind([&] { write_base_arrays(base, small_base(), no_wait); });
  });
  // A bound against a hang only.
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(writer.get(), Error::Kind::Busy);
  base_lock::release(renaming);
}

// The system ends a path at a NUL byte: "d\0/x" would be the directory d,
// whose lock the writer would then wait for as its own rename lock.
TEST(BaseLock, ANameWithANulByteIsRefused) {
  TempDir dir;
  std::filesystem::create_directory(dir / "d");
  const std::string name = dir / std::string("d\0/x", 4);
  WriteOptions no_wait = quiet();
  no_wait.lock.wait = false;
  auto writer = std::async(std::launch::async, [&] {
    return failure_kind([&] { write_base_arrays(name, small_base(), no_wait); });
  });
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(writer.get(), Error::Kind::SysError);
  EXPECT_EQ(failure_kind([&] { open_base(name); }), Error::Kind::SysError);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "d"));
}

// ---- Permission bits and owners ----

uint32_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::pair<uid_t, gid_t> owner_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid};
}

TEST(BaseLock, NewFilesKeepThePermissionBitsOfTheOnesTheyReplace) {
  TempDir dir;
  const std::string base = dir / "b", d = dir / "b.kvb/";
  // A new base: the bits that the umask leaves.
  const mode_t umask = ::umask(022);
  ::umask(umask);
  write_base_arrays(base, small_base(), quiet());
  for (const char* f : {"kvb", "acc", "inx", "kv2", "lock"}) {
    EXPECT_EQ(mode_of(d + f), 0666u & ~umask) << f;
  }

  // Each file keeps its own bits; a first kv9 takes those of the base file.
  const struct {
    const char* file;
    uint32_t mode;
  } modes[] = {{"kvb", 0640}, {"acc", 0600}, {"inx", 0604}, {"kv2", 0660}};
  for (const auto& m : modes)
    std::filesystem::permissions(d + m.file, std::filesystem::perms(m.mode));
  {
    auto w = open_base(base);
    record_occupation(*w, 0, "miller");
    w->write_patches();
  }
  EXPECT_EQ(mode_of(d + "kv9"), 0640u);
  std::filesystem::permissions(d + "kv9", std::filesystem::perms(0400));
  {
    auto w = open_base(base);
    record_occupation(*w, 1, "weaver");
    w->write_patches();
  }
  EXPECT_EQ(mode_of(d + "kv9"), 0400u);
  EXPECT_EQ(mode_of(d + "kv9~"), 0400u);
  {
    auto r = open_base(base);
    write_base(base, *r, quiet());
  }
  for (const auto& m : modes) EXPECT_EQ(mode_of(d + m.file), m.mode) << m.file;
  EXPECT_EQ(occupation(base, 1), "weaver");
}

// Only a privileged process may give files away: run as root (as the
// continuous integration runs), a rewrite keeps the owner and group of a base
// that belongs to another user, instead of making the files root's.
TEST(BaseLock, NewFilesKeepTheOwnerOfTheOnesTheyReplace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a process that may give files away";
  TempDir dir;
  const std::string base = dir / "b", d = dir / "b.kvb/";
  write_base_arrays(base, small_base(), quiet());
  const uid_t user = 65534;
  const gid_t group = 65534;
  for (const char* f : {"kvb", "acc", "inx", "kv2"}) {
    ASSERT_EQ(::chown((d + f).c_str(), user, group), 0);
    std::filesystem::permissions(d + f, std::filesystem::perms(0640));
  }
  {
    auto w = open_base(base);
    record_occupation(*w, 0, "miller");
    w->write_patches();
  }
  EXPECT_EQ(owner_of(d + "kv9"), std::make_pair(user, group));
  {
    auto r = open_base(base);
    write_base(base, *r, quiet());
  }
  for (const char* f : {"kvb", "acc", "inx", "kv2"}) {
    EXPECT_EQ(owner_of(d + f), std::make_pair(user, group)) << f;
    EXPECT_EQ(mode_of(d + f), 0640u) << f;
  }
}

}  // namespace
}  // namespace kvb
