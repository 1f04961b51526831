#pragma once
// The records of the entity table that come from the shared world's bubbles: every current
// bubble's traffic cars, its shown pedestrians (those a placed person does not claim) and its
// police officers on foot, bubble by bubble in the order of the current grouping.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "brenvik/game/world/sim_types.hpp"
#include "brenvik/net/server/replication/entity_sources.hpp"

namespace brenvik::game {
struct Ped;
}
namespace brenvik::game::traffic {
struct TrafficCar;
struct TrafficState;
}  // namespace brenvik::game::traffic

namespace brenvik::net::server {

// A mod vehicle's tag on its car.
struct VehicleTag {
  std::uint32_t bubble = 0;
  game::CarId car;
  std::string_view tag;
};

// A pedestrian that a placed person stands for.
struct ClaimedPed {
  std::uint32_t bubble = 0;
  std::uint32_t ped = 0;
};

// The pose code clients draw a pedestrian's activity from.
std::uint8_t ped_pose_code(const game::PedActivity& activity);

// The car's state bits: 0 active, 1 and 2 its lights, 3 its low drive input, 4 and 5 the police
// mark's two flags.
std::uint8_t car_state_bits(const game::traffic::TrafficCar& car, std::optional<std::pair<bool, bool>> police_mark);

NetEntity car_entity(EntityTable& table, std::uint32_t bubble, const game::traffic::TrafficState& traffic,
                     const game::traffic::TrafficCar& car, std::optional<std::string_view> tag,
                     std::uint8_t state_bits, std::optional<protocol::FrameOrigin> origin);

NetEntity ped_entity(EntityTable& table, std::uint32_t bubble, std::string_view model, const game::Ped& ped,
                     std::optional<protocol::FrameOrigin> origin);

// Adds the cars, pedestrians and officers of every current bubble. Tags are looked up by
// (bubble, car); a later tag for one car replaces an earlier one.
void add_bubble_entities(TablePass& pass, const multisim::MultisimWorld& world, std::span<const VehicleTag> tags,
                         std::span<const ClaimedPed> claimed);

// The whole pass: the hand-overs, the bubbles, the players, the placed entities.
struct TableInputs {
  std::span<const multisim::BubbleHandOver> hand_overs;
  const std::map<std::uint32_t, PlayerState>* player_states = nullptr;
  std::span<const PlacedSource> placed;
  std::span<const VehicleTag> vehicle_tags;
  std::span<const ClaimedPed> claimed_peds;
  bool pooled = false;  // the pass's work spread over the frame pool (the same table as without)
};
// Returns what the pass did on the frame pool.
PoolShare interest_sets(EntityTable& table, const multisim::MultisimWorld& world, const TableInputs& inputs,
                        std::uint32_t tick);

}  // namespace brenvik::net::server
