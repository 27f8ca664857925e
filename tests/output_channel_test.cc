// OutputChannel: what reaches the file depends only on the bytes written,
// not on how the writes cut them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "storage/error.h"
#include "storage/file_io.h"
#include "support/temp_dir.h"

namespace kvb {
namespace {

// A file that keeps every append apart, and fails the one numbered fail_at
// (from 1) as a full disk does, after writing part of it.
class LoggedFile final : public io::WritableFile {
 public:
  const std::string& path() const override { return path_; }
  void append(const void* data, size_t n) override {
    const std::string bytes(static_cast<const char*>(data), n);
    if (++count_ == fail_at) {
      appends.push_back(bytes.substr(0, n / 2));
      throw Error::sys_error(path_ + ": No space left on device");
    }
    appends.push_back(bytes);
  }
  void seek(uint64_t pos) override { appends.push_back("seek " + std::to_string(pos)); }
  void sync() override {}
  void close() override {}

  std::vector<std::string> appends;
  int fail_at = 0;

 private:
  std::string path_ = "logged";
  int count_ = 0;
};

constexpr size_t kBuffer = 64;

// Ways of writing a text into a channel, each cutting it differently.
using Cut = std::function<void(io::OutputChannel&, std::string_view)>;

void by_bytes(io::OutputChannel& out, std::string_view s) {
  for (char c : s) out.write_byte(static_cast<uint8_t>(c));
}

// Pieces of the given sizes in turn, each written by write_bytes.
Cut pieces(std::vector<size_t> sizes) {
  return [sizes](io::OutputChannel& out, std::string_view s) {
    for (size_t k = 0; !s.empty(); ++k) {
      const size_t n = std::min(sizes[k % sizes.size()], s.size());
      out.write(s.substr(0, n));
      s.remove_prefix(n);
    }
  };
}

// Pieces written through room(n) and commit(), n at most the buffer's size.
Cut through_room(std::vector<size_t> sizes) {
  return [sizes](io::OutputChannel& out, std::string_view s) {
    for (size_t k = 0; !s.empty(); ++k) {
      const size_t n = std::min(sizes[k % sizes.size()], s.size());
      uint8_t* p = out.room(std::max<size_t>(n, 1) + (k % 3 == 0 ? kBuffer - n : 0));
      std::memcpy(p, s.data(), n);
      out.commit(p + n);
      s.remove_prefix(n);
    }
  };
}

// Every way mixed at random: bytes, four-byte integers, literals, pieces
// small and large, room(n) of every size.
void mixed(io::OutputChannel& out, std::string_view s) {
  std::mt19937 rng(7);
  while (!s.empty()) {
    const unsigned way = rng() % 5;
    if (way == 0 && s.size() >= 4 && s.substr(0, 4) == "\x12\x34\x56\x78") {
      out.write_int32(0x12345678);
      s.remove_prefix(4);
    } else if (way == 1 && s.substr(0, 3) == "abc") {
      out.write("abc");
      s.remove_prefix(3);
    } else if (way == 2) {
      const size_t n = std::min<size_t>(1 + rng() % (3 * kBuffer), s.size());
      out.write(s.substr(0, n));
      s.remove_prefix(n);
    } else if (way == 3) {
      const size_t n = std::min<size_t>(rng() % (kBuffer + 1), s.size());
      uint8_t* p = out.room(kBuffer);
      std::memcpy(p, s.data(), n);
      out.commit(p + n);
      s.remove_prefix(n);
    } else {
      out.write_byte(static_cast<uint8_t>(s[0]));
      s.remove_prefix(1);
    }
  }
}

// A text of some chunks and a part, where integers and literals meet the
// chunks' ends here and there.
std::string text() {
  std::string s;
  for (int i = 0; s.size() < 11 * kBuffer + 17; ++i) {
    s += (i % 3 == 0) ? "\x12\x34\x56\x78" : (i % 3 == 1) ? "abc" : std::string(i % 11, 'x');
  }
  return s;
}

TEST(OutputChannel, TheFileGetsWholeChunksWhateverTheCutOfTheWrites) {
  const std::string s = text();
  std::vector<std::string> expected;
  for (size_t at = 0; at + kBuffer <= s.size(); at += kBuffer) {
    expected.push_back(s.substr(at, kBuffer));
  }
  const size_t tail = s.size() % kBuffer;
  const std::vector<std::pair<const char*, Cut>> cuts = {
      {"bytes", by_bytes},
      {"one piece", pieces({s.size()})},
      {"pieces of 3", pieces({3})},
      {"pieces of a buffer and around", pieces({kBuffer - 1, kBuffer, kBuffer + 1, 1})},
      {"pieces of several buffers", pieces({5, 3 * kBuffer + 2, 2 * kBuffer})},
      {"room of every size", through_room({0, 1, kBuffer, 7, kBuffer - 1, 30})},
      {"everything mixed", mixed},
  };
  for (const auto& [what, cut] : cuts) {
    LoggedFile file;
    io::OutputChannel out(file, kBuffer);
    ASSERT_EQ(out.buffer_size(), kBuffer);
    cut(out, s);
    EXPECT_EQ(out.position(), s.size()) << what;
    // Each chunk went out as soon as it was complete.
    EXPECT_EQ(file.appends, expected) << what;
    out.flush();
    ASSERT_EQ(file.appends.size(), expected.size() + 1) << what;
    EXPECT_EQ(file.appends.back(), s.substr(s.size() - tail)) << what;
    // A second flush has nothing to write.
    out.flush();
    EXPECT_EQ(file.appends.size(), expected.size() + 1) << what;
  }
}

// A file of the system gets the text whole whatever the cut, a chunk begun
// in the buffer and completed from the caller's memory included.
TEST(OutputChannel, ARealFileGetsTheTextWhole) {
  const std::string s = text();
  test::TempDir dir;
  for (const Cut& cut : {Cut(by_bytes), pieces({kBuffer - 1, 3 * kBuffer + 2, 1}), Cut(mixed)}) {
    auto file = io::Env::standard().open_write(dir / "f");
    io::OutputChannel out(*file, kBuffer);
    cut(out, s);
    out.flush();
    file->close();
    EXPECT_EQ(test::read_file(dir / "f"), s);
  }
}

// After a seek, chunks are counted from the new position; what the channel
// held goes out before it.
TEST(OutputChannel, ASeekWritesWhatIsHeldAndChunksStartAgain) {
  const std::string s = text();
  for (const Cut& cut : {Cut(by_bytes), pieces({100}), Cut(mixed)}) {
    LoggedFile file;
    io::OutputChannel out(file, kBuffer);
    cut(out, s.substr(0, 70));
    out.seek(3);
    EXPECT_EQ(out.position(), 3u);
    cut(out, s.substr(0, 130));
    out.flush();
    const std::vector<std::string> expected = {s.substr(0, 64), s.substr(64, 6),  "seek 3",
                                               s.substr(0, 64), s.substr(64, 64), s.substr(128, 2)};
    EXPECT_EQ(file.appends, expected);
  }
}

// A failing append loses its chunk and the rest of the write that completed
// it: a flush after the failure has nothing of them to write.
TEST(OutputChannel, AFailedChunkIsNotWrittenAgain) {
  const std::string s = text();
  for (const Cut& cut : {Cut(by_bytes), pieces({kBuffer + 5}), pieces({3 * kBuffer}), Cut(mixed)}) {
    LoggedFile file;
    file.fail_at = 2;
    io::OutputChannel out(file, kBuffer);
    EXPECT_THROW(cut(out, s), Error);
    out.flush();
    const std::vector<std::string> expected = {s.substr(0, kBuffer),
                                               s.substr(kBuffer, kBuffer / 2)};
    EXPECT_EQ(file.appends, expected);
  }
}

}  // namespace
}  // namespace kvb
