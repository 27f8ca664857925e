// kvbgen: writes a synthetic base, optionally with recorded changes on top.
//
//   kvbgen --persons N [--seed S] [--patches K] [-f] BASE
//   kvbgen --sample [--seed S] [--patches K] [-f] BASE
//
// An existing base is refused; -f replaces it.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "export/program_main.h"
#include "storage/base.h"
#include "storage/base_writer.h"
#include "storage/error.h"
#include "tools/changes.h"
#include "tools/generator.h"

namespace {

template <class T>
std::optional<T> parse_number(std::string_view s, T max = std::numeric_limits<T>::max()) {
  T v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < 0 || v > max)
    return std::nullopt;
  return v;
}

int usage(const std::string& program, const std::string& problem) {
  std::fprintf(stderr, "%s: %s\n", program.c_str(), problem.c_str());
  std::fprintf(stderr,
               "Usage: %s --persons N [--seed S] [--patches K] [-f] BASE\n"
               "       %s --sample [--seed S] [--patches K] [-f] BASE\n",
               program.c_str(), program.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 0 ? argv[0] : "kvbgen";
  std::optional<int32_t> persons, patches;
  std::optional<uint64_t> seed;
  bool sample = false, replace = false;
  std::string base;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--sample") {
      sample = true;
    } else if (a == "-f") {
      replace = true;
    } else if (a == "--persons" || a == "--seed" || a == "--patches") {
      if (!has_value) return usage(program, "option " + std::string(a) + " needs a value");
      const std::string_view v = argv[++i];
      bool ok;
      if (a == "--persons") {
        persons = parse_number<int32_t>(v);
        ok = persons.has_value();
      } else if (a == "--seed") {
        seed = parse_number<uint64_t>(v);
        ok = seed.has_value();
      } else {
        patches = parse_number<int32_t>(v);
        ok = patches.has_value();
      }
      if (!ok) return usage(program, "bad value for " + std::string(a) + ": " + std::string(v));
    } else if (!a.empty() && a[0] == '-') {
      return usage(program, "unknown option " + std::string(a));
    } else if (!base.empty()) {
      return usage(program, "more than one base name");
    } else {
      base = a;
    }
  }
  if (base.empty()) return usage(program, "no base name");
  if (sample == persons.has_value()) return usage(program, "give either --persons N or --sample");

  return kvb::run_reporting_failures([&] {
    kvb::WriteOptions write;
    write.lock = kvb::wait_for_other_processes(program);
    write.existing =
        replace ? kvb::WriteOptions::Existing::Replace : kvb::WriteOptions::Existing::Refuse;
    {
      const kvb::BaseArrays arrays =
          sample ? kvb::gen::sample_base() : kvb::gen::generate_base({*persons, seed.value_or(1)});
      try {
        kvb::write_base_arrays(base, arrays, write);
      } catch (const kvb::Error& e) {
        if (e.kind() != kvb::Error::Kind::Exists) throw;
        throw kvb::Error::exists(std::string(e.message()) + " (-f replaces it)");
      }
    }
    if (patches.value_or(0) > 0) {
      // Held from the opening, the writer lock lets no other process change
      // the base between the changes read and the changes written.
      kvb::OpenOptions open;
      open.lock = write.lock;
      open.hold_writer_lock = true;
      const auto b = kvb::open_base(base, open);
      kvb::gen::record_changes(*b, *patches, seed.value_or(1));
      b->write_patches();
    }
    return 0;
  });
}
