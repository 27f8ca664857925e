#include "gedcom/lines.h"

#include <charconv>
#include <cstring>

namespace kvb::gedcom {
namespace {

// Every line is put together here, then written in one copy: a channel's
// buffer may be smaller than a line.
struct Line {
  char bytes[kMaxLine + 32];
  size_t size = 0;

  void add(std::string_view s) {
    std::memcpy(bytes + size, s.data(), s.size());
    size += s.size();
  }
  void add(char c) {
    if (size < sizeof bytes) bytes[size++] = c;
  }
  void add_decimal(int64_t n) {
    const auto r = std::to_chars(bytes + size, bytes + sizeof bytes, n);
    size = static_cast<size_t>(r.ptr - bytes);
  }
  // The text's bytes as the value of a line (see lines.h); the caller has
  // made sure that they fit.
  void add_text(std::string_view s) {
    auto* p = reinterpret_cast<uint8_t*>(bytes + size);
    for (const char c : s) {
      const auto b = static_cast<uint8_t>(c);
      if (b >= 0x20 && b < 0x7F && b != '@') [[likely]] {
        *p++ = b;
      } else if (b >= 0x80) {
        *p++ = static_cast<uint8_t>(0xC0 | (b >> 6));
        *p++ = static_cast<uint8_t>(0x80 | (b & 0x3F));
      } else if (b == '@') {
        *p++ = '@';
        *p++ = '@';
      } else if (b == '\t') {
        *p++ = b;
      } else {  // a control picture: U+2400 + b, U+2421 for DEL
        *p++ = 0xE2;
        *p++ = 0x90;
        *p++ = static_cast<uint8_t>(b == 0x7F ? 0xA1 : 0x80 + b);
      }
    }
    size = static_cast<size_t>(reinterpret_cast<char*>(p) - bytes);
  }
  void head(int level, std::string_view tag) {
    add_decimal(level);
    add(' ');
    add(tag);
  }
  void finish(io::OutputChannel& out) {
    add('\n');
    out.write_bytes(bytes, size);
    size = 0;
  }
};

// The end of the longest prefix of s whose value fits `budget` bytes, moved
// back, where the text allows it, to fall between two characters that are
// not spaces. At least one byte when budget allows one.
size_t cut(std::string_view s, size_t budget) {
  size_t used = 0;
  size_t k = 0;
  while (k < s.size()) {
    const size_t w = encoded_width(static_cast<uint8_t>(s[k]));
    if (used + w > budget) break;
    used += w;
    ++k;
  }
  if (k == s.size() || k == 0) return k;
  size_t c = k;
  while (c > 0 && (s[c - 1] == ' ' || s[c] == ' ')) --c;
  return c > 0 ? c : k;
}

}  // namespace

void LineWriter::line(int level, std::string_view tag) {
  Line l;
  l.head(level, tag);
  l.finish(out_);
}

void LineWriter::line(int level, std::string_view tag, std::string_view ascii_value) {
  Line l;
  l.head(level, tag);
  if (!ascii_value.empty()) {
    l.add(' ');
    l.add(ascii_value.substr(0, kMaxLine - 1 - l.size));
  }
  l.finish(out_);
}

void LineWriter::pointer(int level, std::string_view tag, char kind, int64_t index) {
  Line l;
  l.head(level, tag);
  l.add(" @");
  l.add(kind);
  l.add_decimal(index);
  l.add('@');
  l.finish(out_);
}

void LineWriter::record(char kind, int64_t index, std::string_view tag) {
  Line l;
  l.add("0 @");
  l.add(kind);
  l.add_decimal(index);
  l.add("@ ");
  l.add(tag);
  l.finish(out_);
}

void LineWriter::text(int level, std::string_view tag, std::string_view latin1) {
  const void* nl = std::memchr(latin1.data(), '\n', latin1.size());
  if (nl == nullptr) [[likely]] {
    segment(level, tag, latin1, level + 1);
    return;
  }
  size_t start = 0;
  bool first = true;
  while (true) {
    const size_t end = latin1.find('\n', start);
    const std::string_view s =
        latin1.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (first) {
      segment(level, tag, s, level + 1);
      first = false;
    } else {
      segment(level + 1, "CONT", s, level + 1);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

void LineWriter::segment(int level, std::string_view tag, std::string_view s, int more) {
  Line l;
  l.head(level, tag);
  if (s.empty()) {
    l.finish(out_);
    return;
  }
  // The value after "<head> " and before the newline.
  const size_t budget = kMaxLine - 2 - l.size;
  if (s.size() * 3 <= budget) [[likely]] {
    l.add(' ');
    l.add_text(s);
    l.finish(out_);
    return;
  }
  size_t k = cut(s, budget);
  l.add(' ');
  l.add_text(s.substr(0, k));
  l.finish(out_);
  s.remove_prefix(k);
  while (!s.empty()) {
    l.head(more, "CONC");
    k = cut(s, kMaxLine - 2 - l.size);
    l.add(' ');
    l.add_text(s.substr(0, k));
    l.finish(out_);
    s.remove_prefix(k);
  }
}

}  // namespace kvb::gedcom
