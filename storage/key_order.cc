/*
 * Keeps one process-wide text getter, set by bind and cleared by unbind, through which compare
 * orders string indexes by name.
 */
#include "storage/key_order.h"

#include "names/name_order.h"
#include "storage/error.h"

namespace kvb::key_order {
namespace {

struct Binding {
  const void* owner = nullptr;
  TextOf text_of;
};

// The one process-wide setting of the system.
Binding& binding() {
  static Binding b;
  return b;
}

}  // namespace

void bind(const void* owner, TextOf text_of) {
  binding() = Binding{owner, std::move(text_of)};
}

void unbind(const void* owner) {
  // A base that goes after a newer one was bound leaves the newer binding alone.
  if (binding().owner == owner) binding() = Binding{};
}

bool bound() {
  return binding().owner != nullptr;
}

int compare(StringIndex a, StringIndex b) {
  // Equal indexes give 0 before the binding is checked, so this works even with nothing bound.
  if (a == b) return 0;
  const Binding& b_ = binding();
  if (!b_.text_of) throw Error::invalid_argument("key order used before any base was opened");
  return compare_names(b_.text_of(a), b_.text_of(b));
}

}  // namespace kvb::key_order
