/*
 * Moves one simulated player along a script of timed legs and reports where it is, how fast it
 * goes and what its camera sees. advance() spends the elapsed time leg by leg: begin_leg() sets up
 * the state of a new leg, move() picks the handler for its kind, and the handler updates position,
 * heading and velocity together. Headings and turns are drawn from one seeded generator, so the
 * same seed, options and sequence of time steps give the same route. motion() only reads this
 * state, so it can be called any number of times between steps.
 */
#include "brenvik/testkit/multisim/player_driver.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brenvik::testkit::multisim {
namespace {

constexpr double two_pi = 2 * std::numbers::pi;
// The car the server keeps for a driving player, and where the camera follows.
constexpr float car_half_length = 2.2f, car_half_width = 0.9f;
constexpr double camera_back = 4, camera_up = 1.5;
// A leg this near its end has ended, so that steps of 1/30 s end a leg of whole seconds on time.
constexpr double leg_end_slack = 1e-9;

// The four ways along a street grid: east, north, west, south.
constexpr GroundPoint grid_ways[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};

double length(GroundPoint v) { return std::hypot(v.x, v.z); }

}  // namespace

PlayerDriver::PlayerDriver(std::uint32_t player_id, DriverOptions options, std::uint64_t seed)
    : id_(player_id), options_(std::move(options)), rng_(core::XorShift64Star::seeded(seed)) {
  // Set before begin_leg(), which records the position as the start of the leg and may move it
  // onto a street.
  position_ = options_.start;
  // Legs without length never use time up: such a script runs once, then the player stands.
  if (std::ranges::none_of(options_.script, [](const ScriptLeg& l) { return l.seconds > leg_end_slack; }))
    options_.repeat = false;
  // begin_leg() indexes the script, so an empty script must be stopped without calling it.
  if (options_.script.empty()) stopped_ = true;
  else begin_leg();
  teleported_ = false;  // the start is where the player appears, not a jump
}

// Once stopped, a standing walk of no length takes the place of the script's leg. This also keeps
// an empty script from being indexed.
const ScriptLeg& PlayerDriver::current() const {
  static const ScriptLeg standing{leg::Walk{0, 1}, 0};
  return stopped_ ? standing : options_.script[leg_];
}

void PlayerDriver::begin_leg() {
  leg_time_ = 0;
  // Taken before a teleport or a street snap moves the player. oscillate() measures its swing from
  // this point, so it must not change during the leg.
  leg_start_ = position_;
  velocity_ = {};
  const Leg& now = options_.script[leg_].leg;
  if (const auto* jump = std::get_if<leg::Teleport>(&now)) {
    position_ = jump->to;
    teleported_ = true;
  } else if (std::holds_alternative<leg::Walk>(now)) {
    turn_in_ = 0;  // draw a heading at once
  } else if (const auto* car = std::get_if<leg::Drive>(&now)) {
    // Onto the nearest street, then along it (any way at a junction).
    const double s = car->spacing;
    // Clamped first, so that the nearest street is looked for from a point inside the bounds.
    position_.x = std::clamp(position_.x, options_.min.x, options_.max.x);
    position_.z = std::clamp(position_.z, options_.min.z, options_.max.z);
    if (s > 0) {
      // Signed distance from the nearest grid line. With spacing 100 and origin 0, 130 gives 30
      // and 170 gives -30, so subtracting the result lands on 100 or 200.
      const auto off = [s](double v, double o) { return v - (o + std::round((v - o) / s) * s); };
      const double off_x = off(position_.x, car->grid_origin.x), off_z = off(position_.z, car->grid_origin.z);
      // The closer line wins, and a tie goes to the north-south street. With offsets 3 in x and
      // -10 in z, x is moved by -3 and the car then drives along z.
      const bool north_south = std::abs(off_x) <= std::abs(off_z);
      if (north_south) position_.x -= off_x;
      else position_.z -= off_z;
      // Only the axis along the street still has an offset. If that is almost zero too, the car
      // stands on a crossing and may leave either way; otherwise it must follow its street.
      const bool junction = std::abs(north_south ? off_z : off_x) < 1e-6;
      heading_ = choose_way(s, std::nullopt, junction ? std::nullopt : std::optional(north_south));
    } else {
      heading_ = choose_way(s, std::nullopt, std::nullopt);
    }
  }
}

