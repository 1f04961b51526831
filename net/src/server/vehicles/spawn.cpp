// Spawning a mod's vehicle: the checks of the request, the nearest player's bubble, and the car
// queued in that bubble's traffic.
#include <cmath>
#include <string>

#include "brenvik/core/text.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/net/server/vehicles/mod_vehicles.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "vehicle_log.hpp"

namespace brenvik::net::server {
namespace {

namespace traffic = game::traffic;

// Only lower case passes, so the caller lowers the name first.
bool car_name_chars(std::string_view name) {
  if (name.empty() || name.size() > max_car_model_bytes) return false;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

bool in_car_table(const multisim::MultisimWorld& world, std::string_view name) {
  // Without a car table no model is known, so every spawn is refused.
  if (!world.car_table) return false;
  for (const assets::CarRow& row : *world.car_table)
    if (core::equals_ignoring_ascii_case(row.file, name)) return true;
  return false;
}

bool finite_place(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Widens to double before subtracting, so the differences are not rounded to float.
double distance_squared_between(const Vec3& a, const Vec3& b) {
  const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
  return dx * dx + dy * dy + dz * dz;
}

double distance_between(const Vec3& a, const Vec3& b) { return std::sqrt(distance_squared_between(a, b)); }

// The nearest player within the bubble radius: the player table in ascending id, so a tie goes
// to the lower id.
std::optional<std::uint32_t> nearest_player(const multisim::MultisimWorld& world, const Vec3& position) {
  std::optional<std::uint32_t> best;
  double best_distance = 0;
  for (const auto& [player, record] : world.player_table) {
    const double d = distance_between(record.world_state.position, position);
    // Written as a negated comparison so that a NaN distance is skipped too; d > bubble_radius
    // would let it through.
    if (!(d <= world.options.bubble_radius)) continue;
    // The strict comparison keeps the first player found at equal distance.
    if (!best || d < best_distance) {
      best = player;
      best_distance = d;
    }
  }
  return best;
}

// A car nearer than the clearance, compared by squared distance: a spawn looks at every car of
// the traffic, so a flood of spawns takes no root per car.
bool car_in_the_way(const traffic::TrafficState& state, const Vec3& at) {
  const double clearance_squared = double(spawn_clearance) * spawn_clearance;
  for (const traffic::TrafficCar& car : state.cars)
    if (distance_squared_between(traffic::car_origin(car), at) < clearance_squared) return true;
  return false;
}

}  // namespace

// Checks a request without changing the world, and gives back the lower-case model name with the
// bubble to spawn in. The first failed check decides the refusal text.
std::expected<SpawnPlace, std::string> spawn_place(const multisim::MultisimWorld& world, std::string_view model,
                                                   const Vec3& position, float yaw, const std::optional<Vec3>& target) {
  std::string name = core::ascii_lowercase(model);
  if (!car_name_chars(name) || !in_car_table(world, name)) return std::unexpected("no car model " + name);
  if (!finite_place(position) || !std::isfinite(yaw) || (target && !finite_place(*target)))
    return std::unexpected(std::string("not a place"));
  const auto player = nearest_player(world, position);
  // A player who is in no bubble leads to the same refusal as no player in range.
  const auto bubble = player ? multisim::player_bubble_id(world.grouping, *player) : std::nullopt;
  if (!bubble) return std::unexpected(fmt::format("no player within {} m", world.options.bubble_radius));
  return SpawnPlace{std::move(name), *bubble};
}

// The checks of spawn_place run before anything is removed, so a request they refuse leaves the
// mod's earlier vehicle of this id standing.
VehicleRefusal spawn_vehicle_near_player(multisim::MultisimWorld& world, ModVehicles& vehicles, std::string_view mod,
                                         std::uint32_t id, std::string_view model, const Vec3& position, float yaw,
                                         const std::optional<Vec3>& target, bool keep) {
  auto place = spawn_place(world, model, position, yaw, target);
  if (!place) return std::move(place.error());
  return spawn_mod_vehicle(world, vehicles, place->bubble, mod, id, place->model, position, yaw, target, keep);
}

// Puts the vehicle into the given bubble and records it for the mod; an empty result means
// success. It does not check the model or the numbers itself, so a direct caller must have done
// so, as spawn_vehicle_near_player does.
VehicleRefusal spawn_mod_vehicle(multisim::MultisimWorld& world, ModVehicles& vehicles, std::uint32_t bubble_id,
                                 std::string_view mod, std::uint32_t id, std::string_view model, const Vec3& position,
                                 float yaw, const std::optional<Vec3>& target, bool keep) {
  // Spawning under an id in use replaces that vehicle. The old one goes before the checks below,
  // so it stays gone even when they refuse the new one.
  remove_mod_vehicle(world, vehicles, mod, id);
  // Parked cars count toward the limit as well. A mod at the limit can still replace one of its
  // vehicles, because the removal above has just brought the count down by one.
  if (mod_car_count(vehicles, mod) >= max_mod_vehicles) return fmt::format("at most {} vehicles", max_mod_vehicles);
  // Traffic works in the bubble's frame, so both the clearance check and the request use this
  // converted place; position itself stays in world coordinates.
  const Vec3 at = multisim::to_bubble_frame(world, bubble_id, position);
  multisim::Bubble* bubble = multisim::bubble_by_id(world, bubble_id);
  if (!bubble || !bubble->traffic) return "no traffic there yet";
  traffic::TrafficState& state = bubble->traffic->traffic;
  if (car_in_the_way(state, at)) return "a car in the way";

  traffic::CarSpawnRequest request;
  request.model = std::string(model);
  // The halt order stands unless a target is given and a lane is found near the start.
  request.order = traffic::halt_order;
  // A parked car stands as given; a driving one is put on its lane, facing along it.
  request.heading = yaw;
  std::optional<Vec3> world_target;
  if (target) {
    const Vec3 goal = multisim::to_bubble_frame(world, bubble_id, *target);
    const auto* graph = state.road_graph.get();
    // The lane is looked for around the start, not the target. Without a road graph or a near lane
    // the spawn still succeeds, but as a parked car with the yaw as given and no recorded target.
    if (graph && traffic::nearest_segment(*graph, at, drive_lane_radius)) {
      request.order = traffic::order::DriveTo{goal.x, goal.y, goal.z};
      request.heading.reset();
      // Recorded in world coordinates, as drive_vehicle_to does, while the order itself holds the
      // goal in the bubble's frame.
      world_target = *target;
    } else {
      vehicles_log().warn("[{}] vehicle {} ({}): no lane within {} m of {}, parked there", mod, id, model,
                          drive_lane_radius, game::debug_text(position));
    }
  }
  request.position = at;
  request.kept = 1;
  request.mode = traffic::mode_ambient;
  const CarId car = traffic::queue_and_spawn(state, std::move(request));
  if (car.value == 0) return "no traffic there yet";  // the traffic refused the name or is full
  vehicles_log().debug("[{}] vehicle {} ({}) is car {} of bubble {}", mod, id, model, car.value, bubble_id);
  // Only a vehicle to be kept has its id reserved.
  if (keep) state.reserved_ids.insert(car);
  // Recorded only once the traffic has given a car id, so a refused spawn leaves no record behind.
  // The tag starts empty.
  vehicles.vehicles.push_back({std::string(mod), std::nullopt, world_target, bubble_id, car, id, keep});
  return std::nullopt;
}

}  // namespace brenvik::net::server
