// The record arrays as the general record decoders read them, element after
// element: the reference that the decoders of whole arrays
// (storage/record_codec.h), which read most records straight from their
// bytes, are held to on any bytes — the same table, or the same failure.
// Shared by the tests and the fuzz targets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "storage/error.h"
#include "storage/iovalue.h"
#include "storage/record_codec.h"
#include "support/whole_body.h"

namespace kvb::test {

// A table, or the report of the failure that stopped its decoding.
template <class Table>
struct Decoded {
  std::optional<Table> table;
  std::string failure;
};

// The body of a whole value holding the array `array` ("persons", ...),
// decoded by decode_one(code::Reader&), which returns one record. A failure
// of the decoder's own ("bad stored ...") names the element it stopped at.
template <class Table, class DecodeOne>
Decoded<Table> general_decoding(std::string_view body, const char* array, DecodeOne&& decode_one) {
  Decoded<Table> out;
  try {
    const auto* p = reinterpret_cast<const uint8_t*>(body.data());
    code::Reader r(p, p + body.size(), code::Form::Whole);
    const code::Item header = r.next();
    if (header.kind == code::Item::Kind::Shared) {
      throw Error::failure("input_value: bad back-reference");
    }
    if (header.kind != code::Item::Kind::Block || header.tag != 0) {
      throw Error::failure(std::string("bad stored ") + array + ": not an array");
    }
    Table t;
    for (uint64_t i = 0; i < header.length; ++i) {
      try {
        t.push_back(decode_one(r));
      } catch (const Error& e) {
        if (e.kind() != Error::Kind::Failure || e.message().rfind("bad stored ", 0) != 0) throw;
        throw Error::failure(std::string(e.message()) + " (" + array + " element " +
                             std::to_string(i) + ")");
      }
    }
    out.table = std::move(t);
  } catch (const Error& e) {
    out.failure = e.report();
  }
  return out;
}

inline Decoded<PersonTable> general_persons(std::string_view body) {
  return general_decoding<PersonTable>(body, "persons", [](code::Reader& r) {
    Person p;
    codec::decode_person(r, p);
    return p;
  });
}
inline Decoded<FamilyTable> general_families(std::string_view body) {
  return general_decoding<FamilyTable>(body, "families", [](code::Reader& r) {
    Family f;
    codec::decode_family(r, f);
    return f;
  });
}
inline Decoded<AscendTable> general_ascends(std::string_view body) {
  return general_decoding<AscendTable>(body, "ascends", codec::decode_ascend);
}

// The same body given to a decoder of whole arrays (codec::decode_persons, ...),
// in a buffer of exactly its size.
template <class Table>
Decoded<Table> array_decoding(std::string_view body, Table (*decode)(const WholeBody&)) {
  Decoded<Table> out;
  try {
    out.table = decode(body_of(body));
  } catch (const Error& e) {
    out.failure = e.report();
  }
  return out;
}

}  // namespace kvb::test
