// The order of the surname and first-name maps of a base.
//
// Two names are compared from their first capital letter on, so that a
// lower-case prefix such as a particle only breaks ties, byte by byte by
// letter_weight. A name that ends first sorts first; when both end together
// the one with the shorter part before its first capital sorts first. A map
// built with one order cannot be searched with another, so this order is part
// of the file format.
#pragma once

#include <cstddef>
#include <string_view>

namespace kvb {

// Sorting weight of byte c: 10 × c, except that '?' weighs 3000 (after every
// other byte) and some accented letters sit just after their base letter
// (Á, Æ after A; È, É after E; Ö after O; à, á, â after a; è, é, ê, ë after e;
// ô after o).
int letter_weight(unsigned char c);

// Position of the first capital letter ('A'-'Z' or 0xC0-0xDD) of s; 0 when s
// has none.
size_t first_capital(std::string_view s);

// Negative when a sorts before b, 0 when they are equivalent, positive after.
// On the first differing weight the result is -1 or 1; a name whose tail is a
// proper prefix of the other's gives -1 or 1; when both end together it is the
// difference of the first-capital offsets (0 for equal strings, and also for
// e.g. "de Bois" and "du Bois"). Allocates nothing.
int compare_names(std::string_view a, std::string_view b);

}  // namespace kvb
