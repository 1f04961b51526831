#pragma once
// Recorded mission car movements: a path of points with timed events that a traffic car of
// mode 2 replays, and the events the replay reports to the simulation.

#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "brenvik/game/world/sim_types.hpp"
#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game::traffic {

// One timed event of a path: it fires once the replay progress reaches `at` (0..1).
struct MissionPathEvent {
  float at = 0;
  std::uint32_t code = 0;
  float value = 0;
  bool operator==(const MissionPathEvent&) const = default;
};

// The event codes the replay acts on; every other code is logged as not reproduced.
namespace mission_code {
inline constexpr std::uint32_t speed = 0, damage = 1, quiet_5 = 5, brenvik = 6, remove = 9, skid = 10, paint = 11,
                               quiet_13 = 13, off_rail = 14, firing = 15, siren = 18, crash = 19, load = 20,
                               unload = 21, entity = 0x4090;
}

struct MissionPath {
  std::vector<std::uint32_t> items;  // only whether it is empty is read
  std::string model;
  std::vector<Vec3> points;
  std::vector<MissionPathEvent> events;  // ascending `at`
  std::uint32_t state = 0;               // 0 not placed, 1 placed
  CarId car;
  std::uint64_t next_event = 0;
  std::uint32_t id = 0;
  float speed = 0;  // m/s; 0 or less: the model's cruise speed
  float progress_floor = std::numeric_limits<float>::quiet_NaN();  // NaN: none
  bool done = false;
  bool done_reported = false;
  bool events_stopped = false;
  bool skid_settled = false;
  bool skidding = false;
  bool driving = false;
  bool ends_with_stop = false;
  bool arrived = false;
  std::uint8_t mode = 0;        // 0 off, 1 placed and waiting, 2 driving the path
  std::uint8_t end_action = 0;  // 1 the crew gets out at the end, 2 the path loops
};

namespace mission_event {
struct Damage {
  CarId car;
  bool fire = false;
  bool operator==(const Damage&) const = default;
};
struct Firing {
  CarId car;
  bool on = false;
  bool operator==(const Firing&) const = default;
};
struct Siren {
  CarId car;
  bool on = false;
  bool operator==(const Siren&) const = default;
};
struct Crash {
  CarId car;
  bool operator==(const Crash&) const = default;
};
struct Brenvik {
  CarId car;
  std::uint32_t path = 0;
  bool operator==(const Brenvik&) const = default;
};
struct OffRail {
  CarId car;
  std::uint32_t path = 0;
  bool operator==(const OffRail&) const = default;
};
struct Skidded {
  CarId car;
  std::uint32_t path = 0;
  bool operator==(const Skidded&) const = default;
};
struct CrewOut {
  CarId car;
  std::uint32_t path = 0;
  bool operator==(const CrewOut&) const = default;
};
struct Entity {
  std::uint32_t id = 0;
  bool operator==(const Entity&) const = default;
};
struct Load {
  CarId car;
  bool operator==(const Load&) const = default;
};
struct Unload {
  CarId car;
  bool operator==(const Unload&) const = default;
};
struct Done {
  std::uint32_t path = 0;
  bool operator==(const Done&) const = default;
};
}  // namespace mission_event

// Tags 0..11 in this order.
using MissionCarEvent =
    std::variant<mission_event::Damage, mission_event::Firing, mission_event::Siren, mission_event::Crash,
                 mission_event::Brenvik, mission_event::OffRail, mission_event::Skidded, mission_event::CrewOut,
                 mission_event::Entity, mission_event::Load, mission_event::Unload, mission_event::Done>;

struct MissionState {
  std::vector<MissionPath> paths;
  std::vector<MissionCarEvent> pending;
};

}  // namespace brenvik::game::traffic
