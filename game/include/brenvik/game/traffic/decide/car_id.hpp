#pragma once
// `CarId` (the simulation's value type) as the traffic keys its maps and sets by it: hashing and
// ordering by the number. It prints as CarId(17) through debug_text.

#include <cstddef>
#include <functional>

#include "brenvik/game/world/sim_types.hpp"

namespace brenvik::game {

inline bool operator<(CarId a, CarId b) { return a.value < b.value; }

}  // namespace brenvik::game

template <>
struct std::hash<brenvik::game::CarId> {
  std::size_t operator()(brenvik::game::CarId id) const noexcept { return std::hash<std::uint32_t>{}(id.value); }
};
