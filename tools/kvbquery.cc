// kvbquery: answers one lookup on a base.
//
//   kvbquery BASE string TEXT        the index of the string TEXT (exit 1: none)
//   kvbquery [-l] BASE persons NAME  the persons of NAME's name-index bucket
//   kvbquery [-l] BASE fsnames NAME  the first-name and surname strings of that bucket
//   kvbquery BASE surnames [FROM]    every surname from FROM on, in key order:
//   kvbquery BASE firstnames [FROM]  "index<TAB>text<TAB>persons" per key
//   kvbquery BASE person INDEX...    each person described
//
// Lookups see the base's recorded changes. Arguments and printed texts are in
// the terminal's encoding, a text's control characters and backslashes
// written \ddd (frame/terminal.h).
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "frame/program.h"
#include "frame/terminal.h"
#include "storage/base.h"
#include "storage/error.h"
#include "storage/file_io.h"
#include "tools/person_text.h"

namespace {

using kvb::frame::Program;
using kvb::frame::Terminal;

const char kDescription[] =
    "Answers a lookup on the base BASE (the name completed with .kvb), its recorded\n"
    "changes included:\n"
    "  string TEXT        the index of a string equal to TEXT (exit status 1 if none)\n"
    "  persons NAME       the persons filed under NAME's name key (one index a line;\n"
    "                     they may include other names of the same bucket)\n"
    "  fsnames NAME       the first-name and surname strings filed under that key\n"
    "  surnames [FROM]    the surnames in key order from FROM on: index, text and\n"
    "  firstnames [FROM]  persons on each line, separated by tabs\n"
    "  person INDEX...    each person: names, birth, death, parents and families\n"
    "\n"
    "  -l                 with persons: describe each person found; with fsnames:\n"
    "                     the text of each string after its index\n"
    "\n"
    "Texts are read and printed in the encoding of the locale (UTF-8 under a\n"
    "UTF-8 locale); a base holds ISO 8859-1. A control character (tab and line feed\n"
    "included) or a backslash in a text is printed as \\ddd, its code in decimal.\n";

struct Query {
  bool long_form = false;
  std::string base;
  std::string command;
  std::vector<std::string> args;
};

// The query, or the mistake in the command line.
std::variant<Query, std::string> parse(const std::vector<std::string_view>& args) {
  Query q;
  std::vector<std::string_view> words;
  bool options = true;
  for (const std::string_view a : args) {
    if (options && a == "--") {
      options = false;
    } else if (options && a == "-l") {
      q.long_form = true;
    } else if (options && a.size() > 1 && a[0] == '-' && (a[1] < '0' || a[1] > '9')) {
      // No option begins with a digit: "-1" is a word (a person index that
      // is not valid, or a text).
      return "unknown option " + std::string(a);
    } else {
      words.push_back(a);
    }
  }
  if (words.empty()) return std::string("no base given");
  if (words.size() == 1) return std::string("no command given after the base");
  if (words[0].empty()) return std::string("the base name is empty");
  q.base = words[0];
  q.command = words[1];
  q.args.assign(words.begin() + 2, words.end());
  const std::string& c = q.command;
  const size_t n = q.args.size();
  if (c == "string" || c == "persons" || c == "fsnames") {
    if (n != 1) return c + " takes one text, given " + std::to_string(n);
  } else if (c == "surnames" || c == "firstnames") {
    if (n > 1) return c + " takes at most one text, given " + std::to_string(n);
  } else if (c == "person") {
    if (n == 0) return std::string("person takes one or more person indexes");
    for (const std::string& a : q.args) {
      int32_t v;
      const auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), v);
      if (ec != std::errc() || end != a.data() + a.size() || v < 0) {
        return "not a person index: " + a;
      }
    }
  } else {
    return "unknown command " + c;
  }
  if (q.long_form && c != "persons" && c != "fsnames") {
    return std::string("-l goes with persons and fsnames only");
  }
  return q;
}

