// Recording the kind of changes an editor makes to a base, for trying the
// patch file and the rebuild of a base.
//
// Each change keeps every record invariant: a new child is entered in its
// family and given that family as parents; a new marriage is a new family at
// the end of the families, listed at the end of both spouses' unions; an
// unknown parent replaced by a new person leaves the unknown one in no
// family; texts stay unique (an existing string is reused, or a new one added
// after the last). The kinds taken in turn:
//   0  a person gets an occupation (and a birth date when it had none)
//   1  a new child (one past the last person) in an existing family
//   2  a new marriage of an existing person with a new person
//   3  a place is renamed (set_string of an existing string)
//   4  an unknown father or mother is replaced by a new person (set_couple)
// A kind that finds nothing to change makes a new marriage instead. New
// persons are also entered in the name patches (add_person_name), and, once
// all changes are made, every person whose names the changes gave new forms
// is entered under each of them, the forms the index builder files it under
// (index::person_name_forms): a base rebuilt finds the same persons.
//
// Everything is read through get() and recorded in memory; write_patches()
// keeps it. The same base and seed give the same changes.
#pragma once

#include <cstdint>

#include "storage/base.h"

namespace kvb::gen {

void record_changes(Base& base, int32_t count, uint64_t seed);

}  // namespace kvb::gen
