// kvbgedcom: a base as GEDCOM, and GEDCOM into a base.
//
//   kvbgedcom export [-o FILE] [--living keep|private|omit] [--living-years N]
//                    [--current-year YEAR] [--descendants-of PERSON]...
//                    [--ancestors-of PERSON]... BASE
//   kvbgedcom import [-f] FILE.ged BASE
#include <charconv>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "frame/program.h"
#include "frame/terminal.h"
#include "gedcom/export.h"
#include "gedcom/import_run.h"

namespace {

const char kDescription[] =
    "export writes the base BASE (the name completed with .kvb), its recorded changes\n"
    "included, as GEDCOM 5.5.1 in UTF-8, on standard output. OPTIONS:\n"
    "  -o FILE                  write FILE instead: complete, or not at all (- for\n"
    "                           standard output)\n"
    "  --living keep|private|omit\n"
    "                           the living are kept (the default), written as \"Private\"\n"
    "                           without their facts, or left out with their links\n"
    "  --living-years N         a person not known to be dead is living when born (or\n"
    "                           else first married, or else first a parent) at most N\n"
    "                           years ago, or when no such date is known (default 110)\n"
    "  --current-year YEAR      the year the living are counted from (default: this year)\n"
    "  --descendants-of PERSON  only PERSON, the descendants and their spouses\n"
    "  --ancestors-of PERSON    only PERSON, the ancestors and their spouses\n"
    "                           (both may be given several times: the persons are joined)\n"
    "PERSON is \"First Surname\", \"First Surname.N\" (occurrence number N) or \"#INDEX\",\n"
    "in the encoding of the locale.\n"
    "\n"
    "import reads the GEDCOM file FILE.ged (5.5.1, 5.5 or 5.5.5; - for standard input)\n"
    "into a new base BASE, every index built, and tells on standard error what it read\n"
    "and what the base has no field for (kept as text in notes and comments). OPTIONS:\n"
    "  -f                       replace BASE if it exists\n";

std::optional<int32_t> number(std::string_view s) {
  int32_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || v < 0) return {};
  return v;
}

using Parsed = std::variant<kvb::gedcom::ExportSettings, kvb::gedcom::ImportSettings, std::string>;

// import [-f] FILE BASE
Parsed parse_import(const std::vector<std::string_view>& args) {
  using std::string;
  kvb::gedcom::ImportSettings s;
  std::vector<std::string_view> names;
  bool options = true;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (options && a == "--") {
      options = false;
    } else if (options && a == "-f") {
      s.force = true;
    } else if (options && a.size() > 1 && a[0] == '-') {
      return "unknown option " + string(a);
    } else {
      names.push_back(a);
    }
  }
  if (names.empty()) return string("no GEDCOM file given");
  if (names.size() == 1) return string("no base given");
  if (names.size() > 2) return "one file and one base only, given " + std::to_string(names.size());
  if (names[0].empty()) return string("the file name is empty");
  if (names[1].empty()) return string("the base name is empty");
  s.file = names[0];
  s.base_name = names[1];
  return s;
}

// The settings of the command line, or what is wrong with it. An option takes
// its value as the next argument or after '='.
Parsed parse(const std::vector<std::string_view>& args) {
  using std::string;
  if (args.empty()) return string("no command given");
  if (args[0] == "import") return parse_import(args);
  if (args[0] != "export") return "unknown command " + string(args[0]);
  kvb::gedcom::ExportSettings s;
  bool have_base = false, options = true;
  std::set<std::string, std::less<>> once;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (options && a == "--") {
      options = false;
      continue;
    }
    if (!options || a.size() < 2 || a[0] != '-') {
      if (have_base) return "more than one base: " + s.base_name + " and " + string(a);
      s.base_name = a;
      have_base = true;
      continue;
    }
    std::optional<std::string_view> value;
    if (const size_t eq = a.find('='); a.starts_with("--") && eq != std::string_view::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
    }
    if (a != "-o" && a != "--living" && a != "--living-years" && a != "--current-year" &&
        a != "--descendants-of" && a != "--ancestors-of") {
      return "unknown option " + string(a);
    }
    if (!value && i + 1 == args.size()) return "option " + string(a) + " needs a value";
    // The selections add up; any other option is given once.
    if (a != "--descendants-of" && a != "--ancestors-of" && !once.insert(string(a)).second)
      return "option " + string(a) + " given twice";
    const std::string_view v = value ? *value : args[++i];
    if (a == "-o") {
      if (v.empty()) return string("option -o needs a file name");
      s.output = v == "-" ? "" : v;  // "-": standard output, as without -o
    } else if (a == "--living") {
      using kvb::gedcom::Living;
      if (v == "keep") {
        s.living = Living::Keep;
      } else if (v == "private") {
        s.living = Living::Private;
      } else if (v == "omit") {
        s.living = Living::Omit;
      } else {
        return "--living takes keep, private or omit, not " + string(v);
      }
    } else if (a == "--living-years" || a == "--current-year") {
      const std::optional<int32_t> n = number(v);
      if (!n || (a == "--current-year" && *n == 0)) {
        return string(a) +
               (a == "--current-year" ? " takes a year from 1" : " takes a number from 0") +
               " to 2147483647, not " + string(v);
      }
      (a == "--living-years" ? s.living_years : s.current_year) = *n;
    } else {
      (a == "--descendants-of" ? s.descendants_of : s.ancestors_of).emplace_back(v);
    }
  }
  if (!have_base) return string("no base given");
  if (s.base_name.empty()) return string("the base name is empty");
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const kvb::frame::Program program(argc, argv, "kvbgedcom",
                                    {"export [OPTIONS] BASE", "import [-f] FILE.ged BASE"},
                                    kDescription);
  if (const auto answered = program.answer_help_or_version()) return *answered;
  auto parsed = parse(program.args());
  if (const auto* problem = std::get_if<std::string>(&parsed)) return program.usage_error(*problem);
  if (auto* import = std::get_if<kvb::gedcom::ImportSettings>(&parsed)) {
    import->program = program.name();
    import->lock = program.lock_wait();
    return program.run([&] {
      import->threads = kvb::frame::threads_from_environment();
      try {
        kvb::gedcom::import_gedcom_file(*import);
      } catch (const kvb::Error& e) {
        // "FILE:LINE: what is wrong": the texts of the base it quotes are
        // ISO 8859-1 (the file's own bytes are written \ddd), the file is
        // named as it was given.
        const std::string file = import->file == "-" ? "standard input" : import->file;
        const std::string_view m = e.message();
        const size_t what = m.find(": ", file.size());
        if (e.kind() != kvb::Error::Kind::Input || !m.starts_with(file + ":") ||
            what == std::string_view::npos) {
          throw;
        }
        const auto terminal = kvb::frame::Terminal::from_locale(program.name());
        throw kvb::Error::input(std::string(m.substr(0, what + 2)) +
                                terminal.to_terminal(m.substr(what + 2)));
      }
      return 0;
    });
  }
  auto& settings = std::get<kvb::gedcom::ExportSettings>(parsed);
  settings.program = program.name();
  settings.lock = program.lock_wait();
  settings.temporary = kvb::frame::remove_on_signal;
  return program.run([&] {
    const auto terminal = kvb::frame::Terminal::from_locale(program.name());
    for (auto* persons : {&settings.descendants_of, &settings.ancestors_of}) {
      for (std::string& p : *persons) p = terminal.to_base(p);
    }
    kvb::gedcom::export_gedcom(settings, terminal);
    return 0;
  });
}
