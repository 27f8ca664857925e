// Building a base from records: what every producer of a base goes through
// (the generator, the sample base, the source compiler, an importer, tests).
//
// The builder hands out indexes and keeps the links between records, so that
// its caller only says who is who:
//   - strings are interned: intern() gives one index per text (string 0 is
//     the empty text, so a text field left at 0 is absent); add_string()
//     gives a text an index of its own, for the rare record that must not
//     share one (an origin file that starts a new output, say);
//   - persons and families get the next index, their `index` field set to it;
//   - a family added with a father, a mother and children is in the unions of
//     both parents (once when they are the same person) and is the parents of
//     each child; a deleted family is in neither;
//   - a person's unions are its families in the order they were added, unless
//     set_unions or set_first_union says otherwise;
//   - finish() checks every invariant of the result (check_base) and hands
//     over the five arrays, ready for write_base_arrays.
//
// Records are kept compactly from the start, in the tables a loaded base uses
// (storage/tables.h): a builder of millions of persons takes about the memory
// of the loaded base. Unions are learnt last: person(i) shows none before
// finish().
//
// Wrong arguments (an index that names no record, a child given two families)
// fail at once with Invalid_argument; nothing is ever half added.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"
#include "storage/large_alloc.h"
#include "storage/tables.h"

namespace kvb {

class BaseBuilder {
 public:
  BaseBuilder();
  BaseBuilder(BaseBuilder&&) noexcept;
  BaseBuilder& operator=(BaseBuilder&&) noexcept;
  ~BaseBuilder();

  // Room for this many persons, families and list elements (the names,
  // titles and children of all records together), to spare the growing.
  void reserve(size_t persons, size_t families, size_t list_elements);
  // The memory that so many more persons, families, children of families
  // and texts of so many bytes in all would take of the room at hand: for
  // large_alloc::populate on another thread while this one adds them.
  struct Room {
    size_t persons = 0, families = 0, children = 0, texts = 0, text_bytes = 0;
  };
  void room_blocks(const Room& room, std::vector<large_alloc::Block>& out) const;

  // ---- Strings ----

  // The index of the text: the same for every call with the same text (the
  // first index the text was given).
  StringIndex intern(std::string_view text);
  // A new index holding the text, even when another index already holds it
  // (intern keeps returning the earlier one).
  StringIndex add_string(std::string_view text);
  // The index intern gives the text when it holds it already. Only reads:
  // several threads may ask at once while nothing is added.
  std::optional<StringIndex> interned(std::string_view text) const;
  std::string_view text(StringIndex i) const { return arrays_.strings.text(i); }
  size_t string_count() const { return arrays_.strings.size(); }

  // ---- Persons ----

  // A person with the fields of p; its unions and index are the builder's.
  PersonIndex add_person(const PersonView& p);
  PersonIndex add_person(const Person& p) { return add_person(view_of(p)); }
  // A person with only the commonest fields (PersonTable::PlainPerson), the
  // others 0 or empty: the quick way for most persons.
  PersonIndex add_person(const PersonTable::PlainPerson& p);
  // Replaces the fields of person i by those of p (unions and index excepted).
  void set_person(PersonIndex i, const PersonView& p);
  void set_person(PersonIndex i, const Person& p) { set_person(i, view_of(p)); }
  // The person's fields, without unions before finish(). Valid until the
  // builder next changes.
  PersonView person(PersonIndex i) const;
  // The person's first name and surname, without building its record.
  std::pair<StringIndex, StringIndex> names(PersonIndex i) const {
    check_person(i, "names:");
    return arrays_.persons.names_at(i);
  }
  std::optional<FamilyIndex> parents(PersonIndex i) const;
  size_t person_count() const { return arrays_.persons.size(); }

  // ---- Families ----

