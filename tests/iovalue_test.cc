/*
 * Pins down the bytes of stored values in two forms: the bare element form, and the whole-value
 * form that puts a 20-byte header before the body. The element tests pass values through in-memory
 * sinks and sources and compare hex text. The whole-value tests go through channels over an
 * in-memory environment, with hand-made files whose header may disagree with the body. Expected
 * failures are compared as report texts. The last test drives the header writer and the reader
 * directly, where the two forms part.
 */
#include "storage/iovalue.h"

#include <gtest/gtest.h>

#include "storage/file_io.h"
#include "storage/value_code.h"
#include "support/hex.h"

#include <string>

#include "support/memory_env.h"

namespace kvb {
namespace {

using V = StoredValue;

using test::hex;
using test::unhex;

class StringSink final : public ByteSink {
 public:
  std::string bytes;
  void write_byte(int b) override { bytes += static_cast<char>(b); }
  void write_bytes(std::string_view s, size_t off, size_t n) override {
    bytes.append(s.substr(off, n));
  }
};

class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string b) : bytes(std::move(b)) {}
  std::string bytes;
  size_t pos = 0;
  uint8_t read_byte() override {
    if (pos >= bytes.size()) throw Error::end_of_file();
    return static_cast<uint8_t>(bytes[pos++]);
  }
  void read_bytes(char* buf, size_t off, size_t n) override {
    // pos never passes the end, so the subtraction cannot wrap, while pos + n could for a huge n.
    // A short read throws before anything is copied or pos moves.
    if (bytes.size() - pos < n) throw Error::end_of_file();
    bytes.copy(buf + off, n, pos);
    pos += n;
  }
};

std::string encode(const V& v) {
  StringSink s;
  iovalue::output_to(s, v);
  return s.bytes;
}

// Bytes after the value are ignored unless the caller asks for `consumed`, which is set only when
// decoding succeeds.
V decode(const std::string& bytes, size_t* consumed = nullptr) {
  StringSource src(bytes);
  V v = iovalue::input_from(src);
  if (consumed) *consumed = src.pos;
  return v;
}

V list_of(std::initializer_list<int> xs) {
  V tail = V::integer(0);
  std::vector<int> items(xs);
  // Built from the last item back, since each cell holds its tail: {1, 2} becomes block(0, {1,
  // block(0, {2, 0})}), and an empty list is the integer 0.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    tail = V::block(0, {V::integer(*it), tail});
  }
  return tail;
}

std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.report();
  }
  // Returned as text so that a missing failure shows up as a mismatch with the expected report.
  // Exceptions other than Error pass through to the test.
  return "no failure";
}

