// kvbcompile: source texts back into a base.
//
//   kvbcompile [-f] -o BASE [--] FILE...
//
// FILE "-" is standard input. An existing base is replaced only with -f.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "compile/compiler.h"
#include "export/program_main.h"
#include "storage/base_layout.h"
#include "storage/base_writer.h"
#include "storage/file_io.h"

namespace {

struct Settings {
  bool force = false;
  std::string base;
  std::vector<std::string> files;
};
enum class Asked { Help, Version };

// The command line: the settings, what was asked instead, or what is wrong.
std::variant<Settings, Asked, std::string> parse(const std::vector<std::string_view>& args) {
  Settings s;
  bool options = true, stdin_named = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (options && a == "--") {
      options = false;
    } else if (options && a == "--help") {
      return Asked::Help;
    } else if (options && a == "--version") {
      return Asked::Version;
    } else if (options && a == "-f") {
      s.force = true;
    } else if (options && a == "-o") {
      if (i + 1 == args.size()) return "option -o needs a base name";
      s.base = args[++i];
      if (s.base.empty()) return "option -o needs a base name, not an empty one";
    } else if (options && a.size() > 1 && a[0] == '-') {
      return "unknown option " + std::string(a);
    } else {
      if (a == "-" && std::exchange(stdin_named, true)) return "standard input (-) given twice";
      s.files.emplace_back(a);
    }
  }
  if (s.base.empty()) return "no base to write: give -o BASE";
  if (s.files.empty()) return "no source file to read (- for standard input)";
  return s;
}

std::string usage(const std::string& program) {
  return "Usage: " + program + " [-f] -o BASE [--] FILE...\n" +
         "Reads the source text FILE... (- for standard input) into the base BASE.\n"
         "  -o BASE   the base to write (BASE.kvb unless BASE ends in .kvb)\n"
         "  -f        replace BASE if it exists\n"
         "  --help    this text\n"
         "  --version the version\n";
}

// An existing base is replaced only when asked to (-f): the write itself
// replaces its files safely, leaving the old base whole on a failure.
bool refuse_existing(const Settings& s, const std::string& program) {
  const std::string dir = kvb::layout::base_directory(s.base);
  if (s.force || !kvb::io::Env::standard().exists(dir)) return false;
  std::fprintf(stderr, "%s: %s exists; give -f to replace it\n", program.c_str(), dir.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 0 ? argv[0] : "kvbcompile";
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto parsed = parse(args);
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "%s: %s\n%s", program.c_str(), problem->c_str(), usage(program).c_str());
    return 2;
  }
  if (const auto* asked = std::get_if<Asked>(&parsed)) {
    if (*asked == Asked::Help) {
      std::fputs(usage(program).c_str(), stdout);
    } else {
      std::puts("kvbcompile (kvb) " KVB_VERSION);
    }
    return std::fflush(stdout) == 0 ? 0 : 2;
  }
  const Settings& s = std::get<Settings>(parsed);
  if (refuse_existing(s, program)) return 2;
  return kvb::run_reporting_failures([&] {
    kvb::BaseArrays arrays;
    try {
      kvb::compile::Compiler compiler;
      // Every input is opened before anything is read: a missing one stops
      // the run at once.
      std::vector<std::unique_ptr<kvb::io::SequentialFile>> inputs;
      uint64_t bytes = 0;
      for (const std::string& f : s.files) {
        if (f == "-") {
          inputs.push_back(kvb::io::standard_input());
          continue;
        }
        std::unique_ptr<kvb::io::RandomAccessFile> file = kvb::io::Env::standard().open_read(f);
        bytes += file->size();
        inputs.push_back(kvb::io::read_sequentially(std::move(file)));
      }
      compiler.reserve(bytes);
      for (size_t i = 0; i < s.files.size(); ++i) {
        compiler.read(*inputs[i], s.files[i], kvb::compile::origin_of(s.files[i]));
      }
      arrays = compiler.finish();
    } catch (const kvb::compile::SourceError& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 2;
    }
    kvb::write_base_arrays(s.base, arrays);
    return 0;
  });
}
