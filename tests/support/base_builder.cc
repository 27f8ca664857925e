/*
 * Adds people by name and families by their members, and changes records by taking a separate
 * copy, running the caller's edit on it and writing it back. While the base is being put together
 * this goes through the builder; afterwards the free functions do the same on finished arrays. The
 * queued edits link the two: they wait in breaks_ until finish() has returned.
 */
#include "support/base_builder.h"

namespace kvb::test {

PersonIndex BaseBuilder::add_person(std::string_view first_name, std::string_view surname,
                                    int32_t occurrence) {
  Person p;
  p.first_name = intern(first_name);
  p.surname = intern(surname);
  p.occurrence = occurrence;
  return add_person(p);
}

FamilyIndex BaseBuilder::add_family(PersonIndex father, PersonIndex mother,
                                    std::vector<PersonIndex> children, Family fields) {
  fields.children = std::move(children);
  return add_family(fields, father, mother);
}

void BaseBuilder::edit_person(PersonIndex i, const std::function<void(Person&)>& edit) {
  Person p = to_owned(person(i));
  edit(p);
  set_person(i, p);
}

void BaseBuilder::break_with(std::function<void(BaseArrays&)> edit) {
  breaks_.push_back(std::move(edit));
}

BaseArrays BaseBuilder::build() {
  BaseArrays a = finish();
  for (const auto& edit : breaks_) edit(a);
  // Emptied so that a second build() does not run these edits on its own arrays.
  breaks_.clear();
  return a;
}

void edit_person(BaseArrays& a, PersonIndex i, const std::function<void(Person&)>& edit) {
  Person p = to_owned(a.persons.at(i));
  edit(p);
  a.persons.set(i, view_of(p));
}

void edit_family(BaseArrays& a, FamilyIndex f, const std::function<void(Family&)>& edit) {
  Family x = to_owned(a.families.at(f));
  edit(x);
  a.families.set(f, view_of(x));
}

void edit_ascend(BaseArrays& a, PersonIndex i, const std::function<void(Ascend&)>& edit) {
  Ascend x = a.ascends[static_cast<size_t>(i)];
  edit(x);
  a.ascends.set(i, x);
}

void edit_couple(BaseArrays& a, FamilyIndex f, const std::function<void(Couple&)>& edit) {
  Couple c = a.couples.at(f);
  edit(c);
  a.couples.set(f, c);
}

}  // namespace kvb::test
