// A person described for a reader at a terminal, as kvbquery prints it:
//
//   8  Jean.2 Dupont, male
//      born 3 Apr 1901, Paris
//      died about 1950 (reason k), Lyon
//      parents: family 2, 3 Pierre Dupont and 4 Marie Martin
//      family 5: married 1 Feb 1925, Paris, with 12 Anne Durand; children 20 Paul Dupont, 21 Luc
//
// Everything is read one record at a time through the access file, so that a
// large base is not loaded to describe a few persons. Texts are those of the
// base (ISO 8859-1) with their control characters written \ddd
// (frame::visible); the caller converts them for the terminal.
#pragma once

#include <string>

#include "records/datecode.h"
#include "storage/base.h"

namespace kvb::tools {

// "3 Apr 1901", "Apr 1901", "1901", "about 1901", "perhaps 1901",
// "before 1901", "after 1901", "1700 or 1701"; years before 1 as "44 BC",
// the year 0 as "year 0".
std::string readable_date(const Date& d);

// The person's lines, each ending with a newline.
std::string describe_person(Base& base, PersonIndex i);

}  // namespace kvb::tools
