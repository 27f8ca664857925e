// The five arrays of a base held in memory, compactly.
//
// A loaded base of millions of persons must fit in little more memory than its
// files, so records are not kept as objects with lists of their own: each table
// keeps fixed-size rows and pools the list elements, and hands out views
// (records/records.h) whose lists point into those pools. A view stays valid
// until the table is next changed.
//
// `operator[]` does not check its index; `at` does, and fails with
// Failure("access <array> out of bounds (index i of n)") — the way every index
// taken from a record is followed, so that a corrupt reference stops the run
// with a clear message instead of reading outside an array.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/records.h"
#include "storage/large_alloc.h"

namespace kvb::parallel {
class Workers;
}

namespace kvb {

[[noreturn]] void fail_out_of_bounds(std::string_view array, int64_t index, size_t count);
// A pool of a table would need offsets beyond 32 bits.
[[noreturn]] void fail_table_too_large();
// A part of a table was given more rows than it holds.
[[noreturn]] void fail_part_full();

// The strings of a base. Texts are copied into storage blocks owned by the
// table, so no text ever moves, and every text is followed by at least
// kPadding readable bytes of its block: a writer may load a text in whole
// vector registers without reading outside the table.
//
// A writer of person lines looks up a handful of texts for every person, so
// the table is laid out for its cache: the index holds one pointer per text,
// the text's length stands in the 4 bytes before it, and short texts (the
// names and places those lines refer to) fill blocks apart from long ones
// (notes, read once).
class StringTable {
 public:
  static constexpr size_t kPadding = 16;

  StringTable() = default;
  StringTable(StringTable&&) noexcept = default;
  StringTable& operator=(StringTable&&) noexcept = default;

  size_t size() const { return starts_.size(); }
  std::string_view operator[](size_t i) const { return text_at(starts_[i]); }
  std::string_view text(StringIndex i) const { return lookup().text(i); }
  // At least the length of the longest text (texts replaced by set() may
  // have been longer).
  size_t longest() const { return texts_.longest; }

  // The texts, by index, for a writer that keeps the lookup in registers
  // while it stores bytes elsewhere. Valid until the table is next changed.
  class Lookup {
   public:
    bool contains(StringIndex i) const {
      return static_cast<uint64_t>(static_cast<uint32_t>(i)) < count_;
    }
    std::string_view text(StringIndex i) const {
      if (!contains(i)) fail_out_of_bounds("strings", i, count_);
      return text_at(starts_[static_cast<size_t>(i)]);
    }
    // Unchecked, as StringTable's.
    std::string_view operator[](size_t i) const { return text_at(starts_[i]); }

   private:
    friend class StringTable;
    Lookup(const char* const* starts, size_t count) : starts_(starts), count_(count) {}
    const char* const* starts_;
    size_t count_;
  };
  Lookup lookup() const { return Lookup(starts_.data(), starts_.size()); }

  void reserve(size_t n) { starts_.reserve(n); }
  void take_small_pages();  // see BaseArrays
  // The memory that so many more texts of so many bytes in all would take
  // of the room at hand (large_alloc::populate).
  void room_blocks(size_t texts, size_t bytes, std::vector<large_alloc::Block>& out) const;
  void push_back(std::string_view s) { starts_.push_back(texts_.store(s)); }
  void set(StringIndex i, std::string_view s) {
    starts_.at(static_cast<size_t>(i)) = texts_.store(s);
  }
  // New slots hold the empty string.
  void resize(size_t n) { starts_.resize(n, empty_text()); }

  // ---- Filled by parts, side by side ----
  //
  // A table decoded on several threads: it is sized for all its texts at
  // once, each part (a run of consecutive indexes) is filled by one thread,
  // and join() then takes over the parts' storage. A part keeps its texts in
  // blocks of its own, which join() moves into the table; texts never move.
  class Part;
  // An empty table made ready for n texts, each to be given by a part, with
  // room for `rows` in all (the texts changed beyond the end, laid over
  // afterwards, then do not copy the table).
  void size_for_parts(size_t n, size_t rows = 0);
  // The part of the n texts from index `first`; parts must not overlap.
  Part part(size_t first, size_t n);
  // Once every part is full.
  void join(std::span<Part> parts);

