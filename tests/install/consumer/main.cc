// Writes a base through the installed library and reads it back.
#include <cstdio>

#include "names/name_key.h"
#include "storage/base.h"
#include "storage/base_writer.h"

// Writes a base of one person, both names being string 1 ("?"), to the path given, reopens it and
// exits 0 only if one person is counted; a wrong argument count exits 2.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  kvb::BaseArrays a;
  a.strings.push_back("");
  a.strings.push_back("?");
  kvb::Person p;
  p.first_name = p.surname = 1;
  a.persons.push_back(kvb::view_of(p));
  a.ascends.push_back(kvb::Ascend{});
  kvb::write_base_arrays(argv[1], a);
  auto base = kvb::open_base(argv[1]);
  std::printf("%d %s\n", base->persons().count(), kvb::name_key("Jean de La Fontaine").c_str());
  return base->persons().count() == 1 ? 0 : 1;
}
