// The source compiler on mutated texts. Every input either fails as a
// FILE:LINE: message (compile::SourceError), or compiles to a base that
// passes the invariant check and whose text compiles again to a base with
// the same text: compiling is idempotent.
#include <cstdint>
#include <string>
#include <string_view>

#include "compile/compiler.h"
#include "fuzz_support.h"
#include "storage/base_builder.h"
#include "support/source_text.h"

namespace kvb::fuzz {
namespace {

// The base of a text, or nothing when the text is refused as it should be.
std::optional<BaseArrays> compiled(std::string_view text, const char* what) {
  try {
    return compile::compile_text(text);
  } catch (const compile::SourceError& e) {
    if (e.line() < 0 || e.message().empty()) broken("a source error without its place", e.what());
    return std::nullopt;
  } catch (const Error& e) {
    broken(what, e.report());
  }
}

void run(std::string_view input) {
  const std::optional<BaseArrays> a = compiled(input, "compiling failed other than on the text");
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
