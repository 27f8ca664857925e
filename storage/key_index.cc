// Ordered search through the surname and first-name maps of kv2.
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "names/name_order.h"
#include "storage/base.h"
#include "storage/btree.h"
#include "storage/btree_codec.h"
#include "storage/error.h"

namespace kvb {
namespace {

// The key order of a base's maps: two string indexes are equal when they are
// the same index; otherwise their texts, in that base, compare by
// compare_names. Each map holds the order of its own base, so that bases open
// side by side never see each other's strings.
struct KeyOrder {
  Base* base;
  int operator()(StringIndex a, StringIndex b) const {
    if (a == b) return 0;
    return compare_names(base->strings().get(a), base->strings().get(b));
  }
};

using KeyMap = Btree<StringIndex, PersonList, KeyOrder>;
using Entry = std::pair<StringIndex, PersonList>;

// A tree of entries[from, to), given in key order, as balanced as it gets
// (it recurses as deep as the tree is high).
NameMapTree balanced(std::vector<Entry>& entries, size_t from, size_t to) {
  if (from == to) return nullptr;
  const size_t mid = from + (to - from) / 2;
  NameMapTree left = balanced(entries, from, mid);
  NameMapTree right = balanced(entries, mid + 1, to);
  return KeyMap::create(std::move(left), entries[mid].first, std::move(entries[mid].second),
                        std::move(right));
}

// A map is stored in the order of the texts its keys had when it was
// written, and searched in the order of the texts they have now: a key whose
// text was changed since would stand out of order, and a search passing it
// would go astray, missing keys that are there. Its entry is taken out and
// put back where its text now sorts; where a key of equal text stands there,
// its persons follow that key's.
NameMapTree reordered(const KeyMap& order, const PatchList<std::string>& strings,
                      const NameMapTree& stored) {
  if (strings.empty()) return stored;
  std::vector<Entry> kept, moved;
  KeyMap::iter([&](StringIndex k,
                   const PersonList& l) { (strings.find(k) ? moved : kept).emplace_back(k, l); },
               stored);
  if (moved.empty()) return stored;
  NameMapTree t = balanced(kept, 0, kept.size());
  const KeyOrder& compare = order.comparison();
  for (Entry& e : moved) {
    const StringIndex k = e.first;
    PersonList& l = e.second;
    const std::optional<StringIndex> at =
        KeyMap::lower_bound([&](StringIndex key) { return compare(k, key); }, t);
    if (!at || compare(k, *at) != 0) {
      t = order.add(k, std::move(l), t);
      continue;
    }
    PersonList both = *order.find(*at, t);
    for (const PersonIndex p : l) {
      if (std::find(both.begin(), both.end(), p) == both.end()) both.push_back(p);
    }
    t = order.add(*at, std::move(both), t);
  }
  return t;
}

}  // namespace

struct KeyIndex::Map {
  explicit Map(Base& base) : order(KeyOrder{&base}) {}
  KeyMap order;
  NameMapTree tree;
};

KeyIndex::KeyIndex(Base& base, bool surname) : base_(base), surname_(surname) {}
KeyIndex::~KeyIndex() = default;

// The stored map, its keys in the order of their texts now, with the persons
// changed since the base was written added; read at the first use and kept.
KeyIndex::Map& KeyIndex::map() {
  if (map_) return *map_;
  io::InputChannel& in = base_.string_index_channel();
  const int32_t at =
      surname_ ? base_.string_index_header_.surname_map : base_.string_index_header_.first_name_map;
  if (at < 0) throw Error::failure("bad string index header: negative map position");
  in.seek(static_cast<uint64_t>(at));
  auto m = std::make_unique<Map>(base_);
  m->tree = reordered(m->order, base_.patches_.strings, NameMapCodec::read_whole(in));
  base_.patches_.persons.for_each_recent_first([&](int32_t, const Person& p) {
    const StringIndex key = surname_ ? p.surname : p.first_name;
    const PersonList* old = m->order.find(key, m->tree);
    if (old && std::find(old->begin(), old->end(), p.index) != old->end()) return;
    PersonList l{p.index};
    if (old) l.insert(l.end(), old->begin(), old->end());
    m->tree = m->order.add(key, std::move(l), m->tree);
  });
  map_ = std::move(m);
  return *map_;
}

std::vector<PersonIndex> KeyIndex::find(StringIndex k) {
  Map& m = map();
  const PersonList* l = m.order.find(k, m.tree);
  return l ? *l : std::vector<PersonIndex>{};
}

std::optional<StringIndex> KeyIndex::first_from(std::string_view s) {
  Map& m = map();
  return KeyMap::lower_bound(
      [&](StringIndex key) { return compare_names(s, base_.strings().get(key)); }, m.tree);
}

std::optional<StringIndex> KeyIndex::next_after(StringIndex k) {
  Map& m = map();
  return m.order.successor(k, m.tree);
}

}  // namespace kvb
