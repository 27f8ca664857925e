// The compiler's reading on several threads: blocks of lines parsed side by
// side, then read in order. For any text and any thread count, the base of
// one thread, its strings numbered alike, or the same FILE:LINE: report.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "compile/compiler.h"
#include "compile/known_persons.h"
#include "storage/base_builder.h"
#include "storage/error.h"
#include "storage/file_io.h"
#include "storage/parallel.h"
#include "support/same_arrays.h"
#include "support/source_text.h"
#include "tools/generator.h"

namespace kvb {
namespace {

const unsigned kThreadCounts[] = {2, 3, 8};

struct Compiled {
  std::optional<BaseArrays> base;
  std::string failure;
};

Compiled compile_on(const std::string& text, unsigned threads, size_t block_bytes = 0) {
  compile::CompileOptions options;
  options.progress = [](std::string_view) {};
  options.threads = threads;
  options.block_bytes = block_bytes;
  compile::Compiler compiler(std::move(options));
  try {
    compiler.read_text(text, "t", "t");
    return {compiler.finish(), ""};
  } catch (const compile::SourceError& e) {
    return {std::nullopt, e.what()};
  }
}

void expect_same_on_any_threads(const std::string& text, const std::string& name) {
  SCOPED_TRACE(name);
  const Compiled one = compile_on(text, 1);
  for (unsigned threads : kThreadCounts) {
    // The compiler's blocks, and blocks of a few lines each, most lines
    // then the first or the last of theirs.
    for (size_t block_bytes : {size_t{0}, size_t{1000}, size_t{100}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, blocks of " + std::to_string(block_bytes) +
                   " bytes");
      const Compiled many = compile_on(text, threads, block_bytes);
      EXPECT_EQ(many.failure, one.failure);
      ASSERT_EQ(many.base.has_value(), one.base.has_value());
      if (one.base) {
        const char* difference = test::first_difference(*many.base, *one.base);
        EXPECT_EQ(difference, nullptr) << difference;
      }
    }
  }
}

// Texts of many blocks.
std::string generated_text(int32_t persons, uint64_t seed) {
  return test::source_text(gen::generate_base({persons, seed}));
}

TEST(ParallelCompile, TheSameBaseOnAnyNumberOfThreads) {
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    expect_same_on_any_threads(generated_text(20000, seed), "seed " + std::to_string(seed));
  }
  const std::string text = generated_text(8000, 4);
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  expect_same_on_any_threads(crlf, "CR LF");
  expect_same_on_any_threads(text.substr(0, text.size() - 1), "no final LF");
}

// A mistake after many blocks of good lines, and lines that look like
// mistakes where they are a notes block's text: the report of one thread,
// found as far into the line as one thread finds it.
TEST(ParallelCompile, AMistakeIsReportedWhereOneThreadReportsIt) {
  const std::string before = generated_text(12000, 5);
  const std::string fam = "\nfam Qxdupont Qxjean 1900 + Qxmartin Qxmarie 0\n";
  const struct {
    const char* name;
    std::string lines;
    bool fails;
  } cases[] = {
      {"a bad date of the mother", fam + "fam Qxdupont Qxjean + Qxroux Qxanne 1/13/1900\n", true},
      // The father's description disagrees before the mother's date is read.
      {"a father before a mother", fam + "fam Qxdupont Qxjean 1901 + Qxroux Qxanne 1/13/1900\n",
       true},
      {"a child line outside a block", fam + "\n- h Qxpierre 1920\n", true},
      {"an unknown item of a child", fam + "beg\n- h Qxpierre #x y\nend\n", true},
      {"a notes block naming nobody", fam + "\nnotes Qxroux Qxluc\nbeg\nx\nend notes\n", true},
      {"notes that read like mistakes",
       fam + "\nnotes Qxdupont Qxjean\nbeg\nfam A B 1/13/x\n- h #x\nnotes\nbeg\nend notes\n",
       false},
      {"an unterminated notes block", fam + "\nnotes Qxdupont Qxjean\nbeg\nfam A B + C D\n", true},
  };
  for (const auto& c : cases) {
    const std::string text = before + c.lines;
    expect_same_on_any_threads(text, c.name);
    EXPECT_EQ(compile_on(text, 1).failure.empty(), !c.fails) << c.name;
  }
  const Compiled order = compile_on(before + cases[1].lines, 8);
  EXPECT_NE(order.failure.find("a description that disagrees"), std::string::npos) << order.failure;
}

// A text that fails to read past its first `readable` bytes.
class FailingFile final : public io::SequentialFile {
 public:
  FailingFile(std::string_view text, size_t readable) : text_(text), left_(readable) {}
  const std::string& path() const override { return path_; }
  size_t read(void* buf, size_t n) override {
    if (left_ == 0) throw Error::sys_error("t: Input/output error");
    const size_t k = std::min({n, left_, text_.size()});
    std::copy_n(text_.data(), k, static_cast<char*>(buf));
    text_.remove_prefix(k);
    left_ -= k;
    return k;
  }

