// kvbrebuild: rewrites a base whole, its recorded changes folded in, its
// indexes built afresh and its patch file removed.
//
//   kvbrebuild [--] BASE
#include <string>
#include <string_view>
#include <vector>

#include "frame/program.h"
#include "storage/base.h"
#include "storage/base_writer.h"
#include "storage/parallel.h"

int main(int argc, char** argv) {
  const kvb::frame::Program program(
      argc, argv, "kvbrebuild", {"[--] BASE"},
      "Rewrites the base BASE (the name completed with .kvb) with its recorded changes\n"
      "folded in and every index built afresh; its patch file is removed. The new\n"
      "files are written beside the old ones and put in place only when complete.\n");
  if (const auto answered = program.answer_help_or_version()) return *answered;
  // A lone "--" ends the options: a base name after it may begin with '-'.
  std::vector<std::string_view> args;
  bool options = true;
  for (const std::string_view a : program.args()) {
    if (options && a == "--") {
      options = false;
    } else if (options && a.size() > 1 && a[0] == '-') {  // a lone "-" is a name, as elsewhere
      return program.usage_error("unknown option " + std::string(a));
    } else {
      args.push_back(a);
    }
  }
  if (args.empty()) return program.usage_error("no base given");
  if (args.size() > 1)
    return program.usage_error("one base only, given " + std::to_string(args.size()));
  if (args[0].empty()) return program.usage_error("the base name is empty");
  const std::string name(args[0]);
  return program.run([&] {
    // The writer lock is held from the opening on: what is folded is the base
    // as it stands when it is replaced, whatever other processes do.
    kvb::OpenOptions open;
    open.lock = program.lock_wait();
    open.hold_writer_lock = true;
    kvb::parallel::Workers workers(kvb::frame::threads_from_environment());
    const auto base = kvb::open_base(name, open);
    base->load_all(kvb::LoadOptions{.workers = &workers});
    kvb::WriteOptions write;
    write.lock = open.lock;
    write.workers = &workers;
    kvb::write_base(name, *base, write);
    base->unload(workers);
    return 0;
  });
}
