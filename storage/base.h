// An open base: its five arrays, with the recorded changes laid over them, its
// lookups by name, and the recording of changes.
//
// open_base opens every file of the base it will read and reads only the two
// headers and the patch file. Each array is then read either whole (load_all:
// one sequential read, decoded straight into a compact table) or one element
// at a time (get: two seeks and two reads through the access file). Patches
// are seen in place of stored elements by both, and raise an array's count to
// the highest patched index + 1. The tables of the name index file are read
// at their first use, from the file opened with the others.
//
// The base keeps its base file, access file, string index file and name
// index file open until close(), and the patch file it read (never read
// again) until it goes. Operations on one base are not thread-safe: all five
// arrays share the same file channels.
//
// Several processes (or threads, each with its own Base) may use one base at
// once (the locks are described in storage/base_lock.h):
//   - Readers never see a mixed base: open_base opens all its files while it
//     shares the base's rename lock, so it gets the files of one generation,
//     before or after any writer's renames. What it opened stays readable,
//     whatever writers do afterwards. It waits only while a writer renames
//     its new files into place.
//   - Writers follow one another: write_patches, write_base and
//     write_base_arrays each hold the base's writer lock from before they
//     read what they write until after their last rename; another writer
//     waits meanwhile (or, asked not to wait, fails with kind Busy).
//   - No writer overwrites changes it did not read: write_patches, and
//     write_base of the base it read, fail with kind Changed, writing
//     nothing, when the base file or the patch file is no longer the one this
//     base opened (another process recorded changes, or rebuilt the base). A
//     program then opens the base again and redoes its changes. Opening with
//     OpenOptions::hold_writer_lock keeps other writers out from the opening
//     on (what a rebuild wants); write_base then never fails so.
//   - New files take the permission bits, and where the process may set them
//     the owner and group, of the files they replace.
//
// The surname and first-name maps are ordered by the key order: two string
// indexes are equal when they are the same index, otherwise their texts are
// compared by compare_names. Each base orders its maps by its own strings:
// bases open side by side in one process answer as each would alone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/records.h"
#include "storage/base_layout.h"
#include "storage/base_lock.h"
#include "storage/file_io.h"
#include "storage/iovalue.h"
#include "storage/patch_set.h"
#include "storage/tables.h"

namespace kvb {

class Base;

namespace parallel {
class Workers;  // storage/parallel.h
}

namespace detail {
class ParallelLoad;  // storage/parallel_load.cc

// What differs between the five arrays; the operations are defined with the base.
#define KVB_ARRAY_TRAITS(NAME, TABLE, RECORD, ID)               \
  struct NAME {                                                 \
    using Table = TABLE;                                        \
    using Record = RECORD;                                      \
    static constexpr layout::ArrayId kId = layout::ArrayId::ID; \
    static Table read(io::InputChannel& in, size_t beyond);     \
    static Record from_element(std::string_view bytes);         \
    static Record slot(const Table& t, int32_t i);              \
    static void put(Table& t, int32_t i, const Record& r);      \
  };
KVB_ARRAY_TRAITS(PersonTraits, PersonTable, Person, Persons)
KVB_ARRAY_TRAITS(AscendTraits, AscendTable, Ascend, Ascends)
KVB_ARRAY_TRAITS(FamilyTraits, FamilyTable, Family, Families)
KVB_ARRAY_TRAITS(CoupleTraits, CoupleTable, Couple, Couples)
KVB_ARRAY_TRAITS(StringTraits, StringTable, std::string, Strings)
#undef KVB_ARRAY_TRAITS
}  // namespace detail

// How Base::load_all spreads its work over threads.
struct LoadOptions {
  unsigned threads = 1;  // 1: on the caller's thread alone, as load_all()
  // The least bytes of an array read as one part; larger arrays are split
  // into parts of at least this size, a few per thread.
  uint64_t min_part_bytes = uint64_t{1} << 20;
  // The threads to run on (their count then stands for `threads`), or
  // nullptr for threads started for the call.
  parallel::Workers* workers = nullptr;
};

// One of the five arrays of a base.
template <class Traits>
class StoredArray {
 public:
  using Table = typename Traits::Table;
  using Record = typename Traits::Record;

  // The whole array with its patches applied, read at the first call.
  // (Base::load_all(threads) reads several arrays side by side.)
  const Table& load_all();
  // Element i: from the loaded array if there is one, else the patch of i if
  // there is one, else read through the access file. Fails with
  // "access <array> out of bounds" outside the stored count.
  Record get(int32_t i);
  // The number of elements: the stored count, raised by patched indexes.
  int32_t count() const { return count_; }
  bool loaded() const { return loaded_; }

 private:
  friend class Base;
  friend class detail::ParallelLoad;
  StoredArray(Base& base, Table& table, PatchList<Record>& patches, int32_t stored_count,
              int32_t position, uint64_t access_offset);
  Record read_element(int32_t i);
  // The array as stored, read whole through `in`, its length checked.
  Table read_whole(io::InputChannel& in) const;
  // Keeps t, with the patches laid over it, as the loaded array; on the
  // workers, if given, when they are many.
  void keep(Table t, parallel::Workers* workers = nullptr);
  // The list elements (unions and the like, children) that laying the
  // patches over the table adds to its pool, for the room a table filled by
  // parts is given; 0 for the arrays without such a pool.
  size_t patch_list_elements() const;

