// Writing a whole base directory.
//
// The four files kvb, acc, inx and kv2 are written completely under temporary
// names (1vb, 1cc, 1nx, 1v2), each flushed and made durable, and only then
// renamed over the old files, one atomic rename each; the directory is synced
// after the renames and the patch file kv9 is removed, its changes being in the
// new arrays. A failure before the renames removes every temporary file and
// leaves the previous files as they were.
//
// Progress goes to standard error as lines beginning "*** ".
//
// A base file must stay below 1 GiB (positions are 31-bit); a base that would
// not fit is refused before anything is replaced.
#pragma once

#include <string>
#include <string_view>

#include "storage/base.h"
#include "storage/file_io.h"
#include "storage/tables.h"

namespace kvb {

// Loads the whole of `base` with every change recorded in it, closes it, and
// writes it as the base named `name`; its patch file is then removed.
void write_base(std::string_view name, Base& base);

// Writes the base named `name` from five arrays in memory. The directory is
// created if needed.
void write_base_arrays(std::string_view name, const BaseArrays& arrays,
                       io::Env& env = io::Env::standard());

// The largest base file the writer accepts, in bytes (positions keep 31 bits).
inline constexpr uint64_t kMaxBaseFileSize = (uint64_t{1} << 30) - 1;

}  // namespace kvb
