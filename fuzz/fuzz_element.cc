// The element form: one value alone, as fetched through an access table.
//
// The input is the bytes at an element's position. The generic reader
// (iovalue::input_from), the byte-exact reader (iovalue::read_element_bytes)
// and each typed record decoder run over them. Besides not crashing:
//   - input_from and read_element_bytes agree on whether the bytes hold a
//     value, and read_element_bytes returns exactly the bytes input_from used;
//   - a value that decoded encodes again, encoded_size says how long that
//     encoding is, it decodes to the same value, and it has a fingerprint;
//   - a record that decoded is also a value for the generic reader, and its
//     own encoding decodes to the same record and the same generic value.
// The first bytes are also read as the date codes (and occurrence numbers) of
// persons, which the exporter writes straight from their codes: a child line
// must show what write_date writes of each decoded date (and the number in
// decimal), from a row and from a whole view.
// And the input is a text, which source_word, alone or on a person's line,
// must make into the word its definition gives.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "export/source_writer.h"
#include "fuzz_support.h"
#include "records/datecode.h"
#include "storage/iovalue.h"
#include "storage/record_codec.h"
#include "support/memory_env.h"

namespace kvb::fuzz {
namespace {

std::string encode(const StoredValue& v) {
  StringByteSink sink;
  iovalue::output_to(sink, v);
  return sink.bytes;
}

StoredValue decode(std::string_view bytes) {
  StringSource src(bytes);
  return iovalue::input_from(src);
}

// One typed decoder, its encoder, and the generic value of the same bytes.
template <class Record, class Decode, class Put>
void check_record(std::string_view bytes, const std::optional<StoredValue>& generic,
                  const char* kind, Decode&& decode_record, Put&& put) {
  std::optional<Record> rec;
  if (!attempt([&] { rec = decode_record(bytes); })) return;
  if (!generic) broken("a record decoded where the generic reader found no value", kind);

  std::string again;
  code::StringSink sink{again};
  code::Words words;
  must("encoding a decoded record", [&] { put(sink, *rec, words); });
  std::optional<Record> back;
  must("decoding a record's own encoding", [&] { back = decode_record(again); });
  if (!(*back == *rec)) broken("a record changed through its own encoding", kind);
  must("reading a record's encoding as a value", [&] {
    if (!(decode(again) == *generic)) broken("a record's encoding is another value", kind);
  });
}

void check_dates(std::string_view bytes) {
  if (bytes.size() < 8) return;
  // Person 0 is read from its row, person 1 (who has notes) through its
  // whole view; both are "J", born and dead on the dates under test, with
  // an occurrence number made of both. Made anew for each input: a person
  // set again keeps its old fields in the table's pool, which a base kept
  // from one input to the next would grow without end.
  BaseArrays base;
  base.strings.push_back("");
  base.strings.push_back("J");
  base.persons.resize(2);
  base.ascends.resize(2);
  // Each line twice, through buffers large enough to write it whole.
  test::MemoryEnv env;
  auto lines_file = env.open_write("lines");
  auto dates_file = env.open_write("dates");
  io::OutputChannel lines(*lines_file, 1024), dates(*dates_file, 1024);
  constexpr size_t kCodes = 8;
  for (size_t at = 0; at + 8 <= std::min(bytes.size(), 4 * kCodes); at += 8) {
    int32_t codes[2];
    for (int k = 0; k < 2; ++k) {
      uint32_t u = 0;
      for (size_t i = 0; i < 4; ++i) u = (u << 8) | static_cast<uint8_t>(bytes[at + 4 * k + i]);
      codes[k] = static_cast<int32_t>(u);
    }
    for (PersonIndex ip : {0, 1}) {
      Person p;
      p.first_name = p.surname = 1;
      p.occurrence = codes[0] ^ codes[1];
      p.birth = Birth{Birth::Kind::BirthDate, codes[0]};
      p.death = Death{Death::Kind::Dead, DeathReason::ReasonNone, codes[1]};
      p.notes = ip;
      p.index = ip;
      base.persons.set(ip, view_of(p));
      write_child(lines, base, 1, ip);
      dates.write("- J");
      if (p.occurrence != 0) dates.write("." + std::to_string(p.occurrence));
      dates.write_byte(' ');
      write_date(dates, datecode::decode(codes[0]));
      dates.write_byte(' ');
      write_date(dates, datecode::decode(codes[1]));
      dates.write_byte('\n');
    }
  }
  lines.flush();
  dates.flush();
  if (env.contents("lines") != env.contents("dates")) {
    broken("a person's dates are written otherwise than alone", env.contents("lines"));
  }
}

// A text made into a source word, the plain way.
std::string plain_word(std::string_view text) {
  if (text.empty()) return "";
  const auto first = static_cast<unsigned char>(text[0]);
  const bool letter = first == ' ' || first == '?' || (first >= '0' && first <= '9') ||
                      (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') ||
                      (first >= 0xC0 && first <= 0xDD) || (first >= 0xE0 && first <= 0xFD);
  std::string out = letter ? "" : "_";
  for (char c : text) out += c == ' ' ? '_' : c;
  return out;
}

void check_words(std::string_view text) {
  BaseArrays base;
  base.strings.push_back("");
  base.strings.push_back(text);
  Person p;
  p.first_name = 1;
  base.persons.push_back(p);
  base.ascends.push_back(Ascend{});
  const std::string word = plain_word(text);
  // Alone and on a child line, through the smallest buffer (the channel's
  // way, in pieces for a long text) and a common one (on the line's own
  // room, in whole chunks).
  for (size_t buffer : {64, 1 << 16}) {
    test::MemoryEnv env;
    auto file = env.open_write("text");
    io::OutputChannel out(*file, buffer);
    source_word(out, text);
    out.write_byte('|');
    source_word(out, base, 1);
    out.write_byte('|');
    write_child(out, base, 0, 0);
    out.flush();
    if (env.contents("text") != word + "|" + word + "|- " + word + "\n") {
      broken("a text is made into another word than its definition's", env.contents("text"));
    }
  }
}

void run(std::string_view bytes) {
  std::optional<StoredValue> value;
  size_t used = 0;
  {
    StringSource src(bytes);
    if (attempt([&] { value = iovalue::input_from(src); })) used = src.consumed();
  }
  std::optional<std::string> raw;
  {
    StringSource src(bytes);
    attempt([&] { raw = iovalue::read_element_bytes(src); });
  }
  if (value.has_value() != raw.has_value()) {
    broken("input_from and read_element_bytes disagree on whether a value is there");
  }

  if (value) {
    if (*raw != bytes.substr(0, used))
      broken("read_element_bytes did not return the value's bytes");
    std::string again;
    must("encoding a decoded value", [&] { again = encode(*value); });
    must("measuring a decoded value", [&] {
      if (iovalue::encoded_size(*value) != again.size())
        broken("encoded_size is not the size written");
    });
    must("decoding a value's own encoding", [&] {
      if (!(decode(again) == *value)) broken("a value changed through its own encoding");
    });
    must("fingerprinting a decoded value", [&] { iovalue::fingerprint(*value); });
  }

  check_record<Person>(
      bytes, value, "person", codec::person_from_element,
      [](auto& s, const Person& p, code::Words& w) { codec::put_person(s, view_of(p), w); });
  check_record<Ascend>(
      bytes, value, "ascend", codec::ascend_from_element,
      [](auto& s, const Ascend& a, code::Words& w) { codec::put_ascend(s, a, w); });
  check_record<Family>(
      bytes, value, "family", codec::family_from_element,
      [](auto& s, const Family& f, code::Words& w) { codec::put_family(s, view_of(f), w); });
  check_record<Couple>(
      bytes, value, "couple", codec::couple_from_element,
      [](auto& s, const Couple& c, code::Words& w) { codec::put_couple(s, c, w); });
  check_record<std::string>(
      bytes, value, "string", codec::string_from_element,
      [](auto& s, const std::string& t, code::Words& w) { codec::put_text(s, t, w); });
  check_dates(bytes);
  check_words(bytes);
}

}  // namespace
}  // namespace kvb::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvb::fuzz::run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
