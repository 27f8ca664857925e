#include "storage/index_build.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_set>

#include "names/name_key.h"
#include "names/name_order.h"
#include "storage/base_layout.h"
#include "storage/btree.h"
#include "storage/error.h"

namespace kvb::index {
namespace {

bool unnamed(const BaseArrays& base, const PersonView& p) {
  return base.strings.text(p.first_name) == "?" || base.strings.text(p.surname) == "?";
}

// fold_name of each string, computed once per string index. Folding two texts
// joined by a space gives the two folded texts joined by one space (or the
// non-empty one alone), so a person's combined forms are built from these
// without folding any text twice.
class FoldCache {
 public:
  explicit FoldCache(const StringTable& strings)
      : strings_(strings), done_(strings.size()), folded_(strings.size()) {}

  const std::string& operator()(StringIndex i) {
    strings_.text(i);  // checks the index
    const size_t k = static_cast<size_t>(i);
    if (!done_[k]) {
      folded_[k] = fold_name(strings_[k]);
      done_[k] = true;
    }
    return folded_[k];
  }

  std::string joined(StringIndex a, StringIndex b) { return join((*this)(a), (*this)(b)); }

  static std::string join(const std::string& x, const std::string& y) {
    if (x.empty()) return y;
    if (y.empty()) return x;
    std::string out;
    out.reserve(x.size() + 1 + y.size());
    out += x;
    out += ' ';
    out += y;
    return out;
  }

 private:
  const StringTable& strings_;
  std::vector<bool> done_;
  std::vector<std::string> folded_;
};

bool non_empty(const BaseArrays& base, StringIndex i) {
  return !base.strings.text(i).empty();
}

// The forms of one person, folded, without the main form and without repeats.
std::vector<std::string> name_forms(const BaseArrays& base, PersonIndex at, const PersonView& p,
                                    FoldCache& fold) {
  std::vector<std::string> out;
  if (unnamed(base, p)) return out;

  std::vector<StringIndex> title_names;
  for (const Title& t : p.titles) {
    if (t.name.kind == TitleName::Kind::NamedTitle) title_names.push_back(t.name.name);
  }
  std::vector<StringIndex> public_names;
  if (non_empty(base, p.public_name)) public_names.push_back(p.public_name);
  public_names.insert(public_names.end(), title_names.begin(), title_names.end());

  std::vector<StringIndex> first_names{p.first_name};
  first_names.insert(first_names.end(), p.first_name_aliases.begin(), p.first_name_aliases.end());
  first_names.insert(first_names.end(), public_names.begin(), public_names.end());

  std::vector<StringIndex> surnames{p.surname};
  surnames.insert(surnames.end(), p.surname_aliases.begin(), p.surname_aliases.end());
  surnames.insert(surnames.end(), p.nicknames.begin(), p.nicknames.end());
  if (p.sex == Sex::Female) {
    for (FamilyIndex f : p.unions) {
      const PersonView h = base.persons.at(base.couples.at(f).father);
      surnames.insert(surnames.end(), h.surname_aliases.begin(), h.surname_aliases.end());
      if (base.strings.text(h.surname) != "?") surnames.push_back(h.surname);
    }
  }

  std::unordered_set<std::string> seen{fold.joined(p.first_name, p.surname)};
  auto add = [&](std::string t) {
    if (seen.insert(t).second) out.push_back(std::move(t));
  };

  for (StringIndex x : public_names) add(fold(x));
  for (StringIndex f : first_names) {
    for (StringIndex s : surnames) add(fold.joined(f, s));
  }
  for (const Title& t : p.titles) {
    if (!non_empty(base, t.place)) continue;
    std::vector<StringIndex> xs;
    if (t.name.kind == TitleName::Kind::NamedTitle) {
      xs.push_back(t.name.name);
    } else if (non_empty(base, p.public_name)) {
      xs.push_back(p.public_name);
    }
    xs.push_back(p.first_name);
    xs.insert(xs.end(), p.first_name_aliases.begin(), p.first_name_aliases.end());
    for (StringIndex x : xs) add(fold.joined(x, t.place));
  }
  if (const std::optional<FamilyIndex> g = base.ascends.parents_at(at)) {
    const PersonView father = base.persons.at(base.couples.at(*g).father);
    for (const Title& t : father.titles) {
      if (!non_empty(base, t.place)) continue;
      add(fold.joined(p.first_name, t.place));
      for (StringIndex x : p.first_name_aliases) add(fold.joined(x, t.place));
    }
  }
  for (StringIndex a : p.aliases) add(fold(a));
  return out;
}

// Buckets are filled back to front, each new entry appended, and turned
// around once at the end: the entry put in last comes first.
void reverse_all(Buckets& buckets) {
  for (auto& b : buckets) std::reverse(b.begin(), b.end());
}

// Whether two persons carry the same `index` field (only in a corrupt base).
bool indexes_repeat(const PersonTable& persons) {
  std::vector<PersonIndex> xs(persons.size());
  for (size_t i = 0; i < xs.size(); ++i) xs[i] = persons[i].index;
  std::sort(xs.begin(), xs.end());
  return std::adjacent_find(xs.begin(), xs.end()) != xs.end();
}

uint32_t bucket_of_key(std::string_view key, uint32_t buckets) {
  return layout::name_hash(key) % buckets;
}

}  // namespace

std::vector<std::string> person_name_forms(const BaseArrays& base, PersonIndex p) {
  FoldCache fold(base.strings);
  return name_forms(base, p, base.persons.at(p), fold);
}

namespace {

// The name key of two texts joined by a space is the two name keys one after
// the other: folding joins the folded parts with one space, a particle ending
// the first part is dropped with that space, and the sound key starts a word
// after it as at the start of a text. And the running hash of a concatenation
// is that of the first part times 19^(length of the second) plus that of the
// second. So the bucket of any joined form comes from two per-string values,
// computed once per string index, without building a single text.
struct KeyHash {
  uint32_t hash = 0;   // the running name hash of the key, before masking
  uint32_t power = 1;  // 19^(length of the key), modulo 2^32

