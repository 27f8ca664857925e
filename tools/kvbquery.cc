// kvbquery: answers one lookup on a base.
//
//   kvbquery BASE string TEXT     the index of the string TEXT (exit 1: none)
//   kvbquery BASE persons NAME    the persons of NAME's name-index bucket
//   kvbquery BASE fsnames NAME    the first-name and surname strings of that bucket
//   kvbquery BASE surnames [FROM]    every surname from FROM on, in key order:
//   kvbquery BASE firstnames [FROM]  "index<TAB>text<TAB>persons" per key
//
// Lookups see the base's recorded changes.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "export/program_main.h"
#include "storage/base.h"
#include "storage/error.h"
#include "storage/file_io.h"

namespace {

int usage(const std::string& program) {
  std::fprintf(stderr,
               "Usage: %s BASE string TEXT | persons NAME | fsnames NAME | surnames [FROM] | "
               "firstnames [FROM]\n",
               program.c_str());
  return 2;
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
void walk_keys(kvb::io::OutputChannel& out, kvb::Base& base, kvb::KeyIndex& index,
               std::string_view from) {
  int64_t steps = 0;
  for (auto k = index.first_from(from); k; k = index.next_after(*k)) {
    // Each key is a distinct string, so a walk longer than the strings loops.
    if (++steps > static_cast<int64_t>(base.strings().count()) + 1) {
      throw kvb::Error::failure("bad name map: the walk over its keys does not advance");
    }
    put_number(out, *k);
    out.write_byte('\t');
    out.write(base.strings().get(*k));
    out.write_byte('\t');
    const std::vector<kvb::PersonIndex> persons = index.find(*k);
    for (size_t i = 0; i < persons.size(); ++i) {
      if (i > 0) out.write_byte(' ');
      put_number(out, persons[i]);
    }
    out.write_byte('\n');
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 0 ? argv[0] : "kvbquery";
  if (argc < 3 || argc > 4) return usage(program);
  const std::string name = argv[1];
  const std::string_view command = argv[2];
  const bool walk = command == "surnames" || command == "firstnames";
  const bool lookup = command == "string" || command == "persons" || command == "fsnames";
  if (!(walk || (lookup && argc == 4))) return usage(program);
  const std::string arg = argc == 4 ? argv[3] : "";

  return kvb::run_reporting_failures([&] {
    kvb::OpenOptions open;
    open.lock = kvb::wait_for_other_processes(program);
    const auto base = kvb::open_base(name, open);
    const auto stdout_file = kvb::io::standard_output();
    kvb::io::OutputChannel out(*stdout_file, 1 << 20);
    int status = 0;
    if (command == "string") {
      if (const auto i = base->find_string(arg)) {
        put_number(out, *i);
        out.write_byte('\n');
      } else {
        status = 1;
      }
    } else if (command == "persons") {
      put_lines(out, base->persons_by_name(arg));
    } else if (command == "fsnames") {
      put_lines(out, base->strings_of_fsname(arg));
    } else {
      walk_keys(out, *base,
                command == "surnames" ? base->surname_index() : base->first_name_index(), arg);
    }
    out.flush();
    return status;
  });
}
