/*
 * Turns the six lists of recorded changes into one stored value and back, and holds the growing
 * and inserting side of the hash map that finds a change by its index. Reading checks the
 * six-field header, then takes list after list with one reader; for a large body and several
 * workers it first tries one task per list, and reads again in order if that attempt fails.
 * Writing builds the body in memory before anything goes out. The order of the lists must be the
 * same in read_list_number and write_patch_set.
 */
#include "storage/patch_set.h"

#include <bit>

#include "storage/parallel.h"
#include "storage/record_codec.h"

namespace kvb {

namespace detail {

// PatchList calls this once it holds, or is given, UINT32_MAX - 1 items, replaced ones included,
// so no position reaches UINT32_MAX, the mark of a free slot.
void fail_too_many_changes() {
  throw Error::failure("too many recorded changes to hold in memory");
}

// Keeps at least two slots per entry: for n = 20 the capacity goes 16, 32, 64, as 32 is less than
// 40. It never shrinks the table.
void PositionMap::reserve(size_t n) {
  size_t capacity = 16;
  while (capacity < 2 * n) capacity *= 2;
  if (capacity > slots_.size()) grow(capacity);
}

std::pair<uint32_t*, bool> PositionMap::try_emplace(int32_t key, uint32_t position) {
  // Growing comes before the search, even for a key already present, so the pointer returned stays
  // good until a later call grows or clears the map. With 16 slots the ninth entry doubles them,
  // as 18 > 16; the free slots left over are what ends the probing below.
  if (2 * (size_ + 1) > slots_.size()) grow(std::max<size_t>(16, 2 * slots_.size()));
  for (size_t i = home(key);; i = (i + 1) & mask()) {
    Slot& s = slots_[i];
    if (s.position == kEmpty) {
      s = Slot{key, position};
      ++size_;
      return {&s.position, true};
    }
    if (s.key == key) return {&s.position, false};
  }
}

void PositionMap::grow(size_t capacity) {
  LargeVector<Slot> old = std::move(slots_);
  slots_.assign(capacity, Slot{0, kEmpty});
  // Must be set before home() is used: 16 slots give a shift of 60, leaving the top 4 bits of the
  // product, 0 to 15.
  shift_ = 64 - std::countr_zero(capacity);
  for (const Slot& s : old) {
    if (s.position == kEmpty) continue;
    // Old keys are distinct, so the first free slot will do without comparing keys, and size_
    // stays as it is.
    size_t i = home(s.key);
    while (slots_[i].position != kEmpty) i = (i + 1) & mask();
    slots_[i] = s;
  }
}

}  // namespace detail

namespace {

using code::Item;
using Kind = code::Item::Kind;

[[noreturn]] void bad(const char* what) {
  throw Error::failure(std::string("bad stored patch set: ") + what);
}

void expect_block(code::Reader& r, uint64_t fields, const char* what) {
  const Item it = r.next();
  if (it.kind == Kind::Shared) throw Error::failure("input_value: bad back-reference");
  if (it.kind != Kind::Block || it.tag != 0 || it.length != fields) bad(what);
}

// Reads a reference cell holding a list of (index, value) pairs into `list`,
// each value decoded in place by decode_value(reader, value).
template <class T, class Decode>
void read_list(code::Reader& r, PatchList<T>& list, const char* what, Decode&& decode_value) {
  expect_block(r, 1, what);
  LargeVector<std::pair<int32_t, T>> pairs;  // most recent first
  for (;;) {
    // The second field of a cell is the rest of the list, so the next turn of the loop meets it
    // and a long list needs no recursion.
    const Item cell = r.next();
    if (cell.kind == Kind::Int && cell.int_value == 0) break;
    if (cell.kind != Kind::Block || cell.tag != 0 || cell.length != 2) bad(what);
    expect_block(r, 2, what);
    const Item index = r.next();
    if (index.kind != Kind::Int) bad(what);
    auto& pair = pairs.emplace_back();
    pair.first = index.int_value;
    decode_value(r, pair.second);
  }
  // Reached only when the closing 0 was read, so a failure above leaves the list as it was.
  list.assign_recent_first(std::move(pairs));
}

template <class Sink, class T, class Put>
void put_list(Sink& s, const PatchList<T>& list, code::Words& words, Put&& put_value) {
  code::put_block_header(s, 0, 1, code::Form::Whole);  // the reference cell
  // Each header put is matched by one add_block of the same length, as write_whole_header is given
  // these counts.
  words.add_block(1);
  list.for_each_recent_first([&](int32_t index, const T& value) {
    // The cell, then the pair as its first field. A single change (7, v) gives a block of 1 field,
    // two blocks of 2 fields, 7, v and the closing 0.
    code::put_block_header(s, 0, 2, code::Form::Whole);
    code::put_block_header(s, 0, 2, code::Form::Whole);
    words.add_block(2);
    words.add_block(2);
    code::put_int(s, index);
    put_value(value);
  });
  code::put_int(s, 0);
}

// Moves r past a list of (index, value) pairs as read_list reads one,
// without decoding the values.
void skip_list(code::Reader& r) {
  expect_block(r, 1, "list");
  for (;;) {
    const Item cell = r.next();
    if (cell.kind == Kind::Int && cell.int_value == 0) return;
    if (cell.kind != Kind::Block || cell.tag != 0 || cell.length != 2) bad("list");
    expect_block(r, 2, "list");
    if (r.next().kind != Kind::Int) bad("list");
    // The value is passed over whatever its type; a wrong one is found by the task that decodes
    // this list.
    codec::skip_value(r);
  }
}

// The six lists, in their order.
constexpr size_t kLists = 6;
void read_list_number(size_t k, code::Reader& r, PatchSet& p) {
  switch (k) {
    case 0:
      return read_list(r, p.persons, "person patches", codec::decode_person);
    case 1:
      return read_list(r, p.ascends, "ascend patches",
                       [](code::Reader& rr, Ascend& v) { v = codec::decode_ascend(rr); });
    case 2:
      return read_list(r, p.families, "family patches", codec::decode_family);
    case 3:
      return read_list(r, p.couples, "couple patches",
                       [](code::Reader& rr, Couple& v) { v = codec::decode_couple(rr); });
    case 4:
      // decode_string returns a view of the reader's bytes, and the assignment copies them into
      // the patch.
      return read_list(r, p.strings, "string patches", [](code::Reader& rr, std::string& v) {
        v = codec::decode_string(rr, "string patch");
      });
    default:
      return read_list(r, p.names, "name patches",
                       [](code::Reader& rr, std::vector<PersonIndex>& persons) {
                         for (;;) {
                           const Item cell = rr.next();
                           if (cell.kind == Kind::Int && cell.int_value == 0) return;
                           if (cell.kind != Kind::Block || cell.tag != 0 || cell.length != 2)
                             bad("name patches");
                           const Item person = rr.next();
                           if (person.kind != Kind::Int) bad("name patches");
                           persons.push_back(person.int_value);
                         }
                       });
  }
}

// Each list read by a task of its own, which first skips the lists before
// it. Whether the lists stand where the skipping found them is known only
// once the list before is read: false when any list fails or ends elsewhere
// than the next task's skipping found (the caller then reads the set on one
// thread, for its failure).
bool decode_side_by_side(code::Reader lists, PatchSet& p, parallel::Workers& workers) {
  size_t skipped_to[kLists] = {}, read_to[kLists] = {};
  try {
    workers.for_each(kLists, [&](size_t k) {
      // A copy of the reader for each task; the tasks share nothing they write, as each fills its
      // own list and its own entries of the two arrays.
      code::Reader r = lists;
      for (size_t j = 0; j < k; ++j) skip_list(r);
      skipped_to[k] = r.offset();
      read_list_number(k, r, p);
      read_to[k] = r.offset();
    });
  } catch (...) {
    return false;
  }
  // List 0 starts at the right place by itself, and each match carries this on to the next list.
  for (size_t k = 1; k < kLists; ++k) {
    if (skipped_to[k] != read_to[k - 1]) return false;
  }
  return true;
}

}  // namespace

PatchSet decode_patch_set(const WholeBody& body, parallel::Workers* workers,
                          size_t side_by_side_bytes) {
  code::Reader r = body.reader();
  expect_block(r, 6, "not a record of six lists");
  if (workers && workers->size() > 1 && body.size >= side_by_side_bytes) {
    PatchSet p;
    // The reader is passed by value, so r still stands at the first list if this fails, and the
    // partly filled set is dropped for a fresh one.
    if (decode_side_by_side(r, p, *workers)) return p;
  }
  PatchSet p;
  for (size_t k = 0; k < kLists; ++k) read_list_number(k, r, p);
  return p;
}

void write_patch_set(io::OutputChannel& out, const PatchSet& p) {
  std::string body;
  code::StringSink s{body};
  code::Words words;
  code::put_block_header(s, 0, 6, code::Form::Whole);
  words.add_block(6);
  put_list(s, p.persons, words, [&](const Person& v) { codec::put_person(s, view_of(v), words); });
  put_list(s, p.ascends, words, [&](const Ascend& v) { codec::put_ascend(s, v, words); });
  put_list(s, p.families, words, [&](const Family& v) { codec::put_family(s, view_of(v), words); });
  put_list(s, p.couples, words, [&](const Couple& v) { codec::put_couple(s, v, words); });
  put_list(s, p.strings, words, [&](const std::string& v) { codec::put_text(s, v, words); });
  put_list(s, p.names, words,
           [&](const std::vector<PersonIndex>& v) { codec::put_int_list(s, v, words); });
  // The header precedes the body but needs its size and counts, known only now.
  write_whole_header(out, body.size(), words);
  out.write(body);
}

}  // namespace kvb