  Base& base_;
  Table& table_;
  PatchList<Record>& patches_;
  int32_t stored_count_;
  int32_t position_;
  uint64_t access_offset_;
  int32_t count_;
  bool loaded_ = false;
  std::unordered_map<int32_t, Record> cache_;  // strings fetched one by one
};

using PersonArray = StoredArray<detail::PersonTraits>;
using AscendArray = StoredArray<detail::AscendTraits>;
using FamilyArray = StoredArray<detail::FamilyTraits>;
using CoupleArray = StoredArray<detail::CoupleTraits>;
using StringArray = StoredArray<detail::StringTraits>;

// Ordered search through the surname map or the first-name map.
class KeyIndex {
 public:
  ~KeyIndex();
  // The persons under key k, most recently entered first; empty when absent.
  std::vector<PersonIndex> find(StringIndex k);
  // The least key whose text is not before s by compare_names.
  std::optional<StringIndex> first_from(std::string_view s);
  // The least key after k in key order.
  std::optional<StringIndex> next_after(StringIndex k);

 private:
  friend class Base;
  struct Map;
  KeyIndex(Base& base, bool surname);
  Map& map();

  Base& base_;
  bool surname_;
  std::unique_ptr<Map> map_;
};

// How open_base opens a base.
struct OpenOptions {
  // How the base's locks are waited for.
  LockWait lock = {};
  // Takes the base's writer lock before reading anything and holds it until
  // the base goes (or write_base has rewritten it): no other process changes
  // the base meanwhile. For a program that rewrites the base from what it
  // reads; one that records changes now and then leaves it false, and
  // write_patches takes the lock for as long as it writes.
  bool hold_writer_lock = false;
  // The threads to decode the patch file on, or nullptr for the caller's
  // alone (the same changes, or the same failure, either way).
  parallel::Workers* workers = nullptr;
};

class Base {
 public:
  // Opens the base named `name` (see layout::base_directory). Fails with the
  // system's error for a missing or unreadable file, with the magic messages
  // for a file of another kind, and with the decoding failures of a patch file
  // that does not decode.
  static std::unique_ptr<Base> open(std::string_view name, io::Env& env = io::Env::standard());
  static std::unique_ptr<Base> open(std::string_view name, const OpenOptions& options,
                                    io::Env& env = io::Env::standard());
  ~Base();
  Base(const Base&) = delete;
  Base& operator=(const Base&) = delete;

  const std::string& directory() const { return dir_; }
  io::Env& env() const { return env_; }

  PersonArray& persons() { return *persons_; }
  AscendArray& ascends() { return *ascends_; }
  FamilyArray& families() { return *families_; }
  CoupleArray& couples() { return *couples_; }
  StringArray& strings() { return *strings_; }
  // Loads the five arrays whole, in array order.
  const BaseArrays& load_all();
  // The same on up to `threads` threads: the arrays side by side, and a large
  // array in parts, each read from where the access file says its first
  // element lies. The access file is only trusted where the parts agree with
  // each other; wherever it is stale or damaged, the array is read whole
  // again as load_all() reads it. The arrays, and any failure (the first in
  // array order, with the arrays before it loaded), are those of load_all().
  // The Env's files must allow reads from several threads at once.
  const BaseArrays& load_all(const LoadOptions& options);
  const BaseArrays& load_all(unsigned threads) { return load_all(LoadOptions{.threads = threads}); }
  // Loads them and lays every recorded change over them, also the changes
  // recorded after an array was loaded (which load_all leaves out). What a
  // rewrite of the base must hold.
  const BaseArrays& load_all_with_changes();
  const BaseArrays& load_all_with_changes(const LoadOptions& options);
  const BaseArrays& arrays() const { return arrays_; }
  // Drops the loaded arrays (the next load reads them again), their memory
  // handed back to the system on up to `threads` threads, or on the workers':
  // the quick end of a program done with a large base.
  void unload(unsigned threads = 1);
  void unload(parallel::Workers& workers);
  const PatchSet& patches() const { return patches_; }

  // Whether the patch set held a family or couple patch when the base was opened.
  bool family_patches_present() const { return family_patches_present_; }

  // ---- Lookups (they see the recorded changes) ----

  // The persons of the name-index bucket of name_key(x): may hold persons of
  // other names that share the bucket. Persons entered by add_person_name first.
  std::vector<PersonIndex> persons_by_name(std::string_view x);
  // The first-name and surname strings of the bucket of name_key(x).
  std::vector<StringIndex> strings_of_fsname(std::string_view x);
  // The index of a string equal to s.
  std::optional<StringIndex> find_string(std::string_view s);
  KeyIndex& surname_index() { return *surname_index_; }
  KeyIndex& first_name_index() { return *first_name_index_; }

