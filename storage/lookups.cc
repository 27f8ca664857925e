// The lookups of a base and the recording of changes.
#include <algorithm>

#include "names/name_key.h"
#include "storage/base.h"
#include "storage/error.h"
#include "storage/record_codec.h"

namespace kvb {
namespace {

// A name table of inx: an array of m >= 1 buckets, each an array of integers.
std::vector<std::vector<int32_t>> decode_name_table(const WholeBody& body, const char* what) {
  code::Reader r = body.reader();
  const auto fail = [what]() -> void {
    throw Error::failure(std::string("bad stored ") + what + " table");
  };
  code::Item table = r.next();
  if (table.kind != code::Item::Kind::Block || table.tag != 0 || table.length == 0) fail();
  std::vector<std::vector<int32_t>> buckets(table.length);
  for (auto& bucket : buckets) {
    const code::Item b = r.next();
    if (b.kind != code::Item::Kind::Block || b.tag != 0) fail();
    bucket.resize(b.length);
    for (int32_t& x : bucket) {
      const code::Item it = r.next();
      if (it.kind != code::Item::Kind::Int) fail();
      x = it.int_value;
    }
  }
  return buckets;
}

bool contains(const std::vector<int32_t>& xs, int32_t x) {
  return std::find(xs.begin(), xs.end(), x) != xs.end();
}

// A stored integer has 31 bits: an index of 2^30 and more would be read back
// as a negative one, and a negative index names nothing.
void check_index(int32_t i, const char* what) {
  if (i < 0 || i >= int32_t{1} << 30) {
    throw Error::invalid_argument(std::string(what) + ": index " + std::to_string(i) +
                                  " cannot be stored");
  }
}

void check_choices(const char* field, const char* what) {
  if (field)
    throw Error::invalid_argument(std::string(what) + ": the " + field + " has no stored form");
}

}  // namespace

// ---- Exact strings ----

std::optional<StringIndex> Base::find_string(std::string_view s) {
  if (!patched_texts_) {
    auto& by_text = patched_texts_.emplace();
    patches_.strings.for_each_oldest_first(
        [&](int32_t i, const std::string& v) { by_text[v].push_back(i); });
  }
  // The most recent string patch of that text.
  if (const auto it = patched_texts_->find(std::string(s)); it != patched_texts_->end()) {
    return it->second.back();
  }

  io::InputChannel& in = string_index_channel();
  const uint64_t n = static_cast<uint64_t>(string_index_header_.buckets);
  in.seek(layout::kStringIndexHeaderSize + 4 * (layout::name_hash(s) % n));
  int32_t i = layout::read_int(in);
  // Every string stands on one chain at most, with a link of its own in the
  // file, so a walk longer than the strings or than the links there are is a
  // loop (the header's count alone could let it run for 2^30 steps).
  const uint64_t links_at = layout::kStringIndexHeaderSize + 4 * n;
  const uint64_t size = in.file().size();
  const int64_t links = size > links_at ? static_cast<int64_t>((size - links_at) / 4) : 0;
  const int64_t max_steps = std::min<int64_t>(strings_->count(), links);
  for (int64_t steps = 0; i != -1; ++steps) {
    if (steps > max_steps) throw Error::failure("bad string index: a hash chain loops");
    if (strings_->get(i) == s) return i;
    if (i < 0) throw Error::failure("bad string index: chain link " + std::to_string(i));
    string_index_channel().seek(layout::kStringIndexHeaderSize +
                                4 * (n + static_cast<uint64_t>(i)));
    i = layout::read_int(string_index_channel());
  }
  return std::nullopt;
}

// ---- Name buckets ----

const std::vector<std::vector<int32_t>>& Base::name_table(bool fsnames) {
  auto& slot = fsnames ? fsname_table_ : name_index_table_;
  if (slot) return *slot;
  check_open();
  // A name index file that could not be opened with the others is not
  // looked for again: one there now may belong to a later rewrite.
  if (!name_index_file_) throw *name_index_error_;
  io::InputChannel in(*name_index_file_);
  if (fsnames) {
    const int32_t at = layout::read_int(in);
    if (at < 0) throw Error::failure("bad name index file: negative table position");
    in.seek(static_cast<uint64_t>(at));
  } else {
    in.seek(4);
  }
  slot = decode_name_table(read_whole_body(in), fsnames ? "strings-of-fsname" : "name index");
  return *slot;
}

std::vector<PersonIndex> Base::persons_by_name(std::string_view x) {
  const uint32_t h = layout::name_hash(name_key(x));
  const auto& table = name_table(false);
  const std::vector<int32_t>& bucket = table[h % table.size()];
  if (patches_.names.empty()) return bucket;
  std::vector<PersonIndex> out;
  if (const auto* added = patches_.names.find(static_cast<int32_t>(h))) out = *added;
  out.insert(out.end(), bucket.begin(), bucket.end());
  return out;
}

std::vector<StringIndex> Base::strings_of_fsname(std::string_view x) {
  const std::string k = name_key(x);
  const uint32_t h = layout::name_hash(k);
  const auto& table = name_table(true);
  std::vector<StringIndex> l = table[h % table.size()];
  if (patches_.persons.empty()) return l;
  // Patched persons contribute their names whose keys match exactly, in front.
  std::vector<StringIndex> front;
  auto consider = [&](StringIndex s) {
    if (contains(l, s) || contains(front, s)) return;
    if (name_key(strings_->get(s)) == k) front.push_back(s);
  };
  patches_.persons.for_each_recent_first([&](int32_t, const Person& p) {
    consider(p.first_name);
    consider(p.surname);
  });
  std::reverse(front.begin(), front.end());
  front.insert(front.end(), l.begin(), l.end());
  return front;
}

// ---- Recording changes ----

void Base::set_person(PersonIndex i, Person p) {
  check_index(i, "set_person");
  check_choices(codec::unstorable_choice(view_of(p)), "set_person");
  persons_->count_ = std::max(persons_->count_, i + 1);
  patches_.persons.set(i, std::move(p));
}

void Base::set_ascend(PersonIndex i, Ascend a) {
  check_index(i, "set_ascend");
  check_choices(codec::unstorable_kept_fields(a), "set_ascend");
  ascends_->count_ = std::max(ascends_->count_, i + 1);
  patches_.ascends.set(i, std::move(a));
}

void Base::set_family(FamilyIndex i, Family f) {
  check_index(i, "set_family");
  check_choices(codec::unstorable_choice(view_of(f)), "set_family");
  families_->count_ = std::max(families_->count_, i + 1);
  patches_.families.set(i, std::move(f));
}

void Base::set_couple(FamilyIndex i, Couple c) {
  check_index(i, "set_couple");
  couples_->count_ = std::max(couples_->count_, i + 1);
  patches_.couples.set(i, c);
}

void Base::set_string(StringIndex i, std::string s) {
  check_index(i, "set_string");
  strings_->count_ = std::max(strings_->count_, i + 1);
  strings_->cache_[i] = s;
  if (patched_texts_) {
    // The index no longer holds its previous patched text.
    if (const std::string* old = patches_.strings.find(i)) {
      const auto it = patched_texts_->find(*old);
      std::erase(it->second, i);
      if (it->second.empty()) patched_texts_->erase(it);
    }
    (*patched_texts_)[s].push_back(i);
  }
  patches_.strings.set(i, std::move(s));
}

void Base::add_person_name(std::string_view x, PersonIndex ip) {
  check_index(ip, "add_person_name");
  const int32_t h = static_cast<int32_t>(layout::name_hash(name_key(x)));
  if (const auto* old = patches_.names.find(h); old && contains(*old, ip)) return;
  patches_.names.change(h, [&](std::vector<PersonIndex>& l) { l.insert(l.begin(), ip); });
}

void Base::write_patches(const LockWait& wait) {
  const std::string path = io::join_path(dir_, layout::kPatchFile);
  const std::string backup = io::join_path(dir_, layout::kPatchBackup);
  const std::string temp = io::join_path(dir_, layout::temporary_name(layout::kPatchFile));

  // From here to the rename no other writer can change the base, and it must
  // still be the one these changes were recorded over.
  std::unique_ptr<io::FileLock> own_lock;
  if (!writer_lock_) own_lock = base_lock::writer(env_, dir_, wait);
  check_unchanged("the changes recorded here were not written");
  base_lock::remove_temporaries(env_, dir_, wait);

  // The new patch set goes to a temporary file first, made durable before it
  // replaces kv9 in one rename: a crash at any moment leaves kv9 either the
  // old complete file or the new one. It takes the old one's permission bits
  // and owner, or the base file's when there was none.
  // The new file is opened for reading before it is renamed: held open, it
  // is the patch file that the next write must find in place.
  io::CreateMode how;
  how.exclusive = true;
  how.like = patch_file_status_ ? *patch_file_status_ : base_file_status_;
  std::unique_ptr<io::RandomAccessFile> written;
  io::FileStatus written_status;
  try {
    auto f = env_.open_write(temp, how);
    io::OutputChannel out(*f);
    write_patch_set(out, patches_);
    out.flush();
    f->sync();
    f->close();
    written = env_.open_read(temp);
    written_status = written->status();
    // How far beyond its array a change may lie depends on the size of the
    // file: one that open_base would refuse is not put in place.
    check_patch_reach(written->size(), true);
  } catch (...) {
    io::remove_quietly(env_, temp);
    throw;
  }

  // The previous patch set, the file this base read, is kept as kv9~, as a
  // copy, so that kv9 never stops existing. The backup is a courtesy:
  // failing to make it loses nothing.
  io::remove_quietly(env_, backup);
  if (patch_file_) {
    bool backup_begun = false;
    try {
      const uint64_t size = patch_file_->size();
      std::string bytes(size, '\0');
      if (patch_file_->read_at(0, bytes.data(), size) == size) {
        io::CreateMode like_old;
        like_old.like = patch_file_status_;
        auto out_file = env_.open_write(backup, like_old);
        backup_begun = true;
        out_file->append(bytes.data(), bytes.size());
        out_file->close();
      }
    } catch (const Error&) {
      // A part of the old file is no copy of it: better none.
      if (backup_begun) {
        io::remove_quietly(env_, backup);
      }
    }
  }

  std::unique_ptr<io::FileLock> renames;
  try {
    renames = base_lock::renames(env_, dir_, io::LockMode::Exclusive, wait);
    base_lock::check_held(own_lock ? *own_lock : *writer_lock_, dir_);
    env_.rename(temp, path);
  } catch (...) {
    io::remove_quietly(env_, temp);
    throw;
  }
  patch_file_ = std::move(written);
  patch_file_status_ = written_status;
  env_.sync_dir(dir_);
  base_lock::release(renames);
  base_lock::release(own_lock);
}

}  // namespace kvb
