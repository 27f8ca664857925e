// The export run: opens a base, loads its arrays, writes its source text to
// standard output or to one file per origin file of the output directory.
#pragma once

#include <string>

namespace kvb {

// Failures propagate to the caller as kvb::Error. `threads`: how many threads
// load the base and format its text (1: the caller's alone); the text, and
// any failure with what is written before it, are the same for every count.
void export_run(const std::string& base_name, const std::string& output_dir, unsigned threads = 1);

}  // namespace kvb
