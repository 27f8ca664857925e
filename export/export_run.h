// The export run: opens a base, loads its arrays, writes its source text to
// standard output or to one file per origin file of the output directory.
#pragma once

#include <string>

namespace kvb {

// Failures propagate to the caller as kvb::Error.
void export_run(const std::string& base_name, const std::string& output_dir);

}  // namespace kvb