  // Its blocks of memory, to be discarded before it is freed.
  void blocks(std::vector<large_alloc::Block>& out) const;

 private:
  static constexpr size_t kLength = 4;  // the length before each text
  static std::string_view text_at(const char* start) {
    uint32_t n;
    std::memcpy(&n, start - kLength, kLength);
    return {start, n};
  }
  static const char* empty_text();

  // Where texts are copied: blocks that grow with the table, short and long
  // texts apart.
  struct Texts {
    // The start of a copy of s, its length before it and padding after it.
    const char* store(std::string_view s);

    struct Pool {
      char* free = nullptr;  // unused space at the end of its last block
      size_t free_size = 0;
      size_t next_block = 0;  // the size of its last block
    };
    std::vector<LargeBuffer> blocks;
    Pool short_texts, long_texts;
    size_t longest = 0;
    bool huge_pages = true;  // for its large blocks
  };

  static constexpr size_t kSmallBlock = size_t{1} << 16;
  static constexpr size_t kLargeBlock = size_t{2} << 20;
  static constexpr size_t kShortText = 32;
  UnsetVector<const char*> starts_;
  Texts texts_;
};

class StringTable::Part {
 public:
  // The index the next text takes in the whole table.
  size_t size() const { return first_ + filled_; }
  void reserve(size_t) {}
  void push_back(std::string_view s) {
    if (filled_ == count_) fail_part_full();
    starts_[filled_++] = texts_.store(s);
  }
  bool full() const { return filled_ == count_; }

 private:
  friend class StringTable;
  Part(const char** starts, size_t first, size_t count)
      : starts_(starts), first_(first), count_(count) {
    texts_.huge_pages = false;
  }
  const char** starts_;
  size_t first_, count_, filled_ = 0;
  Texts texts_;
};

class PersonTable {
 public:
  size_t size() const { return rows_.size(); }
  PersonView operator[](size_t i) const;
  PersonView at(PersonIndex i) const {
    check(i);
    return (*this)[static_cast<size_t>(i)];
  }
  // The person's notes, without building the whole view.
  StringIndex notes_at(PersonIndex i) const {
    check(i);
    const Row& r = rows_[static_cast<size_t>(i)];
    return r.has_extra() ? ints_[r.ints_at + r.union_count() + kNotes] : 0;
  }
  // The person's first name and surname, without building the whole view.
  std::pair<StringIndex, StringIndex> names_at(PersonIndex i) const {
    check(i);
    const Row& r = rows_[static_cast<size_t>(i)];
    return {r.first_name, r.surname};
  }
  // The person's families, without building the whole view; unions_at
  // checks the index.
  std::span<const FamilyIndex> unions_at(PersonIndex i) const {
    check(i);
    return unions(static_cast<size_t>(i));
  }
  std::span<const FamilyIndex> unions(size_t i) const {
    const Row& r = rows_[i];
    return {ints_.data() + r.ints_at, r.union_count()};
  }

  void reserve(size_t persons, size_t list_elements);
  void take_small_pages();  // see BaseArrays
  // The memory of the room reserved for so many more (large_alloc::populate).
  void room_blocks(size_t persons, size_t list_elements,
                   std::vector<large_alloc::Block>& out) const {
    out.push_back(room_block(rows_, persons));
    out.push_back(room_block(ints_, list_elements));
  }
  // A view given to push_back or set must not point into this table: its
  // lists may move as the table grows.
  void push_back(const PersonView& p);
  void push_back(const Person& p);
  // The fields of a person who has none of the rarely filled ones (the
  // others are 0 or empty) and whose index field is its position: most
  // persons, appended without a whole record.
  struct PlainPerson {
    StringIndex first_name, surname, occupation, birth_place, death_place;
    int32_t occurrence;
    Sex sex;
    Birth birth;
    Death death;

