// The block database comes from the disc or a mod: parsing any bytes gives a database or an
// error, and a search over it (with a query taken from the same bytes) always ends, returning
// ascending indices of existing descriptors.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "brenvik/assets/anim/blockdb.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::assets;
  const auto db = parse_blockdb(std::span<const std::uint8_t>(data, size));
  if (!db) return 0;
  BlockQuery query;
  std::memcpy(query.values.data(), data, std::min(size, sizeof query.values));
  for (std::uint8_t row = 0; row < db->rows && row < 4; ++row)
    for (std::uint8_t slot = 0; slot < 13; ++slot) {
      query.row = row;
      query.slot = slot;
      for (std::uint8_t column = 0; column < db->columns && column < 4; ++column) {
        const auto found = blockdb_best_blocks(*db, column, query);
        for (std::size_t i = 0; i < found.size(); ++i) {
          if (found[i] >= db->descriptors.size()) std::abort();
          if (i > 0 && found[i] <= found[i - 1]) std::abort();
        }
      }
    }
  return 0;
}