// Time left over at the end of a leg goes to the next one: a step of 0.5 s with 0.2 s left moves
// 0.2 s, begins the next leg and moves 0.3 s there. Legs without length are passed through within
// one call. The loop ends because a repeating script has at least one leg with length. The
// teleport flag lasts until the next call.
void PlayerDriver::advance(double dt) {
  teleported_ = false;
  // Written this way round so that a NaN step is turned away along with zero and negative ones.
  if (!(dt > 0)) return;
  clock_ += dt;
  while (!stopped_) {
    const double seconds = options_.script[leg_].seconds;
    if (seconds - leg_time_ > leg_end_slack) {
      const double used = std::min(dt, seconds - leg_time_);
      move(used);
      // Added after move(), which gives oscillate() leg_time_ + dt as the time at the end of the
      // step. Adding it earlier would count the step twice.
      leg_time_ += used;
      dt -= used;
      if (seconds - leg_time_ > leg_end_slack) break;  // the leg goes on: the time is used up
    }
    if (leg_ + 1 < options_.script.size()) {
      ++leg_;
    } else if (options_.repeat) {
      leg_ = 0;
    } else {
      stopped_ = true;
      velocity_ = {};
      break;
    }
    begin_leg();
  }
}

void PlayerDriver::move(double dt) {
  std::visit(
      [&](const auto& now) {
        using Kind = std::decay_t<decltype(now)>;
        if constexpr (std::is_same_v<Kind, leg::Walk>) walk(now, dt);
        else if constexpr (std::is_same_v<Kind, leg::Drive>) drive(now, dt);
        else if constexpr (std::is_same_v<Kind, leg::Oscillate>) oscillate(now, leg_time_ + dt);
        else {
          // The remaining kinds of leg hold the player in place and keep its heading.
          velocity_ = {};
        }
      },
      options_.script[leg_].leg);
}

// Cuts the step wherever a heading runs out. With turn_seconds 2, 0.5 s left on the heading and a
// step of 1 s, half the step follows the old heading and half a new one, which then has 1.5 s
// left.
void PlayerDriver::walk(const leg::Walk& walk, double dt) {
  double left = dt;
  while (left > 0) {
    if (turn_in_ <= 0) {
      const double angle = rng_.uniform() * two_pi;
      heading_ = {std::cos(angle), std::sin(angle)};
      // Without a turning time, one heading lasts for the rest of this step and the next step
      // draws another. It must be above zero here, or the loop would never use up its time.
      turn_in_ = walk.turn_seconds > 0 ? walk.turn_seconds : left;
    }
    const double step = std::min(left, turn_in_);
    position_.x += heading_.x * walk.speed * step;
    position_.z += heading_.z * walk.speed * step;
    // Turn back at the bounds.
    if (position_.x < options_.min.x || position_.x > options_.max.x) heading_.x = -heading_.x;
    if (position_.z < options_.min.z || position_.z > options_.max.z) heading_.z = -heading_.z;
    // The distance past a bound is dropped, not reflected: from x 9.5 with a bound at 10, a move
    // of 1 ends at 10 with the heading reversed.
    position_.x = std::clamp(position_.x, options_.min.x, options_.max.x);
    position_.z = std::clamp(position_.z, options_.min.z, options_.max.z);
    turn_in_ -= step;
    left -= step;
  }
  velocity_ = {heading_.x * walk.speed, heading_.z * walk.speed};
}