// Small values fit in their first byte: 0x40 + n for integers 0 to 63, 0x20 + length for strings,
// 0x80 + 16 * fields + tag for blocks, so one field of tag 0 gives 90. A tag above 15 or more than
// seven fields takes code 08 and a four-byte word, tag + fields << 10: tag 16 with one field is
// 0x410.
TEST(Iovalue, EncodingExamples) {
  std::vector<V> eight(8, V::integer(1));
  const struct {
    V value;
    std::string bytes;
  } rows[] = {
      {V::integer(0), "40"},
      {V::integer(63), "7F"},
      {V::integer(64), "00 40"},
      {V::integer(-1), "00 FF"},
      {V::integer(128), "01 00 80"},
      {V::integer(-129), "01 FF 7F"},
      {V::integer(32768), "02 00 00 80 00"},
      {V::integer(1073741823), "02 3F FF FF FF"},
      {V::string(""), "20"},
      {V::block(0), "80"},
      {V::block(1), "81"},
      {V::block(16), "08 00 00 00 10"},
      {V::block(16, {V::integer(5)}), "08 00 00 04 10 45"},
      {list_of({1, 2}), "A0 41 A0 42 40"},
      {V::block(0, {V::string("ab")}), "90 22 61 62"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(hex(encode(r.value)), r.bytes);
    EXPECT_EQ(decode(unhex(r.bytes)), r.value) << r.bytes;
    // The hex text has three characters a byte less the last space: "A0 41 A0 42 40" is 14
    // characters, and 15 / 3 = 5 bytes.
    EXPECT_EQ(iovalue::encoded_size(r.value), (r.bytes.size() + 1) / 3);
  }
  EXPECT_EQ(hex(encode(V::block(0, eight))).substr(0, 14), "08 00 00 20 00");
  EXPECT_EQ(hex(encode(V::block(0, std::vector<V>(7, V::integer(1))))).substr(0, 2), "F0");
}

TEST(Iovalue, IntegerAndStringWidths) {
  // Each pair of rows sits on both sides of a width change. Only 0 to 63 take one byte; a negative
  // number takes at least two, even -1.
  const struct {
    int64_t n;
    size_t bytes;
  } ints[] = {{63, 1},     {64, 2},         {-1, 2},           {-128, 2},   {127, 2},
              {128, 3},    {-129, 3},       {32767, 3},        {-32768, 3}, {32768, 5},
              {-32769, 5}, {-(1 << 30), 5}, {(1 << 30) - 1, 5}};
  for (const auto& r : ints) {
    const std::string b = encode(V::integer(r.n));
    EXPECT_EQ(b.size(), r.bytes) << r.n;
    EXPECT_EQ(decode(b).int_value(), r.n);
  }
  const struct {
    size_t len;
    std::string head;
  } strings[] = {{0, "20"}, {31, "3F"}, {32, "09 20"}, {255, "09 FF"}, {256, "0A 00 00 01 00"}};
  for (const auto& r : strings) {
    const V s = V::string(std::string(r.len, 'x'));
    const std::string b = encode(s);
    EXPECT_EQ(hex(b).substr(0, r.head.size()), r.head);
    EXPECT_EQ(decode(b), s);
  }
  // One past the largest integer, (1 << 30) - 1. The value itself cannot be made, so no encoder
  // ever meets it.
  EXPECT_THROW(V::integer(int64_t{1} << 30), Error);
}

// An integer reaches a string, a counting sink and an output channel by
// three ways (byte by byte, counted, one reservation in the channel's
// buffer): all must agree, also where the channel's smallest buffer fills up
// in the middle of an integer.
TEST(Iovalue, IntegersReadAlikeThroughEverySink) {
  const int32_t values[] = {0,     63,     64,     -1,    -128,          127,        128,
                            -129,  32767,  -32768, 32768, -32769,        1 << 29,    -(1 << 30),
                            77777, -54321, 5,      -3000, (1 << 30) - 1, 0x12345678, -2};
  std::string expected;
  code::StringSink string_sink{expected};
  code::CountingSink counted;
  test::MemoryEnv env;
  auto f = env.open_write("/ints");
  io::OutputChannel out(*f, 64);
  for (int round = 0; round < 50; ++round) {
    for (int32_t v : values) {
      code::put_int(string_sink, v);
      code::put_int(counted, v);
      code::put_int(out, v);
    }
    // The integers of a round take 68 bytes, so this byte makes 69. Counted in blocks of 64, each
    // round then starts 5 bytes further on; with 68 the starting places would repeat after 16
    // rounds.
    out.write_byte(0x40);  // shifts where the next round's integers fall
    string_sink.write_byte(0x40);
    counted.write_byte(0x40);
  }
  // The channel buffers its output, so the file is complete only after this.
  out.flush();
  EXPECT_EQ(counted.n, expected.size());
  EXPECT_EQ(env.contents("/ints"), expected);
  // Checks against fixed bytes as well, since the three ways could agree on a wrong encoding. The
  // twelfth byte cuts 128 (01 00 80) short.
  EXPECT_EQ(hex(expected.substr(0, 12)), "40 7F 00 40 00 FF 00 80 00 7F 01 00");
}

TEST(Iovalue, DecodingReadsThirtyOneBits) {
  // Bit 31 of a four-byte integer is dropped and bit 30 becomes the sign.
  EXPECT_EQ(decode(unhex("02 80 00 00 05")).int_value(), 5);
  EXPECT_EQ(decode(unhex("02 40 00 00 00")).int_value(), -(1 << 30));
  // The element form reads the field count from bits 10 to 30.
  V big = decode(unhex("08 80 00 04 03 45"));
  // The word 0x80000403 has 3 in its low byte, and 0x403 >> 10 is 1. If bit 31 counted, it would
  // announce 0x200001 fields, and the single 45 that follows could not fill them.
  EXPECT_EQ(big.tag(), 3);
  EXPECT_EQ(big.field_count(), 1u);
}

// Two kinds of failure: a first byte that the element form does not know, named in the report, and
// input that ends early. Codes 03, 04 and 13 belong to the whole-value form and are refused here.
// Huge announced sizes, such as 0x7FFFFC00 >> 10 = 2,097,151 fields with none following, must also
// end as End_of_file.
TEST(Iovalue, ElementReaderFailures) {
  const struct {
    std::string bytes;
    std::string report;
  } rows[] = {
      {"04 01", "Failure(\"input bad code 0x4\")"},
      {"0B", "Failure(\"input bad code 0xb\")"},
      {"1F", "Failure(\"input bad code 0x1f\")"},
      {"03 00 00 00 00 00 00 00 01", "Failure(\"input bad code 0x3\")"},
      {"13 00", "Failure(\"input bad code 0x13\")"},
      {"09 05 61 62 63", "End_of_file"},
      {"A0 41", "End_of_file"},
      {"02 00 00", "End_of_file"},
      {"0A 7F FF FF FF", "End_of_file"},
      {"08 7F FF FC 00", "End_of_file"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(failure_of([&] { decode(unhex(r.bytes)); }), r.report) << r.bytes;
}

TEST(Iovalue, ElementReaderConsumesExactlyTheValue) {
  size_t used = 0;
  const V v = decode(unhex("A0 41 A0 42 40 77 77"), &used);
  EXPECT_EQ(v, list_of({1, 2}));
  // The two bytes 77 would decode as integers of their own; leaving them unread is what lets
  // values be read one after another from the same source.
  EXPECT_EQ(used, 5u);
}

TEST(Iovalue, WriterRefusesWhatItCannotStore) {
  StringSink sink;
  const V v = V::block(0, {V::integer(1), V::floating(1.5)});
  EXPECT_EQ(failure_of([&] { iovalue::output_to(sink, v); }),
            "Failure(\"Iovalue.output: floats not implemented\")");
  // The writer emits as it walks: A0 (two fields, tag 0) and 41 are out before the float is
  // reached. Whoever catches the failure has to discard the partial output.
  EXPECT_EQ(hex(sink.bytes), "A0 41");  // what preceded the failure stays
  EXPECT_EQ(failure_of([&] { encode(V::function()); }), "Failure(\"Iovalue.output <fun>\")");
}

TEST(Iovalue, Fingerprint) {
  // A block is O, its tag, a slash, its field count, then its fields. Zero is written with no
  // digits, so tag 0 leaves nothing between O and the slash.
  EXPECT_EQ(iovalue::fingerprint_text(list_of({1, 2})), "O/2I1O/2I2I");
  EXPECT_EQ(iovalue::fingerprint_text(V::string("")), "S/");
  EXPECT_EQ(iovalue::fingerprint_text(V::integer(0)), "I");
  EXPECT_EQ(iovalue::fingerprint_text(V::integer(12)), "I21");
  // Digits come lowest first, which turns 12 into "21". For a negative number the remainders are
  // negative too: -2 and -1 added to '0' give '.' and '/'.
  EXPECT_EQ(iovalue::fingerprint_text(V::integer(-12)), "I./");
  EXPECT_EQ(iovalue::fingerprint_text(V::block(3)), "T3");
  // MD5 of the empty text is well known; of "I" likewise.
  EXPECT_EQ(iovalue::fingerprint(V::integer(0)), "DD7536794B63BF90ECCFD37F9B147D7F");
  EXPECT_EQ(iovalue::fingerprint(list_of({1, 2})).size(), 32u);
}

TEST(Iovalue, DeepValuesDoNotRecurse) {
  // A million nested one-field blocks: decoded, encoded, compared and freed
  // without native recursion.
  constexpr int kDepth = 1000000;
  // 0x90 opens a block of one field and tag 0; the final 0x40 is the integer 0 that fills the
  // innermost one.
  std::string bytes(kDepth, static_cast<char>(0x90));
  bytes += static_cast<char>(0x40);
  const V v = decode(bytes);
  EXPECT_EQ(iovalue::encoded_size(v), bytes.size());
  EXPECT_EQ(encode(v), bytes);
  EXPECT_TRUE(v == decode(bytes));
  EXPECT_EQ(iovalue::fingerprint_text(v).size(), 3u * kDepth + 1);  // "O/1" per level, then "I"
}

// ---- Whole values ----

std::string whole(std::string body, uint32_t objects = 0, uint32_t words32 = 0) {
  std::string h;
  // Header numbers are big-endian: a body of 7 bytes gives 00 00 00 07. The object and word counts
  // are whatever the caller passes, which lets a test declare false ones.
  auto be = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) h += static_cast<char>(v >> s);
  };
  be(kWholeValueMagic);
  be(static_cast<uint32_t>(body.size()));
  be(objects);
  be(words32);
  be(0);
  return h + body;
}

TEST(WholeValue, RoundTripsAndReadsInOrder) {
  test::MemoryEnv env;
  const V a = list_of({1, 2, 3});
  const V b = V::block(7, {V::string(std::string(300, 'z')), V::integer(-5)});
  {
    auto f = env.open_write("/f");
    io::OutputChannel out(*f);
    write_whole_value(out, a);
    write_whole_value(out, b);
    out.flush();
    f->close();
  }
  const std::string& bytes = env.contents("/f");
  // Header: magic, body length 7, no objects, words 9 and 9.
  EXPECT_EQ(hex(bytes.substr(0, 20)),
            "84 95 A6 BE 00 00 00 07 00 00 00 00 00 00 00 09 00 00 00 09");
  auto f = env.open_read("/f");
  io::InputChannel in(*f);
  EXPECT_EQ(read_whole_value(in), a);
  EXPECT_EQ(read_whole_value(in), b);
  EXPECT_EQ(in.position(), bytes.size());
}

TEST(WholeValue, WordCounts) {
  test::MemoryEnv env;
  auto f = env.open_write("/w");
  io::OutputChannel out(*f);
  // A block of 2 fields (3) holding a 5-byte string (32-bit: 3, 64-bit: 2).
  write_whole_value(out, V::block(0, {V::string("abcde"), V::integer(1)}));
  out.flush();
  // Offset 12 skips the magic, the body length and the object count. The totals are 3 + 3 = 6 and
  // 3 + 2 = 5; the integer adds no words because it sits in its field.
  EXPECT_EQ(hex(env.contents("/w").substr(12, 8)), "00 00 00 06 00 00 00 05");
}

TEST(WholeValue, Failures) {
  // A back-reference counts back from the next object number. After A0 20 that number is 2, so
  // distance 3 falls before the first object and distance 0 names one not yet read; in A0 04 01,
  // distance 1 names the block still being filled. An empty file is End_of_file, while a header or
  // body cut short is a truncated object. The integer under code 03 is refused for its code,
  // though its value is 1.
  const struct {
    std::string file;
    std::string report;
  } rows[] = {
      {"12 34 56 78" + std::string(40, 'x'), "Failure(\"input_value: bad object\")"},
      {whole(unhex("41")).substr(0, 12), "Failure(\"input_value: truncated object\")"},
      {whole(unhex("A0 41 40")).substr(0, 22), "Failure(\"input_value: truncated object\")"},
      {whole(unhex("A0 41")), "Failure(\"input_value: truncated object\")"},
      {whole(unhex("03 00 00 00 00 00 00 00 01")), "Failure(\"input_value: integer too large\")"},
      {whole(unhex("12")), "Failure(\"input_value: ill-formed message\")"},
      {whole(unhex("1F")), "Failure(\"input_value: ill-formed message\")"},
      {whole(unhex("07 00")), "Failure(\"input_value: ill-formed message\")"},
      {whole(unhex("41"), 0, 0x400001), "Failure(\"intern: structure too big\")"},
      // Back-references: none allowed without objects, none past the numbered ones, none cyclic.
      {whole(unhex("A0 20 04 01")), "Failure(\"input_value: bad back-reference\")"},
      {whole(unhex("A0 20 04 03"), 5), "Failure(\"input_value: bad back-reference\")"},
      {whole(unhex("A0 04 01 40"), 5), "Failure(\"input_value: bad back-reference\")"},
      {whole(unhex("A0 20 04 00"), 5), "Failure(\"input_value: bad back-reference\")"},
      {"", "End_of_file"},
  };
  for (const auto& r : rows) {
    test::MemoryEnv env;
    env.set_contents("/f", r.file);
    auto f = env.open_read("/f");
    io::InputChannel in(*f);
    EXPECT_EQ(failure_of([&] { read_whole_value(in); }), r.report) << hex(r.file);
  }
}

TEST(WholeValue, WordCountLimitFollowsTheBody) {
  // A body of many bytes may legitimately need more than 4,194,304 words.
  std::string body = unhex("08 00 50 00 00");  // a block of 5120 fields, each an empty string
  body += std::string(5120, static_cast<char>(0x20));
  test::MemoryEnv env;
  env.set_contents("/f", whole(body, 0, 2 * 5125));
  auto f = env.open_read("/f");
  io::InputChannel in(*f);
  EXPECT_EQ(read_whole_value(in).field_count(), 5120u);
}

TEST(WholeValue, BackReferencesShareAndFlatten) {
  // (s, s) where the second field refers back to the string.
  test::MemoryEnv env;
  // The block is object 0 and the string object 1, so distance 1 from the next number, 2, is the
  // string. The header must declare objects for the reference to be accepted.
  env.set_contents("/f", whole(unhex("A0 22 61 62 04 01"), 2));
  {
    auto f = env.open_read("/f");
    io::InputChannel in(*f);
    const V v = read_whole_value(in);
    EXPECT_EQ(v, V::block(0, {V::string("ab"), V::string("ab")}));
  }
  auto f = env.open_read("/f");
  io::InputChannel in(*f);
  const WholeBody body = read_whole_body(in);
  // No references are left once the body is flattened: 04 01 is replaced by a copy of the string,
  // so the body grows from 6 to 7 bytes and needs no object numbers.
  EXPECT_EQ(body.header.object_count, 0u);
  EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(body.data.get()), body.size)),
            "A0 22 61 62 22 61 62");
}