    // The person with these unions and index, the other fields 0 or empty.
    PersonView view(std::span<const FamilyIndex> unions, PersonIndex index) const;
  };
  void push_back_plain(const PlainPerson& p, std::span<const FamilyIndex> unions);
  // The fields of person i into `p` when it is such a person (its view is
  // p.view(unions(i), i)), without building the view; false when it has
  // rarely filled fields, and `p` is then unspecified.
  bool plain_at(PersonIndex i, PlainPerson& p) const {
    check(i);
    const Row& r = rows_[static_cast<size_t>(i)];
    p = PlainPerson{.first_name = r.first_name,
                    .surname = r.surname,
                    .occupation = r.occupation,
                    .birth_place = r.birth_place,
                    .death_place = r.death_place,
                    .occurrence = r.occurrence,
                    .sex = r.sex(),
                    .birth = r.birth(),
                    .death = r.death()};
    return !r.has_extra();
  }
  void set(PersonIndex i, const PersonView& p);
  // New slots hold empty_person(); they share one extra record, the room
  // of one such person (set_room()).
  void resize(size_t n);

  // ---- Rows set side by side ----
  //
  // Many set() calls on several threads: the pools are grown once for all
  // of them (grow_pools() of the sum of their set_room()), each change is
  // given its place in what was added, and set_at() then writes each row
  // and its list elements there. set_at() of different rows with places
  // apart may run side by side; given the places that set() would take one
  // after the other, they make the table that set() makes.
  struct SetRoom {
    size_t ints = 0, titles = 0;  // list elements, titles
    SetRoom& operator+=(const SetRoom& o) {
      ints += o.ints;
      titles += o.titles;
      return *this;
    }
  };
  static SetRoom set_room(PersonIndex i, const PersonView& p);
  // Where the added room starts; fails as set() would when the pools would
  // outgrow their offsets.
  SetRoom grow_pools(const SetRoom& room);
  // set(i, p) with p's list elements and titles at `at`, which then moves
  // past them.
  void set_at(PersonIndex i, const PersonView& p, SetRoom& at);
  // Gives every person its unions at once, replacing the ones it has: person
  // i gets unions[at[i] .. at[i + 1]). `at` holds size() + 1 offsets. One
  // pass over the pool, for a builder that learns the unions last; on the
  // workers when given.
  void assign_unions(std::span<const uint32_t> at, std::span<const FamilyIndex> unions,
                     parallel::Workers* workers = nullptr);

  // ---- Filled by parts, side by side ----
  //
  // A table decoded on several threads: it is sized for all its persons at
  // once, in small pages (storage/large_alloc.h), each part (a run of
  // consecutive persons) is filled by one thread, its rows written in place
  // and its list elements kept apart, and the parts are then joined:
  // gather() sizes the table's pools, and place() copies each part's list
  // elements into them (place() of different parts may run side by side);
  // the parts' own elements are freed with the parts.
  class Part;
  // An empty table made ready for n persons, each to be given by a part,
  // with room for `rows` in all (as a StringTable).
  void size_for_parts(size_t n, size_t rows = 0);
  // The part of the n persons from index `first`; parts must not overlap.
  Part part(size_t first, size_t n);
  // Once every part is full; fails as push_back would when the pools would
  // outgrow their offsets. The pool of list elements gets room for
  // `list_elements` more, those of the changes laid over afterwards (see
  // set_room()), so that they do not copy it.
  void gather(std::span<Part> parts, size_t list_elements = 0);
  void place(Part& part);

  void blocks(std::vector<large_alloc::Block>& out) const;

 private:
  // The fields most persons have a value in, in 40 bytes. The others —
  // photo, public name, notes, sources, an index field that is not the
  // person's position, an occurrence beyond 16 bits, and the lists
  // (nicknames, aliases, first-name aliases, surname aliases, titles) — take
  // an extra record in ints_, right after the person's unions, for the
  // persons that have any of them: the four string indexes, the index field
  // and the occurrence, five counts, the titles' offset in titles_, then the
  // four lists' elements. Without one, those string indexes are 0, the lists
  // are empty and the index is the position.
  struct Row {
    StringIndex first_name, surname, occupation, birth_place, death_place;
    DateCode birth_date, death_date;
    uint32_t ints_at;       // the unions in ints_, then the extra record if any
    uint32_t unions_count;  // with kHasExtra
    int16_t occurrence;     // unused when the person has an extra record
    uint16_t kinds;         // sex, birth kind, death kind, death reason: 4 bits each

