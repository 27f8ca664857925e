#include "names/name_key.h"

#include <array>
#include <cstddef>
#include <memory>

namespace kvb {
namespace {

// Every step runs its walk twice over the same rules: once with a Counter to
// learn the exact output length, once with a Writer into a buffer of that
// length. Sharing one walk template keeps the two passes identical.

class Counter {
 public:
  void put(char) { ++size_; }
  void put(std::string_view w) { size_ += w.size(); }
  void replace_last(char) {}
  size_t size() const { return size_; }

 private:
  size_t size_ = 0;
};

class Writer {
 public:
  explicit Writer(char* out) : begin_(out), next_(out) {}
  void put(char c) { *next_++ = c; }
  void put(std::string_view w) {
    for (char c : w) *next_++ = c;
  }
  void replace_last(char c) {
    if (next_ != begin_) next_[-1] = c;
  }

 private:
  char* begin_;
  char* next_;
};

// Runs walk(s, sink) to size the result, then again to fill it.
template <class Walk>
std::string two_walks(std::string_view s, Walk walk) {
  Counter counter;
  walk(s, counter);
  std::string out(counter.size(), '\0');
  Writer writer(out.data());
  walk(s, writer);
  return out;
}

// ---- Folding ----

// What a byte folds to: 0 for a separator, otherwise the kept byte after case
// and accent folding (no kept byte folds to 0).
constexpr unsigned char fold_byte(unsigned c) {
  const bool kept = c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                    (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xDD) || (c >= 0xE0 && c <= 0xFD);
  if (!kept) return 0;
  // Upper case to lower case; 0xD7 (multiplication sign) has no lower case.
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDD)) c += 0x20;
  if (c >= 0xE0 && c <= 0xE6) return 'a';
  if (c == 0xE7) return 'c';
  if (c >= 0xE8 && c <= 0xEB) return 'e';
  if (c >= 0xEC && c <= 0xEF) return 'i';
  if (c == 0xF1) return 'n';
  if (c >= 0xF2 && c <= 0xF6) return 'o';
  if (c >= 0xF9 && c <= 0xFC) return 'u';
  if (c == 0xFD) return 'y';
  return static_cast<unsigned char>(c);  // includes 0xD7, 0xF0, 0xF7, 0xF8
}

constexpr std::array<unsigned char, 256> kFold = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = fold_byte(c);
  return t;
}();

// A run of separators becomes one space, but only between two kept bytes.
template <class Out>
void fold_walk(std::string_view s, Out& out) {
  bool emitted = false;
  bool separator_pending = false;
  for (char c : s) {
    const unsigned char f = kFold[static_cast<unsigned char>(c)];
    if (f == 0) {
      separator_pending = emitted;
      continue;
    }
    if (separator_pending) {
      out.put(' ');
      separator_pending = false;
    }
    out.put(static_cast<char>(f));
    emitted = true;
  }
}

// ---- Particles ----

struct Particle {
  std::string_view word;
  std::string_view replacement;  // empty: the word and its following space go
};

// Tried in this order at each word start; the first whole-word match wins.
// Every replacement is shorter than its word, so a reduced name is shorter
// than its input exactly when some particle matched.
constexpr Particle kParticles[] = {
    {"a", ""},       {"d", ""},         {"de", ""},  {"di", ""},  {"of", ""},
    {"saint", "st"}, {"sainte", "ste"}, {"van", ""}, {"von", ""}, {"zu", ""},
};

// The particle whose word stands at s[i..], followed by a space or the end.
// Requires i < s.size().
const Particle* particle_at(std::string_view s, size_t i) {
  const std::string_view rest = s.substr(i);
  for (const Particle& p : kParticles) {
    const size_t n = p.word.size();
    if (rest[0] != p.word[0]) continue;  // cheap reject: most words start no particle
    if (rest.starts_with(p.word) && (n == rest.size() || rest[n] == ' ')) return &p;
  }
  return nullptr;
}

template <class Out>
void reduce_walk(std::string_view s, Out& out) {
  bool word_start = true;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ') {
      out.put(' ');
      ++i;
      word_start = true;
      continue;
    }
    if (word_start) {
      if (const Particle* p = particle_at(s, i)) {
        if (!p->replacement.empty()) {
          out.put(p->replacement);
          i += p->word.size();  // the space after it, if any, is copied next
          word_start = false;
        } else {
          i += p->word.size() + 1;  // skip the space too; the next word is examined
        }
        continue;
      }
    }
    out.put(s[i]);
    ++i;
    word_start = false;
  }
}

// ---- Sound key ----

constexpr char sound_of(char c) {
  switch (c) {
    case 'k':
    case 'q':
      return 'c';
    case 'y':
      return 'i';
    case 'z':
      return 's';
    default:
      return c;
  }
}

// "Previous byte" is always the previous input byte, before any mapping.
template <class Out>
void sound_walk(std::string_view s, Out& out) {
  bool word_start = true;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const char prev = i > 0 ? s[i - 1] : '\0';
    switch (c) {
      case 'a':
      case 'e':
      case 'o':
      case 'u':
        if (word_start) out.put('e');
        word_start = false;
        break;
      case ' ':
        word_start = true;
        break;
      case 'h':
        // Silent, and transparent to the word-start mark. A 'p' before it
        // always emitted something (the first 'p' of its run), so "ph" is 'f'.
        if (i > 0 && prev == 'p') out.replace_last('f');
        break;
      case 'i':
        out.put('i');
        word_start = false;
        break;
      default:
        if (i == 0 || prev != c) out.put(sound_of(c));
        word_start = false;
        break;
    }
  }
}

// ---- Scratch space for name_key ----

// Holds the folded and the reduced name side by side: on the stack for names
// of ordinary length, on the heap for longer ones.
class Scratch {
 public:
  explicit Scratch(size_t size) {
    if (size > sizeof(local_)) {
      heap_ = std::make_unique_for_overwrite<char[]>(size);
      data_ = heap_.get();
    }
  }
  char* data() { return data_; }

 private:
  char local_[512];
  std::unique_ptr<char[]> heap_;
  char* data_ = local_;
};

}  // namespace

std::string fold_name(std::string_view s) {
  return two_walks(s, [](std::string_view in, auto& out) { fold_walk(in, out); });
}

std::string reduce_particles(std::string_view s) {
  Counter counter;
  reduce_walk(s, counter);
  if (counter.size() == s.size()) return std::string(s);
  std::string out(counter.size(), '\0');
  Writer writer(out.data());
  reduce_walk(s, writer);
  return out;
}

std::string sound_key(std::string_view s) {
  return two_walks(s, [](std::string_view in, auto& out) { sound_walk(in, out); });
}

std::string name_key(std::string_view s) {
  Counter folded_size;
  fold_walk(s, folded_size);
  const size_t n = folded_size.size();

  Scratch scratch(2 * n);
  char* folded = scratch.data();
  Writer fold_writer(folded);
  fold_walk(s, fold_writer);
  std::string_view name(folded, n);

  Counter reduced_size;
  reduce_walk(name, reduced_size);
  if (reduced_size.size() != n) {
    char* reduced = folded + n;
    Writer reduce_writer(reduced);
    reduce_walk(name, reduce_writer);
    name = std::string_view(reduced, reduced_size.size());
  }

  return sound_key(name);
}

}  // namespace kvb
