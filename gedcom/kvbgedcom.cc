// kvbgedcom: a base as GEDCOM, and (later) GEDCOM into a base.
//
//   kvbgedcom export [OPTIONS] BASE
//   kvbgedcom --help | --version
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/program_main.h"
#include "gedcom/charset.h"
#include "gedcom/export.h"

#ifndef KVB_VERSION
#define KVB_VERSION "0"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: kvbgedcom export [OPTIONS] BASE\n"
    "       kvbgedcom --help | --version\n"
    "\n"
    "export writes the base BASE, with its recorded changes, as GEDCOM 5.5.1 in UTF-8\n"
    "on standard output.\n"
    "  -o FILE                  write it to FILE instead (complete, or not at all)\n"
    "  --living keep|private|omit\n"
    "                           the living are kept (the default), written as \"Private\"\n"
    "                           without their facts, or left out with their links\n"
    "  --living-years N         living: not known dead and born, married or a parent\n"
    "                           at most N years ago, or with no date (default 110)\n"
    "  --current-year YEAR      the year the living are counted from (default: this year)\n"
    "  --descendants-of PERSON  only PERSON, the descendants and their spouses\n"
    "  --ancestors-of PERSON    only PERSON, the ancestors and their spouses\n"
    "                           (each may be given several times; the persons are joined)\n"
    "PERSON is \"First Surname\", \"First Surname.N\" (occurrence number N) or \"#INDEX\".\n";

struct Parsed {
  enum class Outcome { Run, Help, Version, Error } outcome = Outcome::Run;
  kvb::gedcom::ExportSettings settings;
  std::string error;  // what was wrong, for Error
};

std::optional<int32_t> number(std::string_view s) {
  int32_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || v < 0) return {};
  return v;
}

// The whole command line, program name excluded. Options take their value as
// the next argument or after '='.
Parsed parse(const std::vector<std::string_view>& args) {
  Parsed p;
  auto fail = [&p](std::string what) {
    p.outcome = Parsed::Outcome::Error;
    p.error = std::move(what);
    return p;
  };
  if (args.empty()) return fail("no command");
  if (args[0] == "--help" || args[0] == "-h") return p.outcome = Parsed::Outcome::Help, p;
  if (args[0] == "--version") return p.outcome = Parsed::Outcome::Version, p;
  if (args[0] == "import") return fail("the command import is not there yet");
  if (args[0] != "export") return fail("unknown command " + std::string(args[0]));

  kvb::gedcom::ExportSettings& s = p.settings;
  bool have_base = false;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--help" || a == "-h") return p.outcome = Parsed::Outcome::Help, p;
    if (a.size() < 2 || a[0] != '-') {
      if (have_base) return fail("more than one base: " + s.base_name + " and " + std::string(a));
      s.base_name = std::string(a);
      have_base = true;
      continue;
    }
    std::optional<std::string_view> inline_value;
    if (const size_t eq = a.find('='); a.starts_with("--") && eq != std::string_view::npos) {
      inline_value = a.substr(eq + 1);
      a = a.substr(0, eq);
    }
    const bool known = a == "-o" || a == "--living" || a == "--living-years" ||
                       a == "--current-year" || a == "--descendants-of" || a == "--ancestors-of";
    if (!known) return fail("unknown option " + std::string(a));
    if (!inline_value && i + 1 == args.size())
      return fail("option " + std::string(a) + " needs a value");
    const std::string_view v = inline_value ? *inline_value : args[++i];
    if (a == "-o") {
      if (v.empty()) return fail("option -o needs a file name");
      s.output = std::string(v);
    } else if (a == "--living") {
      using kvb::gedcom::Living;
      if (v == "keep") {
        s.living = Living::Keep;
      } else if (v == "private") {
        s.living = Living::Private;
      } else if (v == "omit") {
        s.living = Living::Omit;
      } else {
        return fail("--living takes keep, private or omit, not " + std::string(v));
      }
    } else if (a == "--living-years" || a == "--current-year") {
      const std::optional<int32_t> n = number(v);
      if (!n || (a == "--current-year" && *n == 0)) {
        return fail(std::string(a) + " takes a number, not " + std::string(v));
      }
      (a == "--living-years" ? s.living_years : s.current_year) = *n;
    } else {
      (a == "--descendants-of" ? s.descendants_of : s.ancestors_of).emplace_back(v);
    }
  }
  if (!have_base) return fail("no base given");
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Parsed parsed = parse(args);
  switch (parsed.outcome) {
    case Parsed::Outcome::Help:
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 2;
    case Parsed::Outcome::Version:
      std::printf("kvbgedcom %s\n", KVB_VERSION);
      return std::fflush(stdout) == 0 ? 0 : 2;
    case Parsed::Outcome::Error:
      std::fprintf(stderr, "kvbgedcom: %s\n%s", parsed.error.c_str(), kUsage);
      return 2;
    case Parsed::Outcome::Run:
      break;
  }
  return kvb::run_reporting_failures([&] {
    kvb::gedcom::ExportSettings& s = parsed.settings;
    // Persons are typed at a terminal; the base holds ISO 8859-1.
    for (auto* list : {&s.descendants_of, &s.ancestors_of}) {
      for (std::string& p : *list) p = kvb::gedcom::from_terminal(p);
    }
    kvb::gedcom::export_gedcom(s);
    return 0;
  });
}