  // ---- Recording changes (in memory until write_patches) ----
  //
  // An index must lie in 0 … 2^30 − 1, and every choice of a record (sex,
  // birth, death, title name, divorce) be one of its kind, and an ascend's
  // kept fields be exactly as many stored values as it says: anything else
  // fails with Invalid_argument and records nothing. A change may lie beyond
  // the count of its array, as far as the patch file's size allows (its
  // array's stored count + the file's bytes): write_patches checks that.

  void set_person(PersonIndex i, Person p);
  void set_ascend(PersonIndex i, Ascend a);
  void set_family(FamilyIndex i, Family f);
  void set_couple(FamilyIndex i, Couple c);
  void set_string(StringIndex i, std::string s);
  void add_person_name(std::string_view x, PersonIndex ip);
  // Writes the patch set to kv9, keeping the previous one as kv9~. kv9 is at
  // every moment either the old complete file or the new one. Holds the
  // writer lock meanwhile; fails with kind Changed, writing nothing, when
  // the base's files are no longer those this base read (files_unchanged),
  // and with kind Invalid_argument, writing nothing, when a change lies
  // farther beyond its array than the new patch file's size allows.
  void write_patches(const LockWait& wait = {});

  // Whether the base file and the patch file in the directory are still
  // those this base opened (or, for the patch file, last wrote): no other
  // process has recorded changes or rewritten the base since. Only a holder
  // of the writer lock can rely on the answer staying true.
  bool files_unchanged();
  bool holds_writer_lock() const { return writer_lock_ != nullptr; }

  // Closes the base file, the access file, the string index file and the
  // name index file. What is loaded stays usable; reading a file afterwards
  // fails.
  void close();
  bool closed() const { return closed_; }

 private:
  template <class Traits>
  friend class StoredArray;
  friend class KeyIndex;
  friend class detail::ParallelLoad;
  friend struct BaseWriting;

  Base(std::string dir, io::Env& env);
  void open_files(const OpenOptions& options);
  void check_unchanged(const char* what);
  // Fails unless every patch lies within the reach a patch file of that size
  // allows: with kind Failure for the file read (`writing` false), with kind
  // Invalid_argument for the one write_patches wrote.
  void check_patch_reach(uint64_t patch_file_size, bool writing) const;
  io::InputChannel& channel(layout::ArrayId for_array);  // fails once closed
  // Fails once closed, and where the access file is not the base file's
  // (its size is not that of the entries of the base file's arrays).
  io::InputChannel& access_channel();
  io::InputChannel& string_index_channel();
  void check_open() const;
  void unload_arrays();
  const std::vector<std::vector<int32_t>>& name_table(bool fsnames);

  std::string dir_;
  io::Env& env_;
  std::unique_ptr<io::RandomAccessFile> base_file_, access_file_, string_index_file_;
  std::unique_ptr<io::InputChannel> base_in_, access_in_, string_index_in_;
  // Whether the access file has the size of the base file's entries: a
  // writer stopped between its renames leaves one base's access file beside
  // another's base file, which would read other elements than those asked.
  bool access_matches_ = true;
  // Opened with the others; when it could not be, why (every name lookup
  // fails with that).
  std::unique_ptr<io::RandomAccessFile> name_index_file_;
  std::optional<Error> name_index_error_;
  bool closed_ = false;
  // This base's own write_base replaced its files: they are no longer those
  // it read, though no other process changed them.
  bool rewritten_ = false;

  // Which files this base read: the directory, the base file, and the patch
  // file (none when there was none), the latter held open so that its name
  // can only still name it if no one replaced it.
  io::FileStatus directory_status_, base_file_status_;
  std::unique_ptr<io::RandomAccessFile> patch_file_;
  std::optional<io::FileStatus> patch_file_status_;
  std::unique_ptr<io::FileLock> writer_lock_;

  layout::BaseHeader header_;
  layout::StringIndexHeader string_index_header_;
  PatchSet patches_;
  bool family_patches_present_ = false;
  BaseArrays arrays_;

  std::unique_ptr<PersonArray> persons_;
  std::unique_ptr<AscendArray> ascends_;
  std::unique_ptr<FamilyArray> families_;
  std::unique_ptr<CoupleArray> couples_;
  std::unique_ptr<StringArray> strings_;

  // Read from inx at their first use.
  std::optional<std::vector<std::vector<int32_t>>> name_index_table_, fsname_table_;
  // The string patches by text, each text's indexes the most recent last:
  // made at the first find_string, then kept up to date by set_string.
  std::optional<std::unordered_map<std::string, std::vector<StringIndex>>> patched_texts_;
  std::unique_ptr<KeyIndex> surname_index_, first_name_index_;
};

// The name the system gives opening a base.
inline std::unique_ptr<Base> open_base(std::string_view name, io::Env& env = io::Env::standard()) {
  return Base::open(name, env);
}
inline std::unique_ptr<Base> open_base(std::string_view name, const OpenOptions& options,
                                       io::Env& env = io::Env::standard()) {
  return Base::open(name, options, env);
}

}  // namespace kvb
