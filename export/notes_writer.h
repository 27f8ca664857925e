// Writing the notes of persons: a person's notes may span lines, so they go in
// a block of their own after the family blocks of the group that describes
// the person.
#pragma once

#include <span>

#include "records/records.h"
#include "storage/file_io.h"
#include "storage/tables.h"

namespace kvb {

// The notes blocks of a group, given its families in writing order. Each
// family contributes its children with notes, then its mother and its father
// when they have notes and no parents; a person met more than once keeps only
// its last place.
void write_group_notes(io::OutputChannel& out, const BaseArrays& base,
                       std::span<const FamilyIndex> families);

// One block: an empty line, "notes <surname> <first name>[.n]", "beg", the
// text as stored, "end notes". The occurrence is written whatever the names.
void write_person_notes(io::OutputChannel& out, const BaseArrays& base, PersonIndex ip);

}  // namespace kvb