// Goes from junction to junction, choosing a way at each one reached. It relies on heading_ being
// one of the grid ways, which begin_leg() sees to. Distance left after 64 junctions is dropped.
void PlayerDriver::drive(const leg::Drive& drive, double dt) {
  double distance = drive.speed * dt;
  const double s = drive.spacing;
  // At most a few junctions a step; a spacing without length drives straight.
  for (int junctions = 0; distance > 0 && junctions < 64; ++junctions) {
    // An exact comparison is enough, since a grid heading has one component of exactly zero, and a
    // negated zero still compares equal to zero.
    const bool along_x = heading_.x != 0;
    const double at = along_x ? position_.x : position_.z, origin = along_x ? drive.grid_origin.x : drive.grid_origin.z;
    const double sign = along_x ? heading_.x : heading_.z;
    double to_next = distance;
    if (s > 0) {
      const double k = (at - origin) / s;
      // The tolerance keeps a car already on a junction from finding that same junction again
      // through rounding. At 200 with spacing 100, the next one is 300 going up and 100 going
      // down.
      const double next = origin + s * (sign > 0 ? std::floor(k + 1e-9) + 1 : std::ceil(k - 1e-9) - 1);
      to_next = std::abs(next - at);
    }
    const double step = std::min(distance, to_next);
    position_.x += heading_.x * step;
    position_.z += heading_.z * step;
    distance -= step;
    if (step < to_next) break;
    // A junction: straight on, left or right, never back unless the bounds leave no other way.
    heading_ = choose_way(s, GroundPoint{-heading_.x, -heading_.z}, std::nullopt);
  }
  velocity_ = {heading_.x * drive.speed, heading_.z * drive.speed};
}

// Works from the time in the leg rather than adding up steps, so rounding does not build up. The
// share of the way to the target eases from 0 to 1 and back within a period: with period 4 it is
// 0.5 at 1 s, 1 at 2 s and 0 at 4 s. The rate is the derivative of that share.
void PlayerDriver::oscillate(const leg::Oscillate& oscillate, double time_in_leg) {
  const double period = oscillate.period > 0 ? oscillate.period : 1;
  const double phase = two_pi * time_in_leg / period;
  const double share = (1 - std::cos(phase)) / 2, rate = std::sin(phase) * std::numbers::pi / period;
  const GroundPoint span{oscillate.to.x - leg_start_.x, oscillate.to.z - leg_start_.z};
  position_ = {leg_start_.x + span.x * share, leg_start_.z + span.z * share};
  velocity_ = {span.x * rate, span.z * rate};
  // Without speed, as at the very start of the leg, the old heading stays, which avoids dividing
  // by zero.
  if (length(velocity_) > 0) heading_ = {velocity_.x / length(velocity_), velocity_.z / length(velocity_)};
}

// Draws one of the ways that do not lead back, run along the wanted axis if one is given, and stay
// in bounds for a whole spacing ahead.
GroundPoint PlayerDriver::choose_way(double spacing, std::optional<GroundPoint> back, std::optional<bool> north_south) {
  GroundPoint ways[4];
  std::uint32_t count = 0;
  for (const GroundPoint& way : grid_ways) {
    if (way == back || (north_south && (way.x == 0) != *north_south)) continue;
    const GroundPoint ahead{position_.x + way.x * spacing, position_.z + way.z * spacing};
    if (ahead.x < options_.min.x || ahead.x > options_.max.x || ahead.z < options_.min.z || ahead.z > options_.max.z)
      continue;
    ways[count++] = way;
  }
  // With no way left, the car turns back if it can, else follows the asked axis or goes east. No
  // random number is drawn in this case.
  if (count == 0) return back.value_or(north_south && *north_south ? grid_ways[1] : grid_ways[0]);
  return ways[rng_.index_below(count)];
}

PlayerMotion PlayerDriver::motion(FrameOrigin origin) const {
  // The origin is subtracted in double and only the small difference becomes a float, so places
  // far from zero keep their fine detail. Height is not shifted.
  const auto relative = [&](double x, double y, double z) {
    return brenvik::multisim::Vec3{static_cast<float>(x - origin.x), static_cast<float>(y),
                                   static_cast<float>(z - origin.z)};
  };
  PlayerMotion m;
  m.player_id = id_;
  m.position = relative(position_.x, options_.height, position_.z);
  m.velocity = {static_cast<float>(velocity_.x), 0, static_cast<float>(velocity_.z)};
  // A script that ended on a drive leaves a player who is no longer reported as driving.
  m.driving = driving() && !stopped_;
  if (m.driving) {
    m.facing = {static_cast<float>(heading_.x), 0, static_cast<float>(heading_.z)};
    m.half_length = car_half_length;
    m.half_width = car_half_width;
  }
  m.has_camera = true;
  m.camera_position = relative(position_.x - heading_.x * camera_back, options_.height + camera_up,
                               position_.z - heading_.z * camera_back);
  m.camera_direction = {static_cast<float>(heading_.x), 0, static_cast<float>(heading_.z)};
  return m;
}

}  // namespace brenvik::testkit::multisim
