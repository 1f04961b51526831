#pragma once
// Police cars entering the bubble's traffic: the unit record of a new car, spawn points on the
// roads 150 to 200 m from the player out of his sight, patrol cars while the heat wants more than
// are in play, pursuit cars coming up the player's trail some 40 m behind him, and the cars,
// posts and values of a road-block set-up. Every car is a
// spawn request to the traffic, which places it once its model is loaded; the police keep its
// CarId.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/game/police/police_state.hpp"
#include "brenvik/game/police/suspect.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

inline constexpr std::string_view police_car_model = "cfiesta";
inline constexpr std::string_view upgraded_police_car_model = "cvectra";

// The police car model for the heat record's car tier.
std::string_view police_car_for_tier(std::uint32_t car_tier);

// Appends a new unit for the car: one draw for its jitter, a crew of 2 (1 while the player is
// hidden) and the smallest free slot from 25 up.
void add_unit(PoliceState& police, CarId car, std::string_view model, const PoliceTactic& tactic);

// Whether the point is out of the camera's sight: no camera, outside its 60-degree cone, or
// behind something the ray to it meets more than 2 m short.
bool hidden_from_camera(const std::optional<PoliceCamera>& camera, const Vec3& point, const FrameCollision& collision);

struct RoadCandidate {
  std::uint32_t segment = 0;
  Vec3 point;
  bool operator==(const RoadCandidate&) const = default;
};

// The lanes open to spawning with a point 150 to 200 m from the suspect (every 10 m along each
// lane, the first that fits); in a car only lanes running against his heading ahead of him;
// with a view only points in its cone. Nothing for a position that is not finite.
std::vector<RoadCandidate> police_road_candidates(const traffic::TrafficState& traffic, const Suspect& suspect,
                                                  const std::optional<PoliceCamera>& view);

// A spawn point for a patrol car, or none.
std::optional<Vec3> police_spawn_point(PoliceState& police, const traffic::TrafficState& traffic,
                                       const FrameCollision& collision, const Suspect& suspect,
                                       const std::optional<PoliceCamera>& camera);

// The trail spawner: while the player is wanted at pursuit heat and no car chases him, a car is
// queued on his trail some 40 m back (out of sight in the ambient mode) with a pursuit order.
void trail_police_car(PoliceState& police, float dt, traffic::TrafficState& traffic, const FrameCollision& collision,
                      const Suspect& suspect, const std::optional<PoliceCamera>& camera);

// Places a road-block set-up: its cars queued halted, its posts as points, its plain values.
SpawnedSetup spawn_police_setup(traffic::TrafficState& traffic, std::span<const SetupItem> items);

// One patrol car at most per 0.25 s check, one chance in three, while the police pool wants more
// than are in play and has one ready.
void police_car_spawning(PoliceState& police, float dt, traffic::TrafficState& traffic,
                         const FrameCollision& collision, const Suspect& suspect,
                         const std::optional<PoliceCamera>& camera);

}  // namespace brenvik::game