    bool has_extra() const { return (unions_count & kHasExtra) != 0; }
    uint32_t union_count() const { return unions_count & ~kHasExtra; }
    Sex sex() const { return static_cast<Sex>(kinds & 0xF); }
    Birth birth() const { return Birth{static_cast<Birth::Kind>((kinds >> 4) & 0xF), birth_date}; }
    Death death() const {
      return Death{static_cast<Death::Kind>((kinds >> 8) & 0xF),
                   static_cast<DeathReason>(kinds >> 12), death_date};
    }
  };
  static_assert(sizeof(Row) == 40);
  static constexpr uint32_t kHasExtra = uint32_t{1} << 31;
  static uint16_t pack_kinds(Sex sex, Birth::Kind birth, Death::Kind death, DeathReason reason) {
    return static_cast<uint16_t>(static_cast<unsigned>(sex) | static_cast<unsigned>(birth) << 4 |
                                 static_cast<unsigned>(death) << 8 |
                                 static_cast<unsigned>(reason) << 12);
  }
  static bool fits_row(int32_t occurrence) {
    return occurrence >= INT16_MIN && occurrence <= INT16_MAX;
  }
  enum Extra {
    kPhoto,
    kPublicName,
    kNotes,
    kSources,
    kIndex,
    kOccurrence,
    kNicknames,
    kAliases,
    kFirstNameAliases,
    kSurnameAliases,
    kTitles,
    kTitlesAt,
    kExtraHeader
  };
  void check(PersonIndex i) const {
    if (static_cast<uint64_t>(static_cast<uint32_t>(i)) >= rows_.size()) {
      fail_out_of_bounds("persons", i, rows_.size());
    }
  }
  // The row of p at `position`, its unions and extra record appended to
  // `ints` and its titles to `titles`.
  template <class P>
  static Row make_row(const P& p, size_t position, UnsetVector<int32_t>& ints,
                      std::vector<Title>& titles);
  // What make_row takes from the pools for p.
  template <class P>
  static SetRoom room_of(const P& p, size_t position);
  // The row of p, taking `room` (room_of(p)) at `at` in the pools: its list
  // elements are written into `ints`, its titles are left to the caller.
  template <class P>
  static Row write_row(const P& p, const SetRoom& room, int32_t* ints, SetRoom at);
  static Row plain_row(const PlainPerson& p, std::span<const FamilyIndex> unions,
                       UnsetVector<int32_t>& ints);
  void push_back_large_occurrence(const PlainPerson& p, std::span<const FamilyIndex> unions);

  UnsetVector<Row> rows_;
  UnsetVector<int32_t> ints_;
  std::vector<Title> titles_;
};

class PersonTable::Part {
 public:
  // The index the next person takes in the whole table.
  size_t size() const { return first_ + filled_; }
  void reserve(size_t, size_t list_elements) { ints_.reserve(list_elements); }
  void push_back(const PersonView& p);
  void push_back(const Person& p);
  [[gnu::always_inline]] void push_back_plain(const PlainPerson& p,
                                              std::span<const FamilyIndex> unions) {
    if (!fits_row(p.occurrence)) [[unlikely]] {
      push_back(p.view(unions, static_cast<PersonIndex>(size())));
      return;
    }
    put(plain_row(p, unions, ints_));
  }
  bool full() const { return filled_ == count_; }

 private:
  friend class PersonTable;
  Part(Row* rows, size_t first, size_t count) : rows_(rows), first_(first), count_(count) {}
  void put(const Row& r) {
    if (filled_ == count_) fail_part_full();
    rows_[filled_++] = r;
  }

  Row* rows_;
  size_t first_, count_, filled_ = 0;
  UnsetVector<int32_t> ints_ = small_page_vector<UnsetVector<int32_t>>();
  std::vector<Title> titles_;
  size_t ints_at_ = 0, titles_at_ = 0;  // where gather() puts them in the table
};

class FamilyTable {
 public:
  size_t size() const { return rows_.size(); }
  FamilyView operator[](size_t i) const;
  FamilyView at(FamilyIndex i) const {
    if (static_cast<uint64_t>(static_cast<uint32_t>(i)) >= rows_.size()) {
      fail_out_of_bounds("families", i, rows_.size());
    }
    return (*this)[static_cast<size_t>(i)];
  }

