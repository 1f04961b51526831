#pragma once
// Lane cars stepping aside from the player's car when it comes at them head-on and fast: the
// trigger, the side and distance with the room measured on each side, the upkeep of the swerving
// list and the braking of swerving cars. The sideways motion itself is the kinematic update's.

#include <cstddef>
#include <cstdint>

#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

// The player's car as the swerve trigger sees it.
struct SwerveThreat {
  Vec3 position;       // the body origin
  Vec3 travel;         // horizontal unit forward axis times the sign of the forward speed
  float forward_speed = 0;
  float half_width = 0;  // half the x extent of its body bounds
};

// Forward speeds at or below this never trigger a swerve.
inline constexpr float swerve_trigger_speed = 18.36f;

SwerveThreat swerve_threat(const VehicleState& player_car);

// How quickly a car reacts, 0..255 from its id: the higher, the later and closer it swerves.
std::uint8_t reaction_number(CarId id);

// The free room in metres beside car `index` on side `side` (+1 the plus side, -1 the other), at
// most 1.5 and possibly negative: walls (three casts), other cars and the step's obstacles of a
// kind other than 0.
float side_clearance(const TrafficState& state, std::size_t index, float side, const TrafficStepInput& input);

// The signed lateral offset the car steps aside by, 0 when neither side has 0.5 m of room. A
// threat whose line passes through the car sends it first to the plus side, or to the minus side
// with left-hand drive (the step input's flag).
float swerve_offset(const TrafficState& state, std::size_t index, const SwerveThreat& threat,
                    const TrafficStepInput& input);

// Drops records of cars no longer in the traffic, physical or on a track; ages the rest and runs
// their hold down (to 0 once a swerve is 5 s old).
void swerve_upkeep(TrafficState& state);

// Tests the cars against the input's player car (nothing without one or at 18.36 m/s or less):
// events 10 for threatened cars, new records and events 11 for those that swerve, the hold
// renewed for cars still threatened.
void swerve_trigger(TrafficState& state, const TrafficStepInput& input);

// Lowers the command of every moving car whose record still holds to at most -6 m/s^2.
// `commands` holds one entry per car, in car order.
void swerve_braking(const TrafficState& state, std::span<float> commands);

}  // namespace brenvik::game::traffic
