// kvbrebuild: rewrites a base whole, its recorded changes folded in, its
// indexes built afresh and its patch file removed.
//
//   kvbrebuild BASE
#include <cstdio>
#include <string>

#include "export/program_main.h"
#include "storage/base.h"
#include "storage/base_writer.h"

int main(int argc, char** argv) {
  const std::string program = argc > 0 ? argv[0] : "kvbrebuild";
  if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
    std::fprintf(stderr, "Usage: %s BASE\n", program.c_str());
    return 2;
  }
  const std::string name = argv[1];
  return kvb::run_reporting_failures([&] {
    // The writer lock is held from the opening on: what is folded is the base
    // as it stands when it is replaced, whatever other processes do.
    kvb::OpenOptions open;
    open.lock = kvb::wait_for_other_processes(program);
    open.hold_writer_lock = true;
    const auto base = kvb::open_base(name, open);
    kvb::WriteOptions write;
    write.lock = open.lock;
    kvb::write_base(name, *base, write);
    return 0;
  });
}