 private:
  std::string path_ = "t";
  std::string_view text_;
  size_t left_;
};

// The report of compiling `text` that fails to read past `readable` bytes.
std::string failure_on(const std::string& text, size_t readable, unsigned threads,
                       size_t block_bytes) {
  compile::CompileOptions options;
  options.progress = [](std::string_view) {};
  options.threads = threads;
  options.block_bytes = block_bytes;
  compile::Compiler compiler(std::move(options));
  FailingFile in(text, readable);
  try {
    compiler.read(in, "t", "t");
    compiler.finish();
    return "";
  } catch (const compile::SourceError& e) {
    return e.what();
  } catch (const Error& e) {
    return e.report();
  }
}

// The next blocks are read from the input while the lines before them are
// read: a failure to read it is said only if those lines hold no mistake.
TEST(ParallelCompile, AFailureToReadComesAfterTheMistakesBeforeIt) {
  const std::string good = generated_text(3000, 6);
  const std::string mistake = "\nfam Qxdupont Qxjean + Qxroux Qxanne 1/13/1900\n";
  const auto mistake_line = std::count(good.begin(), good.end(), '\n') + 2;
  for (const std::string& text : {good, good + mistake + good}) {
    for (size_t readable : {size_t{0}, good.size() / 3, good.size() + 200, text.size() - 10}) {
      if (readable > text.size()) continue;
      // Every line read whole before the failure is read, the mistake's too.
      const bool mistake_read = text != good && readable >= good.size() + mistake.size();
      const std::string one = failure_on(text, readable, 1, 1000);
      EXPECT_EQ(one, mistake_read ? "t:" + std::to_string(mistake_line) + ": bad date \"1/13/1900\""
                                  : "Sys_error(\"t: Input/output error\")")
          << readable << " bytes readable of " << text.size();
      for (unsigned threads : kThreadCounts) {
        for (size_t block_bytes : {size_t{0}, size_t{1000}, size_t{100}}) {
          EXPECT_EQ(failure_on(text, readable, threads, block_bytes), one)
              << threads << " threads, blocks of " << block_bytes << " bytes, " << readable
              << " bytes readable of " << text.size();
        }
      }
    }
  }
}

// The persons a batch of lines added go into the table of those known
// before it on the workers, each filling a part of the table: every one is
// found again, those whose slots run on past the end of their part or of
// the table too (hashes crowding there), on any number of threads.
TEST(ParallelCompile, KnownPersonsEnteredOnWorkersAreFoundAgain) {
  constexpr size_t kSlots = size_t{1} << 14, kPersons = 10000;
  BaseBuilder names;
  const StringIndex surname = names.intern("S");
  std::vector<uint64_t> crowded = {kSlots - 1};
  for (size_t parts : {2, 3, 8}) {
    for (size_t r = 1; r < parts; ++r) crowded.push_back(kSlots * r / parts - 1);
  }
  std::vector<compile::KnownPersons::Entry> entries;
  std::vector<compile::Key> keys;
  for (size_t i = 0; i < kPersons; ++i) {
    const StringIndex first = names.intern("F" + std::to_string(i));
    const int32_t occurrence = static_cast<int32_t>(i % 3);
    Person person;
    person.first_name = first;
    person.surname = surname;
    person.occurrence = occurrence;
    const PersonIndex p = names.add_person(person);
    const uint64_t hash = i % 2 == 0 ? crowded[i / 2 % crowded.size()] : i * 0x9E3779B97F4A7C15ull;
    entries.push_back({hash, p, occurrence});
    keys.push_back({surname, first, occurrence});
  }
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    parallel::Workers workers(threads);
    compile::KnownPersons known(kSlots);
    // Some entered one at a time, as a batch is read, the others together.
    const size_t one_by_one = 1000;
    for (size_t i = 0; i < one_by_one; ++i) known.enter(entries[i], names);
    known.enter_all(std::span(entries).subspan(one_by_one), &workers, names);
    ASSERT_EQ(known.size(), kPersons);
    for (size_t i = 0; i < kPersons; ++i) {
      ASSERT_EQ(known.find(keys[i], entries[i].hash, names), entries[i].person) << i;
    }
    const compile::Key stranger{surname, names.intern("nobody"), 0};
    EXPECT_EQ(known.find(stranger, crowded[0], names), -1);
  }
}

}  // namespace
}  // namespace kvb
