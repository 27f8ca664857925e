/*
 * Builds the five arrays of a base in memory from records given one at a time, and checks that
 * such arrays agree with each other. A text goes in before the record that names it, and a person
 * before the family that names him: an index outside its table is refused at once. Adding a family
 * links its children to it immediately, while the unions of the parents are worked out in finish,
 * from the couples and the orders asked for. finish then runs the invariant check, hands the
 * arrays out and leaves an empty builder. The check first runs a quick test without messages, and
 * searches again slowly for the words of a message when that test fails.
 */
#include "storage/base_builder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

#include "storage/error.h"
#include "storage/parallel.h"
#include "storage/record_codec.h"

namespace kvb {
namespace {

// The head of a text: its first 7 bytes and its length (mod 256) in the top
// byte. Texts of up to 7 bytes are equal exactly when their heads are.
// The length and first 7 bytes of a text, and its next 8: the whole of the
// texts of at most kWholeText bytes, most of a base's.
constexpr size_t kWholeText = 15;
struct Head {
  uint64_t head = 0, tail = 0;
};
// Bytes past the end of the text stay zero, so "Anna" gives a head of its four bytes, three zero
// bytes and the length 4, with a tail of 0.
Head head_of(std::string_view text) {
  Head h;
  const size_t n = text.size();
  std::memcpy(&h.head, text.data(), std::min<size_t>(n, 7));
  // On a little-endian machine the copy above fills the low seven bytes, which leaves the top one
  // free for the length.
  h.head |= static_cast<uint64_t>(n & 0xFF) << 56;
  if (n > 7) std::memcpy(&h.tail, text.data() + 7, std::min<size_t>(n - 7, 8));
  return h;
}

// The bytes of a short text mixed (its head and tail are at hand), others
// by the library's hash.
uint64_t hash_of(std::string_view text, const Head& h) {
  // The product is taken before the exclusive or. A short text needs no second read of its bytes,
  // as head and tail hold them whole.
  uint64_t x = text.size() <= kWholeText ? h.head * 0x9E3779B97F4A7C15ull ^ h.tail
                                         : std::hash<std::string_view>()(text);
  // The shifts and multiplications carry each input bit into the high half, which matters because
  // a slot keeps just that half and takes its place from the low bits of it.
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  return x ^ (x >> 33);
}

[[noreturn]] void fail_argument(std::string text) {
  throw Error::invalid_argument("BaseBuilder: " + std::move(text));
}

}  // namespace

// A new builder already holds one string, the empty text.
BaseBuilder::BaseBuilder() {
  // The tables grow on one thread as records come, and are not freed before
  // the base is written. Huge pages would cost fewer faults when the system
  // has them at hand, but at times it took up to 3 ms a MB to supply them,
  // five times what small pages cost in any state of its memory.
  arrays_.take_small_pages();
  // The number of slots is a power of two, here and after each doubling, so that size - 1 serves
  // as the mask of a place.
  slots_.assign(64, Slot{});
  // The empty text must be string 0: the invariant check refuses a base where it is not.
  intern("");
}

BaseBuilder::BaseBuilder(BaseBuilder&&) noexcept = default;
BaseBuilder& BaseBuilder::operator=(BaseBuilder&&) noexcept = default;
BaseBuilder::~BaseBuilder() = default;

// Makes room without adding a record. list_elements is given in full to both the persons' and the
// families' table, not divided between them.
void BaseBuilder::reserve(size_t persons, size_t families, size_t list_elements) {
  arrays_.persons.reserve(persons, list_elements);
  arrays_.ascends.reserve(persons);
  arrays_.families.reserve(families, list_elements);
  arrays_.couples.reserve(families);
  deleted_.reserve(families);
}

void BaseBuilder::room_blocks(const Room& room, std::vector<large_alloc::Block>& out) const {
  arrays_.persons.room_blocks(room.persons, room.persons, out);
  arrays_.ascends.room_blocks(room.persons, out);
  arrays_.families.room_blocks(room.families, room.children, out);
  arrays_.couples.room_blocks(room.families, out);
  arrays_.strings.room_blocks(room.texts, room.text_bytes, out);
}

// ---- Strings ----

// A slot holds the high half of the text's hash (which also gives the slot's
// place), its string index + 1 (0 for a free slot) and its head and tail:
// probing compares texts only where all match and the texts are longer than
// those, and the table grows without reading a text.
std::optional<StringIndex> BaseBuilder::find_interned(std::string_view text, uint64_t hash,
                                                      uint64_t head, uint64_t tail,
                                                      size_t& place) const {
  // With 64 slots the mask is 63: a tag ending in the bits 111111 starts at slot 63, and its next
  // probe wraps round to slot 0.
  const auto tag = static_cast<uint32_t>(hash >> 32);
  const size_t mask = slots_.size() - 1;
  const StringTable::Lookup strings = arrays_.strings.lookup();
  // The loop ends because add_string keeps at least half of the slots free. On a miss, place is
  // left at the free slot where the text belongs, which add_string relies on.
  for (place = tag & mask;; place = (place + 1) & mask) {
    const Slot& slot = slots_[place];
    // Slots are not emptied once filled, so a free one proves that the text was not entered
    // further along.
    if (slot.index == 0) return std::nullopt;
    if (slot.tag == tag && slot.head == head && slot.tail == tail &&
        (text.size() <= kWholeText || strings.text(slot.index - 1) == text)) {
      return slot.index - 1;
    }
  }
}

// Gives equal texts one index: that of the first copy entered, or a new one when there is none.
StringIndex BaseBuilder::intern(std::string_view text) {
  const Head h = head_of(text);
  const uint64_t hash = hash_of(text, h);
  size_t place;
  if (const std::optional<StringIndex> s = find_interned(text, hash, h.head, h.tail, place)) {
    return *s;
  }
  return add_string(text);
}

// As intern, but a text not yet held gives nullopt and is not added.
std::optional<StringIndex> BaseBuilder::interned(std::string_view text) const {
  const Head h = head_of(text);
  size_t place;
  return find_interned(text, hash_of(text, h), h.head, h.tail, place);
}

// Adds the text even when an equal one is there, while the slot stays with the earliest index. In
// a new builder, intern("a") gives 1, add_string("a") then gives 2, and intern("a") still gives 1.
StringIndex BaseBuilder::add_string(std::string_view text) {
  // Keeps each index, and the count itself, within an int32_t; index + 1 then also fits the slot's
  // field.
  if (arrays_.strings.size() >= static_cast<size_t>(INT32_MAX)) fail_table_too_large();
  const auto added = static_cast<StringIndex>(arrays_.strings.size());
  // The new text has no slot yet, so the search below can find no index but an earlier one.
  arrays_.strings.push_back(text);
  // Entered for intern unless an earlier index holds the text.
  const Head h = head_of(text);
  const uint64_t hash = hash_of(text, h);
  size_t place;
  if (find_interned(text, hash, h.head, h.tail, place)) return added;
  // The slot must be filled before the table grows, as place refers to the table of the present
  // size.
  slots_[place] =
      Slot{static_cast<uint32_t>(hash >> 32), static_cast<uint32_t>(added) + 1, h.head, h.tail};
  // Grows once more than half the slots are taken: with 64 slots the 33rd distinct text (66 > 64)
  // doubles them to 128, the 32nd does not.
  if (++interned_ * 2 > slots_.size()) {
    LargeVector<Slot> grown(slots_.size() * 2, Slot{});
    const size_t mask = grown.size() - 1;
    for (const Slot& slot : slots_) {
      if (slot.index == 0) continue;
      // The texts in the slots are distinct, so moving one needs a free place and no comparison.
      // The tag alone gives that place, without hashing again.
      size_t j = slot.tag & mask;
      while (grown[j].index != 0) j = (j + 1) & mask;
      grown[j] = slot;
    }
    slots_ = std::move(grown);
  }
  return added;
}

// ---- Checks of arguments ----

void BaseBuilder::fail_person(PersonIndex i, const char* what) {
  fail_argument(std::string(what) + " " + std::to_string(i) + " is no person");
}

void BaseBuilder::fail_family(FamilyIndex f, const char* what) {
  fail_argument(std::string(what) + " " + std::to_string(f) + " is no family");
}

void BaseBuilder::fail_string(StringIndex s, const char* what) {
  fail_argument(std::string(what) + " " + std::to_string(s) + " is no string");
}

void BaseBuilder::check_fields(const PersonView& p) const {
  // One test of every index on the way most records take; the slow way only
  // to say which one is wrong.
  const auto n = static_cast<uint32_t>(arrays_.strings.size());
  // As an unsigned number a negative index becomes a huge one (-1 is 4294967295), so one
  // comparison covers both ends of the range. The results are joined with | to do without a branch
  // for each field.
  auto out = [n](StringIndex s) { return static_cast<unsigned>(static_cast<uint32_t>(s) >= n); };
  unsigned bad = out(p.first_name) | out(p.surname) | out(p.photo) | out(p.public_name) |
                 out(p.occupation) | out(p.birth_place) | out(p.death_place) | out(p.notes) |
                 out(p.sources);
  if (!p.nicknames.empty() || !p.aliases.empty() || !p.first_name_aliases.empty() ||
      !p.surname_aliases.empty() || !p.titles.empty()) [[unlikely]] {
    for (auto list : {p.nicknames, p.aliases, p.first_name_aliases, p.surname_aliases}) {
      for (StringIndex s : list) bad |= out(s);
    }
    for (const Title& t : p.titles) {
      // The name of a title counts as a string index only when its kind is NamedTitle.
      bad |= (t.name.kind == TitleName::Kind::NamedTitle ? out(t.name.name) : 0u) | out(t.ident) |
             out(t.place);
    }
  }
  // Tested before bad is looked at, so a record wrong in both ways fails with the message about
  // the choice.
  if (const char* field = codec::unstorable_choice(p)) [[unlikely]] {
    fail_argument(std::string("a person's ") + field + " has no stored form");
  }
  if (!bad) [[likely]]
    return;
  // These loops must cover the same fields as the quick test above. A field tested there but left
  // out here would let its bad index through, since the function would then end without throwing.
  for (StringIndex s : {p.first_name, p.surname, p.photo, p.public_name, p.occupation,
                        p.birth_place, p.death_place, p.notes, p.sources}) {
    check_string(s, "a text of a person:");
  }
  for (auto list : {p.nicknames, p.aliases, p.first_name_aliases, p.surname_aliases}) {
    for (StringIndex s : list) check_string(s, "a name of a person:");
  }
  for (const Title& t : p.titles) {
    if (t.name.kind == TitleName::Kind::NamedTitle) check_string(t.name.name, "a title name:");
    check_string(t.ident, "a title's ident:");
    check_string(t.place, "a title's place:");
  }
}

// Covers the texts and choices alone; add_family itself checks the parents and the children.
void BaseBuilder::check_fields(const FamilyView& f) const {
  if (const char* field = codec::unstorable_choice(f)) [[unlikely]] {
    fail_argument(std::string("a family's ") + field + " has no stored form");
  }
  for (StringIndex s : {f.marriage_place, f.comment, f.origin_file}) {
    check_string(s, "a text of a family:");
  }
}

// ---- Persons ----

PersonIndex BaseBuilder::add_person(const PersonView& p) {
  // The check comes before any change, so a refused person leaves the tables as they were.
  check_fields(p);
  if (arrays_.persons.size() >= static_cast<size_t>(INT32_MAX)) fail_table_too_large();
  const auto i = static_cast<PersonIndex>(arrays_.persons.size());
  PersonView v = p;
  // Unions given by the caller are dropped, as compute_unions makes them from the couples. The
  // index given is likewise replaced by the place in the table.
  v.unions = {};
  v.index = i;
  arrays_.persons.push_back(v);
  // Persons and ascends must stay equal in number, so each person gets an ascend at once, without
  // parents until add_family names the person as a child.
  arrays_.ascends.push_back_parents(std::nullopt);
  return i;
}

PersonIndex BaseBuilder::add_person(const PersonTable::PlainPerson& p) {
  const auto n = static_cast<uint32_t>(arrays_.strings.size());
  // The greatest index stands for all five: if it is within the table, so are the others. A
  // negative one turns into a huge unsigned number and is caught by the same test.
  const uint32_t top =
      std::max({static_cast<uint32_t>(p.first_name), static_cast<uint32_t>(p.surname),
                static_cast<uint32_t>(p.occupation), static_cast<uint32_t>(p.birth_place),
                static_cast<uint32_t>(p.death_place)});
  if (top >= n || codec::unstorable_choice(p)) [[unlikely]] {
    return add_person(p.view({}, 0));  // which says what is wrong
  }
  if (arrays_.persons.size() >= static_cast<size_t>(INT32_MAX)) fail_table_too_large();
  const auto i = static_cast<PersonIndex>(arrays_.persons.size());
  // The unions are left empty here too, until compute_unions fills them.
  arrays_.persons.push_back_plain(p, {});
  arrays_.ascends.push_back_parents(std::nullopt);
  return i;
}

// Replaces the record of a person already added. The ascend is not touched, so the parents stay as
// they were.
void BaseBuilder::set_person(PersonIndex i, const PersonView& p) {
  check_person(i, "set_person:");
  check_fields(p);
  PersonView v = p;
  v.unions = {};
  v.index = i;
  arrays_.persons.set(i, v);
}

// Until finish the view shows no unions, whatever families name the person as a parent.
PersonView BaseBuilder::person(PersonIndex i) const {
  check_person(i, "person:");
  return arrays_.persons[static_cast<size_t>(i)];
}

std::optional<FamilyIndex> BaseBuilder::parents(PersonIndex i) const {
  check_person(i, "parents:");
  return arrays_.ascends.parents(static_cast<size_t>(i));
}

// ---- Families ----

FamilyIndex BaseBuilder::add_family(const FamilyView& f, PersonIndex father, PersonIndex mother) {
  // Everything is checked before the first push_back, so that a refused family leaves no half-made
  // record or link behind.
  check_fields(f);
  check_person(father, "add_family: the father");
  check_person(mother, "add_family: the mother");
  // A family may come in already deleted. It takes up an index as others do, but its children are
  // tested for range alone and get no link to it.
  const bool deleted = f.index == kDeletedFamily;
  for (size_t k = 0; k < f.children.size(); ++k) {
    const PersonIndex c = f.children[k];
    check_person(c, "add_family: the child");
    if (deleted) continue;
    if (arrays_.ascends.parents(static_cast<size_t>(c))) {
      fail_argument("add_family: the child " + std::to_string(c) + " has parents already");
    }
    // The test for parents above cannot catch a repeated child, because the links are set after
    // this loop. With children 5, 8, 5 the third is found among the first two and refused.
    if (std::find(f.children.begin(), f.children.begin() + k, c) != f.children.begin() + k) {
      fail_argument("add_family: the child " + std::to_string(c) + " is given twice");
    }
  }
  if (arrays_.families.size() >= static_cast<size_t>(INT32_MAX)) fail_table_too_large();
  const auto i = static_cast<FamilyIndex>(arrays_.families.size());
  FamilyView v = f;
  v.index = deleted ? kDeletedFamily : i;
  arrays_.families.push_back(v);
  arrays_.couples.push_back(Couple{father, mother});
  // Kept in step with the families, so compute_unions can skip the deleted ones without reading
  // their records.
  deleted_.push_back(deleted);
  if (!deleted) {
    for (PersonIndex c : f.children) arrays_.ascends.set_parents(c, i);
  }
  return i;
}

// The record and its couple stay in place, so the indexes of other families do not move. An order
// or first union still naming this family makes finish fail, as it no longer counts among the
// unions of its parents.
void BaseBuilder::delete_family(FamilyIndex f) {
  check_family(f, "delete_family:");
  if (deleted_[static_cast<size_t>(f)]) return;
  deleted_[static_cast<size_t>(f)] = 1;
  const FamilyView v = arrays_.families[static_cast<size_t>(f)];
  for (PersonIndex c : v.children) {
    // A family added as deleted never reaches this loop, and a child linked to another family
    // keeps that link.
    if (arrays_.ascends.parents(static_cast<size_t>(c)) == f) {
      arrays_.ascends.set_parents(c, std::nullopt);
    }
  }
  // A copy: the view's children live in the table being changed.
  Family copy = to_owned(v);
  copy.index = kDeletedFamily;
  arrays_.families.set(f, view_of(copy));
}

// Changes the one field; the index in the copy is kept, so a deleted family stays deleted.
void BaseBuilder::set_origin_file(FamilyIndex f, StringIndex origin) {
  check_family(f, "set_origin_file:");
  check_string(origin, "set_origin_file:");
  Family copy = to_owned(arrays_.families[static_cast<size_t>(f)]);
  copy.origin_file = origin;
  arrays_.families.set(f, view_of(copy));
}

// The children of the view lie in the table, so they should be used or copied before families are
// changed again.
FamilyView BaseBuilder::family(FamilyIndex f) const {
  check_family(f, "family:");
  return arrays_.families[static_cast<size_t>(f)];
}

Couple BaseBuilder::couple(FamilyIndex f) const {
  check_family(f, "couple:");
  return arrays_.couples[static_cast<size_t>(f)];
}

// ---- Unions ----

void BaseBuilder::set_unions(PersonIndex p, std::span<const FamilyIndex> families) {
  // Records the wish and no more. The families must exist by now, but whether they are exactly
  // those of the person is tested in compute_unions, once the couples are complete.
  check_person(p, "set_unions:");
  for (FamilyIndex f : families) check_family(f, "set_unions:");
  // An order keeps its place in the pool and its length as 32-bit numbers.
  if (order_pool_.size() + families.size() >= UINT32_MAX) fail_table_too_large();
  // An earlier order for the same person stays in the list and is passed over later.
  orders_.push_back(
      Order{p, static_cast<uint32_t>(order_pool_.size()), static_cast<uint32_t>(families.size())});
  order_pool_.insert(order_pool_.end(), families.begin(), families.end());
}

// May be given several times for one person: each moves its family to the front in turn, so the
// last one ends up first.
void BaseBuilder::set_first_union(PersonIndex p, FamilyIndex f) {
  check_person(p, "set_first_union:");
  check_family(f, "set_first_union:");
  first_unions_.emplace_back(p, f);
}

void BaseBuilder::compute_unions(parallel::Workers* workers) {
  const size_t np = arrays_.persons.size(), nf = arrays_.families.size();
  // The families of each person in the order they were added, by counting.
  std::vector<uint32_t> at(np + 1, 0);
  // Goes through the families twice, once to count and once to fill. Both passes must visit the
  // same pairs, or the fill would run past a person's share.
  auto each_parent = [&](auto&& f) {
    for (size_t i = 0; i < nf; ++i) {
      if (deleted_[i]) continue;
      const Couple& c = arrays_.couples[i];
      f(c.father, i);
      // A family whose father is also its mother counts once for that person.
      if (c.mother != c.father) f(c.mother, i);
    }
  };
  // Each count goes one place up, so that the running sums give starts. With three persons and the
  // couples (0, 1) and (0, 2), the counts 0, 2, 1, 1 become 0, 2, 3, 4: person 0 owns places 0 and
  // 1, person 1 place 2, person 2 place 3.
  each_parent([&](PersonIndex p, size_t) { ++at[static_cast<size_t>(p) + 1]; });
  for (size_t i = 0; i < np; ++i) at[i + 1] += at[i];
  std::vector<FamilyIndex> unions(at[np]);
  {
    // A separate copy of the starts moves forward while filling, as at itself is still needed for
    // families_of and assign_unions.
    std::vector<uint32_t> fill(at.begin(), at.end() - 1);
    each_parent([&](PersonIndex p, size_t f) {
      unions[fill[static_cast<size_t>(p)]++] = static_cast<FamilyIndex>(f);
    });
  }
  auto families_of = [&](PersonIndex p) {
    const size_t i = static_cast<size_t>(p);
    return std::span<FamilyIndex>(unions.data() + at[i], at[i + 1] - at[i]);
  };

  // Explicit orders, the last given for a person winning; a first union
  // given later overrides them.
  std::stable_sort(orders_.begin(), orders_.end(),
                   [](const Order& a, const Order& b) { return a.person < b.person; });
  std::vector<FamilyIndex> sorted_given, sorted_own;
  for (size_t k = 0; k < orders_.size(); ++k) {
    // The stable sort keeps the orders of one person in the order given, so the last of each run
    // is the one that wins.
    if (k + 1 < orders_.size() && orders_[k + 1].person == orders_[k].person) continue;
    const Order& o = orders_[k];
    const std::span<FamilyIndex> own = families_of(o.person);
    const std::span<const FamilyIndex> given(order_pool_.data() + o.at, o.count);
    // Both lists are sorted to compare them without regard to order: 7, 3 matches 3, 7, while a
    // missing, foreign or repeated family makes them differ.
    sorted_given.assign(given.begin(), given.end());
    sorted_own.assign(own.begin(), own.end());
    std::sort(sorted_given.begin(), sorted_given.end());
    std::sort(sorted_own.begin(), sorted_own.end());
    if (sorted_given != sorted_own) {
      fail_argument("set_unions: the families given for person " + std::to_string(o.person) +
                    " are not the families the person is a parent of");
    }
    // Written over the person's share of unions; the lengths are equal, as the comparison has
    // shown.
    std::copy(given.begin(), given.end(), own.begin());
  }
  for (const auto& [p, f] : first_unions_) {
    const std::span<FamilyIndex> own = families_of(p);
    const auto it = std::find(own.begin(), own.end(), f);
    if (it == own.end()) {
      fail_argument("set_first_union: person " + std::to_string(p) + " is no parent of family " +
                    std::to_string(f));
    }
    // Moves f to the front and keeps the order of the rest: 3, 7, 9 with f = 9 becomes 9, 3, 7.
    std::rotate(own.begin(), it, it + 1);
  }
  arrays_.persons.assign_unions(at, unions, workers);
}

BaseArrays BaseBuilder::finish(parallel::Workers* workers) {
  // Must come before the check, which demands each live family in the unions of its parents.
  compute_unions(workers);
  // Throws before the arrays are moved out, so the builder still holds its records after a
  // failure.
  check_base(arrays_, workers);
  BaseArrays out = std::move(arrays_);
  *this = BaseBuilder();
  return out;
}

// ---- The invariants ----

namespace {

// Whether every invariant holds, in four passes and without a message: what
// a sound base costs. Its links are counted rather than looked up: with each
// union of a person a family the person is a parent of, each once, a family
// is in the unions of both its parents exactly when two unions name it (one
// when its father is its mother); and a person's parents list it as a child
// exactly when a family that is not deleted, going through its children,
// finds the person naming it. Each pass goes over runs of records, on the
// workers when given, and starts once every run of the one before held: a
// pass reads only what those before it checked.
bool sound(const BaseArrays& base, parallel::Workers* workers) {
  const size_t np = base.persons.size(), nf = base.families.size();
  const auto ns = static_cast<uint32_t>(base.strings.size());
  // The passes below index ascends by person and couples by family, so the numbers must agree
  // first.
  if (base.ascends.size() != np || base.couples.size() != nf) return false;
  if (ns == 0 || !base.strings[0].empty()) return false;
  auto out = [ns](StringIndex s) { return static_cast<unsigned>(static_cast<uint32_t>(s) >= ns); };
  // Whole bytes rather than vector<bool>, whose elements share words: runs on different threads
  // write neighbouring entries at the same time.
  std::vector<uint8_t> deleted(nf), named(nf), confirmed(np);
  // Whether `holds` holds for every record in [0, n), taken in runs.
  auto each = [workers](size_t n, auto&& holds) {
    constexpr size_t kRun = size_t{1} << 14;
    // Rounds up: 40000 records make 3 runs of 16384, the last one cut short at 40000.
    const size_t runs = (n + kRun - 1) / kRun;
    auto run = [&](size_t k) {
      for (size_t i = k * kRun, end = std::min(n, i + kRun); i < end; ++i) {
        if (!holds(i)) return false;
      }
      return true;
    };
    if (!workers || runs < 2) {
      for (size_t k = 0; k < runs; ++k) {
        if (!run(k)) return false;
      }
      return true;
    }
    std::vector<uint8_t> held(runs);
    // Each run writes its own byte, so no lock is needed; unlike the loop above, a failed run does
    // not stop the others.
    workers->for_each(runs, [&](size_t k) { held[k] = run(k); });
    return std::find(held.begin(), held.end(), 0) == held.end();
  };
  // A family named by a union; only its father and its mother can name it.
  auto name = [&named, workers](FamilyIndex f) {
    uint8_t& n = named[static_cast<size_t>(f)];
    if (workers) {
      // The father and the mother may fall into runs on two threads, so the addition must be
      // atomic. Relaxed order is enough, as the sum is read in the next pass.
      std::atomic_ref<uint8_t>(n).fetch_add(1, std::memory_order_relaxed);
    } else {
      ++n;
    }
  };
  const bool families_hold = each(nf, [&](size_t f) {
    const FamilyView fam = base.families[f];
    if (out(fam.marriage_place) | out(fam.comment) | out(fam.origin_file)) return false;
    if (codec::unstorable_choice(fam)) return false;
    deleted[f] = fam.index == kDeletedFamily;
    // A live family must carry its own place as its index; a deleted one carries the mark instead.
    return deleted[f] || static_cast<size_t>(fam.index) == f;
  });
  if (!families_hold) return false;
  const bool persons_hold = each(np, [&](size_t i) {
    const auto ip = static_cast<PersonIndex>(i);
    PersonTable::PlainPerson plain;
    if (base.persons.plain_at(ip, plain)) {
      if (out(plain.first_name) | out(plain.surname) | out(plain.occupation) |
          out(plain.birth_place) | out(plain.death_place) | out(0)) {
        return false;
      }
      if (codec::unstorable_choice(plain)) return false;
    } else {
      const PersonView p = base.persons[i];
      if (p.index != ip || codec::unstorable_choice(p)) return false;
      if (out(p.first_name) | out(p.surname) | out(p.photo) | out(p.public_name) |
          out(p.occupation) | out(p.birth_place) | out(p.death_place) | out(p.notes) |
          out(p.sources)) {
        return false;
      }
      for (auto list : {p.nicknames, p.aliases, p.first_name_aliases, p.surname_aliases}) {
        for (StringIndex s : list) {
          if (out(s)) return false;
        }
      }
      for (const Title& t : p.titles) {
        if ((t.name.kind == TitleName::Kind::NamedTitle ? out(t.name.name) : 0u) | out(t.ident) |
            out(t.place)) {
          return false;
        }
      }
    }
    const std::span<const FamilyIndex> unions = base.persons.unions(i);
    for (size_t k = 0; k < unions.size(); ++k) {
      const FamilyIndex f = unions[k];
      // The range is tested first, as f then indexes deleted and the couples.
      if (static_cast<uint32_t>(f) >= nf || deleted[static_cast<size_t>(f)]) return false;
      const Couple& c = base.couples[static_cast<size_t>(f)];
      if (c.father != ip && c.mother != ip) return false;
      for (size_t j = 0; j < k; ++j) {
        // A repeated union would spoil the counting: a father naming family 4 twice would make up
        // for a mother who does not name it at all.
        if (unions[j] == f) return false;
      }
      name(f);
    }
    return true;
  });
  if (!persons_hold) return false;
  // A child's parents are one family: only that family confirms it.
  const bool links_hold = each(nf, [&](size_t f) {
    if (deleted[f]) return true;
    for (PersonIndex c : base.families[f].children) {
      if (static_cast<uint32_t>(c) >= np) return false;
      // A child whose parents are another family is not a fault here; it just stays unconfirmed by
      // this one.
      if (base.ascends.parents(static_cast<size_t>(c)) == static_cast<FamilyIndex>(f)) {
        confirmed[static_cast<size_t>(c)] = 1;
      }
    }
    const Couple& c = base.couples[f];
    if (static_cast<uint32_t>(c.father) >= np || static_cast<uint32_t>(c.mother) >= np)
      return false;
    return named[f] == (c.father == c.mother ? 1 : 2);
  });
  if (!links_hold) return false;
  // Also catches a parents link out of range or to a deleted family, without testing for either:
  // no live family can have confirmed such a person.
  return each(np, [&](size_t i) { return !base.ascends.parents(i) || confirmed[i]; });
}

}  // namespace

// Returns nullopt for a sound base, otherwise the first problem met, persons before families.
std::optional<std::string> base_problem(const BaseArrays& base, parallel::Workers* workers) {
  if (sound(base, workers)) return std::nullopt;
  // Something is wrong: found again the slow way, which says what.
  const size_t np = base.persons.size(), na = base.ascends.size(), nf = base.families.size(),
               nc = base.couples.size(), ns = base.strings.size();
  auto person_text = [](size_t i) { return "person " + std::to_string(i); };
  auto family_text = [](size_t f) { return "family " + std::to_string(f); };
  if (na != np) return "persons and ascends differ in number";
  if (nc != nf) return "families and couples differ in number";
  if (ns == 0 || !base.strings[0].empty()) return "string 0 is not the empty text";
  auto bad_string = [ns](StringIndex s) { return s < 0 || static_cast<size_t>(s) >= ns; };
  auto bad_family = [nf](FamilyIndex f) { return f < 0 || static_cast<size_t>(f) >= nf; };
  auto bad_person = [np](PersonIndex p) { return p < 0 || static_cast<size_t>(p) >= np; };
  // Must be asked only after bad_family has passed f, as it reads the record without testing the
  // index.
  auto deleted = [&](FamilyIndex f) {
    return base.families[static_cast<size_t>(f)].index == kDeletedFamily;
  };

  PersonTable::PlainPerson plain;
  for (size_t i = 0; i < np; ++i) {
    const auto ip = static_cast<PersonIndex>(i);
    // Most persons have only the fields of a plain person: checked without
    // their whole record.
    if (base.persons.plain_at(ip, plain)) {
      for (StringIndex s : {plain.first_name, plain.surname, plain.occupation, plain.birth_place,
                            plain.death_place, StringIndex{0}}) {
        if (bad_string(s)) return person_text(i) + " names string " + std::to_string(s);
      }
      if (const char* field = codec::unstorable_choice(plain)) {
        return person_text(i) + "'s " + field + " has no stored form";
      }
    } else {
      const PersonView p = base.persons[i];
      if (static_cast<size_t>(p.index) != i) {
        return person_text(i) + " has index " + std::to_string(p.index);
      }
      for (StringIndex s : {p.first_name, p.surname, p.photo, p.public_name, p.occupation,
                            p.birth_place, p.death_place, p.notes, p.sources}) {
        if (bad_string(s)) return person_text(i) + " names string " + std::to_string(s);
      }
      for (auto list : {p.nicknames, p.aliases, p.first_name_aliases, p.surname_aliases}) {
        for (StringIndex s : list) {
          if (bad_string(s)) return person_text(i) + " names string " + std::to_string(s);
        }
      }
      for (const Title& t : p.titles) {
        if ((t.name.kind == TitleName::Kind::NamedTitle && bad_string(t.name.name)) ||
            bad_string(t.ident) || bad_string(t.place)) {
          return person_text(i) + " has a title naming no string";
        }
      }
      if (const char* field = codec::unstorable_choice(p)) {
        return person_text(i) + "'s " + field + " has no stored form";
      }
    }
    const std::span<const FamilyIndex> unions = base.persons.unions(i);
    for (size_t k = 0; k < unions.size(); ++k) {
      const FamilyIndex f = unions[k];
      if (bad_family(f)) return person_text(i) + " has union " + std::to_string(f);
      if (deleted(f))
        return person_text(i) + " has the deleted " + family_text(f) + " in its unions";
      const Couple& c = base.couples[static_cast<size_t>(f)];
      if (c.father != ip && c.mother != ip) {
        return person_text(i) + " has " + family_text(f) + " in its unions but is no parent of it";
      }
      if (std::find(unions.begin(), unions.begin() + k, f) != unions.begin() + k) {
        return person_text(i) + " has " + family_text(f) + " twice in its unions";
      }
    }
    if (const std::optional<FamilyIndex> parents = base.ascends.parents(i)) {
      const FamilyIndex f = *parents;
      if (bad_family(f)) return person_text(i) + " has parents " + std::to_string(f);
      // Tested before the children are searched, since a deleted family may still list this person
      // as a child.
      if (deleted(f)) return person_text(i) + " has the deleted " + family_text(f) + " as parents";
      const FamilyView fam = base.families[static_cast<size_t>(f)];
      if (std::find(fam.children.begin(), fam.children.end(), ip) == fam.children.end()) {
        return person_text(i) + " has " + family_text(f) + " as parents, which has no such child";
      }
    }
  }
  for (size_t f = 0; f < nf; ++f) {
    const FamilyView fam = base.families[f];
    for (StringIndex s : {fam.marriage_place, fam.comment, fam.origin_file}) {
      if (bad_string(s)) return family_text(f) + " names string " + std::to_string(s);
    }
    if (const char* field = codec::unstorable_choice(fam)) {
      return family_text(f) + "'s " + field + " has no stored form";
    }
    // The texts and choices of a deleted family must still be sound, but its children and couple
    // are not looked at.
    if (fam.index == kDeletedFamily) continue;
    if (static_cast<size_t>(fam.index) != f)
      return family_text(f) + " has index " + std::to_string(fam.index);
    for (PersonIndex c : fam.children) {
      if (bad_person(c)) return family_text(f) + " has child " + std::to_string(c);
    }
    const Couple& c = base.couples[f];
    for (PersonIndex parent : {c.father, c.mother}) {
      if (bad_person(parent)) return family_text(f) + " has parent " + std::to_string(parent);
      const std::span<const FamilyIndex> u = base.persons.unions(static_cast<size_t>(parent));
      // The other direction of the test among the persons: there each union must name a parent,
      // here each parent must have the union.
      if (std::find(u.begin(), u.end(), static_cast<FamilyIndex>(f)) == u.end()) {
        return family_text(f) + " is not in the unions of its parent " + person_text(parent);
      }
    }
  }
  return "the base is not sound, for a reason not named";  // the two checks disagree
}

// Turns a problem into an exception; finish calls it before it gives the arrays away.
void check_base(const BaseArrays& base, parallel::Workers* workers) {
  if (const std::optional<std::string> problem = base_problem(base, workers)) {
    throw Error::failure("base invariant: " + *problem);
  }
}

}  // namespace kvb
