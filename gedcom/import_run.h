// The GEDCOM import run: reads a GEDCOM file, or standard input, whole into
// the records of a base, then writes the base through the library's writer,
// every index built, and tells on standard error what was read and what the
// base could not hold (ged_import.h).
//
// Nothing is written unless the whole file was read: a mistake in the file
// stops the run before the base is touched. An existing base is refused
// unless `force` is set (looked at before the file is read, and decided
// under the base's writer lock); it is then replaced as the writer replaces
// a base (its old files stay as they were until the new ones are complete).
#pragma once

#include <string>

#include "storage/base_lock.h"
#include "storage/file_io.h"

namespace kvb::gedcom {

struct ImportSettings {
  std::string program = "kvbgedcom";  // begins each line of the summary
  std::string file;                   // "-" for standard input
  std::string base_name;
  bool force = false;
  LockWait lock;         // how the base's locks are waited for
  unsigned threads = 1;  // for reading the file and writing the base
};

// Failures propagate as kvb::Error: a mistake in the file is an Input error
// "FILE:LINE: what is wrong" (FILE "standard input" for "-"); an existing
// base without `force` an Error of kind Exists, "the base DIR exists already
// (-f replaces it)", as the other programs that make a base say it.
void import_gedcom_file(const ImportSettings& settings, io::Env& env = io::Env::standard());

}  // namespace kvb::gedcom
