/*
 * Holds persons, families, ascends, couples and strings in memory as arrays of rows, with lists,
 * titles, kept fields and texts in pools beside them that the rows refer to. Replacing a row adds
 * its new elements at the end of the pools and leaves the old ones there unused. To fill a table
 * by parts, size_for_parts makes the rows, part hands out ranges of them, and each part writes its
 * rows in place but its elements into pools of its own. Those pools are then merged: by join for
 * strings and ascends, by gather and then place for persons and families.
 */
#include "storage/tables.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "storage/error.h"
#include "storage/parallel.h"

namespace kvb {

void fail_table_too_large() {
  throw Error::failure("table too large to hold in memory");
}

void fail_part_full() {
  throw Error::failure("a part of a table was given more rows than it holds");
}

void fail_out_of_bounds(std::string_view array, int64_t index, size_t count) {
  throw Error::failure("access " + std::string(array) + " out of bounds (index " +
                       std::to_string(index) + " of " + std::to_string(count) + ")");
}

namespace {

// Gives the offset at which the next elements will begin. Only the beginning is checked, so a pool
// that has reached UINT32_MAX elements fails on the next call.
template <class Vector>
uint32_t checked_offset(const Vector& pool) {
  if (pool.size() >= UINT32_MAX) fail_table_too_large();
  return static_cast<uint32_t>(pool.size());
}

// Counts the capacity, not the size, so room reserved but not yet used is reported too.
template <class Vector>
void add_block(const Vector& v, std::vector<large_alloc::Block>& out) {
  out.push_back({v.data(), v.capacity() * sizeof(typename Vector::value_type)});
}

// Frees v's memory (assigning {} would keep it).
template <class Vector>
void release(Vector& v) {
  Vector().swap(v);
}

// Parts must lie inside their table.
void check_part(size_t first, size_t n, size_t size) {
  // Written without first + n, which could wrap. The first test also keeps size - first from going
  // below zero. With size 10, first 8 and n 3 are refused (3 > 2), while first 10 and n 0 pass.
  if (first > size || n > size - first) {
    throw Error::invalid_argument("a part of a table beyond its end");
  }
}

// Parts write straight into the table's rows, so joining one that is short would leave rows of the
// table that nobody filled.
template <class Part>
void check_full(const Part& part) {
  if (!part.full()) throw Error::invalid_argument("a part of a table joined before it was full");
}

}  // namespace

// ---- StringTable ----

const char* StringTable::empty_text() {
  // All zero, so it reads like a stored text: a length of 0 just before the returned address and
  // padding after it. Empty texts share it and take no room in the blocks.
  static const char kEmpty[kLength + kPadding] = {};
  return kEmpty + kLength;
}

// Copies s into a block as its length, its bytes and then padding, and returns the address of the
// bytes, with the length kLength bytes before it. Blocks are never moved or grown, so the address
// stays good for as long as the block is owned.
const char* StringTable::Texts::store(std::string_view s) {
  if (s.empty()) return empty_text();
  if (s.size() > UINT32_MAX) fail_table_too_large();
  longest = std::max(longest, s.size());
  const auto length = static_cast<uint32_t>(s.size());
  const size_t need = kLength + s.size() + kPadding;
  char* at;
  // A text this large gets a block of its own and leaves both pools as they are. Texts that go on
  // to a pool therefore need at most kSmallBlock / 4, which bounds what is given up at the end of
  // a block, and any new block has room for them.
  if (need > kSmallBlock / 4) {
    blocks.push_back(make_large_buffer(need, huge_pages));  // zeroed, padding included
    at = reinterpret_cast<char*>(blocks.back().get());
  } else {
    Pool& pool = s.size() <= kShortText ? short_texts : long_texts;
    if (pool.free_size < need) {
      // Blocks grow with the table, up to the size of a huge page: a table of
      // millions of texts takes few blocks, a small one little memory.
      pool.next_block = std::clamp<size_t>(pool.next_block * 2, kSmallBlock, kLargeBlock);
      blocks.push_back(make_large_buffer(pool.next_block, huge_pages));
      pool.free = reinterpret_cast<char*>(blocks.back().get());
      pool.free_size = pool.next_block;
    }
    // The padding after a text is the start of the next one, or the zeroed
    // rest of the block.
    at = pool.free;
    // The padding is part of the test against free_size but is not taken, so at least kPadding
    // bytes of the block remain after the last text in it.
    pool.free += kLength + s.size();
    pool.free_size -= kLength + s.size();
  }
  // Texts are packed end to end, so a length can fall on any address; memcpy writes it without
  // needing alignment.
  std::memcpy(at, &length, kLength);
  std::memcpy(at + kLength, s.data(), s.size());
  return at + kLength;
}

// A table filled by parts takes small pages: see storage/large_alloc.h.

void StringTable::take_small_pages() {
  // The vector is replaced, so the rows held before are gone. Texts already stored stay in their
  // blocks; the flag affects only blocks made from now on.
  starts_ = small_page_vector<decltype(starts_)>();
  texts_.huge_pages = false;
}

// Reports where up to `texts` more texts, `bytes` bytes in all, would be written in memory already
// held. A pool without a block yet is skipped, and what exceeds a pool's free room would go to a
// block not made yet, hence the minimum.
void StringTable::room_blocks(size_t texts, size_t bytes,
                              std::vector<large_alloc::Block>& out) const {
  out.push_back(room_block(starts_, texts));
  // Either pool may take them all.
  for (const Texts::Pool* pool : {&texts_.short_texts, &texts_.long_texts}) {
    if (pool->free) out.push_back({pool->free, std::min(bytes, pool->free_size)});
  }
}

// `rows` is the total to make room for, not an addition to n; a smaller value than n has no
// effect. Reserving before resizing lets one allocation serve both.
void StringTable::size_for_parts(size_t n, size_t rows) {
  take_small_pages();
  starts_.reserve(std::max(n, rows));
  starts_.resize(n);
}

// The part keeps a plain pointer into the rows, so the table must not be resized or reallocated
// while parts are being filled, and parts filled side by side must not overlap.
StringTable::Part StringTable::part(size_t first, size_t n) {
  check_part(first, n, starts_.size());
  return Part(starts_.data() + first, first, n);
}

void StringTable::blocks(std::vector<large_alloc::Block>& out) const {
  add_block(starts_, out);
  // The buffer does not know its own size; its deleter keeps the number of bytes.
  for (const LargeBuffer& b : texts_.blocks) out.push_back({b.get(), b.get_deleter().bytes});
}

// Takes over the parts' blocks without copying a text: the bytes stay at the same addresses, so
// what store() returned remains valid. All parts are checked before the first is changed, so a
// part that is not full leaves the table as it was.
void StringTable::join(std::span<Part> parts) {
  for (Part& p : parts) check_full(p);
  for (Part& p : parts) {
    for (LargeBuffer& b : p.texts_.blocks) texts_.blocks.push_back(std::move(b));
    p.texts_.blocks.clear();
    texts_.longest = std::max(texts_.longest, p.texts_.longest);
  }
}

// ---- PersonTable ----

void PersonTable::take_small_pages() {
  rows_ = small_page_vector<decltype(rows_)>();
  ints_ = small_page_vector<decltype(ints_)>();
}

void PersonTable::reserve(size_t persons, size_t list_elements) {
  rows_.reserve(persons);
  ints_.reserve(list_elements);
}

// Counts what a person takes from the pools. One whose every value fits the row takes only its
// unions; any other also takes an extra record of kExtraHeader integers followed by the four name
// lists. With 2 unions and 1 nickname that is 2 + kExtraHeader + 1. write_row tells the two cases
// apart by this count alone.
template <class P>
PersonTable::SetRoom PersonTable::room_of(const P& p, size_t position) {
  // An index equal to the position need not be stored. A negative index becomes a huge size_t,
  // matches no position, and so goes to an extra record.
  const bool plain = fits_row(p.occurrence) && p.photo == 0 && p.public_name == 0 && p.notes == 0 &&
                     p.sources == 0 && static_cast<size_t>(p.index) == position &&
                     p.nicknames.empty() && p.aliases.empty() && p.first_name_aliases.empty() &&
                     p.surname_aliases.empty() && p.titles.empty();
  // The unions, then the extra record if any.
  const uint64_t lists = uint64_t{p.nicknames.size()} + p.aliases.size() +
                         p.first_name_aliases.size() + p.surname_aliases.size();
  const uint64_t extra = plain ? 0 : kExtraHeader + lists;
  return SetRoom{.ints = static_cast<size_t>(p.unions.size() + extra), .titles = p.titles.size()};
}

// Writes the person's integers from at.ints on, in the order unions, header, nicknames, aliases,
// first name aliases, surname aliases, and returns the row that points at them. The pool must
// already be long enough. Titles are only referred to by at.titles; the caller copies them there.
template <class P>
PersonTable::Row PersonTable::write_row(const P& p, const SetRoom& room, int32_t* ints,
                                        SetRoom at) {
  Row r;
  r.first_name = p.first_name;
  r.surname = p.surname;
  r.occupation = p.occupation;
  r.birth_place = p.birth_place;
  r.death_place = p.death_place;
  r.birth_date = p.birth.date;
  r.death_date = p.death.date;
  r.kinds = pack_kinds(p.sex, p.birth.kind, p.death.kind, p.death.reason);
  int32_t* out = std::copy(p.unions.begin(), p.unions.end(), ints + at.ints);
  r.ints_at = static_cast<uint32_t>(at.ints);
  r.unions_count = static_cast<uint32_t>(p.unions.size());
  if (room.ints == p.unions.size()) {  // no extra record
    r.occurrence = static_cast<int16_t>(p.occurrence);
    return r;
  }
  r.occurrence = 0;
  // The flag shares a word with the number of unions, so the count has to be read through
  // union_count().
  r.unions_count |= kHasExtra;
  out[kPhoto] = p.photo;
  out[kPublicName] = p.public_name;
  out[kNotes] = p.notes;
  out[kSources] = p.sources;
  out[kIndex] = p.index;
  out[kOccurrence] = p.occurrence;
  out[kNicknames] = static_cast<int32_t>(p.nicknames.size());
  out[kAliases] = static_cast<int32_t>(p.aliases.size());
  out[kFirstNameAliases] = static_cast<int32_t>(p.first_name_aliases.size());
  out[kSurnameAliases] = static_cast<int32_t>(p.surname_aliases.size());
  out[kTitles] = static_cast<int32_t>(p.titles.size());
  out[kTitlesAt] = static_cast<int32_t>(at.titles);
  out += kExtraHeader;
  out = std::copy(p.nicknames.begin(), p.nicknames.end(), out);
  out = std::copy(p.aliases.begin(), p.aliases.end(), out);
  out = std::copy(p.first_name_aliases.begin(), p.first_name_aliases.end(), out);
  std::copy(p.surname_aliases.begin(), p.surname_aliases.end(), out);
  return r;
}

// Adds the person's elements to the ends of the pools and returns its row. The lists in p must not
// lie in these same pools, since growing them can move the elements before they are copied. The
// bound is tested before anything grows, so a refusal leaves both pools unchanged.
template <class P>
PersonTable::Row PersonTable::make_row(const P& p, size_t position, UnsetVector<int32_t>& ints,
                                       std::vector<Title>& titles) {
  const SetRoom room = room_of(p, position);
  const SetRoom at{.ints = ints.size(), .titles = titles.size()};
  // Every offset and count must fit the 31 bits of the extra record's fields.
  if (at.ints + room.ints >= INT32_MAX || at.titles + room.titles >= INT32_MAX) {
    fail_table_too_large();
  }
  ints.resize(at.ints + room.ints);
  titles.insert(titles.end(), p.titles.begin(), p.titles.end());
  return write_row(p, room, ints.data(), at);
}

void PersonTable::push_back(const PersonView& p) {
  rows_.push_back(make_row(p, rows_.size(), ints_, titles_));
}

void PersonTable::push_back(const Person& p) {
  rows_.push_back(make_row(p, rows_.size(), ints_, titles_));
}

// An occurrence that does not fit the row makes room_of ask for an extra record, where it is kept
// in full. The index given is the position the new row will have.
void PersonTable::push_back_large_occurrence(const PlainPerson& p,
                                             std::span<const FamilyIndex> unions) {
  push_back(p.view(unions, static_cast<PersonIndex>(rows_.size())));
}

void PersonTable::set(PersonIndex i, const PersonView& p) {
  const size_t at = static_cast<size_t>(i);
  // The new elements go to the ends of the pools and the old ones stay behind, so rows that share
  // the old extra record are not affected.
  rows_.at(at) = make_row(p, at, ints_, titles_);
}

// First step in setting many persons at once: add up set_room over them, call grow_pools once with
// the sum, then call set_at for each person with the place it returned. The same records must be
// given both times, or set_at writes outside the room made.
PersonTable::SetRoom PersonTable::set_room(PersonIndex i, const PersonView& p) {
  return room_of(p, static_cast<size_t>(i));
}

PersonTable::SetRoom PersonTable::grow_pools(const SetRoom& room) {
  const SetRoom at{.ints = ints_.size(), .titles = titles_.size()};
  // As make_row: the changes set one by one fail at the one whose elements
  // reach the bound, that is iff all of them together reach it.
  if (at.ints + room.ints >= INT32_MAX || at.titles + room.titles >= INT32_MAX) {
    fail_table_too_large();
  }
  ints_.resize(at.ints + room.ints);
  titles_.resize(at.titles + room.titles);
  return at;
}

// Works out the same room as set_room did, fills it, and moves `at` past it for the next person. A
// plain person with 2 unions at 100 fills 100 and 101 and leaves at.ints at 102.
void PersonTable::set_at(PersonIndex i, const PersonView& p, SetRoom& at) {
  const size_t position = static_cast<size_t>(i);
  Row& row = rows_.at(position);
  const SetRoom room = room_of(p, position);
  std::copy(p.titles.begin(), p.titles.end(), titles_.begin() + static_cast<ptrdiff_t>(at.titles));
  row = write_row(p, room, ints_.data(), at);
  at.ints += room.ints;
  at.titles += room.titles;
}

void PersonTable::resize(size_t n) {
  const size_t old = rows_.size();
  // Shrinking drops rows only; their elements stay in the pools.
  if (n <= old) {
    rows_.resize(n);
    return;
  }
  // Grown as push_back grows it: a table lengthened one slot at a time must
  // not copy every row each time.
  if (n > rows_.capacity()) rows_.reserve(std::max(n, 2 * rows_.capacity()));
  // The empty person's index is not its position, so each slot needs an
  // extra record; its fields do not depend on the position, and no record
  // is written in place once its row is made (set() gives a row a new one),
  // so the new slots share one.
  const Person empty = empty_person();
  rows_.resize(n, make_row(view_of(empty), old, ints_, titles_));
}

// Gives every person new unions: those of person i are unions[at[i]] up to, not including,
// unions[at[i + 1]]. With at = {0, 2, 2, 5}, person 0 gets two, person 1 none and person 2 three.
// The integer pool is built anew with the extra records copied over, which also drops elements no
// row uses any more. Titles do not move, so their offsets in the extra records stay right.
void PersonTable::assign_unions(std::span<const uint32_t> at, std::span<const FamilyIndex> unions,
                                parallel::Workers* workers) {
  // The size is tested first, so back() is reached only when `at` holds at least one offset.
  if (at.size() != rows_.size() + 1 || at.back() > unions.size()) {
    throw Error::invalid_argument("assign_unions: offsets do not match the persons");
  }
  // Runs of rows, each one task: first what each run takes of the new pool,
  // then, each run at its place, the unions and the extra records copied in.
  constexpr size_t kRun = size_t{1} << 15;
  // Rounded up: 70000 rows make 3 runs, the last of 4464 rows, and an empty table makes none.
  const size_t n = rows_.size(), runs = (n + kRun - 1) / kRun;
  auto each_run = [&](const std::function<void(size_t)>& task) {
    if (workers && runs > 1) {
      workers->for_each(runs, task);
    } else {
      for (size_t k = 0; k < runs; ++k) task(k);
    }
  };
  // Length of a row's extra record, read from the old pool through the row's present offset and
  // count, so it must be called before the row is changed.
  auto extra_of = [&](const Row& r) -> size_t {
    if (!r.has_extra()) return 0;
    const int32_t* h = ints_.data() + r.ints_at + r.union_count();
    return kExtraHeader + static_cast<size_t>(h[kNicknames]) + h[kAliases] + h[kFirstNameAliases] +
           h[kSurnameAliases];
  };
  std::vector<uint64_t> start(runs + 1, 0);
  each_run([&](size_t k) {
    uint64_t size = 0;
    for (size_t i = k * kRun, end = std::min(n, i + kRun); i < end; ++i) {
      // Offsets that never decrease and end within `unions` all lie within it, so the copying
      // below needs no test. This pass changes no row, so a refusal leaves the table as it was.
      if (at[i + 1] < at[i]) throw Error::invalid_argument("assign_unions: offsets out of order");
      size += at[i + 1] - at[i] + extra_of(rows_[i]);
    }
    // Each run writes its own element, so runs on different threads need no lock.
    start[k + 1] = size;
  });
  // Turns the sizes into starting places: runs of 10 and 7 integers give 0, 10, 17, the last being
  // the size of the new pool.
  for (size_t k = 0; k < runs; ++k) start[k + 1] += start[k];
  if (start[runs] >= INT32_MAX) fail_table_too_large();  // as make_row
  UnsetVector<int32_t> ints;
  ints.resize(start[runs]);
  each_run([&](size_t k) {
    int32_t* out = ints.data() + start[k];
    for (size_t i = k * kRun, end = std::min(n, i + kRun); i < end; ++i) {
      Row& r = rows_[i];
      const uint32_t from = at[i], to = at[i + 1];
      // The extra record's length and address both depend on the row's old offset and union count,
      // so they are taken before the row is rewritten.
      const size_t extra = extra_of(r);
      const int32_t* h = ints_.data() + r.ints_at + r.union_count();
      r.ints_at = static_cast<uint32_t>(out - ints.data());
      r.unions_count = (to - from) | (r.unions_count & kHasExtra);
      out = std::copy(unions.begin() + from, unions.begin() + to, out);
      out = std::copy(h, h + extra, out);
    }
  });
  // Done only after all runs have finished, since they read extra records from the old pool.
  ints_ = std::move(ints);
}

// Offsets in the row count from the start of the part's own pools until place() shifts them to the
// table's.
void PersonTable::Part::push_back(const PersonView& p) {
  put(make_row(p, size(), ints_, titles_));
}

void PersonTable::Part::push_back(const Person& p) {
  put(make_row(p, size(), ints_, titles_));
}

void PersonTable::blocks(std::vector<large_alloc::Block>& out) const {
  add_block(rows_, out);
  add_block(ints_, out);
}

void PersonTable::size_for_parts(size_t n, size_t rows) {
  take_small_pages();
  // take_small_pages replaces the rows and the integers but not the titles, so those of earlier
  // rows are dropped here.
  titles_.clear();
  rows_.reserve(std::max(n, rows));
  rows_.resize(n);
}

PersonTable::Part PersonTable::part(size_t first, size_t n) {
  check_part(first, n, rows_.size());
  return Part(rows_.data() + first, first, n);
}

// Gives each part its place in the table's pools and makes the room; place() then copies the
// integers. Parts holding 10 and 4 integers, added to an empty pool, get places 0 and 10 in a pool
// of 14. `list_elements` is spare room for integers added later.
void PersonTable::gather(std::span<Part> parts, size_t list_elements) {
  size_t ints = ints_.size();
  size_t titles = titles_.size();
  for (Part& p : parts) {
    check_full(p);
    p.ints_at_ = ints;
    p.titles_at_ = titles;
    ints += p.ints_.size();
    titles += p.titles_.size();
    // As make_row: every offset must fit the extra record's 31 bits.
    if (ints >= INT32_MAX || titles >= INT32_MAX) fail_table_too_large();
  }
  // Room beyond what the offsets can reach would never be used.
  ints_.reserve(ints + std::min<size_t>(list_elements, INT32_MAX - ints));
  ints_.resize(ints);
  titles_.reserve(titles);
  // Must follow the order in which titles_at_ was counted above, or the extra records would point
  // at another part's titles.
  for (Part& p : parts) {
    titles_.insert(titles_.end(), p.titles_.begin(), p.titles_.end());
    release(p.titles_);
  }
}

// Copies one part's integers to the place gather() gave it and shifts its rows' offsets. It writes
// only that part's rows and range of the pool, so different parts can be placed at the same time
// once gather() has returned. It must run once per part, as a second run would shift the offsets
// again.
void PersonTable::place(Part& p) {
  std::copy(p.ints_.begin(), p.ints_.end(), ints_.data() + p.ints_at_);
  const auto ints_at = static_cast<uint32_t>(p.ints_at_);
  const auto titles_at = static_cast<int32_t>(p.titles_at_);
  for (size_t k = 0; k < p.count_; ++k) {
    Row& r = p.rows_[k];
    r.ints_at += ints_at;
    // Changes the copy in the table's pool, so it needs both the copy above and the offset already
    // shifted. A row at 3 with 2 unions, in a part placed at 10, moves to 13, and its header
    // begins at 15.
    if (r.has_extra()) ints_[r.ints_at + r.union_count() + kTitlesAt] += titles_at;
  }
  // The part's own elements are freed with it, once the threads are done:
  // freeing memory while other threads run costs each of them a flush of
  // its address translations.
}
// ---- FamilyTable ----

void FamilyTable::take_small_pages() {
  rows_ = small_page_vector<decltype(rows_)>();
  ints_ = small_page_vector<decltype(ints_)>();
}

void FamilyTable::reserve(size_t families, size_t children) {
  rows_.reserve(families);
  ints_.reserve(children);
}

template <class F>
FamilyTable::Row FamilyTable::write_row(const F& f, int32_t* ints, size_t at) {
  Row r;
  r.marriage = f.marriage;
  r.marriage_place = f.marriage_place;
  r.divorce_date = f.divorce.date;
  r.divorce_kind = f.divorce.kind;
  r.children_at = static_cast<uint32_t>(at);
  r.children_count = static_cast<uint32_t>(f.children.size());
  std::copy(f.children.begin(), f.children.end(), ints + at);
  r.comment = f.comment;
  r.origin_file = f.origin_file;
  r.index = f.index;
  return r;
}

// The pool is reached only through children_at, which is unsigned, so the bound is UINT32_MAX
// rather than the INT32_MAX of the persons. As there, the children of f must not lie in `ints`.
template <class F>
FamilyTable::Row FamilyTable::make_row(const F& f, UnsetVector<int32_t>& ints) {
  const size_t at = checked_offset(ints);
  ints.resize(at + f.children.size());
  return write_row(f, ints.data(), at);
}

void FamilyTable::push_back(const FamilyView& f) {
  rows_.push_back(make_row(f, ints_));
}

void FamilyTable::push_back(const Family& f) {
  rows_.push_back(make_row(f, ints_));
}

void FamilyTable::set(FamilyIndex i, const FamilyView& f) {
  rows_.at(static_cast<size_t>(i)) = make_row(f, ints_);
}

// Makes room for the children of many families and returns where it begins. The bound is not
// tested here but in set_at, for each family's own offset.
size_t FamilyTable::grow_pools(size_t children) {
  const size_t at = ints_.size();
  ints_.resize(at + children);
  return at;
}

void FamilyTable::set_at(FamilyIndex i, const FamilyView& f, size_t& at) {
  Row& row = rows_.at(static_cast<size_t>(i));
  if (at >= UINT32_MAX) fail_table_too_large();  // as make_row
  row = write_row(f, ints_.data(), at);
  at += f.children.size();
}

void FamilyTable::resize(size_t n) {
  if (n <= rows_.size()) {
    rows_.resize(n);
    return;
  }
  const Family empty = empty_family();
  // make_row runs once and each new slot gets a copy of that row, so they all refer to the same
  // place in the pool.
  rows_.resize(n, make_row(view_of(empty), ints_));
}

void FamilyTable::Part::push_back(const FamilyView& f) {
  put(make_row(f, ints_));
}

void FamilyTable::Part::push_back(const Family& f) {
  put(make_row(f, ints_));
}

void FamilyTable::blocks(std::vector<large_alloc::Block>& out) const {
  add_block(rows_, out);
  add_block(ints_, out);
}

void FamilyTable::size_for_parts(size_t n, size_t rows) {
  take_small_pages();
  rows_.reserve(std::max(n, rows));
  rows_.resize(n);
}

FamilyTable::Part FamilyTable::part(size_t first, size_t n) {
  check_part(first, n, rows_.size());
  return Part(rows_.data() + first, first, n);
}

// Same scheme as for persons, without titles: places are given out and the room is made here, and
// place() does the copying.
void FamilyTable::gather(std::span<Part> parts, size_t children) {
  size_t ints = ints_.size();
  for (Part& p : parts) {
    check_full(p);
    p.ints_at_ = ints;
    ints += p.ints_.size();
    if (ints >= UINT32_MAX) fail_table_too_large();  // as make_row
  }
  ints_.reserve(ints + std::min<size_t>(children, UINT32_MAX - ints));
  ints_.resize(ints);
}

void FamilyTable::place(Part& p) {
  std::copy(p.ints_.begin(), p.ints_.end(), ints_.data() + p.ints_at_);
  const auto ints_at = static_cast<uint32_t>(p.ints_at_);
  // Only the offset depends on where the part landed. Like the persons' place(), this must run
  // once per part.
  for (size_t k = 0; k < p.count_; ++k) p.rows_[k].children_at += ints_at;
}
// ---- AscendTable ----

uint32_t AscendTable::store_extra(const Ascend& a, std::string& pool) {
  if (a.extra_field_count == 0) return kNoExtra;
  if (pool.size() + a.extra_fields.size() + 8 >= UINT32_MAX) fail_table_too_large();
  const uint32_t at = static_cast<uint32_t>(pool.size());
  const uint32_t header[2] = {a.extra_field_count, static_cast<uint32_t>(a.extra_fields.size())};
  pool.append(reinterpret_cast<const char*>(header), sizeof header);
  pool += a.extra_fields;
  return at;
}

Ascend AscendTable::operator[](size_t i) const {
  Ascend a;
  a.parents = parents(i);
  if (!extra_at_.empty() && extra_at_[i] != kNoExtra) {
    uint32_t header[2];
    // Records follow fields of any length, so a header may be unaligned; it is copied out rather
    // than read in place.
    std::memcpy(header, extra_pool_.data() + extra_at_[i], sizeof header);
    a.extra_field_count = header[0];
    a.extra_fields = extra_pool_.substr(extra_at_[i] + sizeof header, header[1]);
  }
  return a;
}

// extra_at_ is either empty, meaning that no ascend has kept fields, or has one entry per row. A
// table without kept fields thus spends nothing on them, and the other methods keep to the same
// rule.
void AscendTable::push_back(const Ascend& a) {
  parents_.push_back(a.parents ? *a.parents : kNoParents);
  if (a.extra_field_count == 0 && extra_at_.empty()) return;
  const uint32_t extra = store_extra(a, extra_pool_);
  // The first ascend with fields of its own: those before it have none.
  if (extra_at_.empty()) extra_at_.assign(parents_.size() - 1, kNoExtra);
  extra_at_.push_back(extra);
}

void AscendTable::set(PersonIndex i, const Ascend& a) {
  const size_t at = static_cast<size_t>(i);
  // at() refuses an index outside the table before the pool is touched, which is what allows the
  // unchecked extra_at_[at] below.
  parents_.at(at) = a.parents ? *a.parents : kNoParents;
  const uint32_t extra = store_extra(a, extra_pool_);
  if (extra != kNoExtra && extra_at_.empty()) extra_at_.assign(parents_.size(), kNoExtra);
  // Also done when the new ascend has no kept fields: kNoExtra must replace the old offset, or the
  // old fields would still be read.
  if (!extra_at_.empty()) extra_at_[at] = extra;
}

void AscendTable::resize(size_t n) {
  parents_.resize(n, kNoParents);
  if (!extra_at_.empty()) extra_at_.resize(n, kNoExtra);
}

void AscendTable::Part::push_back(const Ascend& a) {
  // The rows belong to the table, so writing past count_ would overwrite the next part's first row
  // or run off the end.
  if (filled_ == count_) fail_part_full();
  // A part records pairs of position and offset, both counted within the part, and only for
  // ascends with kept fields.
  if (a.extra_field_count > 0) extra_at_.emplace_back(filled_, store_extra(a, extra_pool_));
  parents_[filled_++] = a.parents ? *a.parents : kNoParents;
}

void AscendTable::blocks(std::vector<large_alloc::Block>& out) const {
  add_block(parents_, out);
  add_block(extra_at_, out);
}

void AscendTable::take_small_pages() {
  parents_ = small_page_vector<decltype(parents_)>();
  extra_at_ = small_page_vector<decltype(extra_at_)>();
}

void AscendTable::size_for_parts(size_t n, size_t rows) {
  take_small_pages();
  // The offsets into this pool went with extra_at_ in take_small_pages, so its old bytes can no
  // longer be reached.
  extra_pool_.clear();
  parents_.reserve(std::max(n, rows));
  parents_.resize(n);
}

AscendTable::Part AscendTable::part(size_t first, size_t n) {
  check_part(first, n, parents_.size());
  return Part(parents_.data() + first, first, n);
}

// The parents are already in place, so only kept fields are merged. A part's pool is appended
// whole and its offsets are shifted by the length before it: with 40 bytes in the table's pool,
// the pair (3, 16) of a part whose first row is 100 sets extra_at_[103] to 56.
void AscendTable::join(std::span<Part> parts) {
  for (Part& p : parts) check_full(p);
  for (Part& p : parts) {
    if (p.extra_at_.empty()) continue;
    if (extra_at_.empty()) extra_at_.assign(parents_.size(), kNoExtra);
    if (extra_pool_.size() + p.extra_pool_.size() >= UINT32_MAX) fail_table_too_large();
    const auto at = static_cast<uint32_t>(extra_pool_.size());
    extra_pool_ += p.extra_pool_;
    for (const auto& [k, offset] : p.extra_at_) extra_at_[p.first_ + k] = at + offset;
    release(p.extra_at_);
    release(p.extra_pool_);
  }
}

// ---- CoupleTable ----

void CoupleTable::blocks(std::vector<large_alloc::Block>& out) const {
  add_block(rows_, out);
}

// To be called before the tables are filled, since it replaces their arrays with new ones.
void BaseArrays::take_small_pages() {
  persons.take_small_pages();
  ascends.take_small_pages();
  families.take_small_pages();
  couples.take_small_pages();
  strings.take_small_pages();
}

std::vector<large_alloc::Block> BaseArrays::blocks() const {
  std::vector<large_alloc::Block> out;
  persons.blocks(out);
  ascends.blocks(out);
  families.blocks(out);
  couples.blocks(out);
  strings.blocks(out);
  return out;
}

void CoupleTable::size_for_parts(size_t n, size_t rows) {
  take_small_pages();
  rows_.reserve(std::max(n, rows));
  rows_.resize(n);
}

// Couples have no pool to merge, so there is no gather or join for them here.
CoupleTable::Part CoupleTable::part(size_t first, size_t n) {
  check_part(first, n, rows_.size());
  return Part(rows_.data() + first, first, n);
}

}  // namespace kvb
