/*
 * Runs export_base on arrays in memory, with output channels that write to files of a MemoryEnv,
 * and returns those files' bytes by origin-file text. The two public functions differ only in
 * whether families share one channel or get one per text.
 */
#include "support/source_text.h"

#include <memory>
#include <vector>

#include "export/family_writer.h"
#include "storage/file_io.h"
#include "support/memory_env.h"

namespace kvb::test {
namespace {

// export_base with each origin file's key on the channel of its text ("" for
// everything when `split` is false).
std::map<std::string, std::string> exported(const BaseArrays& a, bool split) {
  MemoryEnv env;
  std::map<std::string,
           std::pair<std::unique_ptr<io::WritableFile>, std::unique_ptr<io::OutputChannel>>>
      channels;
  OutputTable table;
  for (size_t i = 0; i < a.families.size(); ++i) {
    const StringIndex key = a.families[i].origin_file;
    if (table.find(key) != nullptr) continue;
    const std::string text = split ? std::string(a.strings.text(key)) : "";
    // Channels go by text, not by index: two string indices with equal text share one file.
    auto& c = channels[text];
    if (!c.first) {
      c.first = env.open_write("/" + text);
      c.second = std::make_unique<io::OutputChannel>(*c.first);
    }
    table.add(key, *c.second);
  }
  export_base(a, table);
  std::map<std::string, std::string> out;
  for (auto& [text, c] : channels) {
    // The channel may still hold buffered bytes, which contents() would miss.
    c.second->flush();
    out[text] = env.contents("/" + text);
  }
  return out;
}

}  // namespace

std::string source_text(const BaseArrays& a) {
  const auto all = exported(a, false);
  // Without families no channel is made, hence the empty case.
  return all.empty() ? "" : all.begin()->second;
}

std::map<std::string, std::string> source_files(const BaseArrays& a) {
  return exported(a, true);
}

}  // namespace kvb::test
