/*
 * Reads GEDCOM text back into persons and families so that tests can compare them with what was
 * written. parse_gedcom() first turns the lines into trees of GedNode with their values still
 * encoded; read_gedcom() then hands each INDI or FAM tree to a reader that picks fields by tag.
 * Free text is decoded through GedNode::text(), while dates, pointers and keywords are read from
 * the raw value. Departures from the expected form are appended to a shared list of problems and
 * reading goes on, so a caller has to look at that list as well as the records.
 */
#include "support/gedcom_reader.h"

#include <charconv>
#include <sstream>

namespace kvb::test {
namespace {

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::istringstream in{std::string(s)};
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// The whole text must be the number: "-5" gives -5, while "", "+5", " 5", "12a" and a value too
// large for 64 bits give nothing.
std::optional<int64_t> integer(std::string_view s) {
  int64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// A name gives its place plus one, so "MAR" at place 2 is 3. A number is returned as it stands,
// with no check of its range.
std::optional<int32_t> month(std::string_view s) {
  static const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                  "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  for (int m = 0; m < 12; ++m) {
    if (s == kMonths[m]) return m + 1;
  }
  if (const auto n = integer(s)) return static_cast<int32_t>(*n);
  return std::nullopt;
}

// A year at w[i] ("44", or "44" "B.C."); advances i.
std::optional<int32_t> year(const std::vector<std::string>& w, size_t& i) {
  if (i >= w.size()) return std::nullopt;
  // i moves on even when the word is no number, so a caller must give up on an empty result, not
  // read the same word again.
  const auto n = integer(w[i++]);
  if (!n) return std::nullopt;
  if (i < w.size() && w[i] == "B.C.") {
    ++i;
    return static_cast<int32_t>(-*n);
  }
  return static_cast<int32_t>(*n);
}

// A date of the extended form in w[i, end).
std::optional<Date> date_words(const std::vector<std::string>& w, size_t i, size_t end) {
  // Copying the range lets the indexes below start at 0 and keeps year() from looking past end,
  // for example into the "TO" part of a period.
  const std::vector<std::string> d(w.begin() + static_cast<ptrdiff_t>(i),
                                   w.begin() + static_cast<ptrdiff_t>(end));
  if (d.empty()) return std::nullopt;
  size_t k = 0;
  const std::string& first = d[0];
  std::optional<Date> out;
  if (first == "BET") {
    k = 1;
    const auto y1 = year(d, k);
    // For "BET 44 B.C. AND 40 B.C." the first year moves k from 1 to 3, "AND" moves it to 4 and
    // the second year to 6, the size of d. The size is tested before d[k] is read, as the text may
    // stop after the first year.
    if (!y1 || k >= d.size() || d[k++] != "AND") return std::nullopt;
    const auto y2 = year(d, k);
    if (!y2) return std::nullopt;
    out = Date::either_year(*y1, *y2);
  } else if (first == "ABT" || first == "EST" || first == "BEF" || first == "AFT") {
    k = 1;
    const auto y = year(d, k);
    if (!y) return std::nullopt;
    const Precision p = first == "ABT"   ? Precision::Circa
                        : first == "EST" ? Precision::Uncertain
                        : first == "BEF" ? Precision::BeforeYear
                                         : Precision::AfterYear;
    out = Date::year_only(p, *y);
  } else {
    // Day, month and year; month and year; year: the year is what ends it.
    const size_t parts = d.size() - (d.back() == "B.C." ? 1 : 0);
    // The era word is not counted as a part: "15 MAR 44 B.C." has four words but three parts, and
    // gives day 15, month 3, year -44. Each branch moves k over the words it uses.
    if (parts == 1) {
      out = Date::year_only(Precision::Exact, *year(d, k));
    } else if (parts == 2) {
      const auto m = month(d[k++]);
      const auto y = year(d, k);
      if (!m || !y) return std::nullopt;
      out = Date::month_year(*m, *y);
    } else if (parts == 3) {
      const auto day = integer(d[k++]);
      const auto m = month(d[k++]);
      const auto y = year(d, k);
      if (!day || !m || !y) return std::nullopt;
      out = Date::day_month_year(static_cast<int32_t>(*day), *m, *y);
    } else {
      return std::nullopt;
    }
  }
  // Words left over make the whole date unreadable: "ABT 1850 1851" stops with k at 2 of 3.
  if (k != d.size()) return std::nullopt;
  return out;
}

// Takes off one pair of parentheses at most. The size test keeps a lone "(" or ")" from being cut.
std::string_view unwrap(std::string_view v) {
  if (v.size() >= 2 && v.front() == '(' && v.back() == ')') return v.substr(1, v.size() - 2);
  return v;
}

// For "@I12@" and kind 'I' the middle is the 2 characters from place 2, giving 12. Family pointers
// come through here too, with kind 'F'. A pointer of the wrong kind is reported and becomes -1,
// which the callers store like another index.
PersonIndex pointer(std::string_view v, char kind, std::vector<std::string>& problems) {
  if (v.size() < 3 || v[0] != '@' || v[1] != kind || v.back() != '@') {
    problems.push_back("bad pointer " + std::string(v));
    return -1;
  }
  return static_cast<PersonIndex>(integer(v.substr(2, v.size() - 3)).value_or(-1));
}

}  // namespace

std::optional<std::string> decode_gedcom_value(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size();) {
    const auto b = static_cast<uint8_t>(v[i]);
    if (b == '@') {
      // An at sign stands for itself only when doubled; a single one, at the end or before another
      // character, spoils the whole value.
      if (i + 1 == v.size() || v[i + 1] != '@') return std::nullopt;
      out += '@';
      i += 2;
    } else if (b < 0x80) {
      out += v[i++];
    } else if ((b & 0xE0) == 0xC0 && i + 1 < v.size()) {
      const auto c = static_cast<uint8_t>(v[i + 1]);
      // Two UTF-8 bytes become one byte of text: C3 A9 gives (3 << 6) | 0x29 = 0xE9. A result
      // under 0x80 is refused, since such a character has a one-byte form and must use it.
      const unsigned cp = ((b & 0x1F) << 6) | (c & 0x3F);
      if ((c & 0xC0) != 0x80 || cp < 0x80) return std::nullopt;
      out += static_cast<char>(cp);
      i += 2;
    } else if (b == 0xE2 && i + 2 < v.size() && static_cast<uint8_t>(v[i + 1]) == 0x90) {
      const auto c = static_cast<uint8_t>(v[i + 2]);
      // The Unicode pictures of control characters, U+2400 to U+241F, stand for the controls
      // themselves: E2 90 8A becomes 0x0A, a newline. U+2421, the picture of delete, becomes 0x7F.
      if (c >= 0x80 && c <= 0x9F) {
        out += static_cast<char>(c - 0x80);
      } else if (c == 0xA1) {
        out += '\x7F';
      } else {
        return std::nullopt;
      }
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// A value "ab" with a CONT "cd" and a CONC "ef" gives "ab\ncdef". Each piece is decoded by itself,
// so a doubled at sign or a UTF-8 sequence split between two lines is reported. A piece that
// cannot be decoded adds no characters, but the others are kept.
std::string GedNode::text(std::vector<std::string>& problems) const {
  auto decode = [&problems](const GedNode& n) {
    std::optional<std::string> t = decode_gedcom_value(n.value);
    if (!t) problems.push_back("a value that is no text: " + n.tag + " " + n.value);
    return t.value_or("");
  };
  std::string s = decode(*this);
  for (const GedNode& c : children) {
    if (c.tag == "CONT") {
      s += '\n';
      s += decode(c);
    } else if (c.tag == "CONC") {
      // An empty CONC would add nothing to the text, whereas an empty CONT is a blank line and is
      // fine.
      if (c.value.empty()) problems.push_back("an empty CONC under " + tag);
      s += decode(c);
    }
  }
  return s;
}

// Looks at direct children only and returns the first with the tag. The pointer leads into
// children, so it holds only while that vector is unchanged.
const GedNode* GedNode::child(std::string_view t) const {
  for (const GedNode& c : children) {
    if (c.tag == t) return &c;
  }
  return nullptr;
}

std::vector<GedNode> parse_gedcom(const std::string& file, std::vector<std::string>& problems) {
  std::vector<GedNode> records;
  std::vector<GedNode*> open;  // the structure at each level
  size_t start = 0;
  while (start < file.size()) {
    size_t end = file.find('\n', start);
    if (end == std::string::npos) {
      problems.push_back("the file does not end with a newline");
      end = file.size();
    }
    const std::string_view line(file.data() + start, end - start);
    start = end + 1;
    // The added 1 is the newline: 254 characters pass, 255 are reported as a line of 256. The line
    // is still parsed.
    if (line.size() + 1 > 255) problems.push_back("a line of " + std::to_string(line.size() + 1));
    GedNode n;
    size_t sp = line.find(' ');
    const auto level = integer(line.substr(0, sp));
    // Without a space, substr() took the whole line as the level, and sp + 1 below would wrap to 0
    // and read the level again as the tag. A skipped line leaves the open structures as they were,
    // so later lines attach to the ones before it.
    if (!level || sp == std::string_view::npos) {
      problems.push_back("bad line: " + std::string(line));
      continue;
    }
    n.level = static_cast<int>(*level);
    std::string_view rest = line.substr(sp + 1);
    // "0 @I12@ INDI" has its identifier before the tag. In "1 FAMS @F3@" the tag comes first, so
    // the pointer ends up in the value.
    if (rest.starts_with('@')) {
      sp = rest.find(' ');
      n.xref = rest.substr(0, sp);
      rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    }
    sp = rest.find(' ');
    n.tag = rest.substr(0, sp);
    if (sp != std::string_view::npos) {
      n.value = rest.substr(sp + 1);
      n.has_value = true;
      if (n.value.empty()) problems.push_back("a space but no value: " + std::string(line));
    }
    if (n.level == 0) {
      records.push_back(std::move(n));
      // Adding a record may move the earlier ones in memory, so the old pointers are all dropped
      // and only the new record's is kept.
      open.assign(1, &records.back());
      continue;
    }
    // After a level 1 line open holds 2 entries, so level 2 is accepted and level 3 is a jump.
    // This also catches a nested line before any record, when open is empty, and a negative level,
    // which becomes huge as a size_t.
    if (open.size() < static_cast<size_t>(n.level)) {
      problems.push_back("a level jump: " + std::string(line));
      continue;
    }
    // Drops the pointers at this level and deeper before the parent's children grow, because
    // growing may move the siblings they lead to. With levels 0, 1 and 2 open, a level 1 line cuts
    // open to the record, adds the node there and leaves 2 entries.
    open.resize(static_cast<size_t>(n.level));
    open.back()->children.push_back(std::move(n));
    open.push_back(&open.back()->children.back());
  }
  return records;
}

std::optional<Date> parse_gedcom_date(std::string_view value) {
  const std::vector<std::string> w = words(unwrap(value));
  return date_words(w, 0, w.size());
}

bool parse_gedcom_period(std::string_view value, std::optional<Date>& from,
                         std::optional<Date>& to) {
  const std::vector<std::string> w = words(unwrap(value));
  // The size of w stands for "no TO"; if the word occurs more than once, the last one counts.
  size_t to_at = w.size();
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] == "TO") to_at = i;
  }
  from = to = std::nullopt;
  // "FROM 1850 TO 1860" has to_at 2, so from is read from word 1 and to from word 3. A value must
  // start with one of the two words: "TO 1860" has to_at 0 and passes, a bare "1850" does not.
  if (!w.empty() && w[0] == "FROM") {
    from = date_words(w, 1, to_at);
    if (!from) return false;
  } else if (to_at != 0) {
    return false;
  }
  // A false return here can leave from set, as for "FROM 1850 TO". An empty value reaches the end
  // with neither date and is also false.
  if (to_at < w.size()) {
    to = date_words(w, to_at + 1, w.size());
    if (!to) return false;
  }
  return from || to;
}

