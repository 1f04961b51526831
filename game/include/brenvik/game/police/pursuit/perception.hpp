#pragma once
// How a police unit notices the player: line of sight (nothing blocks the view) and perception
// (distance, a view cone and the unit's alertness on top of sight), and the two side rules of
// the pursuit: on which side of a unit a point lies, and which side of the player a unit may
// take when it draws alongside.

#include <cstdint>
#include <optional>

#include "brenvik/game/police/police_state.hpp"
#include "brenvik/game/police/suspect.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

// The two sides of the player along his lateral axis, and the unit holding each.
struct SideClaims {
  std::optional<CarId> negative;
  std::optional<CarId> positive;
  bool operator==(const SideClaims&) const = default;
};

// Sight from `from` to `to`: granted below 10 m; with the player's section known, exactly when
// the walk from one to the other ends in that section; else when a ray meets nothing.
bool unit_line_of_sight(const Vec3& from, const Vec3& to, std::optional<std::uint32_t> target_section,
                        const FrameCollision& collision);

// Perception: range and cone by alertness and time in view, then the sight test.
bool unit_perceives(const PoliceUnit& unit, const Suspect& target, bool alerted, bool near_check,
                    const FrameCollision& collision);

// The range and cone of `unit_perceives` alone, without its sight test: false exactly when
// perception is refused before any query of the world, so a caller may ask it before its rays.
bool unit_within_perception(const PoliceUnit& unit, const Suspect& target, bool alerted, bool near_check);

// +1 when the target lies on the unit's positive lateral side (or straight ahead), else -1.
float target_side(const PoliceUnit& unit, const Suspect& target);

// The side this car may hold (-1 or +1), written into the claims; none when it may take none.
std::optional<float> claim_side(CarId car, bool prefer_positive, float room_negative, float room_positive,
                                SideClaims& claims);

}  // namespace brenvik::game
