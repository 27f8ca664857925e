// The library's base builder with the shortcuts tests want, and ways to break
// the built arrays on purpose.
//
// Everything a valid base needs goes through kvb::BaseBuilder (interning,
// indexes, unions and parents, the invariant check). A test that needs a base
// the builder would refuse — a union naming a deleted family, a couple naming
// no one — builds a valid one and then edits its arrays: break_with() queues
// such an edit, which build() applies after the builder's check.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "records/records.h"
#include "storage/base_builder.h"
#include "storage/tables.h"

namespace kvb::test {

class BaseBuilder : public kvb::BaseBuilder {
 public:
  using kvb::BaseBuilder::add_family;
  using kvb::BaseBuilder::add_person;

  // A person with these names (interned) and nothing else.
  PersonIndex add_person(std::string_view first_name, std::string_view surname,
                         int32_t occurrence = 0);
  // A family of these parents and children, with the other fields as given.
  FamilyIndex add_family(PersonIndex father, PersonIndex mother,
                         std::vector<PersonIndex> children = {}, Family fields = {});
  // Changes the fields of person i (its unions and index stay the builder's).
  void edit_person(PersonIndex i, const std::function<void(Person&)>& edit);

  // An edit of the finished arrays, made by build() after the check, in the
  // order given.
  void break_with(std::function<void(BaseArrays&)> edit);

  // The arrays as a loaded base holds them (the builder is empty afterwards).
  BaseArrays build();

 private:
  std::vector<std::function<void(BaseArrays&)>> breaks_;
};

// Record edits of built arrays, through a copy of the record.
void edit_person(BaseArrays& a, PersonIndex i, const std::function<void(Person&)>& edit);
void edit_family(BaseArrays& a, FamilyIndex f, const std::function<void(Family&)>& edit);
void edit_ascend(BaseArrays& a, PersonIndex i, const std::function<void(Ascend&)>& edit);
void edit_couple(BaseArrays& a, FamilyIndex f, const std::function<void(Couple&)>& edit);

}  // namespace kvb::test
