/*
 * Builds the traffic state and its cars, and keeps the lists they share. The population figures
 * are derived from the settings once, in new_traffic_state, and the model name search later reads
 * its ring and limit from them. Cars refer to models by index, so a model keeps its index once
 * added. A new car's variation has two sources: the state's generator, which advances with each
 * car, and hashes of the id, which leave the generator alone.
 */
#include "brenvik/game/traffic/mod/traffic_state.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/game/traffic/mod/car_hash.hpp"

namespace brenvik::game::traffic {
namespace {

// The population factor T of each level.
constexpr std::array<float, 5> level_factor = {0.6666667f, 1.0f, 1.3333334f, 2.0f, 2.6666667f};
// Both grid tables are indexed by a level clamped to the size of level_factor, so the three must
// keep equal length.
constexpr std::array<std::uint32_t, 5> level_grid_ring = {2, 2, 3, 3, 4};
constexpr std::array<std::uint64_t, 5> level_grid_limit = {6, 6, 8, 10, 12};
constexpr float signal_cycle = 96.0f;

std::uint64_t nearest(float x) { return x <= 0 ? 0 : core::round_saturate<std::uint64_t>(x); }

// By level, the radius h follows the view distance: level 1, density 1 and view distance 560 give
// h = 280, 35 cars per focus, a despawn_radius_seen of 330 and a quota_factor of 1.4. By count,
// density 0.5 and count 40 give 20 cars and a density_factor of 0.8.
void derive_population(TrafficState& state, float view_distance) {
  const TrafficSettings& s = state.settings;
  const float d = core::fclamp(s.density, 0.0f, 4.0f);  // NaN gives 0
  const bool by_level = s.level_mode != 0;
  if (by_level) {
    const std::size_t level = std::min<std::size_t>(s.level, level_factor.size() - 1);
    const float t = level_factor[level];
    const float h = core::fclamp(view_distance / 2, 200.0f, 350.0f);
    state.spawn_radius = h;
    state.cars_per_focus = nearest(25 * t * d * h / 200);
    state.despawn_radius_seen = h + 50;
    state.despawn_radius_unseen = 100;
    state.grid_ring = level_grid_ring[level];
    state.grid_model_limit = level_grid_limit[level];
    // The floor keeps this factor above zero at density 0, although cars_per_focus is then 0.
    state.density_factor = core::fmax(d * t, 0.05f);
    state.quota_factor = core::fmax(d * t * h / 200, 1.0f);
  } else {
    const auto count = static_cast<float>(std::min<std::uint32_t>(s.count, 500));
    state.spawn_radius = 200;
    state.cars_per_focus = nearest(d * count);
    state.despawn_radius_seen = 250;
    state.despawn_radius_unseen = 75;
    state.grid_ring = 1;
    state.grid_model_limit = 3;
    state.density_factor = core::fmax(d * count / 25, 0.05f);
    state.quota_factor = 1.0f;
  }
  state.curve_check = state.lane_logic = state.scatter = by_level ? 1 : 0;
}

// A queued or reserved id counts as used before any car carries it.
bool id_in_use(const TrafficState& state, CarId id) {
  for (const TrafficCar& car : state.cars)
    if (car.id == id) return true;
  for (const CarSpawnRequest& request : state.spawn_queue)
    if (request.car == id) return true;
  return state.reserved_ids.contains(id);
}

}  // namespace

bool is_body(const TrafficCar& car) { return std::holds_alternative<Body>(car.motion); }

TrafficState new_traffic_state(const TrafficSettings& settings, std::shared_ptr<const RoadGraph> road_graph,
                               std::optional<CarNameGrid> car_grid, float view_distance, std::uint64_t seed) {
  TrafficState state;
  state.settings = settings;
  derive_population(state, view_distance);
  // One default focus point stands in until set_focus_points replaces the list.
  state.focus.push_back(FocusPoint{});
  state.road_graph = std::move(road_graph);
  state.car_grid = std::move(car_grid);
  state.rng = core::XorShift64Star::seeded(seed);
  return state;
}

// Adding the finished car to state.cars is left to the caller.
TrafficCar new_traffic_car(TrafficState& state, CarId id, std::uint64_t model, std::uint32_t paint_index,
                           std::uint8_t mode, DrivingOrder order, std::vector<SegmentId> route, float s) {
  if (model >= state.models.size()) index_out_of_bounds("traffic model", model, state.models.size());
  const TrafficModel& m = state.models[model];
  state.model_paint[model] = paint_index;
  // The draws are separate statements, so their order is fixed and the same seed repeats the same
  // values. Adding or moving a draw changes what later cars get.
  const float u1 = state.rng.uniform();
  const float u2 = state.rng.uniform();
  const float u3 = state.rng.uniform();
  const float u4 = state.rng.uniform();
  TrafficCar car;
  car.id = id;
  car.model = model;
  car.paint_index = paint_index;
  car.paint = paint_index * m.paint_stride;
  car.mode = mode;
  car.order = std::move(order);
  car.route = std::move(route);
  car.s = s;
  car.v = m.cruise_speed / 2;
  car.lateral = 0.99f * u1 - 0.5f;
  car.wander_left = 10 + 20 * u2;
  car.decision_distance = 4 + 3.99f * u3;
  car.honk_timer = -(2 + 2 * u4);
  car.limit_factor = limit_factor_of(id.value);
  car.blink_period = car_hash(id.value, hash_blink) + 0.5f;
  // The phase is a fraction of the car's own period of 0.5 to 1.5, so it stays inside that period.
  car.blink_phase = car_hash(id.value, hash_blink_phase) * car.blink_period;
  car.lane_wish_timer = 10 + 50 * car_hash(id.value, hash_lane_wish);
  car.lane_check_timer = 0.25f * car_hash(id.value, hash_lane_check);
  return car;
}

// Id 0 is never returned. Once the counter comes back to 0, ids still in use are skipped.
CarId next_id(TrafficState& state) {
  // Before the counter first wraps no id can be in use; after, the search is bounded by the ids
  // that are.
  for (;;) {
    const CarId id{state.next_car_id};
    state.next_car_id += 1;
    if (state.next_car_id == 0) state.ids_wrapped = 1;
    if (id.value == 0) continue;
    if (state.ids_wrapped == 0 || !id_in_use(state, id)) return id;
  }
}

// A model with a known name replaces the old one in place, so cars holding its index get the new
// data.
std::uint64_t add_traffic_model(TrafficState& state, TrafficModel model) {
  if (const auto known = state.model_names.find(model.name); known != state.model_names.end()) {
    state.models[known->second] = std::move(model);
    return known->second;
  }
  const std::uint64_t index = state.models.size();
  state.model_names.emplace(model.name, index);
  state.models.push_back(std::move(model));
  return index;
}

// Lists each name once in the order first met, so taxi is first.
std::vector<std::string> traffic_model_names(const TrafficState& state) {
  std::vector<std::string> unique;
  std::unordered_set<std::string> seen;
  const auto add = [&](std::string name) {
    if (seen.insert(name).second) unique.push_back(std::move(name));
  };
  add("taxi");
  if (state.car_grid) {
    // Focus points of one cell find the same names, all met already after the first of them, so
    // only the first looks them up (a crowd's focus points share a few cells); each adds its bus
    // by its own place.
    struct CellNames {
      std::int64_t cell = 0;
      std::size_t count = 0;
    };
    std::vector<CellNames> cells;
    for (const FocusPoint& f : state.focus) {
      const float x = f.position.x, z = f.position.z;
      const std::int64_t cell = car_name_cell(x, z);
      auto met = std::ranges::find(cells, cell, &CellNames::cell);
      if (met == cells.end()) {
        std::vector<std::string> near = car_names_near(
            *state.car_grid, x, z, static_cast<std::int32_t>(state.grid_ring), state.grid_model_limit);
        met = cells.insert(cells.end(), {cell, near.size()});
        for (std::string& name : near) add(std::move(name));
      }
      // 5026564 is 2242 squared, so the test asks whether the focus lies within 2242 of the point
      // (3330, 2242).
      if (met->count >= 3) add((x - 3330) * (x - 3330) + (z - 2242) * (z - 2242) <= 5026564.0f ? "sdbus" : "ddbus");
    }
  }
  for (const CarSpawnRequest& request : state.spawn_queue) add(request.model);
  for (const std::string& name : state.extra_model_names) add(name);
  return unique;
}

// Moves hits and contact flags from the body to the state and clears them there, so the same
// contact is not reported twice. Null means the car has no simulated body.
VehicleState* drain_car_contacts(TrafficState& state, std::size_t car) {
  if (car >= state.cars.size()) index_out_of_bounds("traffic car", car, state.cars.size());
  TrafficCar& c = state.cars[car];
  auto* body = std::get_if<Body>(&c.motion);
  if (body == nullptr || !body->state) return nullptr;
  VehicleState& vehicle = *body->state;
  state.contacts.insert(state.contacts.end(), vehicle.object_hits.begin(), vehicle.object_hits.end());
  vehicle.object_hits.clear();
  const std::uint8_t mask = vehicle.contact_flags;
  vehicle.contact_flags = 0;
  if (mask != 0) state.hits.push_back({c.id, mask});
  return &vehicle;
}

// The step's own focus goes first, and the grid is built last because it is made from the finished
// list.
void set_focus_points(TrafficState& state, const TrafficStepInput& input) {
  state.focus.clear();
  state.focus.push_back({input.focus_view, input.focus_eye, input.focus_look, 0, input.focus_position});
  state.focus.insert(state.focus.end(), input.focus_others.begin(), input.focus_others.end());
  state.focus_grid = build_focus_grid(state.focus, focus_cell_size);
}

// fmod keeps the sign of the clock, so a negative remainder is lifted by one cycle: -10 gives 86,
// and 200 gives 8.
float signal_time(const TrafficState& state) {
  const double t = std::fmod(state.clock, static_cast<double>(signal_cycle));
  return static_cast<float>(t < 0 ? t + signal_cycle : t);
}

// A true answer also stamps the clock, so ask only when acting on it. After true at 5.0, a call at
// 5.5 gives false and leaves the stamp, and one at 6.0 gives true.
bool refusal_due(TrafficState& state) {
  if (state.refusal_logged && state.clock - *state.refusal_logged < 1.0) return false;
  state.refusal_logged = state.clock;
  return true;
}

}  // namespace brenvik::game::traffic
