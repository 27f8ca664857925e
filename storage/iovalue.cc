#include "storage/iovalue.h"

#include <openssl/evp.h>

#include <algorithm>
#include <limits>

namespace kvb {

// ---- StoredValue ----

class ValueBuilder {
 public:
  using Fields = StoredValue::Fields;
  static StoredValue new_block(uint8_t tag, size_t fields) {
    StoredValue v;
    v.kind_ = StoredValue::Kind::Block;
    v.tag_ = tag;
    if (fields > 0) v.fields_ = std::make_shared<StoredValue::Fields>(fields);
    return v;
  }
  static StoredValue::Fields* fields_of(StoredValue& v) { return v.fields_.get(); }

  // Releases a block's fields without recursing: the fields of every block
  // held by nobody else are moved to a work list before their owner goes.
  static void release(std::shared_ptr<StoredValue::Fields> root) {
    std::vector<std::shared_ptr<StoredValue::Fields>> work;
    work.push_back(std::move(root));
    while (!work.empty()) {
      std::shared_ptr<StoredValue::Fields> f = std::move(work.back());
      work.pop_back();
      if (f.use_count() != 1) continue;
      for (StoredValue& child : *f) {
        if (child.fields_) work.push_back(std::move(child.fields_));
      }
    }
  }
};

StoredValue::~StoredValue() {
  if (fields_ && fields_.use_count() == 1) ValueBuilder::release(std::move(fields_));
}

StoredValue StoredValue::integer(int64_t n) {
  if (n < code::kMinInt || n > code::kMaxInt) {
    throw Error::invalid_argument("StoredValue.integer: " + std::to_string(n) +
                                  " is not a 31-bit integer");
  }
  StoredValue v;
  v.int_ = static_cast<int32_t>(n);
  return v;
}

StoredValue StoredValue::string(std::string s) {
  StoredValue v;
  v.kind_ = Kind::String;
  v.str_ = std::make_shared<const std::string>(std::move(s));
  return v;
}

StoredValue StoredValue::block(uint8_t tag, std::vector<StoredValue> fields) {
  StoredValue v;
  v.kind_ = Kind::Block;
  v.tag_ = tag;
  if (!fields.empty()) v.fields_ = std::make_shared<Fields>(std::move(fields));
  return v;
}

StoredValue StoredValue::floating(double x) {
  StoredValue v;
  v.kind_ = Kind::Float;
  v.float_ = x;
  return v;
}

StoredValue StoredValue::function() {
  StoredValue v;
  v.kind_ = Kind::Function;
  return v;
}

bool operator==(const StoredValue& a, const StoredValue& b) {
  std::vector<std::pair<const StoredValue*, const StoredValue*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (x->kind() != y->kind()) return false;
    switch (x->kind()) {
      case StoredValue::Kind::Int:
        if (x->int_value() != y->int_value()) return false;
        break;
      case StoredValue::Kind::String:
        if (x->string_value() != y->string_value()) return false;
        break;
      case StoredValue::Kind::Float:
        if (x->float_value() != y->float_value()) return false;
        break;
      case StoredValue::Kind::Function:
        break;
      case StoredValue::Kind::Block:
        if (x->tag() != y->tag() || x->field_count() != y->field_count()) return false;
        if (x->same_block(*y)) break;
        for (size_t i = 0; i < x->field_count(); ++i) work.emplace_back(&x->field(i), &y->field(i));
        break;
    }
  }
  return true;
}

// ---- Sources and sinks ----

int32_t ByteSource::read_int32() {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | read_byte();
  return static_cast<int32_t>(v);
}

void ByteSink::write_int32(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  write_byte(static_cast<int>(u >> 24));
  write_byte(static_cast<int>(u >> 16));
  write_byte(static_cast<int>(u >> 8));
  write_byte(static_cast<int>(u));
}

namespace {

// Adapts a ByteSink to the sink shape of the encoding primitives.
struct VirtualSink {
  ByteSink& s;
  void write_byte(uint8_t b) { s.write_byte(b); }
  void write_int32(int32_t v) { s.write_int32(v); }
  void write_bytes(const void* p, size_t n) {
    s.write_bytes(std::string_view(static_cast<const char*>(p), n), 0, n);
  }
};

class ChannelSource final : public ByteSource {
 public:
  explicit ChannelSource(io::InputChannel& in) : in_(in) {}
  uint8_t read_byte() override { return in_.read_byte(); }
  int32_t read_int32() override { return in_.read_int32(); }
  void read_bytes(char* buf, size_t offset, size_t n) override { in_.read_exact(buf + offset, n); }

