// What the fuzz targets share: byte sources and sinks over strings, the two
// ways of running a step (a refusal is fine, or a refusal is a bug), and the
// comparisons by which a round trip is judged.
//
// A target lets a kvb::Error through only where a corrupt input may be
// refused. Anything else that escapes (std::bad_alloc, std::out_of_range, ...)
// reaches libFuzzer as an uncaught exception and counts as a crash, and so
// does a step run with must() that fails: a value that decoded must encode
// again, a base that was written must read back.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "storage/btree_codec.h"
#include "storage/error.h"
#include "storage/iovalue.h"
#include "storage/patch_set.h"
#include "storage/tables.h"
#include "support/same_arrays.h"
#include "support/whole_body.h"

namespace kvb::fuzz {

// Reports a broken promise of the library and stops, so that libFuzzer keeps
// the input that showed it.
[[noreturn]] inline void broken(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "\n*** fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::fflush(stderr);
  std::abort();
}

// Runs fn; a refusal (kvb::Error) of a hostile input is an accepted outcome.
// Returns whether fn completed.
template <class Fn>
bool attempt(Fn&& fn) {
  try {
    std::forward<Fn>(fn)();
    return true;
  } catch (const Error&) {
    return false;
  }
}

// Runs fn, which must not fail: its input was produced by the library itself.
template <class Fn>
void must(const char* what, Fn&& fn) {
  try {
    std::forward<Fn>(fn)();
  } catch (const Error& e) {
    broken(what, e.report());
  }
}

inline void check(bool ok, const char* what) {
  if (!ok) broken(what);
}

// A ByteSource over a byte string.
class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string_view bytes) : bytes_(bytes) {}
  uint8_t read_byte() override {
    if (pos_ == bytes_.size()) throw Error::end_of_file();
    return static_cast<uint8_t>(bytes_[pos_++]);
  }
  void read_bytes(char* buf, size_t offset, size_t n) override {
    if (bytes_.size() - pos_ < n) {
      pos_ = bytes_.size();
      throw Error::end_of_file();
    }
    std::memcpy(buf + offset, bytes_.data() + pos_, n);
    pos_ += n;
  }
  size_t consumed() const { return pos_; }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// A ByteSink appending to a string.
class StringByteSink final : public ByteSink {
 public:
  std::string bytes;
  void write_byte(int b) override { bytes += static_cast<char>(b); }
  void write_bytes(std::string_view s, size_t offset, size_t n) override {
    bytes.append(s.substr(offset, n));
  }
};

using test::body_of;
using test::first_difference;
using test::same_tables;

inline WholeBody copy_body(const WholeBody& body) {
  WholeBody b =
      body_of(std::string_view(reinterpret_cast<const char*>(body.data.get()), body.size));
  b.header = body.header;
  return b;
}

// ---- Comparisons ----

template <class T>
bool same_list(const PatchList<T>& a, const PatchList<T>& b) {
  std::vector<std::pair<int32_t, const T*>> xs, ys;
  a.for_each_oldest_first([&](int32_t i, const T& v) { xs.emplace_back(i, &v); });
  b.for_each_oldest_first([&](int32_t i, const T& v) { ys.emplace_back(i, &v); });
  if (xs.size() != ys.size()) return false;
  for (size_t k = 0; k < xs.size(); ++k) {
    if (xs[k].first != ys[k].first || !(*xs[k].second == *ys[k].second)) return false;
  }
  return true;
}

inline bool same_patches(const PatchSet& a, const PatchSet& b) {
  return same_list(a.persons, b.persons) && same_list(a.ascends, b.ascends) &&
         same_list(a.families, b.families) && same_list(a.couples, b.couples) &&
         same_list(a.strings, b.strings) && same_list(a.names, b.names);
}

// Same shape, keys, data and heights. Recurses as deep as the trees are high,
// which the stored form bounds.
inline bool same_tree(const NameMapTree& a, const NameMapTree& b) {
  if (!a || !b) return !a && !b;
  return a->key() == b->key() && a->data() == b->data() && a->height() == b->height() &&
         same_tree(a->left(), b->left()) && same_tree(a->right(), b->right());
}

}  // namespace kvb::fuzz