  void reserve(size_t families, size_t children);
  void take_small_pages();  // see BaseArrays
  void room_blocks(size_t families, size_t children, std::vector<large_alloc::Block>& out) const {
    out.push_back(room_block(rows_, families));
    out.push_back(room_block(ints_, children));
  }
  void push_back(const FamilyView& f);
  void push_back(const Family& f);
  void set(FamilyIndex i, const FamilyView& f);
  // New slots hold empty_family().
  void resize(size_t n);

  // ---- Rows set side by side (as a PersonTable) ----
  static size_t set_room(FamilyIndex, const FamilyView& f) { return f.children.size(); }
  size_t grow_pools(size_t children);
  void set_at(FamilyIndex i, const FamilyView& f, size_t& at);

  // ---- Filled by parts, side by side (as a PersonTable) ----
  class Part;
  void size_for_parts(size_t n, size_t rows = 0);
  Part part(size_t first, size_t n);
  // With room for `children` more in the pool.
  void gather(std::span<Part> parts, size_t children = 0);
  void place(Part& part);

  void blocks(std::vector<large_alloc::Block>& out) const;

 private:
  struct Row {
    OptDateCode marriage;
    StringIndex marriage_place;
    OptDateCode divorce_date;
    Divorce::Kind divorce_kind;
    uint32_t children_at, children_count;
    StringIndex comment, origin_file;
    FamilyIndex index;
  };
  // The row of f, its children appended to `ints`.
  template <class F>
  static Row make_row(const F& f, UnsetVector<int32_t>& ints);
  // The row of f, its children written at `at` in `ints`.
  template <class F>
  static Row write_row(const F& f, int32_t* ints, size_t at);

  UnsetVector<Row> rows_;
  UnsetVector<int32_t> ints_;
};

class FamilyTable::Part {
 public:
  size_t size() const { return first_ + filled_; }
  void reserve(size_t, size_t children) { ints_.reserve(children); }
  void push_back(const FamilyView& f);
  void push_back(const Family& f);
  bool full() const { return filled_ == count_; }

 private:
  friend class FamilyTable;
  Part(Row* rows, size_t first, size_t count) : rows_(rows), first_(first), count_(count) {}
  void put(const Row& r) {
    if (filled_ == count_) fail_part_full();
    rows_[filled_++] = r;
  }

  Row* rows_;
  size_t first_, count_, filled_ = 0;
  UnsetVector<int32_t> ints_ = small_page_vector<UnsetVector<int32_t>>();
  size_t ints_at_ = 0;
};

class AscendTable {
 public:
  size_t size() const { return parents_.size(); }
  std::optional<FamilyIndex> parents(size_t i) const {
    const int32_t p = parents_[i];
    if (p == kNoParents) return std::nullopt;
    return p;
  }
  std::optional<FamilyIndex> parents_at(PersonIndex i) const {
    if (static_cast<uint64_t>(static_cast<uint32_t>(i)) >= parents_.size()) {
      fail_out_of_bounds("ascends", i, parents_.size());
    }
    return parents(static_cast<size_t>(i));
  }
  // The whole record, with any fields after `parents`.
  Ascend operator[](size_t i) const;

  void reserve(size_t n) { parents_.reserve(n); }
  void take_small_pages();  // see BaseArrays
  void room_blocks(size_t n, std::vector<large_alloc::Block>& out) const {
    out.push_back(room_block(parents_, n));
  }
  void push_back(const Ascend& a);
  // An ascend with no fields after its parents.
  void push_back_parents(std::optional<FamilyIndex> parents) {
    parents_.push_back(parents ? *parents : kNoParents);
    if (!extra_at_.empty()) extra_at_.push_back(kNoExtra);
  }
  void set(PersonIndex i, const Ascend& a);
  // Changes the parents of ascend i, keeping its other fields.
  void set_parents(PersonIndex i, std::optional<FamilyIndex> parents) {
    parents_.at(static_cast<size_t>(i)) = parents ? *parents : kNoParents;
  }
  // New slots have no parents.
  void resize(size_t n);

  // ---- Filled by parts, side by side ----
  // As a PersonTable, except that the few ascends with fields of their own
  // are gathered by join() alone.
  class Part;
  void size_for_parts(size_t n, size_t rows = 0);
  Part part(size_t first, size_t n);
  void join(std::span<Part> parts);

  void blocks(std::vector<large_alloc::Block>& out) const;

