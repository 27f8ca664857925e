#include "storage/base_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "storage/base_layout.h"
#include "storage/error.h"
#include "storage/index_build.h"
#include "storage/parallel.h"
#include "storage/record_codec.h"

namespace kvb {
namespace {

void progress(const WriteOptions& options, const char* line) {
  if (options.progress) {
    options.progress(line);
    return;
  }
  std::fputs(line, stderr);
  std::fflush(stderr);
}

// The progress lines of the index files, in their order: a line whose step
// another thread reached before the steps ahead of it waits for their lines,
// and follows them as soon as they are said.
class IndexProgress {
 public:
  enum Step { kNameIndex, kFsnames, kStringIndex, kSurnames, kFirstNames, kDone, kSteps };

  explicit IndexProgress(const WriteOptions& options) : options_(options) {}

  void at(Step step) {
    static constexpr const char* kLines[kSteps] = {
        "*** create name index\n",    "*** create strings of fsname\n", "*** create string index\n",
        "*** create surname index\n", "*** create first name index\n",  "*** ok\n"};
    const std::lock_guard<std::mutex> hold(mutex_);
    reached_[step] = true;
    while (said_ < kSteps && reached_[said_]) progress(options_, kLines[said_++]);
  }

 private:
  const WriteOptions& options_;
  std::mutex mutex_;
  bool reached_[kSteps] = {};
  int said_ = 0;
};

[[noreturn]] void fail_too_large(const char* file, uint64_t size) {
  throw Error::failure(std::string("base too large: its ") + file + " file would reach " +
                       std::to_string(size) +
                       " bytes, beyond the 1 GiB that positions can address");
}

// A position that must fit the 31-bit integers of the base files.
int32_t position(uint64_t pos, const char* file) {
  if (pos > kMaxBaseFileSize) fail_too_large(file, pos);
  return static_cast<int32_t>(pos);
}

// One array of the base file, element by element, and its access entries.
//
// The body's length and word counts go in the whole-value header before the
// body, so a first pass measures every element; the second writes them. Each
// access entry is the previous one plus the measured size of the previous
// element, and the final entry must land exactly where the writing ended.
template <class Put>
int32_t write_array(io::OutputChannel& kvb_out, io::OutputChannel& acc_out, size_t n, Put&& put) {
  std::vector<uint32_t> sizes(n);
  code::Words words;
  words.add_block(n);
  uint64_t body = code::block_header_size(0, n);
  for (size_t i = 0; i < n; ++i) {
    code::CountingSink c;
    put(c, i, words);
    sizes[i] = static_cast<uint32_t>(std::min<uint64_t>(c.n, UINT32_MAX));
    body += c.n;
  }
  const uint64_t p = kvb_out.position();
  if (p + kWholeHeaderSize + body > kMaxBaseFileSize)
    fail_too_large("base", p + kWholeHeaderSize + body);

  write_whole_header(kvb_out, body, words);
  code::put_block_header(kvb_out, 0, n, code::Form::Whole);
  code::Words unused;
  uint64_t e = p + kWholeHeaderSize + code::block_header_size(0, n);
  for (size_t i = 0; i < n; ++i) {
    acc_out.write_int32(static_cast<int32_t>(e));
    put(kvb_out, i, unused);
    e += sizes[i];
  }
  if (e != kvb_out.position()) {
    std::fprintf(stderr, "Count error. Computed %lld. Found %lld.\n", static_cast<long long>(e),
                 static_cast<long long>(kvb_out.position()));
    std::fflush(stderr);
    std::exit(2);
  }
  return static_cast<int32_t>(p);
}

void write_base_file(io::OutputChannel& out, io::OutputChannel& acc, const BaseArrays& a) {
  out.write(layout::kMagic);
  const size_t counts[layout::kArrayCount] = {a.persons.size(), a.ascends.size(), a.families.size(),
                                              a.couples.size(), a.strings.size()};
  for (size_t c : counts) out.write_int32(position(c, "base"));
  const uint64_t q = out.position();
  for (int k = 0; k < layout::kArrayCount; ++k) out.write_int32(0);

  int32_t positions[layout::kArrayCount];
  positions[0] = write_array(out, acc, counts[0], [&](auto& s, size_t i, code::Words& w) {
    codec::put_person(s, a.persons[i], w);
  });
  positions[1] = write_array(out, acc, counts[1], [&](auto& s, size_t i, code::Words& w) {
    codec::put_ascend(s, a.ascends[i], w);
  });
  positions[2] = write_array(out, acc, counts[2], [&](auto& s, size_t i, code::Words& w) {
    codec::put_family(s, a.families[i], w);
  });
  positions[3] = write_array(out, acc, counts[3], [&](auto& s, size_t i, code::Words& w) {
    codec::put_couple(s, a.couples[i], w);
  });
  positions[4] = write_array(out, acc, counts[4], [&](auto& s, size_t i, code::Words& w) {
    codec::put_text(s, a.strings[i], w);
  });
  out.seek(q);
  for (int32_t p : positions) out.write_int32(p);
}

// A name table: an array of buckets, each an array of integers.
void write_buckets(io::OutputChannel& out, const index::Buckets& buckets) {
  code::Words words;
  words.add_block(buckets.size());
  uint64_t body = code::block_header_size(0, buckets.size());
  for (const auto& b : buckets) {
    words.add_block(b.size());
    body += code::block_header_size(0, b.size());
    for (int32_t x : b) body += code::int_size(x);
  }
  write_whole_header(out, body, words);
  code::put_block_header(out, 0, buckets.size(), code::Form::Whole);
  for (const auto& b : buckets) {
    code::put_block_header(out, 0, b.size(), code::Form::Whole);
    for (int32_t x : b) code::put_int(out, x);
  }
}

void write_name_index_file(io::OutputChannel& out, const BaseArrays& a, IndexProgress& o) {
  o.at(IndexProgress::kNameIndex);
  out.write_int32(0);
  write_buckets(out, index::build_name_index(a));
  const int32_t t = position(out.position(), "name index");
  o.at(IndexProgress::kFsnames);
  write_buckets(out, index::build_fsname_table(a));
  position(out.position(), "name index");
  out.seek(0);
  out.write_int32(t);
}

void write_string_index_file(io::OutputChannel& out, const BaseArrays& a, IndexProgress& o) {
  o.at(IndexProgress::kStringIndex);
  const index::StringHash hash = index::build_string_hash(a);
  out.write_int32(position(hash.heads.size(), "string index"));
  out.write_int32(0);
  out.write_int32(0);
  for (int32_t h : hash.heads) out.write_int32(h);
  for (int32_t l : hash.links) out.write_int32(l);
  const int32_t s = position(out.position(), "string index");
  o.at(IndexProgress::kSurnames);
  NameMapCodec::write_whole(out, index::build_key_map(a, index::KeyField::Surname));
  const int32_t f = position(out.position(), "string index");
  o.at(IndexProgress::kFirstNames);
  NameMapCodec::write_whole(out, index::build_key_map(a, index::KeyField::FirstName));
  position(out.position(), "string index");
  out.seek(4);
  out.write_int32(s);
  out.write_int32(f);
}

// One file of the base being written: its temporary and final paths, the
// open file while it is written.
struct NewFile {
  std::string temp, final_path;
  std::unique_ptr<io::WritableFile> file;
  bool renamed = false;
};

// Flushes a channel and starts writing its file to the device, which then
// runs while the next files are built; make_durable waits for it.
void hand_over(io::OutputChannel& out, NewFile& f) {
  out.flush();
  f.file->start_sync();
}

void make_durable(NewFile& f) {
  f.file->sync();
  f.file->close();
}

// Writes the base directory `dir` from `arrays`, the writer lock held:
// either the arrays of the base there with its patch file folded in, or
// other arrays (`replaces`), which its patch file says nothing of.
void write_locked(io::Env& env, const std::string& dir, io::FileLock& writer,
                  const BaseArrays& arrays, const WriteOptions& options, bool replaces) {
  const std::string base_file = io::join_path(dir, layout::kBaseFile);
  if (options.existing == WriteOptions::Existing::Refuse && env.exists(base_file)) {
    throw Error::exists("the base " + dir + " exists already");
  }
  base_lock::remove_temporaries(env, dir, options.lock);

  const char* const names[4] = {layout::kBaseFile, layout::kAccessFile, layout::kNameIndexFile,
                                layout::kStringIndexFile};
  NewFile files[4];
  for (int k = 0; k < 4; ++k) {
    files[k].temp = io::join_path(dir, layout::temporary_name(names[k]));
    files[k].final_path = io::join_path(dir, names[k]);
  }
  auto clean_up = [&] {
    for (NewFile& f : files) {
      if (!f.file) continue;
      try {
        f.file->close();
      } catch (const Error&) {
      }
    }
    for (NewFile& f : files) {
      if (f.renamed || !env.exists(f.temp)) continue;
      io::remove_quietly(env, f.temp);
    }
  };

  const std::string patches = io::join_path(dir, layout::kPatchFile);
  bool replacing = false;  // rpl written (see storage/base_lock.h)
  std::unique_ptr<io::FileLock> renames;
  try {
    // Each new file like the one it replaces, or like the base file.
    const std::optional<io::FileStatus> base_status = env.status(base_file);
    for (NewFile& f : files) {
      io::CreateMode how;
      how.exclusive = true;
      how.like = &f == &files[0] ? base_status : env.status(f.final_path);
      if (!how.like) how.like = base_status;
      f.file = env.open_write(f.temp, how);
    }
    // Three jobs, each of its own files; an exception of the first job that
    // failed in this order is the one passed on.
    IndexProgress index_progress(options);
    auto job = [&](size_t k) {
      if (k == 0) {
        io::OutputChannel kvb_out(*files[0].file, 1 << 20);
        io::OutputChannel acc_out(*files[1].file, 1 << 20);
        write_base_file(kvb_out, acc_out, arrays);
        hand_over(kvb_out, files[0]);
        hand_over(acc_out, files[1]);
      } else {
        io::OutputChannel out(*files[k + 1].file, 1 << 20);
        if (k == 1) {
          write_name_index_file(out, arrays, index_progress);
        } else {
          write_string_index_file(out, arrays, index_progress);
        }
        hand_over(out, files[k + 1]);
      }
    };
    if (options.workers) {
      options.workers->for_each(3, job);
    } else if (options.threads > 1) {
      parallel::for_each(std::min(options.threads, 3u), 3, job);
    } else {
      for (size_t k = 0; k < 3; ++k) job(k);
    }
    index_progress.at(IndexProgress::kDone);
    for (NewFile& f : files) make_durable(f);
    // Each rename replaces one old file atomically; readers, kept out
    // meanwhile, open either the old files or the new ones. A writer killed
    // between two renames leaves new files beside old ones: the arrays read
    // whole are still right (kv9, removed last, lays the same changes over
    // them again, or, for other arrays, is left alone as rpl says),
    // elements read one by one through the access file are not, until the
    // next write of the base completes.
    renames = base_lock::renames(env, dir, io::LockMode::Exclusive, options.lock);
    base_lock::check_held(writer, dir);
    if (replaces && env.exists(patches)) {
      const std::optional<io::FileStatus> new_base = env.status(files[0].temp);
      if (!new_base) throw Error::failure("the new base file " + files[0].temp + " went missing");
      replacing = true;
      base_lock::mark_replacement(env, dir, *new_base);
    }
    for (NewFile& f : files) {
      env.rename(f.temp, f.final_path);
      f.renamed = true;
    }
    env.sync_dir(dir);
  } catch (...) {
    // Before the first rename, rpl speaks of nothing in place.
    if (replacing && !files[0].renamed) {
      io::remove_quietly(env, io::join_path(dir, layout::kReplacementFile));
    }
    clean_up();
    throw;
  }

  // Left in place after a failure, its changes would apply again over arrays
  // that already hold them.
  if (env.exists(patches)) io::remove_quietly(env, patches);
  if (replacing) {
    env.sync_dir(dir);
    base_lock::end_replacement(env, dir);
  }
  base_lock::release(renames);
}

void make_directory(io::Env& env, const std::string& dir) {
  try {
    env.make_dir(dir, 0755);
  } catch (const Error&) {
    // Most often it exists already; if it cannot be used, creating the files
    // says so. One that is not there could not be made: that is what is said.
    if (!env.exists(dir)) throw;
  }
}

}  // namespace

void write_base_arrays(std::string_view name, const BaseArrays& arrays, io::Env& env) {
  write_base_arrays(name, arrays, WriteOptions{}, env);
}

void write_base_arrays(std::string_view name, const BaseArrays& arrays, const WriteOptions& options,
                       io::Env& env) {
  const std::string dir = layout::base_directory(name);
  make_directory(env, dir);
  std::unique_ptr<io::FileLock> lock = base_lock::writer(env, dir, options.lock);
  write_locked(env, dir, *lock, arrays, options, true);
  base_lock::release(lock);
}

// write_base, with the access to the base it needs.
struct BaseWriting {
  static void write(std::string_view name, Base& base, const WriteOptions& options) {
    io::Env& env = base.env();
    const std::string dir = layout::base_directory(name);
    make_directory(env, dir);
    const std::optional<io::FileStatus> target = env.status(dir);
    const bool same = target && target->device == base.directory_status_.device &&
                      target->inode == base.directory_status_.inode;
    std::unique_ptr<io::FileLock> lock;
    if (!(same && base.writer_lock_)) lock = base_lock::writer(env, dir, options.lock);
    // Refused before anything is read, so that the base stays open and
    // nothing is loaded in vain (write_locked asks again for other callers).
    if (options.existing == WriteOptions::Existing::Refuse &&
        env.exists(io::join_path(dir, layout::kBaseFile))) {
      throw Error::exists("the base " + dir + " exists already");
    }
    // What is read and folded must be the base as it now stands.
    if (same) base.check_unchanged("it was not rewritten");
    const BaseArrays& arrays = base.load_all_with_changes();
    base.close();
    write_locked(env, dir, lock ? *lock : *base.writer_lock_, arrays, options, !same);
    if (same) base.rewritten_ = true;
    base_lock::release(lock);
    base_lock::release(base.writer_lock_);
  }
};

void write_base(std::string_view name, Base& base, const WriteOptions& options) {
  BaseWriting::write(name, base, options);
}

}  // namespace kvb
