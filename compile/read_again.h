// Settling a compiled base by reading its own text again.
//
// Most texts come back as they were read: each group in one piece, in an
// order the writer gives again. A text edited by hand need not: a group in
// pieces, a person whose families stand in several runs, a group whose order
// no orders of unions give back. The writer then prints the base otherwise
// than it was read, and the compiler's reading of that text — the very text
// a user gets back — must give a base that prints alike, or compiling would
// not be idempotent. For such a base (the compiler says which), the base is
// written out, origin file by origin file, and compiled again, until its
// text compiles to a base with the same text (kReadAgainRounds at most).
// Where those rounds do not settle it (the links read between bare "? ?" can
// go round in a circle), its text is read once with each bare "? ?" a person
// of its own, and as many rounds start again from that base.
#pragma once

#include <string>

#include "storage/tables.h"

namespace kvb::compile {

inline constexpr int kReadAgainRounds = 4;

// The base, or one compiled from its text whose text compiles back to
// itself. Its families keep their origin files; their order is the
// writer's. When no round settles it, the last base of the first rounds.
BaseArrays settled_by_reading_again(BaseArrays base);

// The base's text as one output (what kvb2kv prints on standard output).
std::string whole_text(const BaseArrays& base);

}  // namespace kvb::compile