 private:
  // Stored integers have 31 bits, so this value never stands for a family.
  static constexpr int32_t kNoParents = INT32_MIN;
  static constexpr uint32_t kNoExtra = UINT32_MAX;
  UnsetVector<int32_t> parents_;
  // Fields after `parents`, for the ascends that have any: extra_at_[i] is
  // the offset in extra_pool_ of (field count, byte length, bytes), or
  // kNoExtra. Both stay empty while no ascend has extra fields.
  LargeVector<uint32_t> extra_at_;
  std::string extra_pool_;
  // The offset of a's fields after its parents in `pool`, or kNoExtra.
  static uint32_t store_extra(const Ascend& a, std::string& pool);
};

class AscendTable::Part {
 public:
  size_t size() const { return first_ + filled_; }
  void reserve(size_t) {}
  void push_back(const Ascend& a);
  void push_back_parents(std::optional<FamilyIndex> parents) {
    if (filled_ == count_) fail_part_full();
    parents_[filled_++] = parents ? *parents : kNoParents;
  }
  bool full() const { return filled_ == count_; }

 private:
  friend class AscendTable;
  Part(int32_t* parents, size_t first, size_t count)
      : parents_(parents), first_(first), count_(count) {}

  int32_t* parents_;
  size_t first_, count_, filled_ = 0;
  // The ascends of the part with fields of their own: (index in the part,
  // offset in extra_pool_).
  std::vector<std::pair<size_t, uint32_t>> extra_at_;
  std::string extra_pool_;
};

class CoupleTable {
 public:
  size_t size() const { return rows_.size(); }
  const Couple& operator[](size_t i) const { return rows_[i]; }
  const Couple& at(FamilyIndex i) const {
    if (static_cast<uint64_t>(static_cast<uint32_t>(i)) >= rows_.size()) {
      fail_out_of_bounds("couples", i, rows_.size());
    }
    return rows_[static_cast<size_t>(i)];
  }
  void reserve(size_t n) { rows_.reserve(n); }
  void take_small_pages() { rows_ = small_page_vector<decltype(rows_)>(); }  // see BaseArrays
  void room_blocks(size_t n, std::vector<large_alloc::Block>& out) const {
    out.push_back(room_block(rows_, n));
  }
  void push_back(const Couple& c) { rows_.push_back(c); }
  void set(FamilyIndex i, const Couple& c) { rows_.at(static_cast<size_t>(i)) = c; }
  // New slots hold empty_couple().
  void resize(size_t n) { rows_.resize(n, empty_couple()); }

  // ---- Filled by parts, side by side ----
  class Part {
   public:
    size_t size() const { return first_ + filled_; }
    void reserve(size_t) {}
    void push_back(const Couple& c) {
      if (filled_ == count_) fail_part_full();
      rows_[filled_++] = c;
    }
    bool full() const { return filled_ == count_; }

   private:
    friend class CoupleTable;
    Part(Couple* rows, size_t first, size_t count) : rows_(rows), first_(first), count_(count) {}
    Couple* rows_;
    size_t first_, count_, filled_ = 0;
  };
  void size_for_parts(size_t n, size_t rows = 0);
  Part part(size_t first, size_t n);

  void blocks(std::vector<large_alloc::Block>& out) const;

 private:
  UnsetVector<Couple> rows_;
};

// The five arrays of a base, in array order.
struct BaseArrays {
  PersonTable persons;
  AscendTable ascends;
  FamilyTable families;
  CoupleTable couples;
  StringTable strings;

