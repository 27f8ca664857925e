// The persons a text has named so far, by their keys: a person's surname and
// first name (the base's string indexes) and its occurrence number.
//
// Open addressing: a slot holds the person and its occurrence number (its
// names are the builder's rows), with a byte of each key's hash in an array
// of its own (0 for a free slot) that a probe reads first: far smaller than
// the slots, it spares most probes the slot's cache line, and a match
// compares the names in the builder's row of the person.
//
// A table of millions of persons is out of every cache, and a lookup in it
// is a wait for memory. So the compiler keeps two: the persons of earlier
// batches of lines, which the workers look the persons of a batch up in
// before its lines are read (nothing changes it meanwhile), and the persons
// that batch adds, a table small enough to stay in the cache; the second
// goes into the first before the next batch is looked up (enter_all, on the
// workers, each filling a part of the table).
#pragma once

#include <cstdint>
#include <span>

#include "records/records.h"
#include "storage/base_builder.h"
#include "storage/large_alloc.h"

namespace kvb::parallel {
class Workers;
}

namespace kvb::compile {

struct Key {
  StringIndex surname, first;
  int32_t occurrence;
  friend bool operator==(const Key&, const Key&) = default;
};

inline uint64_t hash_key(const Key& k) {
  uint64_t h = static_cast<uint32_t>(k.surname) * 0x9E3779B97F4A7C15ull;
  h ^= (static_cast<uint64_t>(static_cast<uint32_t>(k.first)) + 0x632BE59BD9B4E019ull) *
       0xBF58476D1CE4E5B9ull;
  h ^= static_cast<uint32_t>(k.occurrence) * 0x94D049BB133111EBull;
  return h ^ (h >> 31);
}

class KnownPersons {
 public:
  // A person entered with the hash of its key.
  struct Entry {
    uint64_t hash;
    PersonIndex person;
    int32_t occurrence;
  };

  // A table of `slots` slots (a power of two).
  explicit KnownPersons(size_t slots);

  size_t size() const { return count_; }
  // Room for `keys` keys in all without growing.
  void reserve(size_t keys, const BaseBuilder& names);

  // The person of key k (of hash `hash`), or -1. Only reads: several
  // threads may look up at once while nothing is entered.
  PersonIndex find(const Key& k, uint64_t hash, const BaseBuilder& names) const {
    const uint8_t fp = fingerprint(hash);
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const uint8_t f = fp_[i];
      if (f == 0) return -1;
      if (f == fp && slots_[i].occurrence == k.occurrence) {
        const auto [first, surname] = names.names(slots_[i].person);
        if (surname == k.surname && first == k.first) return slots_[i].person;
      }
    }
  }

  // Enters a key that is not in the table.
  void enter(const Entry& e, const BaseBuilder& names) {
    if ((count_ + 1) * 3 > slots_.size() * 2) grow(slots_.size() * 2, names);
    place(e);
    ++count_;
  }
  // Enters keys none of which is in the table, on the workers when there
  // are many (none given: on this thread).
  void enter_all(std::span<const Entry> entries, parallel::Workers* workers,
                 const BaseBuilder& names);

  // Empties the table, keeping its size.
  void clear();

 private:
  struct Slot {  // read only where its fingerprint is set
    PersonIndex person;
    int32_t occurrence;
  };
  static uint8_t fingerprint(uint64_t hash) { return static_cast<uint8_t>(hash >> 56) | 1; }
  void grow(size_t slots, const BaseBuilder& names);
  // Puts e in the first free slot from its own on.
  void place(const Entry& e);
  // The same, looking no further than the slot before `end` (after its own,
  // and no wrapping round); whether there was a free one.
  bool place_before(const Entry& e, size_t end);

  // Left unwritten when made, in pages that read as zeros where the table
  // is large: a page is first touched where a worker fills its part of the
  // table or looks a person up in it. Huge pages where the system has them:
  // lookups all over a large table then miss far fewer address translations,
  // and a slow supply of them holds up a worker, not the reading thread.
  UnsetVector<Slot> slots_;
  UnsetVector<uint8_t> fp_;
  size_t count_ = 0;
};

}  // namespace kvb::compile
