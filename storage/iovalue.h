// Stored values and their two file forms.
//
// A stored value is an integer (signed, 31 bits), a byte string, or a block: a
// tag (0–255) and an ordered sequence of fields, each a stored value. Typed data
// maps onto them by fixed rules: a record or an array is a block of tag 0 with
// its fields or elements in order; a list is the integer 0 (empty) or a block
// of tag 0 holding the head and the rest; an optional value is 0 (absent) or a
// block of tag 0 holding the value; a choice alternative without data is its
// number among those without data, one with data is a block whose tag is its
// number among those with data.
//
// The element form is the encoding of one value alone (storage/value_code.h).
// The whole-value form is a 20-byte header followed by the element form of the
// value (its "body"):
//
//   offset 0   magic 0x8495A6BE        offset 12  32-bit word count
//   offset 4   body length             offset 16  64-bit word count
//   offset 8   object count (0: the body holds no back-references)
//
// all five unsigned 32-bit big-endian. Bodies written here never hold
// back-references; bodies read may, and a back-reference then shares the
// object it names.
//
// Every operation here walks values with an explicit stack: no nesting depth,
// however deep, recurses on the native stack.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/file_io.h"
#include "storage/large_alloc.h"
#include "storage/value_code.h"

namespace kvb {

class StoredValue {
 public:
  // Floating-point numbers and functions cannot be stored; they exist so that
  // the writer's refusal of them can be expressed and tested.
  enum class Kind : uint8_t { Int, String, Block, Float, Function };

  StoredValue() = default;  // the integer 0
  StoredValue(const StoredValue&) = default;
  StoredValue(StoredValue&&) noexcept = default;
  StoredValue& operator=(const StoredValue&) = default;
  StoredValue& operator=(StoredValue&&) noexcept = default;
  ~StoredValue();

  // Fails with Invalid_argument outside −2^30 … 2^30 − 1.
  static StoredValue integer(int64_t n);
  static StoredValue string(std::string s);
  static StoredValue block(uint8_t tag, std::vector<StoredValue> fields = {});
  static StoredValue floating(double x);
  static StoredValue function();

  Kind kind() const { return kind_; }
  bool is_int() const { return kind_ == Kind::Int; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_block() const { return kind_ == Kind::Block; }

  int32_t int_value() const { return int_; }
  double float_value() const { return float_; }
  std::string_view string_value() const {
    return str_ ? std::string_view(*str_) : std::string_view();
  }
  uint8_t tag() const { return tag_; }
  std::span<const StoredValue> fields() const {
    return fields_ ? std::span<const StoredValue>(*fields_) : std::span<const StoredValue>();
  }
  const StoredValue& field(size_t i) const { return (*fields_)[i]; }
  size_t field_count() const { return fields_ ? fields_->size() : 0; }

  // Whether two handles hold the very same block (shared through a back-reference).
  bool same_block(const StoredValue& o) const { return fields_ && fields_ == o.fields_; }

  // Structural equality.
  friend bool operator==(const StoredValue& a, const StoredValue& b);

 private:
  friend class ValueBuilder;
  using Fields = std::vector<StoredValue>;

  Kind kind_ = Kind::Int;
  uint8_t tag_ = 0;
  int32_t int_ = 0;
  double float_ = 0;
  std::shared_ptr<const std::string> str_;
  std::shared_ptr<Fields> fields_;
};

// The byte source on which the element-form reader works. Each read fails
// with End_of_file when the source holds fewer bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint8_t read_byte() = 0;
  virtual int32_t read_int32();
  virtual void read_bytes(char* buf, size_t offset, size_t n) = 0;
};

// The byte sink on which the element-form writer works.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write_byte(int b) = 0;  // the low 8 bits
  virtual void write_int32(int32_t v);
  virtual void write_bytes(std::string_view s, size_t offset, size_t n) = 0;
};

namespace iovalue {

// The width in bytes of a stored file position.
inline constexpr int position_width = 4;

// Decodes one value in element form, consuming exactly its bytes.
StoredValue input_from(ByteSource& src);
// input_from over a channel's bytes from its position, which ends just after
// the value.
StoredValue input(io::InputChannel& in);
// The element-form bytes of the value at the source's position, consumed and
// returned as they stand; decoding them cannot run short.
std::string read_element_bytes(ByteSource& src);
std::string read_element_bytes(io::InputChannel& in);

// Writes the element form of a value. Floats fail with
// "Iovalue.output: floats not implemented", functions with "Iovalue.output <fun>".
void output_to(ByteSink& sink, const StoredValue& v);
void output(io::OutputChannel& out, const StoredValue& v);
// The number of bytes output() writes for the value.
uint64_t encoded_size(const StoredValue& v);

// The MD5 digest of the value's canonical text, as 32 upper-case hex digits.
std::string fingerprint(const StoredValue& v);
// The canonical text itself (exposed for tests).
std::string fingerprint_text(const StoredValue& v);

}  // namespace iovalue

// ---- The whole-value form ----

inline constexpr uint32_t kWholeValueMagic = 0x8495A6BE;
inline constexpr size_t kWholeHeaderSize = 20;

struct WholeHeader {
  uint32_t magic = kWholeValueMagic;
  uint32_t body_length = 0;
  uint32_t object_count = 0;
  uint32_t words32 = 0;
  uint32_t words64 = 0;
};

// The body of a whole value, read with one read (a large one into huge pages).
struct WholeBody {
  WholeHeader header;
  LargeBuffer data;
  size_t size = 0;

  code::Reader reader() const {
    return code::Reader(data.get(), data.get() + size, code::Form::Whole);
  }
};

// Reads and checks the header at the channel's position, leaving the position
// at the start of the body: the magic ("input_value: bad object"), a body that
// the file cannot hold ("input_value: truncated object"), a 32-bit word count
// that no body of that length could need ("intern: structure too big").
WholeHeader read_whole_header(io::InputChannel& in);

// Reads the header and the body at the channel's position, leaving the
// position just after the body. Fails with "input_value: bad object" (magic),
// "input_value: truncated object" (fewer bytes than the body length) or
// "intern: structure too big" (a 32-bit word count that no body of that length
// could need). A body holding back-references (object count above 0) is
// returned with every back-reference replaced by a copy of the object it names,
// so that typed decoders can read it as a plain tree.
WholeBody read_whole_body(io::InputChannel& in);

// Decodes one whole value (header and body) at the channel's position.
StoredValue read_whole_value(io::InputChannel& in);
// Decodes a body already in memory, as the whole-value reader does.
StoredValue decode_whole_body(const uint8_t* data, size_t size, uint32_t object_count);

// Writes the header (magic, body length, object count 0, the word counts) and
// the body, which is the element form of the value.
void write_whole_value(io::OutputChannel& out, const StoredValue& v);
// The header alone, for writers that encode the body themselves. Fails when the
// body length or a word count does not fit its 32-bit field.
void write_whole_header(io::OutputChannel& out, uint64_t body_length, const code::Words& words);

}  // namespace kvb
