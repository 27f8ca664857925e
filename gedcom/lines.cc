#include "gedcom/lines.h"

#include <charconv>
#include <cstring>

namespace kvb::gedcom {
namespace {

// A line being put together: straight in the channel's buffer, or, when
// that buffer is smaller than a line, here and then copied.
class Line {
 public:
  explicit Line(io::OutputChannel& out) : out_(out), direct_(out.buffer_size() >= kRoom) {
    begin();
  }

  size_t size() const { return static_cast<size_t>(p_ - start_); }
  void add(std::string_view s) {
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  void add(char c) { *p_++ = static_cast<uint8_t>(c); }
  void add_decimal(int64_t n) {
    if (n >= 0 && n < 10) {
      *p_++ = static_cast<uint8_t>('0' + n);
      return;
    }
    char* at = reinterpret_cast<char*>(p_);
    p_ = reinterpret_cast<uint8_t*>(std::to_chars(at, at + 24, n).ptr);
  }
  // The text's bytes as the value of a line (see lines.h); the caller has
  // made sure that they fit. False, with the line left unfinished, for a
  // text that holds a newline.
  bool add_text(std::string_view s) {
    uint8_t* p = p_;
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
      } else if (b == '\n') {
        return false;
      } else {  // a control picture: U+2400 + b, U+2421 for DEL
        *p++ = 0xE2;
        *p++ = 0x90;
        *p++ = static_cast<uint8_t>(b == 0x7F ? 0xA1 : 0x80 + b);
      }
    }
    p_ = p;
    return true;
  }
  void head(int level, std::string_view tag) {
    add_decimal(level);
    add(' ');
    add(tag);
  }
  // Ends the line and starts the next one.
  void finish() {
    *p_++ = '\n';
    if (direct_) {
      out_.commit(p_);
    } else {
      out_.write_bytes(local_, size());
    }
    begin();
  }

 private:
  // A line, its newline included, and room for a head beyond the limit.
  static constexpr size_t kRoom = kMaxLine + 64;
  void begin() { start_ = p_ = direct_ ? out_.room(kRoom) : local_; }

  io::OutputChannel& out_;
  const bool direct_;
  uint8_t* start_;
  uint8_t* p_;
  uint8_t local_[kRoom];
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
  Line l(out_);
  l.head(level, tag);
  l.finish();
}

void LineWriter::line(int level, std::string_view tag, std::string_view ascii_value) {
  Line l(out_);
  l.head(level, tag);
  if (!ascii_value.empty()) {
    l.add(' ');
    l.add(ascii_value.substr(0, kMaxLine - 1 - l.size()));
  }
  l.finish();
}

void LineWriter::pointer(int level, std::string_view tag, char kind, int64_t index) {
  Line l(out_);
  l.head(level, tag);
  l.add(" @");
  l.add(kind);
  l.add_decimal(index);
  l.add('@');
  l.finish();
}

void LineWriter::record(char kind, int64_t index, std::string_view tag) {
  Line l(out_);
  l.add("0 @");
  l.add(kind);
  l.add_decimal(index);
  l.add("@ ");
  l.add(tag);
  l.finish();
}

void LineWriter::text(int level, std::string_view tag, std::string_view latin1) {
  {
    // Most texts fit their line whatever their bytes, and hold no newline.
    Line l(out_);
    l.head(level, tag);
    if (latin1.empty()) {
      l.finish();
      return;
    }
    if (latin1.size() * 3 <= kMaxLine - 2 - l.size()) [[likely]] {
      l.add(' ');
      if (l.add_text(latin1)) {
        l.finish();
        return;
      }
    }
  }  // left unfinished: nothing of it is written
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
  Line l(out_);
  l.head(level, tag);
  if (s.empty()) {
    l.finish();
    return;
  }
  // The value after "<head> " and before the newline.
  const size_t budget = kMaxLine - 2 - l.size();
  if (s.size() * 3 <= budget) {
    l.add(' ');
    l.add_text(s);
    l.finish();
    return;
  }
  size_t k = cut(s, budget);
  l.add(' ');
  l.add_text(s.substr(0, k));
  l.finish();
  s.remove_prefix(k);
  while (!s.empty()) {
    l.head(more, "CONC");
    k = cut(s, kMaxLine - 2 - l.size());
    l.add(' ');
    l.add_text(s.substr(0, k));
    l.finish();
    s.remove_prefix(k);
  }
}

}  // namespace kvb::gedcom
