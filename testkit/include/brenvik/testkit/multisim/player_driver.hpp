#pragma once
// Scripted players for the shared world's tests and benchmarks: each player follows a script of
// legs (walk, drive, oscillate, teleport), drawn from its own seed, and gives the motion that the
// network server would hand to `set_player_state` at the current time.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "brenvik/core/rng.hpp"
#include "brenvik/multisim/player_motion.hpp"

namespace brenvik::testkit::multisim {

using brenvik::multisim::FrameOrigin;
using brenvik::multisim::PlayerMotion;

struct GroundPoint {
  double x = 0, z = 0;  // world metres
  bool operator==(const GroundPoint&) const = default;
};

namespace leg {
// On foot: a straight walk, a new heading drawn every `turn_seconds`.
struct Walk {
  double speed = 1.4;  // m/s; 0 stands still
  double turn_seconds = 5;
};
// In a car along the streets of a square grid (junctions every `spacing` m from `grid_origin`),
// a way on drawn at every junction; the leg starts on the street nearest the player.
struct Drive {
  double speed = 12;  // m/s
  double spacing = 150;
  GroundPoint grid_origin;
};
// There and back between where the leg starts and `to`, one round trip every `period` seconds
// (a cosine ease, so the player slows at both ends).
struct Oscillate {
  GroundPoint to;
  double period = 30;
};
// A jump to `to` at the start of the leg; the player then stands there.
struct Teleport {
  GroundPoint to;
};
}  // namespace leg

using Leg = std::variant<leg::Walk, leg::Drive, leg::Oscillate, leg::Teleport>;

struct ScriptLeg {
  Leg leg;
  double seconds = 0;
};

struct DriverOptions {
  GroundPoint start;
  std::vector<ScriptLeg> script;  // run in order; empty: the player stands at `start`
  bool repeat = true;             // start the script again after its last leg; else stand
  // Walks and drives turn back at these bounds (world metres).
  GroundPoint min{0, 0}, max{6000, 6000};
  float height = 1;  // y of every position
};

class PlayerDriver {
 public:
  PlayerDriver(std::uint32_t player_id, DriverOptions options, std::uint64_t seed);

  // Moves the player on by `dt` seconds of its script (legs that end inside it hand the rest on).
  void advance(double dt);

  // The motion now, its positions relative to `origin` (the frame the state is sent in).
  PlayerMotion motion(FrameOrigin origin = {}) const;

  std::uint32_t player_id() const { return id_; }
  GroundPoint position() const { return position_; }
  bool driving() const { return std::holds_alternative<leg::Drive>(current().leg); }
  // A teleport happened in the last `advance`.
  bool teleported() const { return teleported_; }
  // Seconds since the driver was made.
  double clock() const { return clock_; }

 private:
  const ScriptLeg& current() const;
  void begin_leg();
  void move(double dt);
  void walk(const leg::Walk& walk, double dt);
  void drive(const leg::Drive& drive, double dt);
  void oscillate(const leg::Oscillate& oscillate, double time_in_leg);
  // A way along the grid whose next junction lies within the bounds, drawn from the seed: only
  // along one street when `north_south` is given; `back` is taken only when no other way is left.
  GroundPoint choose_way(double spacing, std::optional<GroundPoint> back, std::optional<bool> north_south);

  std::uint32_t id_;
  DriverOptions options_;
  core::XorShift64Star rng_;
  std::size_t leg_ = 0;
  double leg_time_ = 0;  // seconds into the current leg
  double clock_ = 0;
  double turn_in_ = 0;   // seconds to a walk's next heading
  GroundPoint position_, leg_start_, velocity_, heading_{0, 1};
  bool teleported_ = false;
  bool stopped_ = false;  // the script ran out without repeat
};

}  // namespace brenvik::testkit::multisim