void put_number(kvb::io::OutputChannel& out, int64_t n) {
  out.write(std::to_string(n));
}

void put_lines(kvb::io::OutputChannel& out, const std::vector<int32_t>& xs) {
  for (const int32_t x : xs) {
    put_number(out, x);
    out.write_byte('\n');
  }
}

// Every key of the map from the first one not before `from`.
void walk_keys(kvb::io::OutputChannel& out, const Terminal& term, kvb::Base& base,
               kvb::KeyIndex& index, std::string_view from) {
  int64_t steps = 0;
  for (auto k = index.first_from(from); k; k = index.next_after(*k)) {
    // Each key is a distinct string, so a walk longer than the strings loops.
    if (++steps > static_cast<int64_t>(base.strings().count()) + 1) {
      throw kvb::Error::failure("bad name map: the walk over its keys does not advance");
    }
    put_number(out, *k);
    out.write_byte('\t');
    out.write(term.show(base.strings().get(*k)));
    out.write_byte('\t');
    const std::vector<kvb::PersonIndex> persons = index.find(*k);
    for (size_t i = 0; i < persons.size(); ++i) {
      if (i > 0) out.write_byte(' ');
      put_number(out, persons[i]);
    }
    out.write_byte('\n');
  }
}

int query(const Query& q, const Program& program, const Terminal& term) {
  const std::string arg = q.args.empty() ? "" : term.to_base(q.args[0]);
  kvb::OpenOptions open;
  open.lock = program.lock_wait();
  const auto base = kvb::open_base(q.base, open);
  const auto stdout_file = kvb::io::standard_output();
  kvb::io::OutputChannel out(*stdout_file, 1 << 20);
  int status = 0;
  if (q.command == "string") {
    if (const auto i = base->find_string(arg)) {
      put_number(out, *i);
      out.write_byte('\n');
    } else {
      status = 1;
    }
  } else if (q.command == "persons") {
    const std::vector<kvb::PersonIndex> found = base->persons_by_name(arg);
    if (!q.long_form) {
      put_lines(out, found);
    } else {
      for (const kvb::PersonIndex i : found) {
        out.write(term.to_terminal(kvb::tools::describe_person(*base, i)));
      }
    }
  } else if (q.command == "fsnames") {
    for (const kvb::StringIndex s : base->strings_of_fsname(arg)) {
      put_number(out, s);
      if (q.long_form) {
        out.write_byte('\t');
        out.write(term.show(base->strings().get(s)));
      }
      out.write_byte('\n');
    }
  } else if (q.command == "person") {
    const kvb::PersonIndex count = base->persons().count();
    for (const std::string& a : q.args) {
      if (std::stoi(a) >= count) {
        throw kvb::Error::failure(
            "there is no person " + a + ": the base has " +
            (count == 0 ? std::string("none")
                        : std::to_string(count) + ", 0 to " + std::to_string(count - 1)));
      }
    }
    try {
      for (const std::string& a : q.args) {
        out.write(term.to_terminal(kvb::tools::describe_person(*base, std::stoi(a))));
      }
    } catch (const kvb::Error&) {
      // The persons described before the one that fails are printed.
      out.flush();
      throw;
    }
  } else {
    walk_keys(out, term, *base,
              q.command == "surnames" ? base->surname_index() : base->first_name_index(), arg);
  }
  out.flush();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const Program program(argc, argv, "kvbquery",
                        {"BASE string TEXT", "[-l] BASE persons NAME", "[-l] BASE fsnames NAME",
                         "BASE surnames [FROM]", "BASE firstnames [FROM]", "BASE person INDEX..."},
                        kDescription);
  if (const auto answered = program.answer_help_or_version()) return *answered;
  auto parsed = parse(program.args());
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    return program.usage_error(*problem);
  }
  const Query& q = std::get<Query>(parsed);
  return program.run([&] { return query(q, program, Terminal::from_locale(program.name())); });
}