namespace {

TextTitle read_title(const GedNode& t, std::vector<std::string>& problems) {
  TextTitle out;
  out.ident = t.text(problems);
  for (const GedNode& c : t.children) {
    if (c.tag == "DATE") {
      if (!parse_gedcom_period(c.value, out.start, out.end)) {
        problems.push_back("bad period " + c.value);
      }
    } else if (c.tag == "PLAC") {
      out.place = c.text(problems);
    } else if (c.tag == "NOTE") {
      std::string note = c.text(problems);
      if (note.starts_with("nth: ")) {
        const size_t nl = note.find('\n');
        // For "nth: 2\nmain title" the newline is at 6, so one character from place 5 gives 2 and
        // the rest goes on to the tests below. With no newline the count is still huge and takes
        // all that follows the prefix.
        out.nth = static_cast<int32_t>(integer(note.substr(5, nl - 5)).value_or(-1));
        note = nl == std::string::npos ? "" : note.substr(nl + 1);
      }
      if (note == "main title") {
        out.name_kind = TitleName::Kind::MainTitle;
      } else if (note.starts_with("title name: ")) {
        out.name_kind = TitleName::Kind::NamedTitle;
        out.name = note.substr(12);
      } else if (!note.empty()) {
        // Nothing is reported for a note that held just the nth line, as it is empty by now.
        problems.push_back("a title note of another form: " + note);
      }
    } else if (c.tag != "CONT" && c.tag != "CONC") {
      // CONT and CONC were already joined to the title by text() above.
      problems.push_back("unexpected under TITL: " + c.tag);
    }
  }
  return out;
}

TextPerson read_person(const GedNode& r, std::vector<std::string>& problems) {
  TextPerson p;
  bool first_name = true;
  for (const GedNode& c : r.children) {
    const std::string& tag = c.tag;
    const GedNode* type = c.child("TYPE");
    const std::string type_text = type ? type->value : "";
    if (tag == "NAME") {
      const GedNode* givn = c.child("GIVN");
      const GedNode* surn = c.child("SURN");
      // The first NAME without a TYPE is the person's main name; a typed one before it does not
      // use up its place, and a second untyped one is reported. The "aka" names are told apart by
      // their parts: GIVN alone, SURN alone, or neither, when the NAME's own value is the alias.
      if (first_name && !type) {
        first_name = false;
        if (givn) p.first_name = givn->text(problems);
        if (surn) p.surname = surn->text(problems);
        if (const GedNode* nick = c.child("NICK")) p.nicknames.push_back(nick->text(problems));
      } else if (type_text == "public") {
        p.public_name = givn ? givn->text(problems) : "";
      } else if (type_text == "aka" && givn && !surn) {
        p.first_name_aliases.push_back(givn->text(problems));
      } else if (type_text == "aka" && surn && !givn) {
        p.surname_aliases.push_back(surn->text(problems));
      } else if (type_text == "aka" && !givn && !surn) {
        p.aliases.push_back(c.text(problems));
      } else {
        problems.push_back("a name of no known form");
      }
    } else if (tag == "RESN") {
      p.is_private = c.value == "privacy";
    } else if (tag == "SEX") {
      p.sex = c.value == "M" ? Sex::Male : c.value == "F" ? Sex::Female : Sex::UnknownSex;
    } else if (tag == "FACT") {
      const std::string value = c.text(problems);
      if (type_text == "occurrence") {
        p.occurrence = static_cast<int32_t>(integer(value).value_or(-1));
      } else if (type_text == "nickname") {
        // Joins the nickname taken from the main name's NICK, in the order of the file.
        p.nicknames.push_back(value);
      } else if (type_text == "death" && value == "DeathUnknown") {
        p.death = Death::Kind::DeathUnknown;
      } else if (type_text == "death place") {
        p.death_place = value;
      } else {
        problems.push_back("a fact of no known type: " + type_text);
      }
    } else if (tag == "BIRT") {
      p.birth =
          type_text == "MarkedBirthDate" ? Birth::Kind::MarkedBirthDate : Birth::Kind::BirthDate;
      if (const GedNode* d = c.child("DATE")) {
        p.birth_date = parse_gedcom_date(d->value);
        if (!p.birth_date) problems.push_back("bad date " + d->value);
      } else {
        // Overrides the kind chosen from TYPE: a birth without a DATE has no date to mark. A DATE
        // that cannot be read keeps the kind and is reported.
        p.birth = Birth::Kind::NoBirthDate;
      }
      if (const GedNode* pl = c.child("PLAC")) p.birth_place = pl->text(problems);
    } else if (tag == "DEAT") {
      // "Y" is a death known without its date. Any other value calls for a DATE, and both a
      // missing and an unreadable one are reported below.
      if (c.value == "Y") {
        p.death = type_text == "DeadMj" ? Death::Kind::DeadMj : Death::Kind::DeadNoDate;
      } else {
        p.death = Death::Kind::Dead;
        const GedNode* d = c.child("DATE");
        if (d) p.death_date = parse_gedcom_date(d->value);
        if (!p.death_date) problems.push_back("a death without a date it can read");
        if (const GedNode* cause = c.child("CAUS")) {
          // Any cause other than the three named here is read as ReasonS; with no CAUS at all the
          // reason is left untouched.
          const std::string& w = cause->value;
          p.reason = w == "Killed"     ? DeathReason::ReasonK
                     : w == "Murdered" ? DeathReason::ReasonM
                     : w == "Executed" ? DeathReason::ReasonE
                                       : DeathReason::ReasonS;
        }
      }
      if (const GedNode* pl = c.child("PLAC")) p.death_place = pl->text(problems);
    } else if (tag == "OCCU") {
      p.occupation = c.text(problems);
    } else if (tag == "TITL") {
      p.titles.push_back(read_title(c, problems));
    } else if (tag == "FAMC") {
      const FamilyIndex f = pointer(c.value, 'F', problems);
      // The first FAMC gives the parents, while child_of keeps them all, so a test can notice a
      // person listed as a child more than once.
      if (!p.parents) p.parents = f;
      p.child_of.push_back(f);
    } else if (tag == "FAMS") {
      p.unions.push_back(pointer(c.value, 'F', problems));
    } else if (tag == "NOTE") {
      p.notes = c.text(problems);
    } else if (tag == "SOUR") {
      p.sources = c.text(problems);
    } else if (tag == "OBJE") {
      if (const GedNode* file = c.child("FILE")) p.photo = file->text(problems);
    } else {
      problems.push_back("unexpected in INDI: " + tag);
    }
  }
  return p;
}

TextFamily read_family(const GedNode& r, std::vector<std::string>& problems) {
  TextFamily f;
  for (const GedNode& c : r.children) {
    if (c.tag == "HUSB") {
      f.father = pointer(c.value, 'I', problems);
    } else if (c.tag == "WIFE") {
      f.mother = pointer(c.value, 'I', problems);
    } else if (c.tag == "CHIL") {
      f.children.push_back(pointer(c.value, 'I', problems));
    } else if (c.tag == "MARR") {
      if (const GedNode* d = c.child("DATE")) f.marriage = parse_gedcom_date(d->value);
      if (const GedNode* pl = c.child("PLAC")) f.marriage_place = pl->text(problems);
    } else if (c.tag == "DIV") {
      // Set before looking for a DATE, so a divorce without one is still seen as a divorce.
      f.divorced = true;
      if (const GedNode* d = c.child("DATE")) f.divorce = parse_gedcom_date(d->value);
    } else if (c.tag == "NOTE") {
      f.comment = c.text(problems);
    } else if (c.tag == "EVEN" && c.child("TYPE") && c.child("TYPE")->value == "origin file") {
      f.origin_file = c.text(problems);
    } else {
      problems.push_back("unexpected in FAM: " + c.tag);
    }
  }
  return f;
}

}  // namespace

ReadBack read_gedcom(const std::string& file) {
  ReadBack out;
  const std::vector<GedNode> records = parse_gedcom(file, out.problems);
  for (const GedNode& r : records) {
    if (r.tag == "INDI") {
      // A second record with the same number replaces the first. One whose identifier is malformed
      // is reported and stored under -1.
      out.persons[pointer(r.xref, 'I', out.problems)] = read_person(r, out.problems);
    } else if (r.tag == "FAM") {
      out.families[pointer(r.xref, 'F', out.problems)] = read_family(r, out.problems);
    } else if (r.tag != "HEAD" && r.tag != "SUBM" && r.tag != "TRLR") {
      out.problems.push_back("an unexpected record " + r.tag);
    }
  }
  // The empty test comes first because front() and back() need a record. The loop accepts HEAD and
  // TRLR anywhere, so their places are checked here.
  if (records.empty() || records.front().tag != "HEAD" || records.back().tag != "TRLR") {
    out.problems.push_back("no HEAD at the start or no TRLR at the end");
  }
  return out;
}

}  // namespace kvb::test
