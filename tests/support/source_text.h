// The source text the exporter writes for arrays in memory, for tests and
// fuzz targets of the compiler: on one channel, as kvb2kv writes it to
// standard output, or split by origin file, as kvb2kv -odir writes it.
#pragma once

#include <map>
#include <string>

#include "storage/tables.h"

namespace kvb::test {

std::string source_text(const BaseArrays& a);

// By origin-file text: its file's contents ("" holds what goes to standard
// output). Every origin file of the families has its entry, empty or not.
std::map<std::string, std::string> source_files(const BaseArrays& a);

}  // namespace kvb::test
