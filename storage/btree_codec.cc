/*
 * Compiles the name-map codec once, matching the header's extern template, and gives its checks
 * one throwing helper.
 */
#include "storage/btree_codec.h"

#include <string>

namespace kvb {

namespace btree_codec {

void fail_corrupt(const char* what) {
  throw Error::failure(std::string("corrupt map: ") + what);
}

}  // namespace btree_codec

template class BtreeCodec<btree_codec::IntCodec, btree_codec::ListCodec<btree_codec::IntCodec>>;

}  // namespace kvb
