/*
 * Turns one person record into a few lines of text. The record is read by its index, and the
 * birth, death, parents and unions are written in that order; a line is left out when there is
 * nothing to tell. Relatives are given by number and name without being described in turn, so the
 * work never spreads through the family tree. Texts of the base go through one escaping helper
 * before they join the result, while dates pass through a formatter that other code can also call.
 * The base is held by reference for the length of one call.
 */
#include "tools/person_text.h"

#include <string_view>
#include <vector>

#include "frame/terminal.h"

namespace kvb::tools {
namespace {

constexpr std::string_view kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string year(int32_t y) {
  if (y == 0) return "year 0";
  // Widened before the sign is changed: negating -2147483648 in 32 bits would overflow. The year
  // -44 gives "44 BC".
  if (y < 0) return std::to_string(-static_cast<int64_t>(y)) + " BC";
  return std::to_string(y);
}

// A month outside 1–12 (a damaged date) is written as its number.
std::string month(int32_t m) {
  return m >= 1 && m <= 12 ? std::string(kMonths[m - 1]) : "month " + std::to_string(m);
}

class Describer {
 public:
  explicit Describer(Base& base) : base_(base) {}

  // Control characters written \ddd, so that no text of the base breaks a
  // line of the description or drives the terminal.
  std::string text(StringIndex s) { return frame::visible(base_.strings().get(s)); }

  // "Jean.2 Dupont"
  std::string name(const Person& p) {
    std::string s = text(p.first_name);
    // Occurrence 0 is left unwritten: "Jean Dupont", but "Jean.2 Dupont" for 2.
    if (p.occurrence != 0) {
      s += '.';
      s += std::to_string(p.occurrence);
    }
    s += ' ';
    return s + text(p.surname);
  }
  std::string named(PersonIndex i) {
    return std::to_string(i) + " " + name(base_.persons().get(i));
  }

  // ", PLACE" when there is one.
  std::string at(StringIndex place) {
    // An empty place gives an empty string, so callers append the result without testing it first.
    std::string t = text(place);
    return t.empty() ? "" : ", " + t;
  }

  std::string describe(PersonIndex i) {
    const Person p = base_.persons().get(i);
    std::string s = std::to_string(i) + "  " + name(p);
    if (p.sex == Sex::Male) s += ", male";
    if (p.sex == Sex::Female) s += ", female";
    s += "\n";
    if (p.birth.kind != Birth::Kind::NoBirthDate) {
      s += "   born " + readable_date(datecode::decode(p.birth.date));
      if (p.birth.kind == Birth::Kind::MarkedBirthDate) s += " (marked !)";
      s += at(p.birth_place) + "\n";
    } else if (!text(p.birth_place).empty()) {
      // A place can be known without a date; the line is then "born, Paris".
      s += "   born" + at(p.birth_place) + "\n";
    }
    s += death(p);
    if (const std::optional<FamilyIndex> f = base_.ascends().get(i).parents) {
      const Couple c = base_.couples().get(*f);
      s += "   parents: family " + std::to_string(*f) + ", " + named(c.father) + " and " +
           named(c.mother) + "\n";
    }
    for (const FamilyIndex f : p.unions) s += family(i, f);
    return s;
  }

 private:
  std::string death(const Person& p) {
    std::string line;
    switch (p.death.kind) {
      case Death::Kind::NotDead:
        // A living person normally gets no line, but a recorded death place is still shown, as
        // "not dead, Lyon".
        if (text(p.death_place).empty()) return "";
        line = "not dead";
        break;
      case Death::Kind::DeadMj:
        line = "died (mj)";
        break;
      case Death::Kind::DeadNoDate:
        line = "died, date unknown";
        break;
      case Death::Kind::DeathUnknown:
        line = "death unknown";
        break;
      case Death::Kind::Dead:
        line = "died " + readable_date(datecode::decode(p.death.date));
        if (p.death.reason != DeathReason::ReasonNone) {
          line += " (reason ";
          // The letter is chosen by the enumerator's value, so this relies on the reasons being
          // numbered in the order k, m, e, s. The mask keeps the index within the four letters.
          line += "kmes"[static_cast<int>(p.death.reason) & 3];
          line += ")";
        }
        break;
    }
    return "   " + line + at(p.death_place) + "\n";
  }

  std::string family(PersonIndex self, FamilyIndex i) {
    const Family f = base_.families().get(i);
    // A family and its couple share one index.
    const Couple c = base_.couples().get(i);
    std::string s = "   family " + std::to_string(i);
    if (f.index == kDeletedFamily) return s + " (deleted)\n";
    s += ":";
    // Each part written before "with" ends in a comma, so any of them may be missing: with no
    // marriage or divorce the line reads "family 5: with 12 Anne Durand".
    if (const std::optional<Date> d = datecode::decode_opt(f.marriage)) {
      s += " married " + readable_date(*d) + at(f.marriage_place) + ",";
    } else if (!text(f.marriage_place).empty()) {
      s += " married" + at(f.marriage_place) + ",";
    }
    if (f.divorce.kind == Divorce::Kind::Divorced) {
      const std::optional<Date> d = datecode::decode_opt(f.divorce.date);
      s += d ? " divorced " + readable_date(*d) + "," : " divorced,";
    }
    // A person who is not the father is taken to be the mother, so the father is then named as the
    // spouse.
    const PersonIndex spouse = c.father == self ? c.mother : c.father;
    s += " with " + named(spouse);
    for (size_t k = 0; k < f.children.size(); ++k) {
      s += k == 0 ? "; children " : ", ";
      s += named(f.children[k]);
    }
    return s + "\n";
  }

  Base& base_;
};

}  // namespace

// Precision matters only for a date that is a bare year; the forms with a month return before it
// is looked at.
std::string readable_date(const Date& d) {
  switch (d.form) {
    case Date::Form::DayMonthYear:
      return std::to_string(d.day) + " " + month(d.month) + " " + year(d.year);
    case Date::Form::MonthYear:
      return month(d.month) + " " + year(d.year);
    case Date::Form::YearOnly:
      break;
  }
  switch (d.precision) {
    case Precision::Exact:
      return year(d.year);
    case Precision::Circa:
      return "about " + year(d.year);
    case Precision::Uncertain:
      return "perhaps " + year(d.year);
    case Precision::BeforeYear:
      return "before " + year(d.year);
    case Precision::AfterYear:
      return "after " + year(d.year);
    case Precision::EitherYear:
      return year(d.year) + " or " + year(d.year2);
  }
  // Reached when the precision holds none of the named values: the year is still given, without a
  // qualifier.
  return year(d.year);
}

std::string describe_person(Base& base, PersonIndex i) {
  return Describer(base).describe(i);
}

}  // namespace kvb::tools
