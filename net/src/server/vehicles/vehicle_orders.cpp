// What a mod does with the vehicles it has: orders, tags, the list it reads, and removal.
#include <algorithm>
#include <cmath>

#include "brenvik/core/text.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/spawn/car_orders.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/net/server/vehicles/mod_vehicles.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "vehicle_lookup.hpp"

namespace brenvik::net::server {
namespace {

namespace traffic = game::traffic;

// Does nothing when the bubble or its traffic has gone, as there is no car left to release.
void release(multisim::MultisimWorld& world, const ModVehicle& vehicle) {
  if (traffic::TrafficState* state = bubble_traffic(world, vehicle.bubble)) traffic::release_car(*state, vehicle.car);
}

// Covers 0 to 31 and 127 to 159, so a tab (9) and U+0085 (133) are both refused while a space (32)
// passes.
bool is_tag_control(char32_t cp) { return cp <= 31 || (cp >= 127 && cp <= 159); }

// 1 to 64 bytes of UTF-8 without a control character.
bool tag_acceptable(std::string_view tag) {
  // The limit is in bytes, not characters: a two-byte letter such as é fits 32 times into 64
  // bytes. Validity is checked here so that the loop below decodes only well-formed text.
  if (tag.empty() || tag.size() > max_vehicle_tag_bytes || !core::is_valid_utf8(tag)) return false;
  // next_code_point moves pos forward, which is why the loop has no step of its own.
  for (std::size_t pos = 0; pos < tag.size();)
    if (is_tag_control(core::next_code_point(tag, pos))) return false;
  return true;
}

float speed_of(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

}  // namespace

// Gives a vehicle a new goal. A record whose bubble or traffic has gone is refused in the same
// words as an unknown id, and its stored target stays unchanged.
VehicleRefusal drive_vehicle_to(multisim::MultisimWorld& world, ModVehicles& vehicles, std::string_view mod,
                                std::uint32_t id, const Vec3& target) {
  // The host refuses such a target first; the server does not rely on it.
  if (!std::isfinite(target.x) || !std::isfinite(target.y) || !std::isfinite(target.z)) return "not a place";
  ModVehicle* vehicle = find_mod_vehicle(vehicles, mod, id);
  if (!vehicle) return "no such vehicle";
  const Vec3 goal = multisim::to_bubble_frame(world, vehicle->bubble, target);
  traffic::TrafficState* state = bubble_traffic(world, vehicle->bubble);
  if (!state) return "no such vehicle";
  traffic::set_car_order(*state, vehicle->car, traffic::order::DriveTo{goal.x, goal.y, goal.z});
  // The target is kept in world coordinates, while the order above got it in the bubble's frame.
  vehicle->target = target;
  return std::nullopt;
}

void remove_mod_vehicle(multisim::MultisimWorld& world, ModVehicles& vehicles, std::string_view mod,
                        std::uint32_t id) {
  const auto found = std::find_if(vehicles.vehicles.begin(), vehicles.vehicles.end(),
                                  [&](const ModVehicle& v) { return v.id == id && v.mod == mod; });
  if (found == vehicles.vehicles.end()) return;
  // Moved out before the erase, which invalidates found; release still needs the bubble and the
  // car id.
  const ModVehicle vehicle = std::move(*found);
  vehicles.vehicles.erase(found);
  release(world, vehicle);
}

// No tag clears the present one, whereas an empty string is refused. The text is checked before
// the vehicle is looked up, so a bad tag is reported even for an unknown id.
VehicleRefusal tag_vehicle(ModVehicles& vehicles, std::string_view mod, std::uint32_t id,
                           const std::optional<std::string>& tag) {
  if (tag && !tag_acceptable(*tag))
    return fmt::format("a tag of 1 to {} bytes, no control characters", max_vehicle_tag_bytes);
  ModVehicle* vehicle = find_mod_vehicle(vehicles, mod, id);
  if (!vehicle) return "no such vehicle";
  vehicle->tag = tag;
  return std::nullopt;
}

// Lists only vehicles whose car has a pose at the moment; the others keep their records and are
// just left out.
std::vector<VehicleInfo> mod_vehicles_info(const multisim::MultisimWorld& world, const ModVehicles& vehicles,
                                           std::string_view mod) {
  std::vector<VehicleInfo> out;
  for (const ModVehicle& vehicle : vehicles.vehicles) {
    if (vehicle.mod != mod) continue;
    const multisim::Bubble* bubble = multisim::bubble_by_id(world, vehicle.bubble);
    if (!bubble || !bubble->traffic) continue;
    const auto pose = traffic::car_pose_by_id(bubble->traffic->traffic, vehicle.car);
    if (!pose) continue;
    // With floating frames the pose is relative to the bubble's origin and has to be brought back
    // to world coordinates.
    const Vec3 position =
        multisim::floating_frames_on(world) ? multisim::bubble_to_world(pose->position, multisim::bubble_origin(*bubble))
                                            : pose->position;
    // The yaw is measured from +z toward +x: a forward of (0, 0, 1) gives 0 and (1, 0, 0) gives
    // about 1.571.
    out.push_back({vehicle.id, position, std::atan2(pose->forward.x, pose->forward.z), speed_of(pose->velocity)});
  }
  return out;
}

// Releases the mod's cars and keeps other mods' records in their order. The mod's parked entries
// are dropped as well, without a release here.
void remove_mod_vehicles(multisim::MultisimWorld& world, ModVehicles& vehicles, std::string_view mod) {
  std::vector<ModVehicle> kept;
  for (ModVehicle& vehicle : vehicles.vehicles) {
    if (vehicle.mod == mod)
      release(world, vehicle);
    else
      kept.push_back(std::move(vehicle));
  }
  vehicles.vehicles = std::move(kept);
  std::erase_if(vehicles.parked, [&](const ModParkedCar& car) { return car.mod == mod; });
}

// Driving and parked cars share one count, which spawn_mod_vehicle holds against max_mod_vehicles.
std::size_t mod_car_count(const ModVehicles& vehicles, std::string_view mod) {
  std::size_t n = 0;
  for (const ModVehicle& v : vehicles.vehicles) n += v.mod == mod ? 1 : 0;
  for (const ModParkedCar& c : vehicles.parked) n += c.mod == mod ? 1 : 0;
  return n;
}

// Queues the event only when no record of the vehicle is left, so a removal has to come before
// this call for it to be reported.
void report_vehicle_gone(ModVehicles& vehicles, std::string_view mod, std::uint32_t id) {
  if (find_mod_vehicle(vehicles, mod, id)) return;
  vehicles.events.push_back({std::string(mod), vehicle_gone, id});
}

}  // namespace brenvik::net::server
