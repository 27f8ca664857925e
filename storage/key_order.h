// The key order of the surname and first-name maps.
//
// Two string indexes compare equal when they are the same index; otherwise
// their texts compare by compare_names. The texts come from the base most
// recently bound: opening a base binds it, replacing any earlier binding, and
// a base unbinds itself when it goes. Comparing with nothing bound fails.
#pragma once

#include <functional>
#include <string>

#include "records/records.h"

namespace kvb::key_order {

using TextOf = std::function<std::string(StringIndex)>;

void bind(const void* owner, TextOf text_of);
// Unbinds only if `owner` is the one bound.
void unbind(const void* owner);
bool bound();

int compare(StringIndex a, StringIndex b);

struct Compare {
  int operator()(StringIndex a, StringIndex b) const { return compare(a, b); }
};

}  // namespace kvb::key_order
