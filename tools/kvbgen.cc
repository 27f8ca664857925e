// kvbgen: writes a synthetic base, optionally with recorded changes on top.
//
//   kvbgen --persons N [--seed S] [--patches K] [-f] [--] BASE
//   kvbgen --sample [--seed S] [--patches K] [-f] [--] BASE
//
// An existing base is refused; -f replaces it. An option with a value is
// given at most once.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "frame/program.h"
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

// The most persons, and changes, a run may ask for.
constexpr int32_t kMostRecords = 20000000;

const char kDescription[] =
    "Writes a synthetic base BASE (the name completed with .kvb): with --persons, a\n"
    "generated genealogy of N persons; with --sample, the small sample base. The\n"
    "same arguments always give the same bytes.\n"
    "  --seed S      the seed of the generator (default 1)\n"
    "  --patches K   then record K changes over the base in its patch file\n"
    "  -f            replace an existing base (without it, one is refused)\n"
    "  --            the end of the options\n";

}  // namespace

int main(int argc, char** argv) {
  const kvb::frame::Program program(argc, argv, "kvbgen",
                                    {"--persons N [--seed S] [--patches K] [-f] [--] BASE",
                                     "--sample [--seed S] [--patches K] [-f] [--] BASE"},
                                    kDescription);
  if (const auto answered = program.answer_help_or_version()) return *answered;
  const auto usage = [&](const std::string& problem) { return program.usage_error(problem); };
  std::optional<int32_t> persons, patches;
  std::optional<uint64_t> seed;
  bool sample = false, replace = false, options = true;
  std::optional<std::string> base;
  const auto& args = program.args();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    const bool has_value = i + 1 < args.size();
    if (!options || a.size() < 2 || a[0] != '-') {  // a lone "-" is a name, as elsewhere
      if (base) return usage("more than one base name");
      if (a.empty()) return usage("the base name is empty");
      base = a;
    } else if (a == "--") {
      options = false;
    } else if (a == "--sample") {
      sample = true;
    } else if (a == "-f") {
      replace = true;
    } else if (a == "--persons" || a == "--seed" || a == "--patches") {
      if (!has_value) return usage("option " + std::string(a) + " needs a value");
      const bool given = a == "--persons" ? persons.has_value()
                         : a == "--seed"  ? seed.has_value()
                                          : patches.has_value();
      if (given) return usage("option " + std::string(a) + " given twice");
      const std::string_view v = args[++i];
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
      if (!ok) return usage("bad value for " + std::string(a) + ": " + std::string(v));
      // More would not fit in a base file (at most 1 GiB, about 68 bytes a
      // generated person), and would take the memory of many bases first.
      if (a != "--seed" && *(a == "--persons" ? persons : patches) > kMostRecords) {
        return usage(std::string(a) + " takes at most " + std::to_string(kMostRecords) + ", not " +
                     std::string(v));
      }
    } else {
      return usage("unknown option " + std::string(a));
    }
  }
  if (!base) return usage("no base name");
  if (sample == persons.has_value()) return usage("give either --persons N or --sample");

  return program.run([&] {
    kvb::frame::refuse_existing_base(*base, replace);
    kvb::WriteOptions write;
    write.lock = program.lock_wait();
    write.threads = kvb::frame::threads_from_environment();
    write.existing =
        replace ? kvb::WriteOptions::Existing::Replace : kvb::WriteOptions::Existing::Refuse;
    {
      const kvb::BaseArrays arrays =
          sample ? kvb::gen::sample_base() : kvb::gen::generate_base({*persons, seed.value_or(1)});
      kvb::frame::write_new_base(*base, arrays, write);
    }
    if (patches.value_or(0) > 0) {
      // Held from the opening, the writer lock lets no other process change
      // the base between the changes read and the changes written.
      kvb::OpenOptions open;
      open.lock = write.lock;
      open.hold_writer_lock = true;
      const auto b = kvb::open_base(*base, open);
      kvb::gen::record_changes(*b, *patches, seed.value_or(1));
      b->write_patches();
    }
    return 0;
  });
}
