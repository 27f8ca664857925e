// Writing persons in the source syntax: source words, dates, titles, the
// description of a person, and the two places a person stands — as father or
// mother on a family line, and on a child line.
//
// Everything is written straight into the channel. Every index taken from a
// record is followed with the checked accessors of the tables, so a corrupt
// base fails with a kvb::Error naming the array instead of reading outside it.
// A line follows the indexes of what it shows, in the order it shows them, and
// no others: however it is written, it fails at the same item, after the same
// text, or not at all.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/datecode.h"
#include "records/records.h"
#include "storage/file_io.h"
#include "storage/tables.h"

namespace kvb {

// n in decimal, with a leading '-' when negative.
void write_decimal(io::OutputChannel& out, int64_t n);

// A text made into one word of the source text: empty stays empty; a first
// byte that is not a plain first character (space, digit, '?', ASCII letter,
// 0xC0–0xDD, 0xE0–0xFD) gets a '_' before it; every space becomes '_'.
void source_word(io::OutputChannel& out, std::string_view text);
void source_word(io::OutputChannel& out, const BaseArrays& base, StringIndex s);

// A year: 0 is written "-0", any other year in decimal.
void year_text(io::OutputChannel& out, int32_t year);

// 3/11/1850, 11/1850, 1850, ~1850, ?1850, <1850, >1850 or 1850|1851.
void write_date(io::OutputChannel& out, const Date& d);

// " [name:ident:place…]" — the dates and nth only as far as they are needed.
void write_title(io::OutputChannel& out, const BaseArrays& base, const Title& t);

// The optional items of a person, each starting with a space, in their fixed
// order (aliases, titles, occupation, sources, birth, places, death…). On a
// family line (is_child false) a person whose only datum is an unknown death
// gets the " 0" birth placeholder, unless it has an unknown name.
void write_description(io::OutputChannel& out, const BaseArrays& base, bool is_child,
                       const PersonView& p);

// ".n" for an occurrence n other than 0, unless a name of p is "?".
void write_occurrence_suffix(io::OutputChannel& out, const BaseArrays& base, const PersonView& p);

// The items of a family line between its parents: " +" and the marriage date,
// the marriage place, and " -" and the divorce date when divorced.
void write_marriage(io::OutputChannel& out, const BaseArrays& base, const FamilyView& f);

// The father or the mother on the line of `family`: surname, first name,
// occurrence; described only here when it has no parents and this is its
// first family.
void write_parent(io::OutputChannel& out, const BaseArrays& base, const FamilyView& family,
                  PersonIndex ip);

// One child line, newline included. The surname is written only when its
// string index differs from `father_surname` (indexes are compared, not texts).
void write_child(io::OutputChannel& out, const BaseArrays& base, StringIndex father_surname,
                 PersonIndex ip);

}  // namespace kvb
