#include "gedcom/import_run.h"

#include <cstdio>
#include <memory>

#include "gedcom/ged_import.h"
#include "gedcom/ged_reader.h"
#include "storage/base_layout.h"
#include "storage/base_writer.h"
#include "storage/error.h"

namespace kvb::gedcom {

void import_gedcom_file(const ImportSettings& settings, io::Env& env) {
  const std::string directory = layout::base_directory(settings.base_name);
  const auto exists = [&] {
    return Error::exists("the base " + directory + " exists already (-f replaces it)");
  };
  if (!settings.force && env.exists(io::join_path(directory, layout::kBaseFile))) throw exists();
  const bool standard = settings.file == "-";
  // The size, when known, lets the reader size its tables from the start.
  uint64_t size = 0;
  std::unique_ptr<io::SequentialFile> file;
  if (standard) {
    file = io::standard_input();
  } else {
    auto whole = env.open_read(settings.file);
    size = whole->size();
    file = io::read_sequentially(std::move(whole));
  }
  FileInput input(*file);
  ImportSummary summary;
  BaseArrays arrays = import_gedcom(input, standard ? "standard input" : settings.file, summary,
                                    size, settings.threads);
  WriteOptions write;
  write.lock = settings.lock;
  write.threads = settings.threads;
  write.existing =
      settings.force ? WriteOptions::Existing::Replace : WriteOptions::Existing::Refuse;
  try {
    write_base_arrays(settings.base_name, arrays, write, env);
  } catch (const Error& e) {
    if (e.kind() == Error::Kind::Exists) throw exists();
    throw;
  }
  const std::string text = summary_text(settings.program, summary);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace kvb::gedcom
