// The GEDCOM export run: opens a base, loads it with its recorded changes,
// chooses the persons and families to write and writes them as GEDCOM, to
// standard output or to a file.
//
// A file is written under a temporary name in its directory (the name with
// ".tmp" and the process number appended), made durable, closed and renamed
// over the file: the file is at every moment either as it was or complete. On
// a failure the temporary file is removed and the file left as it was (and a
// program told of the temporary file removes it should a signal end it).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "frame/terminal.h"
#include "gedcom/selection.h"
#include "storage/base_lock.h"
#include "storage/file_io.h"

namespace kvb::gedcom {

struct ExportSettings {
  std::string program = "kvbgedcom";  // names the program in a mistake's message
  std::string base_name;
  std::string output;  // a file; empty: standard output
  Living living = Living::Keep;
  int32_t living_years = 110;
  int32_t current_year = 0;  // 0: the current year by the clock
  // Persons as the user named them (ISO 8859-1): "#INDEX" or "First Surname[.N]".
  std::vector<std::string> descendants_of, ancestors_of;
  // How the base's locks are waited for, when another process rewrites it.
  LockWait lock;
  // Told the name of the temporary file once it is made, and "" once it is
  // renamed or removed (a program removes it should a signal end it then).
  std::function<void(const std::string&)> temporary;
};

// The year by the system clock, in UTC.
int32_t year_by_clock();

// Failures propagate as kvb::Error: those of the base and of the writing; an
// unknown or ambiguous person is an Input error "PROGRAM: what is wrong",
// its names as the terminal shows them.
void export_gedcom(const ExportSettings& settings, const frame::Terminal& terminal,
                   io::Env& env = io::Env::standard());

}  // namespace kvb::gedcom
