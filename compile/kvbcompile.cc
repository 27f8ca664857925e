// kvbcompile: source texts back into a base.
//
//   kvbcompile [-f] -o BASE [--] FILE...
//
// FILE "-" is standard input. An existing base is replaced only with -f.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "compile/compiler.h"
#include "frame/program.h"
#include "frame/terminal.h"
#include "storage/base_writer.h"
#include "storage/error.h"
#include "storage/file_io.h"

namespace {

const char kDescription[] =
    "Reads the source text FILE... (as kvb2kv writes it; - for standard input) into\n"
    "the base BASE (the name completed with .kvb), with every index built. The\n"
    "families of each FILE get it as their origin file (a leading ./ dropped; none\n"
    "for standard input). A mistake in a text stops the run with FILE:LINE: and\n"
    "what is wrong, and no base is written.\n"
    "  -o BASE   the base to write\n"
    "  -f        replace BASE if it exists (without it, an existing base is refused)\n";

struct Settings {
  bool replace = false;
  std::string base;
  std::vector<std::string> files;
};

// The command line: the settings, or what is wrong with it.
std::variant<Settings, std::string> parse(const std::vector<std::string_view>& args) {
  Settings s;
  bool options = true, standard_input = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (options && a == "--") {
      options = false;
    } else if (options && a == "-f") {
      s.replace = true;
    } else if (options && a == "-o") {
      if (i + 1 == args.size()) return std::string("option -o needs a base name");
      if (!s.base.empty()) return std::string("option -o given twice");
      s.base = args[++i];
      if (s.base.empty()) return std::string("option -o needs a base name, not an empty one");
    } else if (options && a.size() > 1 && a[0] == '-') {
      return "unknown option " + std::string(a);
    } else {
      if (a.empty()) return std::string("the file name is empty");
      if (a == "-" && std::exchange(standard_input, true)) {
        return std::string("standard input (-) given twice");
      }
      s.files.emplace_back(a);
    }
  }
  if (s.base.empty()) return std::string("no base to write: give -o BASE");
  if (s.files.empty()) return std::string("no source file to read (- for standard input)");
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const kvb::frame::Program program(argc, argv, "kvbcompile", {"[-f] -o BASE [--] FILE..."},
                                    kDescription);
  if (const auto answered = program.answer_help_or_version()) return *answered;
  const auto parsed = parse(program.args());
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    return program.usage_error(*problem);
  }
  const Settings& s = std::get<Settings>(parsed);
  return program.run([&] {
    kvb::frame::refuse_existing_base(s.base, s.replace);
    const unsigned threads = kvb::frame::threads_from_environment();
    kvb::WriteOptions write;
    write.lock = program.lock_wait();
    write.threads = threads;
    write.existing =
        s.replace ? kvb::WriteOptions::Existing::Replace : kvb::WriteOptions::Existing::Refuse;
    kvb::BaseArrays arrays;
    try {
      kvb::compile::CompileOptions options;
      options.threads = threads;
      kvb::compile::Compiler compiler(std::move(options));
      // Every input is opened before anything is read, so that one missing
      // stops the run at once. A file is opened again in its turn, so that
      // any number of inputs can be read; what cannot be opened again to the
      // same bytes (a pipe, a terminal) is held open until then.
      std::vector<std::unique_ptr<kvb::io::SequentialFile>> held(s.files.size());
      uint64_t bytes = 0;
      for (size_t i = 0; i < s.files.size(); ++i) {
        if (s.files[i] == "-") continue;
        std::unique_ptr<kvb::io::RandomAccessFile> file =
            kvb::io::Env::standard().open_read(s.files[i]);
        const kvb::io::FileStatus status = file->status();
        bytes += status.size;
        if (!status.regular) held[i] = kvb::io::read_sequentially(std::move(file));
      }
      compiler.reserve(bytes);
      for (size_t i = 0; i < s.files.size(); ++i) {
        const std::string& f = s.files[i];
        std::unique_ptr<kvb::io::SequentialFile> in =
            f == "-"  ? kvb::io::standard_input()
            : held[i] ? std::move(held[i])
                      : kvb::io::read_sequentially(kvb::io::Env::standard().open_read(f));
        compiler.read(*in, f, kvb::compile::origin_of(f));
      }
      arrays = compiler.finish();
    } catch (const kvb::compile::SourceError& e) {
      // The words it quotes are the text's (ISO 8859-1); the file is named
      // as it was given.
      const kvb::frame::Terminal terminal = kvb::frame::Terminal::from_locale(program.name());
      throw kvb::Error::input(kvb::frame::typed(e.file()) + ":" + std::to_string(e.line()) + ": " +
                              terminal.to_terminal(e.message()));
    }
    kvb::frame::write_new_base(s.base, arrays, write);
    return 0;
  });
}
