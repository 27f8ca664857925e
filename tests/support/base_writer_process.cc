// A process that records changes in a base through the library, for the
// tests of several processes on one base (several of it run at once).
//
//   base_writer_process BASE FIRST COUNT TAG
//
// For each k in 0 .. COUNT-1: opens BASE, makes a new string "TAG-k" the
// occupation of person FIRST + k, and writes the patches. When the base
// changed since it was opened (kind Changed), opens it again and redoes the
// change, up to a bound of tries. Prints one line per change:
//   ok PERSON TEXT        write_patches returned: the change is the base's
//   changed PERSON TEXT   refused every time (the base never stood still)
//   failed PERSON TEXT: REPORT   any other failure
// and exits 0 when it could print them all.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "storage/base.h"
#include "storage/error.h"

namespace {

constexpr int kTries = 200;

int to_int(std::string_view s) {
  int v = -1;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// One change, written: "ok", "changed" or "failed: ...".
std::string record(const std::string& name, kvb::PersonIndex person, const std::string& text) {
  for (int t = 0; t < kTries; ++t) {
    try {
      auto base = kvb::open_base(name);
      const kvb::StringIndex s = base->strings().count();
      base->set_string(s, text);
      kvb::Person p = base->persons().get(person);
      p.occupation = s;
      base->set_person(person, p);
      base->write_patches();
      return "ok";
    } catch (const kvb::Error& e) {
      if (e.kind() != kvb::Error::Kind::Changed) return "failed: " + e.report();
    }
  }
  return "changed";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "Usage: %s BASE FIRST COUNT TAG\n", argv[0]);
    return 2;
  }
  const std::string name = argv[1], tag = argv[4];
  const int first = to_int(argv[2]), count = to_int(argv[3]);
  for (int k = 0; k < count; ++k) {
    const std::string text = tag + "-" + std::to_string(k);
    const std::string outcome = record(name, first + k, text);
    const std::string word = outcome.substr(0, outcome.find(':'));
    std::printf("%s %d %s%s\n", word.c_str(), first + k, text.c_str(),
                outcome.size() > word.size() ? outcome.substr(word.size()).c_str() : "");
    std::fflush(stdout);
  }
  return 0;
}
