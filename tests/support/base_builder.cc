#include "support/base_builder.h"

#include <algorithm>

namespace kvb::test {

BaseBuilder::BaseBuilder() {
  intern("");
}

StringIndex BaseBuilder::intern(std::string_view text) {
  const auto it = interned_.find(std::string(text));
  if (it != interned_.end()) return it->second;
  return add_string(text);
}

StringIndex BaseBuilder::add_string(std::string_view text) {
  const auto i = static_cast<StringIndex>(strings_.size());
  strings_.emplace_back(text);
  interned_.emplace(std::string(text), i);  // keeps an earlier index of the text
  return i;
}

PersonIndex BaseBuilder::add_person(std::string_view first_name, std::string_view surname,
                                    int32_t occurrence) {
  Person p;
  p.first_name = intern(first_name);
  p.surname = intern(surname);
  p.occurrence = occurrence;
  return add_person(std::move(p));
}

PersonIndex BaseBuilder::add_person(Person p) {
  const auto i = static_cast<PersonIndex>(persons_.size());
  p.index = i;
  persons_.push_back(std::move(p));
  ascends_.emplace_back();
  return i;
}

FamilyIndex BaseBuilder::add_family(PersonIndex father, PersonIndex mother,
                                    std::vector<PersonIndex> children, Family fields) {
  const auto f = static_cast<FamilyIndex>(families_.size());
  fields.index = f;
  fields.children = std::move(children);
  for (PersonIndex child : fields.children) ascend(child).parents = f;
  families_.push_back(std::move(fields));
  couples_.push_back(Couple{father, mother});
  person(father).unions.push_back(f);
  if (mother != father) person(mother).unions.push_back(f);
  return f;
}

void BaseBuilder::delete_family(FamilyIndex f) {
  family(f).index = kDeletedFamily;
  for (Person& p : persons_) std::erase(p.unions, f);
  for (Ascend& a : ascends_) {
    if (a.parents == f) a.parents.reset();
  }
}

BaseArrays BaseBuilder::build() const {
  BaseArrays base;
  for (const Person& p : persons_) base.persons.push_back(view_of(p));
  for (const Ascend& a : ascends_) base.ascends.push_back(a);
  for (const Family& f : families_) base.families.push_back(view_of(f));
  for (const Couple& c : couples_) base.couples.push_back(c);
  for (const std::string& s : strings_) base.strings.push_back(s);
  return base;
}

}  // namespace kvb::test
