#include "compile/known_persons.h"

#include <algorithm>
#include <vector>

#include "storage/parallel.h"

namespace kvb::compile {

namespace {

// Fingerprints of `slots` free slots: zeros, which a large block has
// already.
UnsetVector<uint8_t> free_fingerprints(size_t slots) {
  UnsetVector<uint8_t> fp(UnsetAllocator<uint8_t>(true));
  fp.resize(slots);
  if (slots < large_alloc::kThreshold) std::fill(fp.begin(), fp.end(), uint8_t{0});
  return fp;
}

}  // namespace

KnownPersons::KnownPersons(size_t slots)
    : slots_(UnsetAllocator<Slot>(true)), fp_(free_fingerprints(slots)) {
  slots_.resize(slots);
}

void KnownPersons::reserve(size_t keys, const BaseBuilder& names) {
  size_t slots = slots_.size();
  while (slots * 2 < 3 * keys) slots *= 2;
  if (slots > slots_.size()) grow(slots, names);
}

void KnownPersons::place(const Entry& e) {
  const size_t mask = slots_.size() - 1;
  size_t i = e.hash & mask;
  while (fp_[i] != 0) i = (i + 1) & mask;
  fp_[i] = fingerprint(e.hash);
  slots_[i] = Slot{e.person, e.occurrence};
}

bool KnownPersons::place_before(const Entry& e, size_t end) {
  size_t i = e.hash & (slots_.size() - 1);
  while (fp_[i] != 0) {
    if (++i == end) return false;
  }
  fp_[i] = fingerprint(e.hash);
  slots_[i] = Slot{e.person, e.occurrence};
  return true;
}

void KnownPersons::enter_all(std::span<const Entry> entries, parallel::Workers* workers,
                             const BaseBuilder& names) {
  reserve(count_ + entries.size(), names);
  // Few entries are not worth the threads.
  constexpr size_t kFewEntries = 4096;
  if (!workers || workers->size() < 2 || entries.size() < kFewEntries) {
    for (const Entry& e : entries) place(e);
    count_ += entries.size();
    return;
  }
  // Each part of the table takes the entries whose own slot is in it, on a
  // thread of its own; an entry that would go past the part's end waits
  // for the others to be placed.
  const size_t parts = workers->size(), slots = slots_.size(), mask = slots - 1;
  std::vector<std::vector<Entry>> spilled(parts);
  workers->for_each(parts, [&](size_t part) {
    const size_t begin = slots * part / parts, end = slots * (part + 1) / parts;
    for (const Entry& e : entries) {
      const size_t own = e.hash & mask;
      if (own >= begin && own < end && !place_before(e, end)) spilled[part].push_back(e);
    }
  });
  for (const std::vector<Entry>& s : spilled) {
    for (const Entry& e : s) place(e);
  }
  count_ += entries.size();
}

void KnownPersons::clear() {
  std::fill(fp_.begin(), fp_.end(), uint8_t{0});
  count_ = 0;
}

void KnownPersons::grow(size_t slots, const BaseBuilder& names) {
  UnsetVector<Slot> grown(UnsetAllocator<Slot>(true));
  grown.resize(slots);
  UnsetVector<uint8_t> fp = free_fingerprints(slots);
  const size_t mask = slots - 1;
  for (size_t j = 0; j < slots_.size(); ++j) {
    if (fp_[j] == 0) continue;
    const auto [first, surname] = names.names(slots_[j].person);
    size_t i = hash_key(Key{surname, first, slots_[j].occurrence}) & mask;
    while (fp[i] != 0) i = (i + 1) & mask;
    fp[i] = fp_[j];
    grown[i] = slots_[j];
  }
  slots_ = std::move(grown);
  fp_ = std::move(fp);
}

}  // namespace kvb::compile