  static KeyHash of(std::string_view key) {
    KeyHash k;
    for (unsigned char c : key) {
      k.hash = k.hash * 19 + c;
      k.power *= 19;
    }
    return k;
  }
  KeyHash then(KeyHash b) const { return KeyHash{hash * b.power + b.hash, power * b.power}; }
  uint32_t bucket() const { return (hash & 0x3FFFFFFF) % kNameBuckets; }
};

class KeyHashCache {
 public:
  explicit KeyHashCache(const StringTable& strings)
      : strings_(strings), done_(strings.size()), keys_(strings.size()) {}

  KeyHash operator()(StringIndex i) {
    const std::string_view text = strings_.text(i);  // checks the index
    const size_t k = static_cast<size_t>(i);
    if (!done_[k]) {
      keys_[k] = KeyHash::of(name_key(text));
      done_[k] = true;
    }
    return keys_[k];
  }
  KeyHash joined(StringIndex a, StringIndex b) { return (*this)(a).then((*this)(b)); }

 private:
  const StringTable& strings_;
  std::vector<bool> done_;
  std::vector<KeyHash> keys_;
};

// Calls add(key) for the key of every name form of person p (at position
// `at`), the main form "first surname" first; the same forms as name_forms,
// repeats included.
template <class Add>
void for_each_form_key(const BaseArrays& base, PersonIndex at, const PersonView& p,
                       KeyHashCache& key, Add&& add) {
  add(key.joined(p.first_name, p.surname));
  auto non_empty = [&](StringIndex s) { return !base.strings.text(s).empty(); };
  auto each_public_name = [&](auto&& f) {
    if (non_empty(p.public_name)) f(p.public_name);
    for (const Title& t : p.titles) {
      if (t.name.kind == TitleName::Kind::NamedTitle) f(t.name.name);
    }
  };
  auto each_first_name = [&](auto&& f) {
    f(p.first_name);
    for (StringIndex x : p.first_name_aliases) f(x);
    each_public_name(f);
  };
  auto each_surname = [&](auto&& f) {
    f(p.surname);
    for (StringIndex x : p.surname_aliases) f(x);
    for (StringIndex x : p.nicknames) f(x);
    if (p.sex != Sex::Female) return;
    for (FamilyIndex u : p.unions) {
      const PersonView h = base.persons.at(base.couples.at(u).father);
      for (StringIndex x : h.surname_aliases) f(x);
      if (base.strings.text(h.surname) != "?") f(h.surname);
    }
  };

  each_public_name([&](StringIndex x) { add(key(x)); });
  each_first_name(
      [&](StringIndex f) { each_surname([&](StringIndex s) { add(key.joined(f, s)); }); });
  for (const Title& t : p.titles) {
    if (!non_empty(t.place)) continue;
    if (t.name.kind == TitleName::Kind::NamedTitle) {
      add(key.joined(t.name.name, t.place));
    } else if (non_empty(p.public_name)) {
      add(key.joined(p.public_name, t.place));
    }
    add(key.joined(p.first_name, t.place));
    for (StringIndex x : p.first_name_aliases) add(key.joined(x, t.place));
  }
  if (const std::optional<FamilyIndex> g = base.ascends.parents_at(at)) {
    const PersonView father = base.persons.at(base.couples.at(*g).father);
    for (const Title& t : father.titles) {
      if (!non_empty(t.place)) continue;
      add(key.joined(p.first_name, t.place));
      for (StringIndex x : p.first_name_aliases) add(key.joined(x, t.place));
    }
  }
  for (StringIndex a : p.aliases) add(key(a));
}

// A person's forms are the products of its lists (first names by surnames),
// so a few hostile lists could ask for billions of them. Real bases have a
// handful per person; far beyond that, the base is refused instead of
// indexed for hours.
uint64_t form_budget(size_t persons) {
  return (uint64_t{1} << 26) + 64 * uint64_t{persons};
}

}  // namespace

Buckets build_name_index(const BaseArrays& base) {
  Buckets buckets(kNameBuckets);
  KeyHashCache key(base.strings);
  // A person stands once in a bucket: its own entries are told apart by the
  // stamp of the buckets it touched. Another person can only hold the same
  // value when two persons carry the same index field, and then every entry
  // is remembered.
  const bool repeats = indexes_repeat(base.persons);
  std::unordered_set<uint64_t> entered;
  std::vector<uint32_t> stamp(kNameBuckets, 0);
  uint64_t budget = form_budget(base.persons.size());
  for (size_t i = 0; i < base.persons.size(); ++i) {
    const PersonView p = base.persons[i];
    if (unnamed(base, p)) continue;
    const uint32_t mine = static_cast<uint32_t>(i) + 1;
    for_each_form_key(base, static_cast<PersonIndex>(i), p, key, [&](KeyHash k) {
      if (budget-- == 0) {
        throw Error::failure("the persons of the base have too many name forms to index (person " +
                             std::to_string(i) + ")");
      }
      const uint32_t b = k.bucket();
      if (stamp[b] == mine) return;
      stamp[b] = mine;
      if (repeats && !entered.insert(uint64_t{b} << 32 | static_cast<uint32_t>(p.index)).second)
        return;
      buckets[b].push_back(p.index);
    });
  }
  reverse_all(buckets);
  return buckets;
}

Buckets build_fsname_table(const BaseArrays& base) {
  Buckets buckets(kNameBuckets);
  // A string index always falls in the bucket of its own text, so "already in
  // its bucket" is "entered before".
  std::vector<bool> entered(base.strings.size());
  auto enter = [&](StringIndex s) {
    const std::string_view text = base.strings.text(s);
    if (text == "?" || entered[static_cast<size_t>(s)]) return;
    entered[static_cast<size_t>(s)] = true;
    buckets[bucket_of_key(name_key(text), kNameBuckets)].push_back(s);
  };
  for (size_t i = 0; i < base.persons.size(); ++i) {
    const PersonView p = base.persons[i];
    enter(p.first_name);
    enter(p.surname);
  }
  reverse_all(buckets);
  return buckets;
}

uint32_t smallest_prime_from(uint64_t n) {
  for (uint64_t x = std::max<uint64_t>(n, 2);; ++x) {
    bool prime = true;
    for (uint64_t d = 2; d <= x / d; ++d) {
      if (x % d == 0) {
        prime = false;
        break;
      }
    }
    if (prime) return static_cast<uint32_t>(x);
  }
}

StringHash build_string_hash(const BaseArrays& base) {
  const size_t n_strings = base.strings.size();
  StringHash h;
  h.heads.assign(smallest_prime_from(std::max<uint64_t>(2, 10 * uint64_t{n_strings})), -1);
  h.links.assign(n_strings, -1);
  const uint64_t n = h.heads.size();
  for (size_t i = 0; i < n_strings; ++i) {
    const uint64_t b = layout::name_hash(base.strings[i]) % n;
    h.links[i] = h.heads[b];
    h.heads[b] = static_cast<int32_t>(i);
  }
  return h;
}

namespace {

// The key order over one table of strings.
struct TextOrder {
  const StringTable* strings;
  int operator()(StringIndex a, StringIndex b) const {
    if (a == b) return 0;
    return compare_names(strings->text(a), strings->text(b));
  }
};

using SlotMap = Btree<StringIndex, int32_t, TextOrder>;
using NameMap = Btree<StringIndex, PersonList, TextOrder>;

// The tree of `slots` with each slot replaced by its final key and list; the
// shape and heights stay as they are. Recurses as deep as the tree is high.
NameMapTree rebuild(const SlotMap::Tree& t, const std::vector<StringIndex>& keys,
                    std::vector<PersonList>& lists) {
  if (!t) return nullptr;
  NameMapTree left = rebuild(t->left(), keys, lists);
  NameMapTree right = rebuild(t->right(), keys, lists);
  const int32_t slot = t->data();
  return NameMap::create(std::move(left), keys[slot], std::move(lists[slot]), std::move(right));
}

}  // namespace

NameMapTree build_key_map(const BaseArrays& base, KeyField field) {
  // Adding (key, person :: persons of key) for every person in turn gives each
  // key class one node, placed where the class was first added (adding an
  // equal key changes no height, so no shape), holding the key of the class's
  // last person and its persons last first. The tree of first additions is
  // built once; each string index finds its class by a search only once.
  const SlotMap slots_order{TextOrder{&base.strings}};
  SlotMap::Tree slots = SlotMap::empty();
  std::vector<StringIndex> keys;
  std::vector<PersonList> lists;
  std::vector<int32_t> slot_of(base.strings.size(), -1);
  for (size_t i = 0; i < base.persons.size(); ++i) {
    const PersonView p = base.persons[i];
    const StringIndex key = field == KeyField::Surname ? p.surname : p.first_name;
    base.strings.text(key);  // checks the index
    int32_t& slot = slot_of[static_cast<size_t>(key)];
    if (slot < 0) {
      if (const int32_t* found = slots_order.find(key, slots)) {
        slot = *found;
      } else {
        slot = static_cast<int32_t>(keys.size());
        slots = slots_order.add(key, slot, slots);
        keys.push_back(key);
        lists.emplace_back();
      }
    }
    keys[slot] = key;
    lists[slot].push_back(p.index);
  }
  for (PersonList& l : lists) std::reverse(l.begin(), l.end());
  return rebuild(slots, keys, lists);
}

}  // namespace kvb::index
