// The derived index structures of a base, computed from its loaded arrays.
//
//   name index table        inx  16383 buckets by name_hash(name key)  person indexes
//   strings-of-fsname table inx  16383 buckets by name_hash(name key)  first-name and surname
//   string indexes string hash table       kv2  n buckets by name_hash(string)        string
//   indexes, chained surname / first-name map kv2 one key per name string, key order    person
//   indexes
//
// Every structure is built afresh, in person-index order, exactly as the
// lookups expect to read it: within a bucket the most recently entered index
// comes first; each chain runs from the highest string index of its bucket
// down to the lowest; each map list holds its persons most recent first.
// All builders run in time linear in the size of the base.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/btree_codec.h"
#include "storage/tables.h"

namespace kvb::index {

inline constexpr uint32_t kNameBuckets = 16383;

using Buckets = std::vector<std::vector<int32_t>>;

// The folded texts, besides "first surname", under which a person can also be
// found: public names, title names, first names with surnames (and a wife's
// with her husbands'), title places, aliases. Empty for an unnamed person.
std::vector<std::string> person_name_forms(const BaseArrays& base, PersonIndex p);

Buckets build_name_index(const BaseArrays& base);
Buckets build_fsname_table(const BaseArrays& base);

struct StringHash {
  std::vector<int32_t> heads;  // n >= 2 entries: the smallest prime >= max(2, 10 × strings)
  std::vector<int32_t> links;  // one per string
};
StringHash build_string_hash(const BaseArrays& base);
// The smallest prime not below n (n >= 2).
uint32_t smallest_prime_from(uint64_t n);

enum class KeyField { Surname, FirstName };
// The map from each surname (or first name) to its persons, in key order.
// Binds the key order to `base`'s strings while it is built.
NameMapTree build_key_map(const BaseArrays& base, KeyField field);

}  // namespace kvb::index
