// Reading back what the GEDCOM writer wrote, for tests: the lines as a tree
// of structures, their texts and dates as the base holds them, and the
// records of a base as docs/gedcom.md maps them. A reference reader, strict
// where the writer is: a line that breaks the format is a problem reported,
// not something to get round.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/datecode.h"
#include "records/records.h"

namespace kvb::test {

struct GedNode {
  int level = 0;
  std::string xref;  // "@I12@" on a record, else empty
  std::string tag;
  std::string value;  // the raw bytes after the tag's space
  bool has_value = false;
  std::vector<GedNode> children;

  // The decoded text: the value with its CONT and CONC lines, "@@" as '@',
  // UTF-8 and control pictures back to ISO 8859-1.
  std::string text(std::vector<std::string>& problems) const;
  const GedNode* child(std::string_view tag) const;
};

// The records (level 0) of a file; problems gathers what breaks the format.
std::vector<GedNode> parse_gedcom(const std::string& file, std::vector<std::string>& problems);

// One value decoded alone, or nullopt when it is not the value of a whole
// number of text bytes.
std::optional<std::string> decode_gedcom_value(std::string_view v);

// A DATE value, or a title's period, back to the base's dates.
std::optional<Date> parse_gedcom_date(std::string_view value);
bool parse_gedcom_period(std::string_view value, std::optional<Date>& from,
                         std::optional<Date>& to);

// A person or a family with its texts, as the file gives them back.
struct TextTitle {
  TitleName::Kind name_kind = TitleName::Kind::NoTitleName;
  std::string name, ident, place;
  std::optional<Date> start, end;
  int32_t nth = 0;
  friend bool operator==(const TextTitle&, const TextTitle&) = default;
};
struct TextPerson {
  std::string first_name, surname, photo, public_name, occupation, birth_place, death_place, notes,
      sources;
  int32_t occurrence = 0;
  std::vector<std::string> nicknames, aliases, first_name_aliases, surname_aliases;
  std::vector<TextTitle> titles;
  Sex sex = Sex::UnknownSex;
  Birth::Kind birth = Birth::Kind::NoBirthDate;
  std::optional<Date> birth_date;
  Death::Kind death = Death::Kind::NotDead;
  DeathReason reason = DeathReason::ReasonNone;
  std::optional<Date> death_date;
  std::optional<FamilyIndex> parents;
  std::vector<FamilyIndex> child_of, unions;
  bool is_private = false;
  friend bool operator==(const TextPerson&, const TextPerson&) = default;
};
struct TextFamily {
  std::optional<PersonIndex> father, mother;
  std::vector<PersonIndex> children;
  std::optional<Date> marriage;
  std::string marriage_place, comment, origin_file;
  bool divorced = false;
  std::optional<Date> divorce;
  friend bool operator==(const TextFamily&, const TextFamily&) = default;
};

struct ReadBack {
  std::map<PersonIndex, TextPerson> persons;
  std::map<FamilyIndex, TextFamily> families;
  std::vector<std::string> problems;
};
ReadBack read_gedcom(const std::string& file);

}  // namespace kvb::test
