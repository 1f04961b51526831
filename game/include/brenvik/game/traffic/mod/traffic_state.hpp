#pragma once
// The traffic of one simulation bubble: its car models, cars, queued requests, events, focus
// points, riders, its one seeded generator and its clocks. One thread at a time touches it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "brenvik/core/rng.hpp"
#include "brenvik/game/articulated/articulated_set.hpp"
#include "brenvik/game/focus/queries.hpp"
#include "brenvik/game/traffic/graph/nearest_lane_memo.hpp"
#include "brenvik/game/traffic/mod/car_records.hpp"
#include "brenvik/game/traffic/mod/spawn_request.hpp"
#include "brenvik/game/traffic/mod/step_input.hpp"
#include "brenvik/game/traffic/mod/traffic_car.hpp"
#include "brenvik/game/traffic/mod/traffic_event.hpp"
#include "brenvik/game/traffic/mod/traffic_model.hpp"
#include "brenvik/game/traffic/mod/traffic_settings.hpp"

namespace brenvik::game::traffic {

struct RoadGraph;

struct NoSpawnZone {
  float x = 0, y = 0, z = 0, radius = 0;
  bool operator==(const NoSpawnZone&) const = default;
};
struct CarHit {
  CarId car;
  std::uint8_t wheel_mask = 0;
  bool operator==(const CarHit&) const = default;
};

inline constexpr float focus_cell_size = 128.0f;
inline constexpr std::size_t max_impacts = 64;

struct TrafficState {
  std::optional<std::uint64_t> last_spawned_model;
  std::vector<TrafficModel> models;
  std::vector<TrafficCar> cars;  // removal moves the last car into the freed slot
  std::vector<CarSpawnRequest> spawn_queue;
  std::vector<TrafficEvent> events;
  std::vector<NoSpawnZone> no_spawn_zones;
  std::vector<std::string> extra_model_names;
  std::vector<FocusPoint> focus;
  std::vector<std::uint64_t> focus_counts;
  std::vector<ObjectHit> contacts;
  std::vector<ImpactRecord> impacts;  // at most max_impacts, the oldest dropped first
  std::vector<CarHit> hits;
  std::vector<CarStateRecord> car_states;
  std::vector<TrafficRider> riders;
  std::vector<std::uint32_t> spawned_riders;
  std::vector<std::uint32_t> released_riders;
  std::optional<RiderSettings> rider_settings;
  std::uint32_t next_rider_id = 0;
  std::uint8_t riders_seeded = 0;
  ArticulatedSet articulated;
  std::vector<SwerveRecord> swerving;
  std::optional<CarNameGrid> car_grid;
  std::optional<FocusGrid> focus_grid;
  std::optional<std::pair<std::string, std::uint32_t>> forced_paint;
  std::uint64_t cars_per_focus = 0;
  float far_spawn_distance = 150.0f;
  float spawn_radius = 0;
  std::uint64_t grid_model_limit = 0;
  float despawn_radius_seen = 0;
  float despawn_radius_unseen = 0;
  std::uint32_t grid_ring = 0;
  float density_factor = 0.05f;
  float quota_factor = 1.0f;
  std::uint8_t curve_check = 0;
  std::uint8_t lane_logic = 0;
  std::uint8_t scatter = 0;
  // Cars at or above which the speed pass runs its look ahead in chunks of cars on the executor,
  // its decisions after it in car order: the same commands either way (a threshold above every
  // car count keeps one thread). Below it the pool's wake-ups cost about what the chunks save.
  std::uint32_t split_speed_pass_at = 64;
  std::shared_ptr<const RoadGraph> road_graph;
  NearestLaneMemo spawn_lanes;  // the lanes of the spawn requests' places
  std::unordered_map<std::string, std::uint64_t> model_names;
  std::unordered_map<std::uint64_t, std::uint32_t> model_paint;
  std::unordered_map<std::uint32_t, std::uint32_t> junction_holds;
  std::unordered_set<CarId> reserved_ids;
  std::unordered_set<CarId> restricted_ok;
  std::unordered_map<CarId, std::uint32_t> requested_paints;
  ViewHistory view_history;
  std::unordered_set<SegmentId> closed_lanes;
  // Road-block sites that activate whenever they turn near, by site id, with their mode.
  std::unordered_map<std::uint32_t, std::uint8_t> forced_road_blocks;
  core::XorShift64Star rng;
  std::uint64_t scatter_focus = 0;
  std::uint64_t steps_total = 0;
  double drive_seconds = 0;
  std::uint64_t car_count = 0;
  std::uint64_t body_count = 0;
  TrafficSettings settings;
  std::uint32_t next_car_id = 1;
  std::uint8_t ids_wrapped = 0;  // next_car_id has passed 2^32 - 1
  double clock = 0;  // seconds of driving steps; f64 so that it neither drifts nor stops
  float step = 1.0f / 120.0f;
  float accumulator = 0;
  std::uint32_t max_steps = 24;
  float spawn_timer = 0;
  std::int32_t taxi_countdown = 15;
  std::uint8_t warm = 0;
  // Refused outside values, and spawn requests dropped for a model that never loaded, are logged
  // at most once a second of traffic clock together; the drops not yet logged are counted.
  std::optional<double> refusal_logged;
  std::uint32_t missing_models_unlogged = 0;
  std::uint8_t rider_settings_warned = 0;
  // The lengths of the appended lists when the last traffic step returned; the next step drops
  // those entries, so each is read for one tick.
  std::size_t contacts_read = 0, hits_read = 0, spawned_riders_read = 0, released_riders_read = 0;
};

// A state seeded with `seed` (0 counts as 1), its population derived from the settings and the
// view distance. The focus list holds one blind entry at the origin until the first step.
TrafficState new_traffic_state(const TrafficSettings& settings, std::shared_ptr<const RoadGraph> road_graph,
                               std::optional<CarNameGrid> car_grid, float view_distance, std::uint64_t seed);

// A car of a registered model, not yet added to `cars`: records the paint in `model_paint` and
// draws four values of the generator. Stops the process on a model index out of range.
TrafficCar new_traffic_car(TrafficState& state, CarId id, std::uint64_t model, std::uint32_t paint_index,
                           std::uint8_t mode, DrivingOrder order, std::vector<SegmentId> route, float s);

// The next car id; after 2^32 - 1 it skips 0 and every id still in use by a car, a queued
// request or a reservation.
CarId next_id(TrafficState& state);

// Registers a model under its name; a name already known replaces the record at its index.
std::uint64_t add_traffic_model(TrafficState& state, TrafficModel model);

// The car model names the traffic wants loaded now, each once, first occurrence first.
std::vector<std::string> traffic_model_names(const TrafficState& state);
// True at most once a second of traffic clock (`refusal_logged`), and then the gate closes for
// the next second: the one gate of the traffic's refusal lines.
bool refusal_due(TrafficState& state);

// Moves a physical car's object contacts into `contacts` and its wheel-zone byte into `hits`;
// none for a kinematic car. Stops the process on a car index out of range.
VehicleState* drain_car_contacts(TrafficState& state, std::size_t car);

// Refills `focus` (the own point first, then the others in order) and the grid from five points.
void set_focus_points(TrafficState& state, const TrafficStepInput& input);
inline FocusSet focus_set(const TrafficState& state) {
  return {state.focus, state.focus_grid ? &*state.focus_grid : nullptr};
}

// The signal time: the clock modulo the 96 s signal cycle, in f32.
float signal_time(const TrafficState& state);

}  // namespace brenvik::game::traffic
