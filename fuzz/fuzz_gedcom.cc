// GEDCOM input: a file read whole through the GEDCOM reader, every DATE value
// mapped to a date of a base, then imported into the records of a base.
//
// Besides not crashing:
//   - the only refusal is an input error "f.ged:LINE: …" (nothing else, no
//     failure of the conversions, may escape);
//   - every record is a well-formed tree: line 0 at level 0, each line's
//     subtree inside its parent's, each child one level below its parent;
//   - a date (or a title's period) mapped to a base is one that its code
//     holds: it decodes back to itself;
//   - the import refuses only with an input error, and what it builds is a
//     base: every invariant holds (the builder checks them; a broken one is
//     a Failure, which is not an input error);
//   - read ahead on a thread of its own, the file imports to the same base
//     and summary, or fails with the same report.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "gedcom/ged_dates_in.h"
#include "gedcom/ged_import.h"
#include "gedcom/ged_reader.h"
#include "records/datecode.h"
#include "support/same_arrays.h"

namespace kvb::fuzz {
namespace {

void check_record(const gedcom::Record& r) {
  check(r.size() > 0 && r.level(0) == 0 && r.end(0) == r.size(), "a record's first line");
  for (size_t i = 0; i < r.size(); ++i) {
    check(r.end(i) > i && r.end(i) <= r.size(), "a subtree's end");
    for (size_t c = i + 1; c < r.end(i); c = r.end(c)) {
      check(r.level(c) == r.level(i) + 1, "a child's level");
      check(r.end(c) <= r.end(i), "a child's subtree inside its parent's");
    }
  }
}

bool held(const Date& d) {
  return datecode::decode(datecode::encode(d)) == d;
}

void check_date(std::string_view text) {
  const gedcom::BasePeriod p = gedcom::base_period(text);
  if (p.from) check(held(*p.from), "a period's start that its code does not hold");
  if (p.to) check(held(*p.to), "a period's end that its code does not hold");
  const gedcom::BaseDate b = gedcom::base_date(text);
  if (!b.date) {
    check(!b.exact, "an exact date without a date");
    return;
  }
  check(held(*b.date), "a date that its code does not hold");
}

// Only an input error that says where may refuse a file.
template <class Fn>
void refused_only_as_input(Fn&& fn) {
  try {
    fn();
  } catch (const Error& e) {
    if (e.kind() != Error::Kind::Input) broken("a refusal that is not an input error", e.report());
    check(e.report().rfind("f.ged:", 0) == 0, "an input error that does not say where");
  }
}

void run(std::string_view bytes) {
  refused_only_as_input([&] {
    gedcom::StringInput in(bytes);
    gedcom::Reader reader(in, "f.ged");
    check_record(reader.head());
    gedcom::Record r;
    while (reader.next(r)) {
      check_record(r);
      for (size_t i = 0; i < r.size(); ++i) {
        if (r.is(i, "DATE")) check_date(r.value(i));
      }
    }
  });
  struct Imported {
    std::optional<BaseArrays> base;
    std::string summary, failure;
  };
  const auto import_on = [&](unsigned threads) {
    Imported out;
    refused_only_as_input([&] {
      gedcom::StringInput in(bytes);
      gedcom::ImportSummary summary;
      try {
        out.base = gedcom::import_gedcom(in, "f.ged", summary, bytes.size(), threads);
        out.summary = gedcom::summary_text("p", summary);
      } catch (const Error& e) {
        out.failure = e.report();
        throw;
      }
    });
    return out;
  };
  const Imported one = import_on(1), two = import_on(2);
  check(one.failure == two.failure, "another failure when read ahead");
  check(one.base.has_value() == two.base.has_value(), "another outcome when read ahead");
  if (one.base) {
    check(test::first_difference(*one.base, *two.base) == nullptr, "another base when read ahead");
    check(one.summary == two.summary, "another summary when read ahead");
  }
}

}  // namespace
}  // namespace kvb::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvb::fuzz::run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