 private:
  io::InputChannel& in_;
};

// ---- Decoding ----

[[noreturn]] void fail_back_reference() {
  throw Error::failure("input_value: bad back-reference");
}

// Decodes one value from the reader. Objects (strings and blocks with fields)
// are numbered, up to `max_objects` of them, for back-references to name; a
// back-reference to a block still being decoded would make the value cyclic
// and is refused. `max_nodes` bounds the size of the value, its nodes and its
// strings' bytes, with every shared object counted at each place it stands, so
// that a value that is small on disk cannot become huge when walked as a tree.
StoredValue decode(code::Reader& r, uint64_t max_objects, uint64_t max_nodes) {
  using code::Item;
  constexpr uint64_t kIncomplete = std::numeric_limits<uint64_t>::max();
  struct Frame {
    ValueBuilder::Fields* fields;
    size_t next;
    int64_t object;  // its number, or -1
    uint64_t start;  // `nodes` when it was created
  };
  std::vector<Frame> stack;
  std::vector<StoredValue> objects;
  std::vector<uint64_t> object_nodes;  // size of each complete object
  uint64_t nodes = 0;

  StoredValue root;
  StoredValue* slot = &root;
  for (;;) {
    const Item it = r.next();
    switch (it.kind) {
      case Item::Kind::Int:
        *slot = StoredValue::integer(it.int_value);
        ++nodes;
        break;
      case Item::Kind::String: {
        *slot =
            StoredValue::string(std::string(reinterpret_cast<const char*>(it.bytes), it.length));
        // A string counts its bytes too: shared, it is copied at every place
        // it stands once the value is flattened or walked.
        const uint64_t weight = 1 + it.length;
        nodes += weight;
        if (objects.size() < max_objects) {
          objects.push_back(*slot);
          object_nodes.push_back(weight);
        }
        break;
      }
      case Item::Kind::Block: {
        *slot = ValueBuilder::new_block(it.tag, it.length);
        ++nodes;
        if (it.length == 0) break;
        int64_t number = -1;
        if (objects.size() < max_objects) {
          number = static_cast<int64_t>(objects.size());
          objects.push_back(*slot);
          object_nodes.push_back(kIncomplete);
        }
        stack.push_back(Frame{ValueBuilder::fields_of(*slot), 0, number, nodes - 1});
        break;
      }
      case Item::Kind::Shared: {
        const uint64_t d = it.length;
        if (d == 0 || d > objects.size()) fail_back_reference();
        const size_t target = objects.size() - d;
        if (object_nodes[target] == kIncomplete) fail_back_reference();
        *slot = objects[target];
        nodes += object_nodes[target];
        break;
      }
    }
    if (nodes > max_nodes) throw Error::failure("input_value: shared structure too large");
    while (!stack.empty() && stack.back().next == stack.back().fields->size()) {
      const Frame done = stack.back();
      stack.pop_back();
      if (done.object >= 0) object_nodes[done.object] = nodes - done.start;
    }
    if (stack.empty()) return root;
    Frame& top = stack.back();
    slot = &(*top.fields)[top.next++];
  }
}

// ---- Walking and encoding ----

// Calls fn on every node of the value, in encoding order (pre-order, first
// field first), shared objects at every place they stand.
template <class Fn>
void for_each_node(const StoredValue& root, Fn&& fn) {
  std::vector<std::pair<const StoredValue*, size_t>> stack;
  const StoredValue* v = &root;
  for (;;) {
    fn(*v);
    if (v->field_count() > 0) stack.emplace_back(v, 0);
    while (!stack.empty() && stack.back().second == stack.back().first->field_count()) {
      stack.pop_back();
    }
    if (stack.empty()) return;
    v = &stack.back().first->field(stack.back().second++);
  }
}

template <class Sink>
void encode(Sink& sink, const StoredValue& root, code::Form form) {
  for_each_node(root, [&](const StoredValue& v) {
    switch (v.kind()) {
      case StoredValue::Kind::Int:
        code::put_int(sink, v.int_value());
        break;
      case StoredValue::Kind::String:
        code::put_string(sink, v.string_value().data(), v.string_value().size());
        break;
      case StoredValue::Kind::Block:
        code::put_block_header(sink, v.tag(), v.field_count(), form);
        break;
      case StoredValue::Kind::Float:
        throw Error::failure("Iovalue.output: floats not implemented");
      case StoredValue::Kind::Function:
        throw Error::failure("Iovalue.output <fun>");
    }
  });
}

code::Words words_of(const StoredValue& root) {
  code::Words w;
  for_each_node(root, [&](const StoredValue& v) {
    if (v.is_string()) w.add_string(v.string_value().size());
    if (v.is_block()) w.add_block(v.field_count());
  });
  return w;
}

// Appends the decimal digits of n from the least significant one on; the
// remainder keeps the sign of n, so a negative number gives codes below '0'.
void append_digit_text(std::string& out, int64_t n) {
  while (n != 0) {
    out += static_cast<char>(48 + n % 10);
    n /= 10;
  }
}

}  // namespace

