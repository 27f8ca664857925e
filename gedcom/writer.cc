/*
 * Writes the selected part of a base as GEDCOM: a header, the persons, the families, then the
 * trailer. The selection decides which records and links appear and which lose their facts, and
 * the line writer does the levels, the encoding and the splitting. Texts of the base go through
 * text(), while fixed words, numbers and dates go through line(), which writes them as they are.
 * Values are put together in one shared scratch string and links in one shared vector, so a method
 * must have written their content before it calls another that refills them.
 */
#include "gedcom/writer.h"

#include <algorithm>
#include <charconv>

#include "gedcom/dates.h"
#include "records/datecode.h"

namespace kvb::gedcom {
namespace {

std::string_view sex_letter(Sex s) {
  switch (s) {
    case Sex::Male:
      return "M";
    case Sex::Female:
      return "F";
    case Sex::UnknownSex:
      break;
  }
  // Any value other than the two above ends here, so the SEX line has a letter in each case.
  return "U";
}

// The four reasons of a death as GEDCOM's CAUS words; none for ReasonNone.
std::string_view cause_word(DeathReason r) {
  switch (r) {
    case DeathReason::ReasonK:
      return "Killed";
    case DeathReason::ReasonM:
      return "Murdered";
    case DeathReason::ReasonE:
      return "Executed";
    case DeathReason::ReasonS:
      return "Disappeared";
    case DeathReason::ReasonNone:
      break;
  }
  return {};
}

// The FORM of a picture: its file's extension in lower case, when it has
// one of letters and digits only.
std::string media_form(std::string_view path) {
  // "photos/Jean.JPG" gives "jpg". The directories are cut off first so that a dot in one of them
  // is not taken for the extension, and a file named ".jpg" has none.
  const size_t slash = path.find_last_of('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == file.size()) return {};
  std::string ext;
  for (const char c : file.substr(dot + 1)) {
    if (c >= 'A' && c <= 'Z') {
      ext += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      ext += c;
    } else {
      return {};
    }
  }
  // An extension of more than 8 characters gives no FORM. What is returned is lower case letters
  // and digits, so photo() can write it with line() unencoded.
  return ext.size() <= 8 ? ext : std::string();
}

}  // namespace

void RecordWriter::header(const Header& h) {
  lines_.line(0, "HEAD");
  lines_.line(1, "SOUR", "kvbgedcom");
  lines_.line(2, "VERS", h.version);
  lines_.line(2, "NAME", "kvbgedcom");
  // This points to the submitter record written below, so the letter and number must be the same
  // in both places.
  lines_.pointer(1, "SUBM", 'U', 1);
  lines_.line(1, "GEDC");
  lines_.line(2, "VERS", "5.5.1");
  lines_.line(2, "FORM", "LINEAGE-LINKED");
  lines_.line(1, "CHAR", "UTF-8");
  lines_.record('U', 1, "SUBM");
  lines_.text(1, "NAME", h.submitter);
}

void RecordWriter::trailer() {
  lines_.line(0, "TRLR");
}

void RecordWriter::name(std::string_view type, std::string_view first, std::string_view surname,
                        bool given, bool sur) {
  // GEDCOM has no escape for a '/' of a name: in the NAME value it would end
  // the surname early, and readers would take what follows for a suffix. The
  // value writes it as a space; GIVN and SURN hold the names exactly.
  const auto part = [&](std::string_view name) {
    // The start of the new part is noted so that the replacement leaves alone what is already
    // there: the second call would otherwise blank the '/' that opens the surname. "Jean" and
    // "Du/Pont" give "Jean /Du Pont/", with SURN "Du/Pont".
    const size_t at = scratch_.size();
    scratch_ += name;
    std::replace(scratch_.begin() + static_cast<std::ptrdiff_t>(at), scratch_.end(), '/', ' ');
  };
  scratch_.clear();
  part(first);
  scratch_ += " /";
  part(surname);
  scratch_ += '/';
  lines_.text(1, "NAME", scratch_);
  if (!type.empty()) lines_.line(2, "TYPE", type);
  if (given) lines_.text(2, "GIVN", first);
  if (sur) lines_.text(2, "SURN", surname);
}

void RecordWriter::names(const PersonView& p) {
  const std::string_view first = text(p.first_name);
  const std::string_view surname = text(p.surname);
  name({}, first, surname, !first.empty(), !surname.empty());
  // NICK belongs to the NAME just written, so it has to come before the next NAME line. Further
  // nicknames become facts in individual().
  if (!p.nicknames.empty()) lines_.text(2, "NICK", text(p.nicknames[0]));
  if (const std::string_view pub = text(p.public_name); !pub.empty()) {
    name("public", pub, surname, true, !surname.empty());
  }
  // An alias is paired with the person's other name to make a full NAME, but only the part that
  // differs gets its own GIVN or SURN line.
  for (const StringIndex a : p.first_name_aliases) name("aka", text(a), surname, true, false);
  for (const StringIndex a : p.surname_aliases) name("aka", first, text(a), false, true);
  for (const StringIndex a : p.aliases) {
    // These aliases are whole names with no known surname, so no slashes are put in.
    lines_.text(1, "NAME", text(a));
    lines_.line(2, "TYPE", "aka");
  }
}

void RecordWriter::fact(std::string_view value, std::string_view type) {
  lines_.text(1, "FACT", value);
  lines_.line(2, "TYPE", type);
}

void RecordWriter::date(int level, const Date& d) {
  scratch_.clear();
  append_date(scratch_, d);
  lines_.line(level, "DATE", scratch_);
}

void RecordWriter::birth(const PersonView& p) {
  const std::string_view place = text(p.birth_place);
  // A place without a date is still enough for a BIRT.
  if (p.birth.kind == Birth::Kind::NoBirthDate && place.empty()) return;
  lines_.line(1, "BIRT");
  if (p.birth.kind == Birth::Kind::MarkedBirthDate) lines_.line(2, "TYPE", "MarkedBirthDate");
  if (p.birth.kind != Birth::Kind::NoBirthDate) date(2, datecode::decode(p.birth.date));
  if (!place.empty()) lines_.text(2, "PLAC", place);
}

void RecordWriter::death(const PersonView& p) {
  const std::string_view place = text(p.death_place);
  switch (p.death.kind) {
    case Death::Kind::Dead:
      lines_.line(1, "DEAT");
      date(2, datecode::decode(p.death.date));
      if (!place.empty()) lines_.text(2, "PLAC", place);
      if (const std::string_view cause = cause_word(p.death.reason); !cause.empty()) {
        lines_.line(2, "CAUS", cause);
      }
      return;
    case Death::Kind::DeadNoDate:
    case Death::Kind::DeadMj:
      lines_.line(1, "DEAT", "Y");
      if (p.death.kind == Death::Kind::DeadMj) lines_.line(2, "TYPE", "DeadMj");
      if (!place.empty()) lines_.text(2, "PLAC", place);
      return;
    // No DEAT is written for this kind or for NotDead, since it would state a death. Their place,
    // if there is one, is kept as a fact after the switch.
    case Death::Kind::DeathUnknown:
      fact("DeathUnknown", "death");
      break;
    case Death::Kind::NotDead:
      break;
  }
  if (!place.empty()) fact(place, "death place");
}

void RecordWriter::title(const Title& t) {
  lines_.text(1, "TITL", text(t.ident));
  const std::optional<Date> from = datecode::decode_opt(t.start_date);
  const std::optional<Date> to = datecode::decode_opt(t.end_date);
  if (from || to) {
    scratch_.clear();
    append_period(scratch_, from, to);
    lines_.line(2, "DATE", scratch_);
  }
  if (const std::string_view place = text(t.place); !place.empty()) lines_.text(2, "PLAC", place);
  scratch_.clear();
  // An nth of 2 and a title name "Duc" give "nth: 2", a newline and "title name: Duc"; text()
  // turns the newline into a CONT line, so both stay in one NOTE.
  if (t.nth != 0) scratch_ = "nth: " + std::to_string(t.nth);
  if (t.name.kind != TitleName::Kind::NoTitleName) {
    if (!scratch_.empty()) scratch_ += '\n';
    if (t.name.kind == TitleName::Kind::MainTitle) {
      scratch_ += "main title";
    } else {
      scratch_ += "title name: ";
      scratch_ += text(t.name.name);
    }
  }
  if (!scratch_.empty()) lines_.text(2, "NOTE", scratch_);
}

void RecordWriter::photo(std::string_view path) {
  lines_.line(1, "OBJE");
  lines_.text(2, "FILE", path);
  if (const std::string form = media_form(path); !form.empty()) lines_.line(3, "FORM", form);
}

// Writes one person; the caller has checked that the selection includes it. A private person gets
// a fixed name, the sex and the family links, and nothing else from its record.
void RecordWriter::individual(PersonIndex i) {
  const PersonView p = base_.persons.at(i);
  lines_.record('I', i, "INDI");
  const bool hidden = selection_.person_private(i);
  if (hidden) {
    lines_.line(1, "RESN", "privacy");
    lines_.line(1, "NAME", "Private //");
    lines_.line(2, "GIVN", "Private");
  } else {
    names(p);
  }
  lines_.line(1, "SEX", sex_letter(p.sex));
  if (!hidden) {
    if (p.occurrence != 0) {
      // Sixteen bytes hold any 32-bit number, at most 11 characters with its sign, so the
      // conversion needs no test for failure.
      char buf[16];
      const auto r = std::to_chars(buf, buf + sizeof buf, p.occurrence);
      fact(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), "occurrence");
    }
    // Starts at 1 because names() has written the first one as NICK.
    for (size_t k = 1; k < p.nicknames.size(); ++k) fact(text(p.nicknames[k]), "nickname");
    birth(p);
    death(p);
    if (const std::string_view occupation = text(p.occupation); !occupation.empty()) {
      lines_.text(1, "OCCU", occupation);
    }
    for (const Title& t : p.titles) title(t);
  }
  selection_.child_families(base_, i, links_);
  // The links are written before the next call, which clears the vector. They name written
  // families only, by the same index as their records, so no pointer is left without its target.
  for (const FamilyIndex f : links_) lines_.pointer(1, "FAMC", 'F', f);
  selection_.spouse_families(base_, i, links_);
  for (const FamilyIndex f : links_) lines_.pointer(1, "FAMS", 'F', f);
  // Returns after the links rather than before, so that a private person stays joined to its
  // families.
  if (hidden) return;
  if (const std::string_view notes = text(p.notes); !notes.empty()) lines_.text(1, "NOTE", notes);
  if (const std::string_view sources = text(p.sources); !sources.empty()) {
    lines_.text(1, "SOUR", sources);
  }
  if (const std::string_view path = text(p.photo); !path.empty()) photo(path);
}

void RecordWriter::family(FamilyIndex f) {
  const FamilyView fam = base_.families.at(f);
  const Couple& c = base_.couples.at(f);
  lines_.record('F', f, "FAM");
  // Each person is tested because a family can be written while some of its members are left out;
  // a pointer to one of those would lead nowhere.
  if (selection_.person_written(c.father)) lines_.pointer(1, "HUSB", 'I', c.father);
  if (selection_.person_written(c.mother)) lines_.pointer(1, "WIFE", 'I', c.mother);
  for (const PersonIndex child : fam.children) {
    if (selection_.person_written(child)) lines_.pointer(1, "CHIL", 'I', child);
  }
  if (!selection_.family_facts_hidden(f)) {
    const std::optional<Date> marriage = datecode::decode_opt(fam.marriage);
    const std::string_view place = text(fam.marriage_place);
    // Either a date or a place is enough for a MARR, while a divorce without a date still gets its
    // bare DIV line.
    if (marriage || !place.empty()) {
      lines_.line(1, "MARR");
      if (marriage) date(2, *marriage);
      if (!place.empty()) lines_.text(2, "PLAC", place);
    }
    if (fam.divorce.kind == Divorce::Kind::Divorced) {
      lines_.line(1, "DIV");
      if (const std::optional<Date> d = datecode::decode_opt(fam.divorce.date)) date(2, *d);
    }
    if (const std::string_view comment = text(fam.comment); !comment.empty()) {
      lines_.text(1, "NOTE", comment);
    }
  }
  // This stands outside the test above, so the origin file is written even when a living parent
  // hides the other facts.
  if (const std::string_view origin = text(fam.origin_file); !origin.empty()) {
    lines_.text(1, "EVEN", origin);
    lines_.line(2, "TYPE", "origin file");
  }
}

// The selection must have been made from this same base, as its flags are looked up by position.
// Persons come before families, so their FAMC and FAMS lines point forward to records written
// later.
void write_gedcom(io::OutputChannel& out, const BaseArrays& base, const Selection& selection,
                  const Header& header) {
  RecordWriter w(out, base, selection);
  w.header(header);
  for (size_t i = 0; i < base.persons.size(); ++i) {
    if (selection.person_written(static_cast<PersonIndex>(i))) {
      w.individual(static_cast<PersonIndex>(i));
    }
  }
  for (size_t f = 0; f < base.families.size(); ++f) {
    if (selection.family_written(static_cast<FamilyIndex>(f))) {
      w.family(static_cast<FamilyIndex>(f));
    }
  }
  w.trailer();
}

}  // namespace kvb::gedcom