  // Every table of an empty base takes its large blocks in small pages from
  // now on (see storage/large_alloc.h); moving or clearing a table keeps it.
  void take_small_pages();
  // The blocks of memory of all five.
  std::vector<large_alloc::Block> blocks() const;
};

// ---- Views, inline: the exporter builds one for every person it writes ----

inline PersonView PersonTable::operator[](size_t i) const {
  // Every field is given in one initialisation: a view built field by field
  // after a default one was zeroed whole first, at the cost of a block fill
  // for every person written.
  const Row& r = rows_[i];
  const int32_t* const u = ints_.data() + r.ints_at;
  const std::span<const FamilyIndex> unions{u, r.union_count()};
  if (!r.has_extra()) [[likely]] {
    return PersonView{.first_name = r.first_name,
                      .surname = r.surname,
                      .occurrence = r.occurrence,
                      .photo = 0,
                      .public_name = 0,
                      .nicknames = {},
                      .aliases = {},
                      .first_name_aliases = {},
                      .surname_aliases = {},
                      .titles = {},
                      .occupation = r.occupation,
                      .sex = r.sex(),
                      .birth_place = r.birth_place,
                      .death_place = r.death_place,
                      .birth = r.birth(),
                      .death = r.death(),
                      .unions = unions,
                      .notes = 0,
                      .sources = 0,
                      .index = static_cast<PersonIndex>(i)};
  }
  const int32_t* h = u + unions.size();
  const int32_t* p = h + kExtraHeader;
  auto take = [&p](int32_t n) {
    std::span<const int32_t> s(p, static_cast<size_t>(n));
    p += n;
    return s;
  };
  const std::span<const StringIndex> nicknames = take(h[kNicknames]);
  const std::span<const StringIndex> aliases = take(h[kAliases]);
  const std::span<const StringIndex> first_name_aliases = take(h[kFirstNameAliases]);
  const std::span<const StringIndex> surname_aliases = take(h[kSurnameAliases]);
  return PersonView{.first_name = r.first_name,
                    .surname = r.surname,
                    .occurrence = h[kOccurrence],
                    .photo = h[kPhoto],
                    .public_name = h[kPublicName],
                    .nicknames = nicknames,
                    .aliases = aliases,
                    .first_name_aliases = first_name_aliases,
                    .surname_aliases = surname_aliases,
                    .titles = {titles_.data() + h[kTitlesAt], static_cast<size_t>(h[kTitles])},
                    .occupation = r.occupation,
                    .sex = r.sex(),
                    .birth_place = r.birth_place,
                    .death_place = r.death_place,
                    .birth = r.birth(),
                    .death = r.death(),
                    .unions = unions,
                    .notes = h[kNotes],
                    .sources = h[kSources],
                    .index = h[kIndex]};
}

inline PersonView PersonTable::PlainPerson::view(std::span<const FamilyIndex> unions,
                                                 PersonIndex index) const {
  PersonView v;
  v.first_name = first_name;
  v.surname = surname;
  v.occurrence = occurrence;
  v.occupation = occupation;
  v.sex = sex;
  v.birth_place = birth_place;
  v.death_place = death_place;
  v.birth = birth;
  v.death = death;
  v.unions = unions;
  v.index = index;
  return v;
}

[[gnu::always_inline]] inline PersonTable::Row PersonTable::plain_row(
    const PlainPerson& p, std::span<const FamilyIndex> unions, UnsetVector<int32_t>& ints) {
  // The check of make_row, without its titles: every title appended is
  // checked against the bound, so a person without any stays within it.
  const size_t at = ints.size();
  if (at + unions.size() >= INT32_MAX) fail_table_too_large();
  for (FamilyIndex u : unions) ints.push_back(u);  // mostly one or two
  return Row{.first_name = p.first_name,
             .surname = p.surname,
             .occupation = p.occupation,
             .birth_place = p.birth_place,
             .death_place = p.death_place,
             .birth_date = p.birth.date,
             .death_date = p.death.date,
             .ints_at = static_cast<uint32_t>(at),
             .unions_count = static_cast<uint32_t>(unions.size()),
             .occurrence = static_cast<int16_t>(p.occurrence),
             .kinds = pack_kinds(p.sex, p.birth.kind, p.death.kind, p.death.reason)};
}

[[gnu::always_inline]] inline void PersonTable::push_back_plain(
    const PlainPerson& p, std::span<const FamilyIndex> unions) {
  if (!fits_row(p.occurrence)) [[unlikely]] {
    push_back_large_occurrence(p, unions);
    return;
  }
  rows_.push_back(plain_row(p, unions, ints_));
}

inline FamilyView FamilyTable::operator[](size_t i) const {
  const Row& r = rows_[i];
  return FamilyView{r.marriage,
                    r.marriage_place,
                    Divorce{r.divorce_kind, r.divorce_date},
                    {ints_.data() + r.children_at, r.children_count},
                    r.comment,
                    r.origin_file,
                    r.index};
}

}  // namespace kvb
