#include "storage/base.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

#include "storage/error.h"
#include "storage/iovalue.h"
#include "storage/parallel.h"
#include "storage/record_codec.h"

namespace kvb {

namespace detail {

PersonTable PersonTraits::read(io::InputChannel& in, size_t beyond) {
  return codec::read_persons(in, beyond);
}
Person PersonTraits::from_element(std::string_view bytes) {
  return codec::person_from_element(bytes);
}
Person PersonTraits::slot(const PersonTable& t, int32_t i) {
  return to_owned(t.at(i));
}
void PersonTraits::put(PersonTable& t, int32_t i, const Person& r) {
  t.set(i, view_of(r));
}

AscendTable AscendTraits::read(io::InputChannel& in, size_t beyond) {
  return codec::read_ascends(in, beyond);
}
Ascend AscendTraits::from_element(std::string_view bytes) {
  return codec::ascend_from_element(bytes);
}
Ascend AscendTraits::slot(const AscendTable& t, int32_t i) {
  t.parents_at(i);  // checks the index
  return t[static_cast<size_t>(i)];
}
void AscendTraits::put(AscendTable& t, int32_t i, const Ascend& r) {
  t.set(i, r);
}

FamilyTable FamilyTraits::read(io::InputChannel& in, size_t beyond) {
  return codec::read_families(in, beyond);
}
Family FamilyTraits::from_element(std::string_view bytes) {
  return codec::family_from_element(bytes);
}
Family FamilyTraits::slot(const FamilyTable& t, int32_t i) {
  return to_owned(t.at(i));
}
void FamilyTraits::put(FamilyTable& t, int32_t i, const Family& r) {
  t.set(i, view_of(r));
}

CoupleTable CoupleTraits::read(io::InputChannel& in, size_t beyond) {
  return codec::read_couples(in, beyond);
}
Couple CoupleTraits::from_element(std::string_view bytes) {
  return codec::couple_from_element(bytes);
}
Couple CoupleTraits::slot(const CoupleTable& t, int32_t i) {
  return t.at(i);
}
void CoupleTraits::put(CoupleTable& t, int32_t i, const Couple& r) {
  t.set(i, r);
}

StringTable StringTraits::read(io::InputChannel& in, size_t beyond) {
  return codec::read_strings(in, beyond);
}
std::string StringTraits::from_element(std::string_view bytes) {
  return codec::string_from_element(bytes);
}
std::string StringTraits::slot(const StringTable& t, int32_t i) {
  return std::string(t.text(i));
}
void StringTraits::put(StringTable& t, int32_t i, const std::string& r) {
  t.set(i, r);
}

}  // namespace detail

// ---- StoredArray ----

namespace {

// The persons and families changed by this many patches and more are set on
// several threads when there are any.
constexpr size_t kSetSideBySide = size_t{1} << 12;

// Sets the changed rows in parts of consecutive changes, on the workers: the
// room each part takes is summed, the pools grown once, and each part then
// set from where the parts before it end, so that the pools hold what
// setting them one by one puts there.
template <class Traits>
void set_side_by_side(typename Traits::Table& table,
                      const PatchList<typename Traits::Record>& patches,
                      parallel::Workers& workers) {
  using Table = typename Traits::Table;
  using Room = decltype(Table::set_room(0, view_of(std::declval<typename Traits::Record>())));
  std::vector<std::pair<int32_t, const typename Traits::Record*>> changes;
  changes.reserve(patches.size());
  patches.for_each_oldest_first(
      [&](int32_t i, const typename Traits::Record& v) { changes.emplace_back(i, &v); });
  const size_t n = changes.size();
  const size_t parts = std::min<size_t>(n, size_t{4} * workers.size());
  auto first = [&](size_t k) { return n * k / parts; };
  std::vector<Room> at(parts);
  workers.for_each(parts, [&](size_t k) {
    Room room{};
    for (size_t j = first(k); j < first(k + 1); ++j) {
      room += Table::set_room(changes[j].first, view_of(*changes[j].second));
    }
    at[k] = room;
  });
  Room total{};
  for (const Room& room : at) total += room;
  Room next = table.grow_pools(total);
  for (Room& room : at) {
    const Room size = room;
    room = next;
    next += size;
  }
  workers.for_each(parts, [&](size_t k) {
    Room place = at[k];
    for (size_t j = first(k); j < first(k + 1); ++j) {
      table.set_at(changes[j].first, view_of(*changes[j].second), place);
    }
  });
}

// Lays a patch list over a table, the oldest change first. A patch at or
// beyond the end lengthens the table, the slots between holding the empty
// record; the table is lengthened once, to the highest patched index, so
// that many patches beyond the end cost no more than as many patches inside.
// Many changes of persons or families are set on the workers, if given.
template <class Traits>
void lay_over(typename Traits::Table& table, const PatchList<typename Traits::Record>& patches,
              parallel::Workers* workers = nullptr) {
  if (const auto highest = patches.highest();
      highest && static_cast<size_t>(*highest) >= table.size()) {
    table.resize(static_cast<size_t>(*highest) + 1);
  }
  if constexpr (requires { &Traits::Table::set_at; }) {
    if (workers && workers->size() > 1 && patches.size() >= kSetSideBySide) {
      set_side_by_side<Traits>(table, patches, *workers);
      return;
    }
  }
  patches.for_each_oldest_first(
      [&](int32_t i, const typename Traits::Record& v) { Traits::put(table, i, v); });
}

}  // namespace

template <class Traits>
StoredArray<Traits>::StoredArray(Base& base, Table& table, PatchList<Record>& patches,
                                 int32_t stored_count, int32_t position, uint64_t access_offset)
    : base_(base),
      table_(table),
      patches_(patches),
      stored_count_(stored_count),
      position_(position),
      access_offset_(access_offset),
      count_(stored_count) {
  if (const auto highest = patches.highest(); highest && *highest + 1 > count_)
    count_ = *highest + 1;
}

template <class Traits>
const typename Traits::Table& StoredArray<Traits>::load_all() {
  if (loaded_) return table_;
  keep(read_whole(base_.channel(Traits::kId)));
  return table_;
}

template <class Traits>
typename Traits::Table StoredArray<Traits>::read_whole(io::InputChannel& in) const {
  const char* name = layout::array_name(Traits::kId);
  if (position_ < 0) throw Error::failure(std::string("bad base header: position of ") + name);
  in.seek(static_cast<uint64_t>(position_));
  // Room for the changes recorded beyond the stored elements (how far they
  // reach is bounded when the base is opened); the header's count alone
  // reserves nothing.
  Table t = Traits::read(in, static_cast<size_t>(count_ - stored_count_));
  if (t.size() != static_cast<size_t>(stored_count_)) {
    throw Error::failure(std::string("bad base: the ") + name + " array holds " +
                         std::to_string(t.size()) + " elements, its header says " +
                         std::to_string(stored_count_));
  }
  return t;
}

template <class Traits>
void StoredArray<Traits>::keep(Table t, parallel::Workers* workers) {
  lay_over<Traits>(t, patches_, workers);
  table_ = std::move(t);
  loaded_ = true;
}

template <class Traits>
size_t StoredArray<Traits>::patch_list_elements() const {
  size_t n = 0;
  if constexpr (std::is_same_v<Table, PersonTable>) {
    if (count_ > stored_count_) {
      n += PersonTable::set_room(stored_count_, view_of(empty_person())).ints;
    }
    patches_.for_each_oldest_first(
        [&](int32_t i, const Person& p) { n += PersonTable::set_room(i, view_of(p)).ints; });
  } else if constexpr (std::is_same_v<Table, FamilyTable>) {
    patches_.for_each_oldest_first([&](int32_t, const Family& f) { n += f.children.size(); });
  }
  return n;
}

template <class Traits>
typename Traits::Record StoredArray<Traits>::get(int32_t i) {
  if (loaded_) return Traits::slot(table_, i);
  constexpr bool kCached = Traits::kId == layout::ArrayId::Strings;
  if constexpr (kCached) {
    if (auto it = cache_.find(i); it != cache_.end()) return it->second;
  }
  Record r = [&] {
    if (const Record* p = patches_.find(i)) return *p;
    return read_element(i);
  }();
  if constexpr (kCached) cache_.emplace(i, r);
  return r;
}

template <class Traits>
typename Traits::Record StoredArray<Traits>::read_element(int32_t i) {
  if (i < 0 || i >= stored_count_) {
    throw Error::failure(std::string("access ") + layout::array_name(Traits::kId) +
                         " out of bounds");
  }
  io::InputChannel& acc = base_.access_channel();
  acc.seek(access_offset_ + 4 * static_cast<uint64_t>(i));
  const int32_t pos = layout::read_int(acc);
  if (pos < 0)
    throw Error::failure(std::string("bad access entry for ") + layout::array_name(Traits::kId));
  io::InputChannel& in = base_.channel(Traits::kId);
  in.seek(static_cast<uint64_t>(pos));
  Record r = Traits::from_element(iovalue::read_element_bytes(in));
  // A record knows its own index (a deleted family none): an entry that
  // leads to another one is not this base's.
  if constexpr (Traits::kId == layout::ArrayId::Persons) {
    if (r.index != i) throw Error::failure("bad access entry for persons");
  } else if constexpr (Traits::kId == layout::ArrayId::Families) {
    if (r.index != i && r.index != kDeletedFamily) {
      throw Error::failure("bad access entry for families");
    }
  }
  return r;
}

template class StoredArray<detail::PersonTraits>;
template class StoredArray<detail::AscendTraits>;
template class StoredArray<detail::FamilyTraits>;
template class StoredArray<detail::CoupleTraits>;
template class StoredArray<detail::StringTraits>;

// ---- Opening ----

namespace {

// A patch beyond the end of its array lengthens the array to reach it. How far
// a patch file may reach is bounded by its size, so that a few hostile bytes
// cannot make loading allocate gigabytes of empty slots. `fail` is given the
// reason an index is refused.
template <class T, class Fail>
void check_reach(const PatchList<T>& list, const char* array, int64_t stored_count,
                 uint64_t file_size, Fail&& fail) {
  list.for_each_oldest_first([&](int32_t i, const T&) {
    if (i < 0) fail(std::string("negative ") + array + " index");
    if (static_cast<uint64_t>(i) > static_cast<uint64_t>(stored_count) + file_size) {
      fail(std::string(array) + " index " + std::to_string(i) + " lies far beyond the array");
    }
  });
}

}  // namespace

Base::Base(std::string dir, io::Env& env) : dir_(std::move(dir)), env_(env) {}

Base::~Base() = default;

std::unique_ptr<Base> Base::open(std::string_view name, io::Env& env) {
  return open(name, OpenOptions{}, env);
}

void Base::open_files(const OpenOptions& options) {
  // A directory that does not exist has no locks: opening the base file
  // then says what is missing.
  const std::optional<io::FileStatus> dir = env_.status(dir_);
  std::unique_ptr<io::FileLock> renames;
  if (dir) {
    directory_status_ = *dir;
    if (options.hold_writer_lock) writer_lock_ = base_lock::writer(env_, dir_, options.lock);
    renames = base_lock::renames(env_, dir_, io::LockMode::Shared, options.lock);
  }

  // Only a patch file that does not exist means no patches: one that exists
  // but cannot be read would otherwise hide every recorded change.
  // (Nor does the patch file of a base that a writer killed was replacing.)
  const std::string patch_path = io::join_path(dir_, layout::kPatchFile);
  if (env_.exists(patch_path) && !(dir && base_lock::patches_replaced(env_, dir_))) {
    patch_file_ = env_.open_read(patch_path);
    patch_file_status_ = patch_file_->status();
  }
  base_file_ = env_.open_read(io::join_path(dir_, layout::kBaseFile));
  base_file_status_ = base_file_->status();
  base_in_ = std::make_unique<io::InputChannel>(*base_file_);
  char magic[8];
  base_in_->read_exact(magic, sizeof magic);
  layout::check_magic(std::string_view(magic, sizeof magic));
  access_file_ = env_.open_read(io::join_path(dir_, layout::kAccessFile));
  string_index_file_ = env_.open_read(io::join_path(dir_, layout::kStringIndexFile));
  try {
    name_index_file_ = env_.open_read(io::join_path(dir_, layout::kNameIndexFile));
  } catch (const Error& e) {
    name_index_error_ = e;
  }
  // Every file is open: whatever writers now put in their place, these stay
  // the files of one base.
  base_lock::release(renames);
}

std::unique_ptr<Base> Base::open(std::string_view name, const OpenOptions& options, io::Env& env) {
  std::unique_ptr<Base> b(new Base(layout::base_directory(name), env));
  b->open_files(options);

  uint64_t patch_size = 0;
  if (b->patch_file_) {
    patch_size = b->patch_file_->size();
    io::InputChannel in(*b->patch_file_);
    b->patches_ = decode_patch_set(read_whole_body(in), options.workers);
  }

  b->access_in_ = std::make_unique<io::InputChannel>(*b->access_file_);
  b->string_index_in_ = std::make_unique<io::InputChannel>(*b->string_index_file_);

  b->header_ = layout::read_base_header(*b->base_in_);
  b->string_index_header_ = layout::read_string_index_header(*b->string_index_in_);

  const auto& counts = b->header_.counts;
  const auto& positions = b->header_.positions;
  b->check_patch_reach(patch_size, false);

  uint64_t offsets[layout::kArrayCount];
  uint64_t sum = 0;
  for (int k = 0; k < layout::kArrayCount; ++k) {
    offsets[k] = 4 * sum;
    sum += static_cast<uint64_t>(counts[k]);
  }
  b->access_matches_ = b->access_file_->size() == 4 * sum;
  BaseArrays& a = b->arrays_;
  PatchSet& p = b->patches_;
  b->persons_.reset(new PersonArray(*b, a.persons, p.persons, counts[0], positions[0], offsets[0]));
  b->ascends_.reset(new AscendArray(*b, a.ascends, p.ascends, counts[1], positions[1], offsets[1]));
  b->families_.reset(
      new FamilyArray(*b, a.families, p.families, counts[2], positions[2], offsets[2]));
  b->couples_.reset(new CoupleArray(*b, a.couples, p.couples, counts[3], positions[3], offsets[3]));
  b->strings_.reset(new StringArray(*b, a.strings, p.strings, counts[4], positions[4], offsets[4]));

  b->family_patches_present_ = !p.families.empty() || !p.couples.empty();
  b->surname_index_.reset(new KeyIndex(*b, true));
  b->first_name_index_.reset(new KeyIndex(*b, false));
  return b;
}

void Base::check_patch_reach(uint64_t patch_file_size, bool writing) const {
  const auto fail = [&](const std::string& why) {
    if (!writing) throw Error::failure("bad stored patch set: " + why);
    throw Error::invalid_argument("the changes recorded here were not written: the " + why +
                                  " for a patch file of " + std::to_string(patch_file_size) +
                                  " bytes");
  };
  const auto& counts = header_.counts;
  check_reach(patches_.persons, "persons", counts[0], patch_file_size, fail);
  check_reach(patches_.ascends, "ascends", counts[1], patch_file_size, fail);
  check_reach(patches_.families, "families", counts[2], patch_file_size, fail);
  check_reach(patches_.couples, "couples", counts[3], patch_file_size, fail);
  check_reach(patches_.strings, "strings", counts[4], patch_file_size, fail);
}

const BaseArrays& Base::load_all() {
  persons_->load_all();
  ascends_->load_all();
  families_->load_all();
  couples_->load_all();
  strings_->load_all();
  return arrays_;
}

const BaseArrays& Base::load_all_with_changes() {
  return load_all_with_changes(LoadOptions{});
}

const BaseArrays& Base::load_all_with_changes(const LoadOptions& options) {
  load_all(options);
  // Laying a change over again is harmless: the last one of an index wins.
  lay_over<detail::PersonTraits>(arrays_.persons, patches_.persons);
  lay_over<detail::AscendTraits>(arrays_.ascends, patches_.ascends);
  lay_over<detail::FamilyTraits>(arrays_.families, patches_.families);
  lay_over<detail::CoupleTraits>(arrays_.couples, patches_.couples);
  lay_over<detail::StringTraits>(arrays_.strings, patches_.strings);
  return arrays_;
}

void Base::unload(unsigned threads) {
  if (threads <= 1) {
    unload_arrays();
    return;
  }
  parallel::Workers workers(threads);
  unload(workers);
}

void Base::unload(parallel::Workers& workers) {
  if (workers.size() > 1) large_alloc::discard(arrays_.blocks(), workers);
  unload_arrays();
}

void Base::unload_arrays() {
  arrays_ = BaseArrays{};
  persons_->loaded_ = ascends_->loaded_ = families_->loaded_ = couples_->loaded_ =
      strings_->loaded_ = false;
}

void Base::check_open() const {
  if (closed_) throw Error::failure("the base " + dir_ + " is closed");
}

io::InputChannel& Base::channel(layout::ArrayId) {
  check_open();
  return *base_in_;
}

io::InputChannel& Base::access_channel() {
  check_open();
  if (!access_matches_) {
    throw Error::failure(
        "the access file is not the base file's (a write of the base was cut short; kvbrebuild "
        "repairs it)");
  }
  return *access_in_;
}

io::InputChannel& Base::string_index_channel() {
  check_open();
  return *string_index_in_;
}

void Base::close() {
  base_in_.reset();
  base_file_.reset();
  access_in_.reset();
  access_file_.reset();
  string_index_in_.reset();
  string_index_file_.reset();
  name_index_file_.reset();
  closed_ = true;
}

bool Base::files_unchanged() {
  const auto base_file = env_.status(io::join_path(dir_, layout::kBaseFile));
  if (!base_file || !base_file->same_file(base_file_status_)) return false;
  auto patch_file = env_.status(io::join_path(dir_, layout::kPatchFile));
  if (patch_file && base_lock::patches_replaced(env_, dir_)) patch_file.reset();
  if (patch_file.has_value() != patch_file_status_.has_value()) return false;
  return !patch_file || patch_file->same_file(*patch_file_status_);
}

void Base::check_unchanged(const char* what) {
  if (files_unchanged()) return;
  if (rewritten_) {
    throw Error::changed("the base " + dir_ +
                         " has been rewritten from this base since it was opened: " + what);
  }
  throw Error::changed("the base " + dir_ +
                       " has been changed by another process since it was opened: " + what);
}

}  // namespace kvb
