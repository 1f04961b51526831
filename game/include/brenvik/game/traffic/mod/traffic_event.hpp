#pragma once
// What the traffic reports to the simulation, in order of occurrence: the variant's index is
// the event kind.

#include <cstdint>
#include <string>
#include <variant>

#include "brenvik/game/traffic/mod/traffic_rider.hpp"

namespace brenvik::game::traffic {

namespace event {
struct RiderHitByCar {  // 0; id: the car
  RiderHit hit;
  bool operator==(const RiderHitByCar&) const = default;
};
struct RiderHitByPlayer {  // 1; no striker id
  RiderHit hit;
  bool operator==(const RiderHitByPlayer&) const = default;
};
struct RiderHitByBody {  // 2; id: the articulated body's key
  RiderHit hit;
  bool operator==(const RiderHitByBody&) const = default;
};
struct Spawned {  // 3
  std::string model;
  bool operator==(const Spawned&) const = default;
};
struct Removed {  // 4
  bool operator==(const Removed&) const = default;
};
struct Hit {  // 5
  std::uint32_t striker_kind = 0;  // 0 a car, 1 the player's car
  std::uint32_t striker = 0;
  std::uint32_t struck_kind = 0;  // 0 a car, 2 an articulated body
  std::uint32_t struck = 0;
  Vec3 point, direction;
  float closing_speed = 0;
  float impulse = 0;
  bool operator==(const Hit&) const = default;
};
struct ReservedStruck {  // 6
  Vec3 point;  // in the car's frame
  Vec3 impulse;
  float closing_speed = 0;
  bool operator==(const ReservedStruck&) const = default;
};
struct Honk {  // 7
  Vec3 position;
  bool operator==(const Honk&) const = default;
};
struct RepeatedHonk {  // 8
  Vec3 position;
  bool operator==(const RepeatedHonk&) const = default;
};
struct RiderLeads {  // 9
  bool operator==(const RiderLeads&) const = default;
};
struct Threatened {  // 10
  Vec3 position;  // the threat's
  bool operator==(const Threatened&) const = default;
};
struct Swerves {  // 11
  Vec3 position;
  bool operator==(const Swerves&) const = default;
};
struct RunEnded {  // 12
  std::uint8_t reason = 0;
  bool operator==(const RunEnded&) const = default;
};
}  // namespace event

using TrafficEventPayload =
    std::variant<event::RiderHitByCar, event::RiderHitByPlayer, event::RiderHitByBody, event::Spawned, event::Removed,
                 event::Hit, event::ReservedStruck, event::Honk, event::RepeatedHonk, event::RiderLeads,
                 event::Threatened, event::Swerves, event::RunEnded>;

struct TrafficEvent {
  std::uint32_t id = 0;
  TrafficEventPayload payload;
  std::uint32_t kind() const { return static_cast<std::uint32_t>(payload.index()); }
  bool operator==(const TrafficEvent&) const = default;
};

}  // namespace brenvik::game::traffic
