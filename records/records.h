// The records of a base: persons, ascends, families, couples and titles, with
// their choice types.
//
// Every text of a record is a string index into the base's strings; every
// reference to another record is an index (person index for persons and
// ascends, family index for families and couples). The numbering of every
// choice type below is the one stored in base files and must not change.
//
// Records with lists come in two flavours sharing one field layout:
//   Person / Family           own their lists (std::vector)  — built by callers,
//                             held in patches, fetched one at a time;
//   PersonView / FamilyView   borrow them (std::span)        — what a loaded
//                             array hands out without copying.
// view_of() turns an owning record into a view; to_owned() copies a view.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvb {

using PersonIndex = int32_t;
using FamilyIndex = int32_t;
using StringIndex = int32_t;
using DateCode = int32_t;     // always a date (see records/datecode.h)
using OptDateCode = int32_t;  // 0 = no date, otherwise 2 × a DateCode

enum class Sex : uint8_t { Male = 0, Female = 1, UnknownSex = 2 };

// Stored as the integer 0 (NoBirthDate) or a block of tag 0 (BirthDate) or
// tag 1 (MarkedBirthDate) holding the date.
struct Birth {
  enum class Kind : uint8_t { NoBirthDate, BirthDate, MarkedBirthDate };
  Kind kind = Kind::NoBirthDate;
  DateCode date = 0;  // meaningful unless kind is NoBirthDate
  friend bool operator==(const Birth&, const Birth&) = default;
};

enum class DeathReason : uint8_t { ReasonK = 0, ReasonM, ReasonE, ReasonS, ReasonNone };

// Stored as the integers 0 to 3 for the first four kinds, or as a block of
// tag 0 holding the reason and the date for Dead.
struct Death {
  enum class Kind : uint8_t { NotDead = 0, DeadMj, DeadNoDate, DeathUnknown, Dead };
  Kind kind = Kind::NotDead;
  DeathReason reason = DeathReason::ReasonNone;  // meaningful for Dead only
  DateCode date = 0;                             // meaningful for Dead only
  friend bool operator==(const Death&, const Death&) = default;
};

// Stored as the integer 0 (NotDivorced) or a block of tag 0 holding the date.
struct Divorce {
  enum class Kind : uint8_t { NotDivorced, Divorced };
  Kind kind = Kind::NotDivorced;
  OptDateCode date = 0;  // meaningful for Divorced only
  friend bool operator==(const Divorce&, const Divorce&) = default;
};

// Stored as the integers 0 (MainTitle) and 1 (NoTitleName), or a block of
// tag 0 holding the string index (NamedTitle).
struct TitleName {
  enum class Kind : uint8_t { MainTitle, NoTitleName, NamedTitle };
  Kind kind = Kind::NoTitleName;
  StringIndex name = 0;  // meaningful for NamedTitle only
  friend bool operator==(const TitleName&, const TitleName&) = default;
};

struct Title {
  TitleName name;
  StringIndex ident = 0;
  StringIndex place = 0;
  OptDateCode start_date = 0;
  OptDateCode end_date = 0;
  int32_t nth = 0;
  friend bool operator==(const Title&, const Title&) = default;
};

template <class T>
using OwnedList = std::vector<T>;
template <class T>
using ListView = std::span<const T>;

// A person: 20 stored fields, in this order.
template <template <class> class List>
struct BasicPerson {
  StringIndex first_name = 0;
  StringIndex surname = 0;
  int32_t occurrence = 0;
  StringIndex photo = 0;
  StringIndex public_name = 0;
  List<StringIndex> nicknames;
  List<StringIndex> aliases;
  List<StringIndex> first_name_aliases;
  List<StringIndex> surname_aliases;
  List<Title> titles;
  StringIndex occupation = 0;
  Sex sex = Sex::UnknownSex;
  StringIndex birth_place = 0;
  StringIndex death_place = 0;
  Birth birth;
  Death death;
  List<FamilyIndex> unions;  // element 0 is the person's first family
  StringIndex notes = 0;
  StringIndex sources = 0;
  PersonIndex index = 0;  // the person's own index in `persons`
};

// A family: 7 stored fields, in this order. `index` is -1 for a deleted family.
template <template <class> class List>
struct BasicFamily {
  OptDateCode marriage = 0;
  StringIndex marriage_place = 0;
  Divorce divorce;
  List<PersonIndex> children;
  StringIndex comment = 0;
  StringIndex origin_file = 0;
  FamilyIndex index = 0;
};

using Person = BasicPerson<OwnedList>;
using PersonView = BasicPerson<ListView>;
using Family = BasicFamily<OwnedList>;
using FamilyView = BasicFamily<ListView>;

// The family in which a person is a child. Stored ascends may carry fields
// after `parents` that this system never interprets; they are kept verbatim
// (their element-form encodings, concatenated) so that a base rewritten later
// loses nothing.
struct Ascend {
  std::optional<FamilyIndex> parents;
  uint32_t extra_field_count = 0;
  std::string extra_fields;
  friend bool operator==(const Ascend&, const Ascend&) = default;
};

struct Couple {
  PersonIndex father = 0;
  PersonIndex mother = 0;
  friend bool operator==(const Couple&, const Couple&) = default;
};

constexpr FamilyIndex kDeletedFamily = -1;

// A slot that no stored element and no patch ever filled (an array lengthened
// by a patch beyond its end) holds an empty record: every index in it is -1, so
// that any attempt to follow it fails as an out-of-range index, and an empty
// family is deleted and has no origin file.
constexpr int32_t kNoIndex = -1;
Person empty_person();
Family empty_family();
Couple empty_couple();

PersonView view_of(const Person& p);
FamilyView view_of(const Family& f);
Person to_owned(const PersonView& p);
Family to_owned(const FamilyView& f);

bool operator==(const PersonView& a, const PersonView& b);
bool operator==(const FamilyView& a, const FamilyView& b);
inline bool operator==(const Person& a, const Person& b) {
  return view_of(a) == view_of(b);
}
inline bool operator==(const Family& a, const Family& b) {
  return view_of(a) == view_of(b);
}

// The information tests. `Strings` is anything with
//   std::string_view text(StringIndex) const;
// (the text of a string index of the base).
template <class Strings>
bool is_unknown_person(const PersonView& p, const Strings& s) {
  return s.text(p.first_name) == "?" && s.text(p.surname) == "?";
}

// photo, surname_aliases, sources and notes do not count as details.
template <class Strings>
bool has_details(const PersonView& p, const Strings& s) {
  return !p.first_name_aliases.empty() || !s.text(p.public_name).empty() || !p.nicknames.empty() ||
         !p.aliases.empty() || !p.titles.empty() || !s.text(p.occupation).empty() ||
         !s.text(p.birth_place).empty() || !s.text(p.death_place).empty();
}

template <class Strings>
bool has_information(const PersonView& p, const Strings& s) {
  return has_details(p, s) || p.birth.kind != Birth::Kind::NoBirthDate ||
         p.death.kind != Death::Kind::NotDead;
}

}  // namespace kvb
