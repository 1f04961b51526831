#pragma once
// The working values of one pursuit step: the player's frame (position, speed, forward and
// lateral axes), the room beside the player, the side claims and BoxIn slots of this tick, one
// unit's geometry relative to the player, and the driving command a rule chooses.

#include <array>
#include <cstddef>
#include <optional>
#include <variant>

#include "brenvik/game/police/police_state.hpp"
#include "brenvik/game/police/pursuit/perception.hpp"
#include "brenvik/game/police/suspect.hpp"

namespace brenvik::game::pursuit_rules {

inline constexpr float speed_unit = 0.0612f;  // m/s per speed unit

struct PlayerFrame {
  Vec3 p;         // the player's position
  Vec3 v;         // velocity
  float speed = 0;  // horizontal, m/s
  float u = 0;      // in speed units
  float u_car = 0;  // u in a car, else 0
  Vec3 f{0, 0, 1};  // forward
  Vec3 s{-1, 0, 0};  // lateral axis (-f.z, 0, f.x)
  float room_negative = 0, room_positive = 0;
  SideClaims claims;
  std::array<bool, 8> slots{};  // BoxIn slots taken this tick
  Vec3 side_point;
};

struct UnitGeometry {
  Vec3 d;  // P - U
  float dist = 0;  // horizontal
  float along = 0;  // positive when the unit is behind the player
  bool ahead = false;
  float facing = 0;
  float hs = 0;
};

namespace command {
struct None {};
struct GoTo {
  Vec3 point;
  float speed = 0;  // m/s
};
struct Controls {
  float throttle = 0, brake = 0, steer = 0, fourth = 1.0f;
};
struct FollowTrail {};
}  // namespace command
using DriveCommand = std::variant<command::None, command::GoTo, command::Controls, command::FollowTrail>;

struct Decision {
  std::optional<PoliceTactic> tactic;
  DriveCommand command;
};

// The chase speed A(w) in speed units at a distance.
float chase_speed(float w, float dist);

// Chase to P with base w: the tactic Chase and a go-to at A(w).
Decision chase_to_player(const PlayerFrame& frame, const UnitGeometry& g, float w);

// The rule of a chasing tactic (Chase to Trail) after the common checks let the unit through.
Decision chasing_tactic_rule(const PoliceUnit& unit, PlayerFrame& frame, const UnitGeometry& g,
                             const Suspect& suspect, float dt, std::size_t trail_points);

}  // namespace brenvik::game::pursuit_rules
