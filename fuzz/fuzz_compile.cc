// The source compiler on mutated texts. Every input either fails as a
// FILE:LINE: message (compile::SourceError), or compiles to a base that
// passes the invariant check and whose text compiles again to a base with
// the same text: compiling is idempotent. Parsed in blocks of a few lines on
// three threads, each batch parsed while the one before is read, it gives
// the same base or the same message.
#include <cstdint>
#include <string>
#include <string_view>

#include "compile/compiler.h"
#include "fuzz_support.h"
#include "storage/base_builder.h"
#include "support/same_arrays.h"
#include "support/source_text.h"

namespace kvb::fuzz {
namespace {

// The base of a text, or nothing when the text is refused as it should be
// (its message in `failure`).
std::optional<BaseArrays> compiled(std::string_view text, const char* what, size_t block_bytes = 0,
                                   std::string* failure = nullptr, unsigned threads = 1) {
  try {
    compile::CompileOptions options;
    options.progress = [](std::string_view) {};
    options.block_bytes = block_bytes;
    options.threads = threads;
    compile::Compiler compiler(std::move(options));
    compiler.read_text(text, "-", "");
    return compiler.finish();
  } catch (const compile::SourceError& e) {
    if (failure) *failure = e.what();
    if (e.line() < 0 || e.message().empty()) broken("a source error without its place", e.what());
    return std::nullopt;
  } catch (const Error& e) {
    broken(what, e.report());
  }
}

void run(std::string_view input) {
  std::string failure, in_blocks_failure;
  const std::optional<BaseArrays> a =
      compiled(input, "compiling failed other than on the text", 0, &failure);
  const std::optional<BaseArrays> in_blocks = compiled(
      input, "compiling in small blocks failed other than on the text", 64, &in_blocks_failure, 3);
  if (failure != in_blocks_failure || a.has_value() != in_blocks.has_value() ||
      (a && test::first_difference(*a, *in_blocks) != nullptr)) {
    broken("parsed in small blocks, the text compiles otherwise", failure + in_blocks_failure);
  }
  if (!a) return;
  must("the compiled base is sound", [&] { check_base(*a); });
  std::string once;
  must("the compiled base exports", [&] { once = test::source_text(*a); });
  const std::optional<BaseArrays> b =
      compiled(once, "the text of a compiled base fails to compile");
  if (!b) broken("the text of a compiled base is refused", once);
  std::string twice;
  must("the base compiled again exports", [&] { twice = test::source_text(*b); });
  if (once != twice) broken("compiling is not idempotent", once + "\n-----\n" + twice);
}

}  // namespace
}  // namespace kvb::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvb::fuzz::run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
