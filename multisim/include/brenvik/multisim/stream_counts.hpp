#pragma once
// What one pass over the tile streams did, for the step's caller, its tests and the benchmark.

#include <cstdint>

namespace brenvik::multisim {

struct StreamCounts {
  std::uint32_t moved = 0;    // spare streams moved to a new origin
  std::uint32_t cloned = 0;   // new streams cloned from the template
  std::uint32_t dropped = 0;  // spare streams left over
  std::uint32_t updated = 0;  // streams updated around their focus points
  std::uint64_t loads = 0;    // group loads the updates started
  bool operator==(const StreamCounts&) const = default;
};

}  // namespace brenvik::multisim
