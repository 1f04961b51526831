#pragma once
// The cars that server mods own. Each is an ordinary traffic car of the bubble that holds it;
// the server keeps, per mod, the record that ties the mod's own vehicle number to that car, and
// the queue of vehicle events (arrived, gone) that the server mod host takes whole once a tick.
//
// The operations take the shared world and these records. Positions are world metres; a
// bubble's traffic works in the bubble's frame. Every refusal is a short text for the mod and
// changes nothing, except that a spawn first removes the mod's older vehicle under the same id.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/game/world/sim_types.hpp"
#include "brenvik/game/world/vec3.hpp"

namespace brenvik::multisim {
struct MultisimWorld;
}

namespace brenvik::net::server {

using game::CarId;
using game::Vec3;

// Per mod, its vehicles and parked cars together, counted after a replaced vehicle is gone.
inline constexpr std::size_t max_mod_vehicles = 64;
inline constexpr std::size_t max_vehicle_tag_bytes = 64;
inline constexpr std::size_t max_car_model_bytes = 32;
inline constexpr float spawn_clearance = 12.0f;  // metres to the nearest car of the traffic
inline constexpr float drive_lane_radius = 30.0f;  // a drive-to needs a lane this near the spawn

struct ModVehicle {
  std::string mod;  // the owning server mod, compared byte for byte
  std::optional<std::string> tag;
  std::optional<Vec3> target;  // world metres, while a drive-to order is in force
  std::uint32_t bubble = 0;   // whose traffic holds the car
  CarId car;
  std::uint32_t id = 0;  // the mod's own number, unique per mod
  bool keep = false;     // the car id stays in the traffic's reserved ids, across hand-overs too
  bool operator==(const ModVehicle&) const = default;
};

inline constexpr std::uint32_t vehicle_arrived = 0;
inline constexpr std::uint32_t vehicle_gone = 1;

struct VehicleEvent {
  std::string mod;
  std::uint32_t kind = vehicle_arrived;  // vehicle_arrived or vehicle_gone
  std::uint32_t id = 0;
  bool operator==(const VehicleEvent&) const = default;
};

// A parked car's pose at rest, in its bubble's frame: its model origin, velocity and forward axis.
struct ParkedRest {
  Vec3 position;
  Vec3 velocity;
  Vec3 forward;
  bool operator==(const ParkedRest&) const = default;
};

// A car a mod parked (park-car), or a vehicle it let go of (its model empty): the traffic's like
// any parked car, but counted with the mod's vehicles against max_mod_vehicles, so that what a
// mod leaves on the roads stays bounded.
struct ModParkedCar {
  std::string mod;
  std::uint32_t bubble = 0;  // whose traffic it was parked in
  CarId car;
  // As it was asked for (the car table's model name, the world place and yaw) and placed (the
  // place in the bubble's frame, the traffic clock then), and its rest once found untouched, so
  // that a park asking for the same car in the same place can keep it (park_mod_car).
  std::string model{};
  Vec3 position{};
  float yaw = 0;
  Vec3 placed_at{};
  double placed_clock = 0;
  std::optional<ParkedRest> rest{};
  bool operator==(const ModParkedCar&) const = default;
};

// The server's ticks at which a mod made its last cars (parked or spawned), at most
// max_mod_vehicles of them, oldest first, so that the cars one mod makes in a second are bounded
// as well as those it holds (mod_cars.hpp).
struct ModCarsMade {
  std::string mod;
  std::deque<std::uint32_t> ticks;
  bool operator==(const ModCarsMade&) const = default;
};

struct ModVehicles {
  std::vector<ModVehicle> vehicles;  // in insertion order; removal keeps the order of the rest
  // Oldest first; a park that keeps the mod's oldest car moves it to the back, so both ends change.
  std::deque<ModParkedCar> parked;
  std::vector<ModCarsMade> made;     // one record a mod that has made a car
  std::vector<VehicleEvent> events;  // since the host last took them
};

// What a mod sees of one of its vehicles or entities.
struct VehicleInfo {
  std::uint32_t handle = 0;
  Vec3 position;   // world metres
  float yaw = 0;   // atan2(forward x, forward z)
  float speed = 0; // m/s
  bool operator==(const VehicleInfo&) const = default;
};

// Nothing, or why the operation was refused.
using VehicleRefusal = std::optional<std::string>;

// Where a spawn goes: its car name lower-cased and the bubble of the nearest player.
struct SpawnPlace {
  std::string model;
  std::uint32_t bubble = 0;
};

// The checks of a spawn before it replaces the mod's vehicle under its id: "no car model {name}"
// for a name not in the world's car table, "not a place" for a place, yaw or target not finite,
// "no player within {} m" when no player is within the bubble radius (players in ascending id, a
// tie to the lower); otherwise where the spawn goes.
std::expected<SpawnPlace, std::string> spawn_place(const multisim::MultisimWorld& world, std::string_view model,
                                                   const Vec3& position, float yaw, const std::optional<Vec3>& target);

// A car of the named model (ASCII case ignored; a row of the world's car table) near the
// position, in the bubble of the nearest player within the bubble radius (players in ascending
// id, a tie to the lower), parked or driving to the target.
VehicleRefusal spawn_vehicle_near_player(multisim::MultisimWorld& world, ModVehicles& vehicles, std::string_view mod,
                                         std::uint32_t id, std::string_view model, const Vec3& position, float yaw,
                                         const std::optional<Vec3>& target, bool keep);

// The spawn in a given bubble, the model already lower-cased and checked. A car name the traffic
// refuses places nothing and gives "no traffic there yet".
VehicleRefusal spawn_mod_vehicle(multisim::MultisimWorld& world, ModVehicles& vehicles, std::uint32_t bubble,
                                 std::string_view mod, std::uint32_t id, std::string_view model, const Vec3& position,
                                 float yaw, const std::optional<Vec3>& target, bool keep);

// A new drive-to order for the mod's vehicle; "not a place" for a target that is not finite, "no
// such vehicle" when the mod has none under the id or its bubble has no traffic.
VehicleRefusal drive_vehicle_to(multisim::MultisimWorld& world, ModVehicles& vehicles, std::string_view mod,
                                std::uint32_t id, const Vec3& target);

// Forgets the mod's vehicle and hands its car back to the ordinary traffic; an unknown id does
// nothing.
void remove_mod_vehicle(multisim::MultisimWorld& world, ModVehicles& vehicles, std::string_view mod, std::uint32_t id);

// Sets (1 to 64 bytes, no control characters) or clears the tag of the mod's vehicle.
VehicleRefusal tag_vehicle(ModVehicles& vehicles, std::string_view mod, std::uint32_t id,
                           const std::optional<std::string>& tag);

// The mod's vehicles whose car its bubble's traffic holds, in list order.
std::vector<VehicleInfo> mod_vehicles_info(const multisim::MultisimWorld& world, const ModVehicles& vehicles,
                                           std::string_view mod);

// The mod's vehicles and parked cars, which max_mod_vehicles bounds together.
std::size_t mod_car_count(const ModVehicles& vehicles, std::string_view mod);

// Forgets every vehicle of the mod, handing each car back to its traffic, and its parked cars'
// records (the cars stay parked).
void remove_mod_vehicles(multisim::MultisimWorld& world, ModVehicles& vehicles, std::string_view mod);

// Queues `vehicle-gone` for a spawn that failed, so that the mod learns that its vehicle never
// came; nothing while the mod still has a vehicle under the id (a spawn refused for its name,
// its place or the players' distance never reached the older vehicle, which is still there).
void report_vehicle_gone(ModVehicles& vehicles, std::string_view mod, std::uint32_t id);

}  // namespace brenvik::net::server
