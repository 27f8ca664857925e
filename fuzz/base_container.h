// The input of the whole-base fuzzer: the files of one base directory packed
// into a single byte string, so that the fuzzer can mutate every file at once.
//
//   for each of kvb, acc, kv2, inx, kv9, in this order:
//     4 bytes   L, big-endian: the file's length, or FF FF FF FF for no file
//     L bytes   the file's contents
//
// An entry cut short is read as far as it goes: with fewer than 4 length bytes
// left the file (and every one after it) is absent; with fewer than L bytes
// left the file holds what there is.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "support/memory_env.h"

namespace kvb::fuzz {

inline constexpr std::array<const char*, 5> kBaseFiles = {"kvb", "acc", "kv2", "inx", "kv9"};
inline constexpr uint32_t kAbsentFile = 0xFFFFFFFFu;

// Puts the files of `input` into `env` under the directory `dir`.
void unpack_base(std::string_view input, test::MemoryEnv& env, const std::string& dir);

// The packed form of the files of `dir` in `env`; a missing file is marked absent.
std::string pack_base(test::MemoryEnv& env, const std::string& dir);

}  // namespace kvb::fuzz
