#include "export/export_run.h"

#include "storage/error.h"

namespace kvb {

void export_run(const std::string& base_name, const std::string&) {
  throw Error::failure("export of " + base_name + " is not available yet");
}

}  // namespace kvb
