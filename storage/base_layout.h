// The layout of a base directory.
//
// A base is a directory whose name ends in ".kvb" (any letter case), holding:
//
//   kvb   base file: magic "KnVr001k", header, the five arrays in whole-value form
//   acc   access file: one 4-byte position per element of every array, in array
//         order, pointing at the element's encoding inside its array in kvb
//   kv2   string index file: string hash table, surname map, first-name map
//   inx   name index file: persons and name strings bucketed by name key
//   kv9   patch file (optional): changes recorded over the stored arrays
//   kv9~  the previous patch file
//   lock  an empty file whose advisory lock is the base's writer lock
//         (storage/base_lock.h); made by the first writer, never needed to read
//
// While a writer works, the new files stand under temporary names, each the
// final name with its first letter replaced by '1': 1vb, 1cc, 1nx, 1v2, 1v9.
//
// The base file header (all integers 4 bytes, big-endian, two's complement):
//
//   0   8   magic "KnVr001k" ("KnVr" the kind, "001k" the layout version)
//   8   20  the counts of persons, ascends, families, couples, strings
//   28  20  the positions of the same five arrays
//
// The string index file header:
//
//   0   4   n, the number of string hash buckets (n >= 1)
//   4   4   position of the surname map        8   4   position of the first-name map
//   12  4n  bucket heads (first string index of each bucket, or -1)
//   12+4n   one chain link per string (next string index of its bucket, or -1)
//
// The name index file: at 0 the position of the strings-of-fsname table, at 4
// the name index table; both in whole-value form.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/file_io.h"

namespace kvb::layout {

enum class ArrayId : uint8_t { Persons = 0, Ascends, Families, Couples, Strings };
inline constexpr int kArrayCount = 5;
const char* array_name(ArrayId a);  // "persons", "ascends", ...

inline constexpr std::string_view kMagic = "KnVr001k";
inline constexpr size_t kBaseHeaderSize = 48;
inline constexpr size_t kStringIndexHeaderSize = 12;

inline constexpr const char* kBaseFile = "kvb";
inline constexpr const char* kAccessFile = "acc";
inline constexpr const char* kStringIndexFile = "kv2";
inline constexpr const char* kNameIndexFile = "inx";
inline constexpr const char* kPatchFile = "kv9";
inline constexpr const char* kPatchBackup = "kv9~";
inline constexpr const char* kLockFile = "lock";
// Present while a writer replaces a base that has a patch file by other
// arrays (storage/base_lock.h).
inline constexpr const char* kReplacementFile = "rpl";
// The temporary name of a file while it is written: its first letter made '1'.
std::string temporary_name(std::string_view final_name);
// Every temporary name of a base directory.
inline constexpr std::array<const char*, 5> kTemporaries = {"1vb", "1cc", "1nx", "1v2", "1v9"};

// The directory of a base named by `name`: the name itself when it ends in
// ".kvb" in any letter case, otherwise the name followed by ".kvb". Trailing
// slashes are dropped first ("family.kvb/" names family.kvb).
std::string base_directory(std::string_view name);

// Reads a 4-byte integer of a header, table or chain, keeping 31 bits.
int32_t read_int(io::InputChannel& in);

// Fails with the two magic messages unless `first8` is the magic.
void check_magic(std::string_view first8);

struct BaseHeader {
  std::array<int32_t, kArrayCount> counts{};
  std::array<int32_t, kArrayCount> positions{};
};
// Reads the 40 integers after the magic. Negative counts fail.
BaseHeader read_base_header(io::InputChannel& in);

struct StringIndexHeader {
  int32_t buckets = 0;
  int32_t surname_map = 0;
  int32_t first_name_map = 0;
};
// Reads the three integers at the start of kv2. A bucket count below 1 fails.
StringIndexHeader read_string_index_header(io::InputChannel& in);

// The 30-bit string hash of every index file: h = h * 19 + byte (mod 2^32)
// over the bytes, then the low 30 bits.
inline uint32_t name_hash(std::string_view s) {
  uint32_t h = 0;
  for (unsigned char c : s) h = h * 19 + c;
  return h & 0x3FFFFFFF;
}

}  // namespace kvb::layout
