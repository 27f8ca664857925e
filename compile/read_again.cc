#include "compile/read_again.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "compile/compiler.h"
#include "export/family_writer.h"
#include "storage/file_io.h"

namespace kvb::compile {
namespace {

// A file whose bytes stay in memory.
class StringFile final : public io::WritableFile {
 public:
  explicit StringFile(std::string& out) : out_(out) {}
  const std::string& path() const override { return path_; }
  void append(const void* data, size_t n) override {
    if (pos_ == out_.size()) {
      out_.append(static_cast<const char*>(data), n);
    } else {
      if (pos_ + n > out_.size()) out_.resize(pos_ + n);
      std::copy_n(static_cast<const char*>(data), n, out_.begin() + static_cast<ptrdiff_t>(pos_));
    }
    pos_ += n;
  }
  // Without the copy of both that a file of the system would be spared.
  void append_two(const void* first, size_t n1, const void* second, size_t n2) override {
    append(first, n1);
    append(second, n2);
  }
  void seek(uint64_t pos) override { pos_ = static_cast<size_t>(pos); }
  void sync() override {}
  void close() override {}

 private:
  std::string& out_;
  size_t pos_ = 0;
  const std::string path_;
};

// The base's text as one output, or one output per origin file entry (by
// string index), or one per origin file's text (as an -odir export writes
// it), in the order of their first families.
enum class Split { Whole, ByEntry, ByText };
std::vector<std::pair<StringIndex, std::string>> exported(const BaseArrays& base, Split split) {
  std::vector<std::pair<StringIndex, std::string>> texts;
  std::map<StringIndex, size_t> place;
  std::map<std::string_view, size_t> of_text;
  for (size_t i = 0; i < base.families.size(); ++i) {
    const StringIndex key = base.families[i].origin_file;
    if (place.count(key)) continue;
    size_t at = split == Split::ByEntry ? texts.size() : 0;
    if (split == Split::ByText) {
      at = of_text.try_emplace(base.strings.text(key), texts.size()).first->second;
    }
    place[key] = at;
    if (at == texts.size()) texts.emplace_back(key, std::string());
  }
  std::vector<std::unique_ptr<StringFile>> files;
  std::vector<std::unique_ptr<io::OutputChannel>> channels;
  for (auto& [key, text] : texts) {
    files.push_back(std::make_unique<StringFile>(text));
    channels.push_back(std::make_unique<io::OutputChannel>(*files.back()));
  }
  OutputTable table;
  for (const auto& [key, at] : place) table.add(key, *channels[at]);
  export_base(base, table);
  for (auto& c : channels) c->flush();
  return texts;
}

CompileOptions quietly(bool link_unknowns = true) {
  CompileOptions o;
  o.progress = [](std::string_view) {};
  o.read_again = false;
  o.link_unknowns = link_unknowns;
  return o;
}

// The base of its own texts, each under its origin file.
BaseArrays compiled_by_origin(const BaseArrays& base, Split split = Split::ByEntry,
                              bool link_unknowns = true) {
  Compiler c(quietly(link_unknowns));
  for (const auto& [key, text] : exported(base, split)) {
    c.read_text(text, "", base.strings.text(key));
  }
  return c.finish();
}

bool reads_back(const std::string& text) {
  Compiler c(quietly());
  c.read_text(text, "", "");
  return whole_text(c.finish()) == text;
}

}  // namespace

std::string whole_text(const BaseArrays& base) {
  auto texts = exported(base, Split::Whole);
  return texts.empty() ? std::string() : std::move(texts.front().second);
}

BaseArrays settled_by_reading_again(BaseArrays base) {
  try {
    for (int round = 0; round < kReadAgainRounds; ++round) {
      if (reads_back(whole_text(base))) return base;
      base = compiled_by_origin(base);
    }
    // The links that each reading finds between bare "? ?" can go round in a
    // circle. Read once with each a person of its own, the text takes only
    // the links that its order needs, and the rounds start again from there,
    // each origin file's groups read together (an unlinked group may have
    // come apart from the one it stood with, in a run of its origin file).
    BaseArrays from_unlinked = compiled_by_origin(base, Split::ByText, false);
    for (int round = 0; round < kReadAgainRounds; ++round) {
      if (reads_back(whole_text(from_unlinked))) return from_unlinked;
      from_unlinked = compiled_by_origin(from_unlinked, Split::ByText);
    }
  } catch (const SourceError&) {
    // A text of the writer's that its compiler refuses: the base as it is.
  }
  return base;
}

}  // namespace kvb::compile
