/*
 * Rules that a fleeing traffic car runs on: they read its pose out of whichever motion type it
 * holds, turn collisions into pressure on its RoutePlan, and work out a wished speed for each
 * mode. The speed functions keep no state. mode0_speed multiplies its result by route_speed_unit
 * itself, while mode1_speed, mode3_speed, follow_speed_ahead and heading_rule stay in route units
 * and leave that to the caller. update_flee_plan writes hit and pressure fields that the stepping
 * code reads later, so a contact takes effect on a following step.
 */
#include "brenvik/game/traffic/brenviks/flee_rules.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {
namespace {

float length3(Vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// A Body without state, or a motion type not tested here, falls back to the +Z axis, so callers
// get a usable direction in each case.
Vec3 car_forward_axis(const TrafficCar& car) {
  if (const auto* body = std::get_if<Body>(&car.motion))
    return body->state ? rotate(body->state->orientation, Vec3{0, 0, 1}) : Vec3{0, 0, 1};
  if (const auto* p = std::get_if<LanePoint>(&car.motion)) return rotate(p->pose.rotation, Vec3{0, 0, 1});
  if (const auto* a = std::get_if<AxleTrack>(&car.motion)) return rotate(a->pose.rotation, Vec3{0, 0, 1});
  return {0, 0, 1};
}

// Simulated bodies report their own velocity, sideways motion included; for the rest it is rebuilt
// as scalar speed along the forward axis.
Vec3 car_velocity(const TrafficCar& car) {
  if (const auto* body = std::get_if<Body>(&car.motion)) return body->state ? body->state->velocity : Vec3{};
  return car_forward_axis(car) * car.v;
}

}  // namespace

// An unset variable counts as enabled, and so does any text except exactly "0".
bool flee_edge_enabled() {
  const char* value = std::getenv("BRENVIK_FLEE_EDGE");
  return value == nullptr || std::string_view(value) != "0";
}

// Null means the car's order is not a route or its guide is not a PlanGuide. The pointer is
// borrowed from the guide, so fetch it again after an order change.
RoutePlan* fleeing_plan(TrafficCar& car) {
  auto* route = std::get_if<order::Route>(&car.order);
  if (route == nullptr) return nullptr;
  auto* guide = std::get_if<PlanGuide>(&route->guide);
  return guide != nullptr ? &guide->plan() : nullptr;
}
const RoutePlan* fleeing_plan(const TrafficCar& car) { return fleeing_plan(const_cast<TrafficCar&>(car)); }

float model_half_width(const TrafficModel& model) { return (model.max_x - model.min_x) / 2; }
// Takes the longer of the two ends as measured from the origin: min_z -2 and max_z 3 give 3, not
// 2.5.
float model_half_length(const TrafficModel& model) { return core::fmax(model.max_z, -model.min_z); }

std::optional<NearCar> cars_near_next(NearCarIterator& it) {
  while (it.next < it.cars.size()) {
    // The cursor moves on before the tests, so a rejected car is not looked at again and the next
    // call resumes behind the car returned.
    const std::size_t i = it.next++;
    if (i == it.skip) continue;
    const TrafficCar& car = it.cars[i];
    const Vec3 position = car_origin(car);
    // Written as a negated comparison so that a NaN distance is rejected too.
    if (!(length3(position - it.centre) < 60.0f)) continue;
    if (car.model >= it.models.size()) index_out_of_bounds("traffic model", car.model, it.models.size());
    const TrafficModel& model = it.models[car.model];
    return NearCar{position, car_velocity(car), car_forward_axis(car), model_half_width(model),
                   model_half_length(model)};
  }
  return std::nullopt;
}

void update_flee_plan(std::span<TrafficCar> cars, std::size_t index, Vec3 first_velocity, Vec3 second_velocity,
                      Vec3 contact_point) {
  if (index >= cars.size()) index_out_of_bounds("traffic car", index, cars.size());
  TrafficCar& car = cars[index];
  RoutePlan* plan = fleeing_plan(car);
  if (plan == nullptr) return;
  // The hit is recorded before the mode and cooldown checks, since the manoeuvre code needs it
  // even when no pressure is added.
  plan->hit_recent = true;
  plan->hit_point = contact_point;
  plan->since_hit = 0;

  const Vec3 position = car_origin(car), forward = car_forward_axis(car);
  const float tx = contact_point.x - position.x, tz = contact_point.z - position.z;
  const float tl = std::hypot(tx, tz), fl = std::hypot(forward.x, forward.z);
  // A contact right at the origin or a vertical forward axis would divide by zero; 0 makes it
  // count as not blocking.
  const float facing = tl > 0 && fl > 0 ? (tx * forward.x + tz * forward.z) / (tl * fl) : 0.0f;
  const bool blocking = facing > 0.7f && length3(first_velocity) < 0.1224f;

  if ((plan->mode != 1 && plan->mode != 3) || plan->state != 0 || plan->hit_cooldown > 0) return;
  if (blocking) {
    plan->speed_factor = core::fmin(plan->speed_factor, 0.3f);
    // From zero, five blocking contacts give 105, past the 100 at which flee_car_step gives up.
    // The guard keeps this branch from raising the value without end.
    if (plan->pressure < 1001) plan->pressure += 21;
  }
  // Closing speed counts above a threshold. A difference of 250 route units leaves 100 at most
  // levels, so 20 after the division; level 37 doubles that to 40, and the cap below cuts it to
  // 30.
  float impact =
      length3(second_velocity - first_velocity) / route_speed_unit - (plan->level == 80 ? 50.0f : 150.0f);
  if (impact > 0) {
    impact /= 5;
    float damage = impact;
    if (plan->level == 37 || (plan->level == 80 && plan->age > 2)) damage = 2 * impact;
    else if (plan->level == 9) damage = impact / 1.15f;
    plan->pressure += core::fmin(damage, 30.0f);
    // Further contacts within half a second return early above, so a lasting scrape is not charged
    // on each report.
    plan->hit_cooldown = 0.5f;
    if (plan->pressure > 50) plan->damaged = true;
  }
}

// Both branches meet at 440 for o = 0.7; above it the limit climbs steeply, from 400 at o = 0.5 to
// 1040 at o = 1.
float heading_rule(float o) { return o < 0.7f ? 200 * o + 300 : (o - 0.7f) * 2000 + 440; }

float closeness_term(float x) { return x < 0 ? core::fmax(200 * x, -200.0f) : core::fmin(x, 1.0f) * 500; }

float mode0_speed(float c, float distance, bool near_end, float o, bool edge) {
  const float t = near_end ? 150.0f : 60.0f;
  if (edge) {
    // The bonus is full at distance 120, zero at 140 and at its -200 floor from 160, or 180
    // further out near the end. Without edge the same steps fall at 60, 70 and 80.
    const float g = 1 - (0.5f * distance - t) / 10;
    const float s = core::fclamp(c + closeness_term(g), 250.0f, 1300.0f);
    return core::fmin(s, 1.25f * heading_rule(o)) * route_speed_unit;
  }
  const float g = 1 - (distance - t) / 10;
  const float s = core::fclamp(c + closeness_term(g), 250.0f, 1000.0f);
  return core::fmin(s, heading_rule(o)) * route_speed_unit;  // s when the rule is NaN
}

float mode1_speed(float c, float distance, float age, std::uint32_t level) {
  // Falls from 1 at age 10 to 0 at age 20. With the chaser at distance 0 the floor thus drops from
  // 725 to 500; from distance 30 on it is 300 at any age.
  const float young = 1 - core::fmin(core::fmax(age - 10, 0.0f) / 10, 1.0f);
  const float near = 1 - core::fmin(core::fmax(distance / 30, 0.0f), 1.0f);
  const float floor = (young * 225 + 200) * near + 300;
  const float cap = level == 9 ? 550.0f : 1000.0f;
  return c < floor ? floor : core::fmin(c, cap);
}

float mode3_speed(float c, float distance, bool ahead, float age) {
  const float cap = ahead || age <= 30 ? 1000.0f : 600.0f;
  // Adds 500 up to distance 60, nothing at 70 and takes off 200 from 80 on.
  const float s = c + closeness_term(1 - (distance - 60) / 10);
  return s < 350 ? 350.0f : core::fmin(s, cap);
}

float follow_speed_ahead(std::span<const NearCar> cars, Vec3 position, float heading_x, float heading_z,
                         float half_width, float half_length) {
  const NearCar* best = nullptr;
  float best_gap = std::numeric_limits<float>::infinity();
  for (const NearCar& other : cars) {
    const float dx = other.position.x - position.x, dz = other.position.z - position.z;
    // Dot and cross products with the heading split the offset into along and across, which holds
    // only for a unit-length horizontal heading.
    const float along = dx * heading_x + dz * heading_z;
    if (!(along > 0 && along <= 50)) continue;
    const float across = std::abs(dx * heading_z - dz * heading_x);
    if (!(across <= other.half_width + half_width + 0.5f)) continue;
    const float gap = along - half_length - other.half_length;
    if (best == nullptr || gap < best_gap) {
      best = &other;
      best_gap = gap;
    }
  }
  if (best == nullptr) return 300;
  const float u = core::fmax(best->velocity.x * heading_x + best->velocity.z * heading_z, 0.0f) / route_speed_unit;
  // A gap of 12 matches the leader's speed. Closer in, the correction is steep (gap 10 takes off
  // 200); further out it is halved (gap 14 adds 100).
  const float r = 100 * best_gap - 1200;
  return core::fclamp(u + (r < 0 ? r : r / 2), 0.0f, 300.0f);
}

}  // namespace brenvik::game::traffic
