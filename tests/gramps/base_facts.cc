// base_facts BASE: what the Gramps check compares, read from a base with its
// recorded changes, one JSON object per line (texts in UTF-8):
//   {"person":I,"empty":B,"first":S,"surname":S,"sex":"M|F|U","birth":D,
//    "birth_place":S,"death":K,"death_date":D,"death_place":S}
//   {"family":F,"deleted":B,"father":I,"mother":I,"children":[I...]}
// D is null or [form, ...]: ["dmy",d,m,y], ["my",m,y], ["year",precision,y]
// or ["either",y,y2]; K is the death's kind (NotDead, DeadMj, DeadNoDate,
// DeathUnknown, Dead).
#include <cstdio>
#include <string>
#include <string_view>

#include "frame/latin1.h"
#include "frame/program.h"
#include "records/datecode.h"
#include "storage/base.h"

namespace {

// Converts to UTF-8 first and escapes byte by byte after that. This works because every byte of a
// multi-byte UTF-8 character is 0x80 or above and so never looks like a quote, a backslash or a
// control character.
std::string json_text(std::string_view latin1) {
  std::string s = "\"";
  for (const char c : kvb::latin1_to_utf8(latin1)) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for below 0x20,
    // so accented letters would be escaped as control characters.
    const auto b = static_cast<unsigned char>(c);
    if (b == '"' || b == '\\') {
      s += '\\';
      s += c;
    } else if (b < 0x20 || b == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", b);
      s += buf;
    } else {
      s += c;
    }
  }
  return s + "\"";
}

std::string json_date(const kvb::Date& d) {
  using kvb::Date;
  const auto n = [](int64_t v) { return std::to_string(v); };
  switch (d.form) {
    case Date::Form::DayMonthYear:
      return "[\"dmy\"," + n(d.day) + "," + n(d.month) + "," + n(d.year) + "]";
    case Date::Form::MonthYear:
      return "[\"my\"," + n(d.month) + "," + n(d.year) + "]";
    // Leaves the switch, because a year alone still has to be told apart by precision.
    case Date::Form::YearOnly:
      break;
  }
  // Indexed by the value of the precision, so the order must follow the enum. EitherYear has no
  // entry here and must be handled before the lookup; it prints two years, as in
  // ["either",1700,1701].
  static const char* kPrecisions[] = {"exact", "circa", "uncertain", "before", "after"};
  if (d.precision == kvb::Precision::EitherYear) {
    return "[\"either\"," + n(d.year) + "," + n(d.year2) + "]";
  }
  return "[\"year\",\"" + std::string(kPrecisions[static_cast<int>(d.precision)]) + "\"," +
         n(d.year) + "]";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s BASE\n", argv[0]);
    return 2;
  }
  return kvb::run_reporting_failures([&] {
    const auto base = kvb::open_base(argv[1]);
    const kvb::BaseArrays& a = base->load_all_with_changes();
    const auto text = [&a](kvb::StringIndex s) { return json_text(a.strings.text(s)); };
    // Indexed by the death's kind, so a change to the order of that enum has to be made here too.
    static const char* kDeaths[] = {"NotDead", "DeadMj", "DeadNoDate", "DeathUnknown", "Dead"};
    for (size_t i = 0; i < a.persons.size(); ++i) {
      const kvb::PersonView p = a.persons[i];
      std::string line = "{\"person\":" + std::to_string(i);
      // An empty slot still gets its line, so person numbers stay complete. It has to be caught
      // before the lookups below, as kNoIndex stands for no text.
      if (p.first_name == kvb::kNoIndex) {
        std::printf("%s,\"empty\":true}\n", line.c_str());
        continue;
      }
      line += ",\"empty\":false,\"first\":" + text(p.first_name) +
              ",\"surname\":" + text(p.surname) + ",\"sex\":\"" +
              (p.sex == kvb::Sex::Male     ? "M"
               : p.sex == kvb::Sex::Female ? "F"
                                           : "U") +
              "\"";
      // The date is decoded only when the kind says there is one; the death date below follows the
      // same rule.
      line += ",\"birth\":" + (p.birth.kind == kvb::Birth::Kind::NoBirthDate
                                   ? std::string("null")
                                   : json_date(kvb::datecode::decode(p.birth.date)));
      line += ",\"birth_place\":" + text(p.birth_place);
      line += ",\"death\":\"" + std::string(kDeaths[static_cast<int>(p.death.kind)]) + "\"";
      line += ",\"death_date\":" + (p.death.kind == kvb::Death::Kind::Dead
                                        ? json_date(kvb::datecode::decode(p.death.date))
                                        : std::string("null"));
      line += ",\"death_place\":" + text(p.death_place) + "}";
      std::printf("%s\n", line.c_str());
    }
    for (size_t f = 0; f < a.families.size(); ++f) {
      const kvb::FamilyView fam = a.families[f];
      const kvb::Couple& c = a.couples[f];
      std::string line = "{\"family\":" + std::to_string(f) +
                         ",\"deleted\":" + (fam.index == kvb::kDeletedFamily ? "true" : "false") +
                         ",\"father\":" + std::to_string(c.father) +
                         ",\"mother\":" + std::to_string(c.mother) + ",\"children\":[";
      // The comma goes before every child but the first, so a family without children prints an
      // empty list.
      for (size_t k = 0; k < fam.children.size(); ++k) {
        if (k > 0) line += ',';
        line += std::to_string(fam.children[k]);
      }
      std::printf("%s]}\n", line.c_str());
    }
    // Output is buffered, so a write error such as a full disk may show up only here. Returning 2
    // keeps a cut-off listing from passing for a complete one.
    return std::fflush(stdout) == 0 ? 0 : 2;
  });
}
