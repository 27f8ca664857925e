#include "storage/tables.h"

#include <algorithm>
#include <cstring>

#include "storage/error.h"

namespace kvb {

void fail_table_too_large() {
  throw Error::failure("table too large to hold in memory");
}

void fail_out_of_bounds(std::string_view array, int64_t index, size_t count) {
  throw Error::failure("access " + std::string(array) + " out of bounds (index " +
                       std::to_string(index) + " of " + std::to_string(count) + ")");
}

namespace {

template <class Vector>
uint32_t checked_offset(const Vector& pool) {
  if (pool.size() >= UINT32_MAX) fail_table_too_large();
  return static_cast<uint32_t>(pool.size());
}

}  // namespace

// ---- StringTable ----

std::string_view StringTable::store(std::string_view s) {
  if (s.empty()) return {};
  const size_t need = s.size() + kPadding;
  if (need > kSmallBlock / 4) {
    blocks_.push_back(make_large_buffer(need));  // zeroed, padding included
    std::memcpy(blocks_.back().get(), s.data(), s.size());
    return {reinterpret_cast<const char*>(blocks_.back().get()), s.size()};
  }
  if (free_size_ < need) {
    // Blocks grow with the table, up to the size of a huge page: a table of
    // millions of texts takes few blocks, a small one little memory.
    next_block_ = std::clamp<size_t>(next_block_ * 2, kSmallBlock, kLargeBlock);
    blocks_.push_back(make_large_buffer(next_block_));
    free_ = reinterpret_cast<char*>(blocks_.back().get());
    free_size_ = next_block_;
  }
  // The padding after a text is the start of the next one, or the zeroed rest
  // of the block.
  std::memcpy(free_, s.data(), s.size());
  std::string_view v(free_, s.size());
  free_ += s.size();
  free_size_ -= s.size();
  return v;
}

// ---- PersonTable ----

void PersonTable::reserve(size_t persons, size_t list_elements) {
  rows_.reserve(persons);
  ints_.reserve(list_elements);
}

template <class List>
uint32_t PersonTable::append_ints(const List& xs) {
  const uint32_t at = checked_offset(ints_);
  if (!xs.empty()) ints_.insert(ints_.end(), xs.begin(), xs.end());
  return at;
}

template <class P>
PersonTable::Row PersonTable::make_row(const P& p, size_t position) {
  Row r;
  r.first_name = p.first_name;
  r.surname = p.surname;
  r.occupation = p.occupation;
  r.birth_place = p.birth_place;
  r.death_place = p.death_place;
  r.birth_date = p.birth.date;
  r.death_date = p.death.date;
  r.kinds = pack_kinds(p.sex, p.birth.kind, p.death.kind, p.death.reason);
  if (p.unions.size() >= kHasExtra) fail_table_too_large();
  r.unions_count = static_cast<uint32_t>(p.unions.size());
  r.ints_at = append_ints(p.unions);
  const bool plain = fits_row(p.occurrence) && p.photo == 0 && p.public_name == 0 && p.notes == 0 &&
                     p.sources == 0 && static_cast<size_t>(p.index) == position &&
                     p.nicknames.empty() && p.aliases.empty() && p.first_name_aliases.empty() &&
                     p.surname_aliases.empty() && p.titles.empty();
  if (plain) {
    r.occurrence = static_cast<int16_t>(p.occurrence);
    return r;
  }
  // The extra record follows the unions just appended.
  r.occurrence = 0;
  r.unions_count |= kHasExtra;
  int32_t header[kExtraHeader];
  header[kPhoto] = p.photo;
  header[kPublicName] = p.public_name;
  header[kNotes] = p.notes;
  header[kSources] = p.sources;
  header[kIndex] = p.index;
  header[kOccurrence] = p.occurrence;
  header[kNicknames] = static_cast<int32_t>(p.nicknames.size());
  header[kAliases] = static_cast<int32_t>(p.aliases.size());
  header[kFirstNameAliases] = static_cast<int32_t>(p.first_name_aliases.size());
  header[kSurnameAliases] = static_cast<int32_t>(p.surname_aliases.size());
  header[kTitles] = static_cast<int32_t>(p.titles.size());
  header[kTitlesAt] = static_cast<int32_t>(titles_.size());
  append_ints(std::span<const int32_t>(header));
  append_ints(p.nicknames);
  append_ints(p.aliases);
  append_ints(p.first_name_aliases);
  append_ints(p.surname_aliases);
  titles_.insert(titles_.end(), p.titles.begin(), p.titles.end());
  return r;
}

void PersonTable::push_back(const PersonView& p) {
  rows_.push_back(make_row(p, rows_.size()));
}

void PersonTable::push_back(const Person& p) {
  rows_.push_back(make_row(p, rows_.size()));
}

PersonView PersonTable::PlainPerson::view(std::span<const FamilyIndex> unions,
                                          PersonIndex index) const {
  PersonView v;
  v.first_name = first_name;
  v.surname = surname;
  v.occurrence = occurrence;
  v.occupation = occupation;
  v.sex = sex;
  v.birth_place = birth_place;
  v.death_place = death_place;
  v.birth = birth;
  v.death = death;
  v.unions = unions;
  v.index = index;
  return v;
}

void PersonTable::push_back_large_occurrence(const PlainPerson& p,
                                             std::span<const FamilyIndex> unions) {
  push_back(p.view(unions, static_cast<PersonIndex>(rows_.size())));
}

void PersonTable::set(PersonIndex i, const PersonView& p) {
  const size_t at = static_cast<size_t>(i);
  rows_.at(at) = make_row(p, at);
}

void PersonTable::resize(size_t n) {
  const size_t old = rows_.size();
  if (n <= old) {
    rows_.resize(n);
    return;
  }
  const Person empty = empty_person();
  rows_.reserve(n);
  for (size_t i = old; i < n; ++i) rows_.push_back(make_row(view_of(empty), i));
}

// ---- FamilyTable ----

void FamilyTable::reserve(size_t families, size_t children) {
  rows_.reserve(families);
  ints_.reserve(children);
}

template <class F>
FamilyTable::Row FamilyTable::make_row(const F& f) {
  Row r;
  r.marriage = f.marriage;
  r.marriage_place = f.marriage_place;
  r.divorce_date = f.divorce.date;
  r.divorce_kind = f.divorce.kind;
  r.children_at = checked_offset(ints_);
  r.children_count = static_cast<uint32_t>(f.children.size());
  ints_.insert(ints_.end(), f.children.begin(), f.children.end());
  r.comment = f.comment;
  r.origin_file = f.origin_file;
  r.index = f.index;
  return r;
}

void FamilyTable::push_back(const FamilyView& f) {
  rows_.push_back(make_row(f));
}

void FamilyTable::push_back(const Family& f) {
  rows_.push_back(make_row(f));
}

void FamilyTable::set(FamilyIndex i, const FamilyView& f) {
  rows_.at(static_cast<size_t>(i)) = make_row(f);
}

void FamilyTable::resize(size_t n) {
  if (n <= rows_.size()) {
    rows_.resize(n);
    return;
  }
  const Family empty = empty_family();
  rows_.resize(n, make_row(view_of(empty)));
}

// ---- AscendTable ----

uint32_t AscendTable::store_extra(const Ascend& a) {
  if (a.extra_field_count == 0) return kNoExtra;
  if (extra_pool_.size() + a.extra_fields.size() + 8 >= UINT32_MAX) {
    throw Error::failure("table too large to hold in memory");
  }
  const uint32_t at = static_cast<uint32_t>(extra_pool_.size());
  const uint32_t header[2] = {a.extra_field_count, static_cast<uint32_t>(a.extra_fields.size())};
  extra_pool_.append(reinterpret_cast<const char*>(header), sizeof header);
  extra_pool_ += a.extra_fields;
  return at;
}

Ascend AscendTable::operator[](size_t i) const {
  Ascend a;
  a.parents = parents(i);
  if (!extra_at_.empty() && extra_at_[i] != kNoExtra) {
    uint32_t header[2];
    std::memcpy(header, extra_pool_.data() + extra_at_[i], sizeof header);
    a.extra_field_count = header[0];
    a.extra_fields = extra_pool_.substr(extra_at_[i] + sizeof header, header[1]);
  }
  return a;
}

void AscendTable::push_back(const Ascend& a) {
  parents_.push_back(a.parents ? *a.parents : kNoParents);
  if (a.extra_field_count == 0 && extra_at_.empty()) return;
  const uint32_t extra = store_extra(a);
  // The first ascend with fields of its own: those before it have none.
  if (extra_at_.empty()) extra_at_.assign(parents_.size() - 1, kNoExtra);
  extra_at_.push_back(extra);
}

void AscendTable::set(PersonIndex i, const Ascend& a) {
  const size_t at = static_cast<size_t>(i);
  parents_.at(at) = a.parents ? *a.parents : kNoParents;
  const uint32_t extra = store_extra(a);
  if (extra != kNoExtra && extra_at_.empty()) extra_at_.assign(parents_.size(), kNoExtra);
  if (!extra_at_.empty()) extra_at_[at] = extra;
}

void AscendTable::resize(size_t n) {
  parents_.resize(n, kNoParents);
  if (!extra_at_.empty()) extra_at_.resize(n, kNoExtra);
}

}  // namespace kvb
