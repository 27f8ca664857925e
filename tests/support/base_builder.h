// Builds the five arrays of a base in code, for tests.
//
// The builder keeps the links a real base keeps: a family added with a father,
// a mother and children is appended to the unions of both parents (once when
// they are the same person) and becomes the parents of each child; a deleted
// family leaves every unions array and every parents. String 0 is the empty
// text, so a text field left at 0 is absent. Records stay editable through
// the accessors, which is also how a test breaks an invariant on purpose.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/records.h"
#include "storage/tables.h"

namespace kvb::test {

class BaseBuilder {
 public:
  BaseBuilder();

  // The index of the text, the same for every call with the same text (the
  // first index that was given to it).
  StringIndex intern(std::string_view text);
  // A new index holding the text, even when another index already holds it.
  StringIndex add_string(std::string_view text);

  // A person with these names (interned) and nothing else.
  PersonIndex add_person(std::string_view first_name, std::string_view surname,
                         int32_t occurrence = 0);
  // A person with the given fields; its index is set, its unions kept as given.
  PersonIndex add_person(Person p);

  // A family of these parents and children, with the other fields as given
  // (their children replaced); its index is set.
  FamilyIndex add_family(PersonIndex father, PersonIndex mother,
                         std::vector<PersonIndex> children = {}, Family fields = {});
  // Marks the family deleted and removes it from unions and parents.
  void delete_family(FamilyIndex f);

  Person& person(PersonIndex i) { return persons_.at(static_cast<size_t>(i)); }
  Ascend& ascend(PersonIndex i) { return ascends_.at(static_cast<size_t>(i)); }
  Family& family(FamilyIndex i) { return families_.at(static_cast<size_t>(i)); }
  Couple& couple(FamilyIndex i) { return couples_.at(static_cast<size_t>(i)); }
  const std::string& text(StringIndex i) const { return strings_.at(static_cast<size_t>(i)); }

  const std::vector<Person>& persons() const { return persons_; }
  const std::vector<Ascend>& ascends() const { return ascends_; }
  const std::vector<Family>& families() const { return families_; }
  const std::vector<Couple>& couples() const { return couples_; }
  const std::vector<std::string>& strings() const { return strings_; }

  // The arrays as a loaded base holds them.
  BaseArrays build() const;

 private:
  std::vector<Person> persons_;
  std::vector<Ascend> ascends_;
  std::vector<Family> families_;
  std::vector<Couple> couples_;
  std::vector<std::string> strings_;
  std::unordered_map<std::string, StringIndex> interned_;
};

}  // namespace kvb::test
