// Inputs the fuzz targets (fuzz/) found to break the storage layer, each kept
// as the smallest bytes or base that showed the fault.
#include <gtest/gtest.h>

#include <string>

#include "storage/base.h"
#include "storage/base_writer.h"
#include "storage/file_io.h"
#include "storage/iovalue.h"
#include "storage/record_codec.h"
#include "support/memory_env.h"

namespace kvb {
namespace {

using test::MemoryEnv;

// A whole value holding `body`, with no back-references.
std::string whole_value(const std::string& body, uint32_t words) {
  std::string v = "\x84\x95\xA6\xBE";
  for (uint32_t x : {static_cast<uint32_t>(body.size()), 0u, words, words}) {
    for (int shift = 24; shift >= 0; shift -= 8) v += static_cast<char>(x >> shift);
  }
  return v + body;
}

WholeBody body_in(MemoryEnv& env, const std::string& file) {
  auto f = env.open_read(file);
  io::InputChannel in(*f);
  return read_whole_body(in);
}

// An empty text of a table has no storage (a null pointer of length 0), and
// the writer's buffer handed it to memcpy, which must never see a null pointer
// even for no bytes (UBSan: "null pointer passed as argument 2").
TEST(FuzzRegressions, EmptyTextWithoutStorageIsWritten) {
  MemoryEnv env;
  {
    auto f = env.open_write("out");
    io::OutputChannel out(*f);
    out.write_bytes(nullptr, 0);
    out.write("x");
    out.flush();
  }
  EXPECT_EQ(env.contents("out"), "x");

  BaseArrays a;
  a.strings.push_back("");
  a.strings.push_back("?");
  ASSERT_EQ(a.strings[0].data(), nullptr);
  write_base_arrays("b", a, env);
  auto base = open_base("b", env);
  EXPECT_EQ(base->strings().get(0), "");
  EXPECT_EQ(base->load_all().strings[1], "?");
}

// The fields an ascend keeps after `parents` were dropped when the ascend
// holding them was the first of its table, so that loading a base and writing
// it back lost them.
TEST(FuzzRegressions, FirstAscendKeepsItsExtraFields) {
  MemoryEnv env;
  // An array of one ascend of two fields: no parents, then the integer 1.
  env.set_contents("v", whole_value("\x90\xA0\x40\x41", 5));
  const AscendTable t = codec::decode_ascends(body_in(env, "v"));
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0], (Ascend{std::nullopt, 1, "\x41"}));

  BaseArrays a;
  a.strings.push_back("?");
  a.ascends.push_back(Ascend{std::nullopt, 1, "\x41"});
  a.ascends.push_back(Ascend{});
  a.ascends.push_back(Ascend{0, 2, std::string("\x20\x42", 2)});
  write_base_arrays("b", a, env);
  auto base = open_base("b", env);
  const AscendTable& back = base->load_all().ascends;
  ASSERT_EQ(back.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(back[i], a.ascends[i]) << i;
}

}  // namespace
}  // namespace kvb
