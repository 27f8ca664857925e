// What a writer wrote to an output channel, for tests of the source writer.
// The channel's buffer size is chosen by the test: a tiny one (the channel
// keeps at least 64 bytes) makes most writes cross buffer boundaries, a large
// one takes the writers' fast paths.
#pragma once

#include <memory>
#include <string>

#include "storage/file_io.h"
#include "support/memory_env.h"

namespace kvb::test {

class Capture {
 public:
  explicit Capture(size_t buffer_size = 8)
      : file_(env_.open_write("out")), out_(*file_, buffer_size) {}
  io::OutputChannel& out() { return out_; }
  std::string text() {
    out_.flush();
    return env_.contents("out");
  }

 private:
  MemoryEnv env_;
  std::unique_ptr<io::WritableFile> file_;
  io::OutputChannel out_;
};

}  // namespace kvb::test
