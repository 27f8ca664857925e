// The whole-value form: a stored object as a file holds it (20-byte header,
// then the body), read through an in-memory Env.
//
// The input is the file. It is read as a generic value (read_whole_value),
// then as a body (read_whole_body) given to every typed decoder of a whole
// object: the five record arrays, the patch set and the stored name map.
// Besides not crashing:
//   - read_whole_value leaves the position just after the body, and a second
//     value may follow;
//   - the body read alone decodes to the same value;
//   - a value that decoded is written again (write_whole_value), reads back
//     equal, encoded_size is its body's length, and it has a fingerprint;
//   - a typed object that decoded is also a generic value, and its own
//     encoding decodes to the same object and the same generic value;
//   - the arrays whose common records are read on their bytes read as the
//     general record decoder reads them, element after element: the same
//     table, or the same failure;
//   - ordered-map operations on a map that decoded never fail: its heights
//     were checked, so rebalancing always finds the nodes it needs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "storage/btree.h"
#include "storage/btree_codec.h"
#include "storage/iovalue.h"
#include "storage/patch_set.h"
#include "storage/record_codec.h"
#include "support/general_decoding.h"
#include "support/memory_env.h"

namespace kvb::fuzz {
namespace {

using test::MemoryEnv;

uint32_t be32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

StoredValue generic_of(std::string_view body) {
  return decode_whole_body(reinterpret_cast<const uint8_t*>(body.data()), body.size(), 0);
}

// Writes through an OutputChannel into a file of the Env.
template <class Write>
void write_file(MemoryEnv& env, const std::string& path, Write&& write) {
  auto f = env.open_write(path);
  io::OutputChannel out(*f);
  write(out);
  out.flush();
  f->close();
}

void check_value(MemoryEnv& env, std::string_view bytes, const StoredValue& value, uint64_t end) {
  if (end != kWholeHeaderSize + uint64_t{be32(bytes, 4)}) {
    broken("read_whole_value did not stop just after the body");
  }
  must("writing a decoded whole value", [&] {
    write_file(env, "w", [&](io::OutputChannel& out) { write_whole_value(out, value); });
  });
  const std::string& written = env.contents("w");
  must("reading a written whole value", [&] {
    auto f = env.open_read("w");
    io::InputChannel in(*f);
    if (!(read_whole_value(in) == value)) broken("a whole value changed through its own encoding");
  });
  must("measuring a decoded value", [&] {
    if (iovalue::encoded_size(value) != written.size() - kWholeHeaderSize) {
      broken("encoded_size is not the body length written");
    }
  });
  must("fingerprinting a decoded value", [&] { iovalue::fingerprint(value); });
}

// One typed array decoder and the encoder of its elements.
template <class Table, class Decode, class Put>
void check_array(const WholeBody& body, const std::optional<StoredValue>& value, const char* kind,
                 Decode&& decode, Put&& put) {
  std::optional<Table> table;
  if (!attempt([&] { table = decode(copy_body(body)); })) return;
  if (!value) broken("an array decoded where the generic reader found no value", kind);

  std::string again;
  must("encoding a decoded array", [&] {
    code::StringSink sink{again};
    code::Words words;
    code::put_block_header(sink, 0, table->size(), code::Form::Whole);
    for (size_t i = 0; i < table->size(); ++i) put(sink, *table, i, words);
  });
  must("decoding an array's own encoding", [&] {
    if (!same_tables(decode(body_of(again)), *table)) {
      broken("an array changed through its own encoding", kind);
    }
  });
  must("reading an array's encoding as a value", [&] {
    if (!(generic_of(again) == *value)) broken("an array's encoding is another value", kind);
  });
}

// Most persons, families and ascends are read straight into their rows, the
// others by the general decoder: from any bytes, both must give the same
// table or fail with the same report.
template <class Table>
void check_record_paths(const WholeBody& body, const char* kind,
                        test::Decoded<Table> (*general)(std::string_view),
                        Table (*decode_array)(const WholeBody&)) {
  const std::string_view bytes(reinterpret_cast<const char*>(body.data.get()), body.size);
  const test::Decoded<Table> reference = general(bytes);
  const test::Decoded<Table> array = test::array_decoding(bytes, decode_array);
  if (reference.failure != array.failure) {
    broken("an array and its elements read on the general path fail otherwise",
           std::string(kind) + ": " + array.failure + " / " + reference.failure);
  }
  if (reference.table && !same_tables(*reference.table, *array.table)) {
    broken("an array reads otherwise than on the general path", kind);
  }
}

void check_patch_set(MemoryEnv& env, const WholeBody& body,
                     const std::optional<StoredValue>& value) {
  std::optional<PatchSet> patches;
  if (!attempt([&] { patches = decode_patch_set(body); })) return;
  if (!value) broken("a patch set decoded where the generic reader found no value");
  must("writing a decoded patch set", [&] {
    write_file(env, "p", [&](io::OutputChannel& out) { write_patch_set(out, *patches); });
  });
  must("reading a written patch set", [&] {
    auto f = env.open_read("p");
    io::InputChannel in(*f);
    if (!same_patches(decode_patch_set(read_whole_body(in)), *patches)) {
      broken("a patch set changed through its own encoding");
    }
  });
}

using IntMap = Btree<int32_t, PersonList, NaturalOrder<int32_t>>;

void collect_keys(const NameMapTree& t, std::vector<int32_t>& keys) {
  if (!t || keys.size() >= 8) return;
  keys.push_back(t->key());
  collect_keys(t->left(), keys);
  collect_keys(t->right(), keys);
}

// Updates and searches on a tree read back, as the lookups make them.
void exercise_map(const NameMapTree& stored) {
  std::vector<int32_t> keys;
  collect_keys(stored, keys);
  for (int32_t k : {-1, 0, 1, 1000, code::kMaxInt, code::kMinInt}) keys.push_back(k);
  const IntMap order;
  NameMapTree t = stored;
  must("updating a stored map", [&] {
    for (int32_t k : keys) {
      order.find(k, t);
      order.successor(k, t);
      IntMap::lower_bound([k](int32_t key) { return key < k ? 1 : key > k ? -1 : 0; }, t);
      t = order.add(k, PersonList{k}, t);
    }
    NameMapTree r = stored;
    for (int32_t k : keys) r = order.remove(k, r);
    for (int32_t k : keys) t = order.remove(k, t);
  });
}

void check_name_map(MemoryEnv& env, const std::optional<StoredValue>& value) {
  std::optional<NameMapTree> tree;
  if (!attempt([&] {
        auto f = env.open_read("v");
        io::InputChannel in(*f);
        tree = NameMapCodec::read_whole(in);
      })) {
    return;
  }
  if (!value) broken("a name map decoded where the generic reader found no value");
  must("writing a decoded name map", [&] {
    write_file(env, "m", [&](io::OutputChannel& out) { NameMapCodec::write_whole(out, *tree); });
  });
  must("reading a written name map", [&] {
    auto f = env.open_read("m");
    io::InputChannel in(*f);
    if (!same_tree(NameMapCodec::read_whole(in), *tree)) {
      broken("a name map changed through its own encoding");
    }
    in.seek(0);
    if (!(read_whole_value(in) == *value)) broken("a name map's encoding is another value");
  });
  exercise_map(*tree);
}

void run(std::string_view bytes) {
  MemoryEnv env;
  env.set_contents("v", std::string(bytes));

  std::optional<StoredValue> value;
  uint64_t end = 0;
  {
    auto f = env.open_read("v");
    io::InputChannel in(*f);
    if (attempt([&] { value = read_whole_value(in); })) {
      end = in.position();
      attempt([&] { read_whole_value(in); });  // a second value after the first
    }
  }
  if (value) check_value(env, bytes, *value, end);

  std::optional<WholeBody> body;
  {
    auto f = env.open_read("v");
    io::InputChannel in(*f);
    attempt([&] { body = read_whole_body(in); });
  }
  if (!body) {
    if (value) broken("read_whole_value succeeded where read_whole_body failed");
    return;
  }
  if (value) {
    must("decoding the body alone", [&] {
      if (!(decode_whole_body(body->data.get(), body->size, 0) == *value)) {
        broken("the body read alone is another value");
      }
    });
  }

  check_array<PersonTable>(
      *body, value, "persons", [](WholeBody b) { return codec::decode_persons(b); },
      [](auto& s, const PersonTable& t, size_t i, code::Words& w) {
        codec::put_person(s, t[i], w);
      });
  check_record_paths(*body, "persons", test::general_persons, codec::decode_persons);
  check_record_paths(*body, "families", test::general_families, codec::decode_families);
  check_record_paths(*body, "ascends", test::general_ascends, codec::decode_ascends);
  check_array<AscendTable>(
      *body, value, "ascends", [](WholeBody b) { return codec::decode_ascends(b); },
      [](auto& s, const AscendTable& t, size_t i, code::Words& w) {
        codec::put_ascend(s, t[i], w);
      });
  check_array<FamilyTable>(
      *body, value, "families", [](WholeBody b) { return codec::decode_families(b); },
      [](auto& s, const FamilyTable& t, size_t i, code::Words& w) {
        codec::put_family(s, t[i], w);
      });
  check_array<CoupleTable>(
      *body, value, "couples", [](WholeBody b) { return codec::decode_couples(b); },
      [](auto& s, const CoupleTable& t, size_t i, code::Words& w) {
        codec::put_couple(s, t[i], w);
      });
  check_array<StringTable>(
      *body, value, "strings", [](WholeBody b) { return codec::decode_strings(std::move(b)); },
      [](auto& s, const StringTable& t, size_t i, code::Words& w) { codec::put_text(s, t[i], w); });
  check_patch_set(env, *body, value);
  check_name_map(env, value);
}

}  // namespace
}  // namespace kvb::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvb::fuzz::run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
