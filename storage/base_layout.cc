/*
 * Maps names to the paths of a base and decodes the fixed headers of its files. It opens nothing
 * itself: callers hand in the channel or the bytes. The header readers take integers in sequence,
 * so the channel must already stand just past the magic for kvb and at 0 for kv2. Input they
 * reject throws a Failure.
 */
#include "storage/base_layout.h"

#include <cctype>

#include "storage/error.h"
#include "storage/value_code.h"

namespace kvb::layout {

const char* array_name(ArrayId a) {
  static constexpr const char* kNames[kArrayCount] = {"persons", "ascends", "families", "couples",
                                                      "strings"};
  return kNames[static_cast<int>(a)];
}

std::string base_directory(std::string_view name) {
  // A shell completing a directory name writes it with a trailing slash.
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  constexpr std::string_view kSuffix = ".kvb";
  // A shorter name must skip the loop, whose index would wrap below 0: "kv" becomes "kv.kvb",
  // while "Smith.KVB" matches and keeps its case.
  bool has_suffix = name.size() >= kSuffix.size();
  for (size_t i = 0; has_suffix && i < kSuffix.size(); ++i) {
    // tolower is undefined for a negative char, which a non-ASCII byte can be.
    const unsigned char c = static_cast<unsigned char>(name[name.size() - kSuffix.size() + i]);
    has_suffix = std::tolower(c) == kSuffix[i];
  }
  std::string dir(name);
  if (!has_suffix) dir += kSuffix;
  return dir;
}

std::string temporary_name(std::string_view final_name) {
  std::string t(final_name);
  if (!t.empty()) t[0] = '1';
  return t;
}

int32_t read_int(io::InputChannel& in) {
  return code::keep31(static_cast<uint32_t>(in.read_int32()));
}

void check_magic(std::string_view first8) {
  if (first8 == kMagic) return;
  // "KnVr002k" would land here: same kind, another layout version.
  if (first8.substr(0, 4) == kMagic.substr(0, 4)) {
    throw Error::failure("this is a Kinvar base, but not compatible");
  }
  throw Error::failure("this is not a Kinvar base, or it is a very old version");
}

BaseHeader read_base_header(io::InputChannel& in) {
  BaseHeader h;
  for (int32_t& c : h.counts) c = read_int(in);
  for (int32_t& p : h.positions) p = read_int(in);
  for (int i = 0; i < kArrayCount; ++i) {
    if (h.counts[i] < 0) {
      throw Error::failure(std::string("bad base header: negative count of ") +
                           array_name(static_cast<ArrayId>(i)));
    }
  }
  return h;
}

StringIndexHeader read_string_index_header(io::InputChannel& in) {
  StringIndexHeader h;
  h.buckets = read_int(in);
  h.surname_map = read_int(in);
  h.first_name_map = read_int(in);
  if (h.buckets < 1) throw Error::failure("bad string index header: no hash buckets");
  return h;
}

}  // namespace kvb::layout
