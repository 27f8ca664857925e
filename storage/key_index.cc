// Ordered search through the surname and first-name maps of kv2.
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

}  // namespace

struct KeyIndex::Map {
  explicit Map(Base& base) : order(KeyOrder{&base}) {}
  KeyMap order;
  NameMapTree tree;
};

KeyIndex::KeyIndex(Base& base, bool surname) : base_(base), surname_(surname) {}
KeyIndex::~KeyIndex() = default;

// The stored map with the persons changed since the base was written added,
// read at the first use and kept.
KeyIndex::Map& KeyIndex::map() {
  if (map_) return *map_;
  io::InputChannel& in = base_.string_index_channel();
  const int32_t at =
      surname_ ? base_.string_index_header_.surname_map : base_.string_index_header_.first_name_map;
  if (at < 0) throw Error::failure("bad string index header: negative map position");
  in.seek(static_cast<uint64_t>(at));
  auto m = std::make_unique<Map>(base_);
  m->tree = NameMapCodec::read_whole(in);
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
