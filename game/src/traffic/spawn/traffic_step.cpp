/*
 * Advances traffic by one frame: it retires list entries that stayed readable since the previous
 * call, updates the viewers, drives the cars in fixed steps, and runs spawning and rider work on a
 * slower timer. Unspent driving time and the spawn countdown live in TrafficState, so each call
 * continues the one before. Focus points must be set before the driving steps, because the sight
 * test for fleeing cars reads them.
 */
#include "brenvik/game/traffic/spawn/traffic_step.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_services.hpp"
#include "brenvik/game/traffic/physical/car_boxes.hpp"
#include "brenvik/game/traffic/physical/make_physical.hpp"
#include "brenvik/game/traffic/spawn/rider_population.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/game/traffic/spawn/spawn_step.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr float spawn_period = 0.25f;

template <class T>
void drop_front(std::vector<T>& list, std::size_t n) {
  list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(n, list.size())));
}

void drop_read_entries(TrafficState& state) {
  drop_front(state.contacts, state.contacts_read);
  drop_front(state.hits, state.hits_read);
  drop_front(state.spawned_riders, state.spawned_riders_read);
  drop_front(state.released_riders, state.released_riders_read);
}

// Marks all current entries for removal at the start of the next step, so they stay readable
// between two steps. With 3 entries marked and 2 appended afterwards, the next step drops the
// first 3 and keeps the 2.
void remember_read_entries(TrafficState& state) {
  state.contacts_read = state.contacts.size();
  state.hits_read = state.hits.size();
  state.spawned_riders_read = state.spawned_riders.size();
  state.released_riders_read = state.released_riders.size();
}

void run_driving_steps(TrafficState& state, float dt, const TrafficStepInput& input, DriveScratch& scratch,
                       CarExecutor& executor) {
  // With a step of 0.25, a cap of 2, 0.125 carried over and dt 1.0, a is 1.125 and n is 4: two
  // steps run, two are lost and 0.125 is carried on.
  const float a = core::fmax(dt, 0.0f) + state.accumulator;
  const auto n = core::saturate_cast<std::uint32_t>(std::floor(a / state.step));
  state.accumulator = a - static_cast<float>(n) * state.step;  // from n: steps beyond the cap are dropped
  const std::uint32_t k = std::min(n, state.max_steps);
  if (k == 0) return;
  const auto start = std::chrono::steady_clock::now();
  // A fleeing car at its route's end counts as seen when a viewer with an eye sees it.
  scratch.flee_seen = [&](Vec3 p, Vec3 forward) {
    const bool eyes = std::any_of(state.focus.begin(), state.focus.end(), [](const FocusPoint& f) { return f.has_view(); });
    return eyes && spawn_point_seen(state, input.world, p, forward.x, forward.z);
  };
  for (std::uint32_t i = 0; i < k; ++i) drive_cars(state, input, scratch, executor);
  // The lambda refers to this call's arguments while scratch outlives the call, so it must not
  // stay installed.
  scratch.flee_seen = nullptr;
  state.steps_total += k;
  state.drive_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void refill_car_states(TrafficState& state) {
  // Moved out so that car_states does not fill a vector belonging to the state it is given.
  std::vector<CarStateRecord> records = std::move(state.car_states);
  records.clear();  // keeps its storage
  car_states(state, records);
  state.car_states = std::move(records);
}

}  // namespace

void hurry_cars_ahead(TrafficState& state, const VehicleState& player) {
  const Vec3 origin =
      player.position - rotate(player.orientation, Vec3{player.params.centre_x, player.params.cog_height, player.params.cog_z});
  const Vec3 forward = rotate(player.orientation, Vec3{0, 0, 1});
  for (TrafficCar& car : state.cars) {
    const Vec3 d = car_origin(car) - origin;
    const float r = length(d);
    if (!(r < 25.0f)) continue;
    const float inv = 1 / r;
    // A car exactly at the player's origin gives an infinite inverse; u then becomes zero and the
    // car does not count as ahead.
    const Vec3 u = std::isfinite(inv) && inv > 0 ? d * inv : Vec3{};
    // 0.85 is the cosine of about 32 degrees, the half angle of the cone ahead. Both values are
    // only raised, so a larger one survives.
    if (dot(u, forward) > 0.85f && car.v < 2.0f) {
      car.waiting = core::fmax(car.waiting, 12.0f);
      car.speed_factor = core::fmax(car.speed_factor, 1.2f);
    }
  }
}

std::uint64_t traffic_step(TrafficState& state, float dt, const TrafficStepInput& input) {
  thread_local DriveScratch scratch;
  return traffic_step(state, dt, input, scratch, frame_pool_executor());
}

std::uint64_t traffic_step(TrafficState& state, float dt, const TrafficStepInput& input, DriveScratch& scratch,
                           CarExecutor& executor) {
  if (!std::isfinite(dt)) dt = 0;  // one bad clock reading must not stall the spawn timer for good
  drop_read_entries(state);
  set_focus_points(state, input);
  if (state.settings.on == 0) drop_unreserved_cars(state);
  spawn_car(state);
  age_spawn_queue(state);
  if (input.player_alert != 0 && input.player_car != nullptr) hurry_cars_ahead(state, *input.player_car);
  run_driving_steps(state, dt, input, scratch, executor);
  state.spawn_timer -= dt;
  if (state.spawn_timer <= 0) {
    // Restarted in full instead of topped up, so a long frame still makes a single spawn pass:
    // with dt 1.0 there is one, not four.
    state.spawn_timer = spawn_period;
    spawn_traffic(state, input);
    refill_car_states(state);
    if (state.settings.on != 0 && state.rider_settings)
      populate_riders(state);
    else
      release_riders(state);
  }
  state.car_count = state.cars.size();
  state.body_count = static_cast<std::uint64_t>(std::ranges::count_if(state.cars, is_body));
  remember_read_entries(state);
  return state.car_count;
}

}  // namespace brenvik::game::traffic
