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

const char* StringTable::empty_text() {
  static const char kEmpty[kLength + kPadding] = {};
  return kEmpty + kLength;
}

const char* StringTable::store(std::string_view s) {
  if (s.empty()) return empty_text();
  if (s.size() > UINT32_MAX) fail_table_too_large();
  longest_ = std::max(longest_, s.size());
  const auto length = static_cast<uint32_t>(s.size());
  const size_t need = kLength + s.size() + kPadding;
  char* at;
  if (need > kSmallBlock / 4) {
    blocks_.push_back(make_large_buffer(need));  // zeroed, padding included
    at = reinterpret_cast<char*>(blocks_.back().get());
  } else {
    Pool& pool = s.size() <= kShortText ? short_ : long_;
    if (pool.free_size < need) {
      // Blocks grow with the table, up to the size of a huge page: a table of
      // millions of texts takes few blocks, a small one little memory.
      pool.next_block = std::clamp<size_t>(pool.next_block * 2, kSmallBlock, kLargeBlock);
      blocks_.push_back(make_large_buffer(pool.next_block));
      pool.free = reinterpret_cast<char*>(blocks_.back().get());
      pool.free_size = pool.next_block;
    }
    // The padding after a text is the start of the next one, or the zeroed
    // rest of the block.
    at = pool.free;
    pool.free += kLength + s.size();
    pool.free_size -= kLength + s.size();
  }
  std::memcpy(at, &length, kLength);
  std::memcpy(at + kLength, s.data(), s.size());
  return at + kLength;
}

// ---- PersonTable ----

void PersonTable::reserve(size_t persons, size_t list_elements) {
  rows_.reserve(persons);
  ints_.reserve(list_elements);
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
  const bool plain = fits_row(p.occurrence) && p.photo == 0 && p.public_name == 0 && p.notes == 0 &&
                     p.sources == 0 && static_cast<size_t>(p.index) == position &&
                     p.nicknames.empty() && p.aliases.empty() && p.first_name_aliases.empty() &&
                     p.surname_aliases.empty() && p.titles.empty();
  // The unions, then the extra record if any, taken from the pool at once.
  const uint64_t lists = uint64_t{p.nicknames.size()} + p.aliases.size() +
                         p.first_name_aliases.size() + p.surname_aliases.size();
  const uint64_t extra = plain ? 0 : kExtraHeader + lists;
  const size_t at = ints_.size();
  // Every offset and count must fit the 31 bits of the extra record's fields.
  if (at + p.unions.size() + extra >= INT32_MAX || titles_.size() + p.titles.size() >= INT32_MAX) {
    fail_table_too_large();
  }
  ints_.resize(at + p.unions.size() + extra);
  int32_t* out = std::copy(p.unions.begin(), p.unions.end(), ints_.data() + at);
  r.ints_at = static_cast<uint32_t>(at);
  r.unions_count = static_cast<uint32_t>(p.unions.size());
  if (plain) {
    r.occurrence = static_cast<int16_t>(p.occurrence);
    return r;
  }
  r.occurrence = 0;
  r.unions_count |= kHasExtra;
  out[kPhoto] = p.photo;
  out[kPublicName] = p.public_name;
  out[kNotes] = p.notes;
  out[kSources] = p.sources;
  out[kIndex] = p.index;
  out[kOccurrence] = p.occurrence;
  out[kNicknames] = static_cast<int32_t>(p.nicknames.size());
  out[kAliases] = static_cast<int32_t>(p.aliases.size());
  out[kFirstNameAliases] = static_cast<int32_t>(p.first_name_aliases.size());
  out[kSurnameAliases] = static_cast<int32_t>(p.surname_aliases.size());
  out[kTitles] = static_cast<int32_t>(p.titles.size());
  out[kTitlesAt] = static_cast<int32_t>(titles_.size());
  out += kExtraHeader;
  out = std::copy(p.nicknames.begin(), p.nicknames.end(), out);
  out = std::copy(p.aliases.begin(), p.aliases.end(), out);
  out = std::copy(p.first_name_aliases.begin(), p.first_name_aliases.end(), out);
  std::copy(p.surname_aliases.begin(), p.surname_aliases.end(), out);
  titles_.insert(titles_.end(), p.titles.begin(), p.titles.end());
  return r;
}

void PersonTable::push_back(const PersonView& p) {
  rows_.push_back(make_row(p, rows_.size()));
}

void PersonTable::push_back(const Person& p) {
  rows_.push_back(make_row(p, rows_.size()));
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
  // Grown as push_back grows it: a table lengthened one slot at a time must
  // not copy every row each time.
  const Person empty = empty_person();
  if (n > rows_.capacity()) rows_.reserve(std::max(n, 2 * rows_.capacity()));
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