TEST(WholeValue, HugeSharingIsRefused) {
  // A list whose k-th element is a pair holding the (k-1)-th element twice:
  // 60 bytes on disk, 2^40 nodes as a tree.
  std::string body = unhex("A0 20");  // cell 0 (object 0), element 0: "" (object 1)
  // Each round adds a cell and a pair, two object numbers, and references take none. Both
  // references therefore reach three back to the previous element: in round 1 the next number is
  // 4, and 4 - 3 = 1 is the empty string. Tree sizes go 1, 3, 7 and on, so the reader has to
  // refuse by size and not by expanding.
  for (int k = 1; k <= 40; ++k) body += unhex("A0 A0 04 03 04 03");
  body += unhex("40");
  test::MemoryEnv env;
  env.set_contents("/f", whole(body, 1000));
  auto f = env.open_read("/f");
  io::InputChannel in(*f);
  EXPECT_EQ(failure_of([&] { read_whole_value(in); }),
            "Failure(\"input_value: shared structure too large\")");
}

}  // namespace
}  // namespace kvb

namespace kvb {
namespace {

TEST(WholeValue, BlocksTooLargeForTheFourByteHeaderUseCodeHex13) {
  constexpr uint64_t kFields = code::kMaxBlock32Fields + 1;  // 4,194,304
  std::string header;
  code::StringSink sink{header};
  code::put_block_header(sink, 0, kFields, code::Form::Whole);
  // 4,194,304 << 10 is 2^32, one bit more than four bytes hold; one field fewer gives FF FF FC 00,
  // the largest header of code 08 with tag 0.
  EXPECT_EQ(hex(header), "13 00 00 00 01 00 00 00 00");  // tag + fields << 10
  header.clear();
  code::put_block_header(sink, 0, kFields - 1, code::Form::Whole);
  EXPECT_EQ(hex(header), "08 FF FF FC 00");
  EXPECT_EQ(code::block_header_size(0, kFields), 9u);
  EXPECT_THROW(code::put_block_header(sink, 0, kFields, code::Form::Element), Error);

  // The whole-value reader takes it; the element-form reader refuses it.
  std::string body = unhex("13 00 00 00 01 00 00 00 03") + std::string(kFields, '\x40');
  // The readers work on pointers into `body`, so they are not used again once it is resized below.
  const auto* p = reinterpret_cast<const uint8_t*>(body.data());
  code::Reader whole(p, p + body.size(), code::Form::Whole);
  // Yields the block's header alone; its fields would come as further items.
  const code::Item it = whole.next();
  EXPECT_EQ(it.kind, code::Item::Kind::Block);
  EXPECT_EQ(it.tag, 3);
  EXPECT_EQ(it.length, kFields);
  code::Reader element(p, p + body.size(), code::Form::Element);
  EXPECT_EQ(failure_of([&] { element.next(); }), "Failure(\"input bad code 0x13\")");
  // A count the body cannot hold is refused before anything is allocated.
  body.resize(body.size() - 1);
  code::Reader short_body(reinterpret_cast<const uint8_t*>(body.data()),
                          reinterpret_cast<const uint8_t*>(body.data()) + body.size(),
                          code::Form::Whole);
  // Every field needs at least one byte, and 4,194,303 bytes remain for 4,194,304 fields.
  EXPECT_EQ(failure_of([&] { short_body.next(); }), "Failure(\"input_value: truncated object\")");
}

}  // namespace
}  // namespace kvb
