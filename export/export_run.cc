#include "export/export_run.h"

#include "storage/base.h"

namespace kvb {

void export_run(const std::string& base_name, const std::string&) {
  auto base = open_base(base_name);
  base->load_all();
}

}  // namespace kvb
