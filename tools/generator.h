// Synthetic bases, for tests, benchmarks and trying the tools.
//
// generate_base builds a base of any size that looks like a real one: groups
// of families spanning generations, remarriages (some long chains of them that
// join groups), thousands of syllable-built first names and surnames (with
// Latin-1 accents and particles), places, occupations, dates of every form,
// notes, titles, alternative names, unknown parents, deleted families, three
// origin files. The same options always give the same bytes: randomness comes
// from the generator's own PRNG and integer range mapping, never from the
// standard distributions.
//
// Every record invariant holds: a non-deleted family is in the unions of its
// father and mother (unions in increasing family order), a deleted one in no
// unions and no parents, a person's parents family lists it as a child, every
// index field equals its position, string 0 is "" and string 1 is "?", and no
// text is stored twice.
//
// sample_base is a small hand-made base of a few dozen persons that uses most
// of what the source text can say, for looking at the tools' output.
#pragma once

#include <cstdint>

#include "storage/tables.h"

namespace kvb::gen {

struct GeneratorOptions {
  int32_t persons = 1000;  // exactly this many persons (>= 0)
  uint64_t seed = 1;
};

// Fails with Invalid_argument for a negative person count.
BaseArrays generate_base(const GeneratorOptions& options);

BaseArrays sample_base();

// The three origin files of generated families (some have the empty origin).
inline constexpr const char* kOriginFiles[3] = {"part1.src", "part2.src", "part3.src"};

}  // namespace kvb::gen