  // A family of these parents with the fields of f: f.children become its
  // children (each must not have parents yet), f.index is the builder's. A
  // family given with index kDeletedFamily is added deleted: it keeps its
  // fields and couple but links no one.
  FamilyIndex add_family(const FamilyView& f, PersonIndex father, PersonIndex mother);
  FamilyIndex add_family(const Family& f, PersonIndex father, PersonIndex mother) {
    return add_family(view_of(f), father, mother);
  }
  // Deletes family f: it leaves the unions of its parents and the parents of
  // its children (its own fields, children and couple stay as they were).
  void delete_family(FamilyIndex f);
  // Gives family f another origin file.
  void set_origin_file(FamilyIndex f, StringIndex origin);
  FamilyView family(FamilyIndex f) const;
  Couple couple(FamilyIndex f) const;
  size_t family_count() const { return arrays_.families.size(); }

  // ---- The order of a person's unions ----

  // The person's unions will be exactly `families`, in this order: at
  // finish() they must be the families the person is a parent of, each once.
  void set_unions(PersonIndex p, std::span<const FamilyIndex> families);
  // Family f (one of the person's families) will be the person's unions[0],
  // the others following in their order. Overrides set_unions for p.
  void set_first_union(PersonIndex p, FamilyIndex f);

  // The five arrays, unions filled in and every invariant checked (Failure
  // naming the first one broken), on the workers when given. The builder is
  // empty afterwards.
  BaseArrays finish(parallel::Workers* workers = nullptr);

 private:
  void check_person(PersonIndex i, const char* what) const {
    if (static_cast<uint32_t>(i) >= arrays_.persons.size()) [[unlikely]]
      fail_person(i, what);
  }
  void check_family(FamilyIndex f, const char* what) const {
    if (static_cast<uint32_t>(f) >= arrays_.families.size()) [[unlikely]]
      fail_family(f, what);
  }
  void check_string(StringIndex s, const char* what) const {
    if (static_cast<uint32_t>(s) >= arrays_.strings.size()) [[unlikely]]
      fail_string(s, what);
  }
  [[noreturn]] static void fail_person(PersonIndex i, const char* what);
  [[noreturn]] static void fail_family(FamilyIndex f, const char* what);
  [[noreturn]] static void fail_string(StringIndex s, const char* what);
  void check_fields(const PersonView& p) const;
  void check_fields(const FamilyView& f) const;
  void compute_unions(parallel::Workers* workers);

  BaseArrays arrays_;
  // Interned texts, by open addressing (see intern).
  struct Slot {
    uint32_t tag = 0;    // the high half of the text's hash
    uint32_t index = 0;  // its string index + 1; 0 for a free slot
    uint64_t head = 0;   // its length and first 7 bytes
    uint64_t tail = 0;   // its next 8 bytes
  };
  std::optional<StringIndex> find_interned(std::string_view text, uint64_t hash, uint64_t head,
                                           uint64_t tail, size_t& place) const;
  LargeVector<Slot> slots_;
  size_t interned_ = 0;
  // Families added deleted, or deleted later.
  std::vector<uint8_t> deleted_;
  // Explicit orders: (person, offset in order_pool_, count), the last for a
  // person winning; and (person, family) for set_first_union.
  struct Order {
    PersonIndex person;
    uint32_t at, count;
  };
  std::vector<Order> orders_;
  std::vector<FamilyIndex> order_pool_;
  std::vector<std::pair<PersonIndex, FamilyIndex>> first_unions_;
};

// What is wrong with the arrays, as one line naming the first broken
// invariant of a base: every index in its array, string 0 empty, every record's
// index field its position (a deleted family's -1), every family that is not
// deleted in the unions of its father and mother and every union such a
// family of the person, each once; a deleted family in no unions and no
// parents; a person's parents a family that lists it as a child. Nothing
// when all hold. A sound base is checked on the workers when given.
std::optional<std::string> base_problem(const BaseArrays& base,
                                        parallel::Workers* workers = nullptr);
// Fails with Failure("base invariant: ...") when base_problem finds one.
void check_base(const BaseArrays& base, parallel::Workers* workers = nullptr);

}  // namespace kvb
