// Name keys: the normalised form by which persons and name strings are
// bucketed in the index files.
//
// A key is built in three steps, each a pure function on ISO 8859-1 bytes,
// independent of any locale:
//   fold_name         keeps letters, digits and '.', lower-cases them, strips
//                     accents, and turns every run of other bytes between two
//                     kept ones into one space;
//   reduce_particles  drops the particles "a", "d", "de", "di", "of", "van",
//                     "von", "zu" (with the space after them) and shortens
//                     "saint" / "sainte" to "st" / "ste", whole words only;
//   sound_key         keeps the consonant skeleton: vowels vanish except as an
//                     'e' marking a word that starts with a, e, o or u, doubled
//                     letters count once, "ph" is 'f', k/q are 'c', y is 'i',
//                     z is 's', and spaces disappear.
// name_key is their composition. The index writer and the lookups must agree on
// every byte of a key, so these rules are part of the file format.
//
// Each function allocates nothing but its result.
#pragma once

#include <string>
#include <string_view>

namespace kvb {

// The folded name: only 'a'-'z', '0'-'9', '.', single inner spaces and the
// bytes 0xD7, 0xF0, 0xF7, 0xF8 remain. Folding a folded name changes nothing.
std::string fold_name(std::string_view s);

// s with its particles removed or shortened; equal to s when none matches.
// Expects folded (lower-case) input: particles match case-sensitively.
std::string reduce_particles(std::string_view s);

// The phonetic skeleton of a folded, reduced name. Never contains a space.
std::string sound_key(std::string_view s);

// sound_key(reduce_particles(fold_name(s))), without the intermediate strings
// for names of ordinary length.
std::string name_key(std::string_view s);

}  // namespace kvb