// ---- Element form ----

namespace iovalue {

std::string read_element_bytes(ByteSource& src) {
  std::string out;
  uint64_t pending = 1;  // values still to read
  auto take = [&](size_t n) {
    const size_t at = out.size();
    out.resize(at + n);
    src.read_bytes(out.data(), at, n);
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(out[at + i]);
    return v;
  };
  auto take_string = [&](uint64_t len) {
    // Read in slices so that a length the source cannot back allocates no
    // more than the source actually holds.
    constexpr uint64_t kSlice = 1 << 16;
    while (len > 0) {
      const size_t n = static_cast<size_t>(std::min(len, kSlice));
      const size_t at = out.size();
      out.resize(at + n);
      src.read_bytes(out.data(), at, n);
      len -= n;
    }
  };
  while (pending > 0) {
    --pending;
    const uint8_t c = src.read_byte();
    out.push_back(static_cast<char>(c));
    if (c >= code::kSmallBlock) {
      pending += (c >> 4) & 0x07;
    } else if (c >= code::kSmallInt) {
    } else if (c >= code::kSmallString) {
      take_string(c & 0x1F);
    } else {
      switch (c) {
        case code::kInt8:
          take(1);
          break;
        case code::kInt16:
          take(2);
          break;
        case code::kInt32:
          take(4);
          break;
        case code::kBlock32:
          pending += (take(4) & 0x7FFFFFFFu) >> 10;
          break;
        case code::kString8:
          take_string(take(1));
          break;
        case code::kString32:
          take_string(take(4) & 0x7FFFFFFFu);
          break;
        default:
          code::fail_bad_code(code::Form::Element, c);
      }
    }
  }
  return out;
}

StoredValue input_from(ByteSource& src) {
  const std::string bytes = read_element_bytes(src);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  code::Reader r(p, p + bytes.size(), code::Form::Element);
  return decode(r, 0, std::numeric_limits<uint64_t>::max());
}

std::string read_element_bytes(io::InputChannel& in) {
  ChannelSource src(in);
  return read_element_bytes(src);
}

StoredValue input(io::InputChannel& in) {
  ChannelSource src(in);
  return input_from(src);
}

void output_to(ByteSink& sink, const StoredValue& v) {
  VirtualSink s{sink};
  encode(s, v, code::Form::Element);
}

void output(io::OutputChannel& out, const StoredValue& v) {
  encode(out, v, code::Form::Element);
}

uint64_t encoded_size(const StoredValue& v) {
  code::CountingSink s;
  encode(s, v, code::Form::Element);
  return s.n;
}

std::string fingerprint_text(const StoredValue& root) {
  std::string t;
  t.reserve(256);
  for_each_node(root, [&](const StoredValue& v) {
    switch (v.kind()) {
      case StoredValue::Kind::Int:
        t += 'I';
        append_digit_text(t, v.int_value());
        break;
      case StoredValue::Kind::String:
        t += 'S';
        append_digit_text(t, static_cast<int64_t>(v.string_value().size()));
        t += '/';
        t += v.string_value();
        break;
      case StoredValue::Kind::Block:
        if (v.field_count() == 0) {
          t += 'T';
          append_digit_text(t, v.tag());
        } else {
          t += 'O';
          append_digit_text(t, v.tag());
          t += '/';
          append_digit_text(t, static_cast<int64_t>(v.field_count()));
        }
        break;
      case StoredValue::Kind::Float:
        throw Error::failure("Iovalue.output: floats not implemented");
      case StoredValue::Kind::Function:
        throw Error::failure("Iovalue.output <fun>");
    }
  });
  return t;
}

std::string fingerprint(const StoredValue& v) {
  const std::string text = fingerprint_text(v);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr) != 1 || len != 16) {
    throw Error::failure("Iovalue.fingerprint: MD5 unavailable");
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace iovalue

// ---- Whole-value form ----

namespace {

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// How much bigger than its body a value may grow when its shared objects are
// counted at every place: generous for any real sharing, small enough that a
// few hostile bytes cannot make a value that walks for hours.
uint64_t max_nodes_for(size_t body_size) {
  return 16 * static_cast<uint64_t>(body_size) + 65536;
}

}  // namespace

WholeHeader read_whole_header(io::InputChannel& in) {
  uint8_t h[kWholeHeaderSize];
  // The magic alone first: a value of another kind fails without reading on.
  if (in.remaining() == 0) throw Error::end_of_file();
  if (in.remaining() < 4) throw Error::failure("input_value: truncated object");
  in.read_exact(h, 4);
  if (be32(h) != kWholeValueMagic) throw Error::failure("input_value: bad object");
  if (in.remaining() < kWholeHeaderSize - 4) throw Error::failure("input_value: truncated object");
  in.read_exact(h + 4, kWholeHeaderSize - 4);
  const WholeHeader header{be32(h), be32(h + 4), be32(h + 8), be32(h + 12), be32(h + 16)};
  if (in.remaining() < header.body_length) throw Error::failure("input_value: truncated object");
  // A body of L bytes holds at most 2 words per byte (an empty string: one
  // byte, two words), so a larger count cannot describe it.
  const uint64_t words = header.words32;
  if (words > 0 && words - 1 > std::max<uint64_t>(0x3FFFFF, 2 * uint64_t{header.body_length})) {
    throw Error::failure("intern: structure too big");
  }
  return header;
}

WholeBody read_whole_body(io::InputChannel& in) {
  WholeBody body;
  body.header = read_whole_header(in);
  const uint32_t length = body.header.body_length;
  body.data = make_large_buffer(length);
  body.size = length;
  in.read_exact(body.data.get(), length);

  if (body.header.object_count > 0) {
    // Back-references are allowed: resolve them once, here, into a plain tree.
    code::Reader r = body.reader();
    const StoredValue v = decode(r, body.header.object_count, max_nodes_for(length));
    std::string flat;
    code::StringSink sink{flat};
    encode(sink, v, code::Form::Whole);
    body.data = make_large_buffer(flat.size());
    std::copy(flat.begin(), flat.end(), body.data.get());
    body.size = flat.size();
    body.header.object_count = 0;
  }
  return body;
}

StoredValue decode_whole_body(const uint8_t* data, size_t size, uint32_t object_count) {
  code::Reader r(data, data + size, code::Form::Whole);
  return decode(r, object_count, max_nodes_for(size));
}

StoredValue read_whole_value(io::InputChannel& in) {
  const WholeBody body = read_whole_body(in);
  return decode_whole_body(body.data.get(), body.size, 0);
}

void write_whole_header(io::OutputChannel& out, uint64_t body_length, const code::Words& words) {
  constexpr uint64_t kMax = 0xFFFFFFFFu;
  if (body_length > kMax || words.w32 > kMax || words.w64 > kMax) {
    throw Error::failure("output_value: object too big (" + std::to_string(body_length) +
                         " bytes)");
  }
  out.write_int32(static_cast<int32_t>(kWholeValueMagic));
  out.write_int32(static_cast<int32_t>(static_cast<uint32_t>(body_length)));
  out.write_int32(0);
  out.write_int32(static_cast<int32_t>(static_cast<uint32_t>(words.w32)));
  out.write_int32(static_cast<int32_t>(static_cast<uint32_t>(words.w64)));
}

void write_whole_value(io::OutputChannel& out, const StoredValue& v) {
  code::CountingSink size;
  encode(size, v, code::Form::Whole);
  write_whole_header(out, size.n, words_of(v));
  encode(out, v, code::Form::Whole);
}

}  // namespace kvb
