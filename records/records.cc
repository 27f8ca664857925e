/*
 * Builds the empty records that fill unfilled slots, converts persons and families between their
 * owning and borrowing forms, and compares them. Equality is written once, on views: the owning
 * operators in the header pass both sides through view_of() first. The conversions initialise by
 * position, so their order must follow the field order of the structs; two swapped indexes would
 * still compile.
 */
#include "records/records.h"

#include <algorithm>

namespace kvb {
namespace {

// Spans have no equality of their own. Giving both ends makes a length difference count: {1, 2}
// and {1, 2, 3} differ.
template <class T>
bool same(std::span<const T> a, std::span<const T> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

template <class T>
std::vector<T> copy(std::span<const T> s) {
  return std::vector<T>(s.begin(), s.end());
}

}  // namespace

// The indexes are set one by one because their default, 0, is a valid index; the other fields keep
// their defaults, such as empty lists and no birth date.
Person empty_person() {
  Person p;
  p.first_name = p.surname = p.photo = p.public_name = kNoIndex;
  p.occupation = p.birth_place = p.death_place = p.notes = p.sources = kNoIndex;
  p.index = kNoIndex;
  return p;
}

Family empty_family() {
  Family f;
  f.marriage_place = f.comment = f.origin_file = kNoIndex;
  f.index = kDeletedFamily;
  return f;
}

Couple empty_couple() {
  return Couple{kNoIndex, kNoIndex};
}

// The lists are borrowed, so the view holds only while p lives and its vectors are not resized.
PersonView view_of(const Person& p) {
  return PersonView{p.first_name,      p.surname,     p.occurrence, p.photo,
                    p.public_name,     p.nicknames,   p.aliases,    p.first_name_aliases,
                    p.surname_aliases, p.titles,      p.occupation, p.sex,
                    p.birth_place,     p.death_place, p.birth,      p.death,
                    p.unions,          p.notes,       p.sources,    p.index};
}

FamilyView view_of(const Family& f) {
  return FamilyView{f.marriage, f.marriage_place, f.divorce, f.children,
                    f.comment,  f.origin_file,    f.index};
}

// Each list gets its own vector, so the result outlives the table or record behind the view.
Person to_owned(const PersonView& p) {
  return Person{p.first_name,
                p.surname,
                p.occurrence,
                p.photo,
                p.public_name,
                copy(p.nicknames),
                copy(p.aliases),
                copy(p.first_name_aliases),
                copy(p.surname_aliases),
                copy(p.titles),
                p.occupation,
                p.sex,
                p.birth_place,
                p.death_place,
                p.birth,
                p.death,
                copy(p.unions),
                p.notes,
                p.sources,
                p.index};
}

Family to_owned(const FamilyView& f) {
  return Family{f.marriage, f.marriage_place, f.divorce, copy(f.children),
                f.comment,  f.origin_file,    f.index};
}

// Birth and death compare every member, so a leftover date counts even under NoBirthDate.
bool operator==(const PersonView& a, const PersonView& b) {
  return a.first_name == b.first_name && a.surname == b.surname && a.occurrence == b.occurrence &&
         a.photo == b.photo && a.public_name == b.public_name && same(a.nicknames, b.nicknames) &&
         same(a.aliases, b.aliases) && same(a.first_name_aliases, b.first_name_aliases) &&
         same(a.surname_aliases, b.surname_aliases) && same(a.titles, b.titles) &&
         a.occupation == b.occupation && a.sex == b.sex && a.birth_place == b.birth_place &&
         a.death_place == b.death_place && a.birth == b.birth && a.death == b.death &&
         same(a.unions, b.unions) && a.notes == b.notes && a.sources == b.sources &&
         a.index == b.index;
}

bool operator==(const FamilyView& a, const FamilyView& b) {
  return a.marriage == b.marriage && a.marriage_place == b.marriage_place &&
         a.divorce == b.divorce && same(a.children, b.children) && a.comment == b.comment &&
         a.origin_file == b.origin_file && a.index == b.index;
}

}  // namespace kvb
