#include "storage/tables.h"

#include <algorithm>
#include <cstring>

#include "storage/error.h"

namespace kvb {

void fail_out_of_bounds(std::string_view array, int64_t index, size_t count) {
  throw Error::failure("access " + std::string(array) + " out of bounds (index " +
                       std::to_string(index) + " of " + std::to_string(count) + ")");
}

namespace {

template <class T>
uint32_t checked_offset(const std::vector<T>& pool) {
  if (pool.size() >= UINT32_MAX) throw Error::failure("table too large to hold in memory");
  return static_cast<uint32_t>(pool.size());
}

}  // namespace

// ---- StringTable ----

void StringTable::adopt(std::unique_ptr<uint8_t[]> block, std::vector<std::string_view> texts) {
  blocks_.push_back(std::move(block));
  if (texts_.empty()) {
    texts_ = std::move(texts);
  } else {
    texts_.insert(texts_.end(), texts.begin(), texts.end());
  }
}

std::string_view StringTable::store(std::string_view s) {
  if (s.empty()) return {};
  constexpr size_t kBlock = 1 << 16;
  if (s.size() > kBlock / 4) {
    auto block = std::make_unique_for_overwrite<uint8_t[]>(s.size());
    std::memcpy(block.get(), s.data(), s.size());
    std::string_view v(reinterpret_cast<const char*>(block.get()), s.size());
    blocks_.push_back(std::move(block));
    return v;
  }
  if (free_size_ < s.size()) {
    blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(kBlock));
    free_ = reinterpret_cast<char*>(blocks_.back().get());
    free_size_ = kBlock;
  }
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

uint32_t PersonTable::append_ints(std::span<const int32_t> xs) {
  const uint32_t at = checked_offset(ints_);
  ints_.insert(ints_.end(), xs.begin(), xs.end());
  return at;
}

PersonTable::Row PersonTable::make_row(const PersonView& p) {
  Row r;
  r.first_name = p.first_name;
  r.surname = p.surname;
  r.occurrence = p.occurrence;
  r.photo = p.photo;
  r.public_name = p.public_name;
  r.occupation = p.occupation;
  r.birth_place = p.birth_place;
  r.death_place = p.death_place;
  r.notes = p.notes;
  r.sources = p.sources;
  r.index = p.index;
  r.birth_date = p.birth.date;
  r.death_date = p.death.date;
  r.sex = p.sex;
  r.birth_kind = p.birth.kind;
  r.death_kind = p.death.kind;
  r.death_reason = p.death.reason;
  r.unions_count = static_cast<uint32_t>(p.unions.size());
  r.unions_at = append_ints(p.unions);
  if (p.nicknames.empty() && p.aliases.empty() && p.first_name_aliases.empty() &&
      p.surname_aliases.empty() && p.titles.empty()) {
    r.extra_at = kNoExtra;
  } else {
    r.extra_at = checked_offset(ints_);
    const int32_t header[6] = {
        static_cast<int32_t>(p.nicknames.size()),          static_cast<int32_t>(p.aliases.size()),
        static_cast<int32_t>(p.first_name_aliases.size()), static_cast<int32_t>(p.surname_aliases.size()),
        static_cast<int32_t>(p.titles.size()),             static_cast<int32_t>(titles_.size())};
    append_ints(header);
    append_ints(p.nicknames);
    append_ints(p.aliases);
    append_ints(p.first_name_aliases);
    append_ints(p.surname_aliases);
    titles_.insert(titles_.end(), p.titles.begin(), p.titles.end());
  }
  return r;
}

PersonView PersonTable::operator[](size_t i) const {
  const Row& r = rows_[i];
  PersonView v;
  v.first_name = r.first_name;
  v.surname = r.surname;
  v.occurrence = r.occurrence;
  v.photo = r.photo;
  v.public_name = r.public_name;
  v.occupation = r.occupation;
  v.sex = r.sex;
  v.birth_place = r.birth_place;
  v.death_place = r.death_place;
  v.birth = Birth{r.birth_kind, r.birth_date};
  v.death = Death{r.death_kind, r.death_reason, r.death_date};
  v.unions = {ints_.data() + r.unions_at, r.unions_count};
  v.notes = r.notes;
  v.sources = r.sources;
  v.index = r.index;
  if (r.extra_at != kNoExtra) {
    const int32_t* h = ints_.data() + r.extra_at;
    const int32_t* p = h + 6;
    auto take = [&p](int32_t n) {
      std::span<const int32_t> s(p, static_cast<size_t>(n));
      p += n;
      return s;
    };
    v.nicknames = take(h[0]);
    v.aliases = take(h[1]);
    v.first_name_aliases = take(h[2]);
    v.surname_aliases = take(h[3]);
    v.titles = {titles_.data() + h[5], static_cast<size_t>(h[4])};
  }
  return v;
}

void PersonTable::push_back(const PersonView& p) { rows_.push_back(make_row(p)); }

void PersonTable::set(PersonIndex i, const PersonView& p) { rows_.at(static_cast<size_t>(i)) = make_row(p); }

void PersonTable::resize(size_t n) {
  if (n <= rows_.size()) {
    rows_.resize(n);
    return;
  }
  const Person empty = empty_person();
  const Row r = make_row(view_of(empty));
  rows_.resize(n, r);
}

// ---- FamilyTable ----

void FamilyTable::reserve(size_t families, size_t children) {
  rows_.reserve(families);
  ints_.reserve(children);
}

FamilyTable::Row FamilyTable::make_row(const FamilyView& f) {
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

FamilyView FamilyTable::operator[](size_t i) const {
  const Row& r = rows_[i];
  return FamilyView{r.marriage,
                    r.marriage_place,
                    Divorce{r.divorce_kind, r.divorce_date},
                    {ints_.data() + r.children_at, r.children_count},
                    r.comment,
                    r.origin_file,
                    r.index};
}

void FamilyTable::push_back(const FamilyView& f) { rows_.push_back(make_row(f)); }

void FamilyTable::set(FamilyIndex i, const FamilyView& f) { rows_.at(static_cast<size_t>(i)) = make_row(f); }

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
  const uint32_t extra = store_extra(a);
  if (extra_at_.empty()) {
    if (extra == kNoExtra) return;
    // The first ascend with extra fields: the ones before it have none.
    extra_at_.assign(parents_.size() - 1, kNoExtra);
  }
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
