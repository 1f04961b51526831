#pragma once
// The pedestrians that stand in for person entities: finding a bubble's pedestrian state and one
// pedestrian in it, and turning an entity's behaviour into a pedestrian order.

#include <cstdint>
#include <optional>
#include <vector>

#include "brenvik/game/peds/mod/peds_state.hpp"
#include "brenvik/net/protocol/entity_command.hpp"

namespace brenvik::multisim {
struct Bubble;
struct MultisimWorld;
}

namespace brenvik::net::server {

// The world's records read directly: its query header brings the police records, whose trail
// constant clashes with the path trail's that the model state holds.
multisim::Bubble* find_bubble(multisim::MultisimWorld& world, std::uint32_t bubble);
const multisim::Bubble* find_bubble(const multisim::MultisimWorld& world, std::uint32_t bubble);
// A world point in the bubble's frame and back (in double precision; unchanged without floating
// frames or for a bubble that is gone).
game::Vec3 into_bubble_frame(const multisim::MultisimWorld& world, std::uint32_t bubble, const game::Vec3& p);
game::Vec3 out_of_bubble_frame(const multisim::MultisimWorld& world, std::uint32_t bubble, const game::Vec3& p);

inline game::Vec3 metres_vec(const protocol::Metres3& m) { return {m[0], m[1], m[2]}; }

// A player standing in a bubble.
struct PlayerSpot {
  game::Vec3 position;  // world metres
  std::uint32_t bubble = 0;
};
// Every player of the world's table that stands in a bubble, in ascending player id.
std::vector<PlayerSpot> player_spots(const multisim::MultisimWorld& world);
// The nearest by horizontal distance (the first of equals), within `radius` when given.
const PlayerSpot* nearest_player(const std::vector<PlayerSpot>& players, const protocol::Metres3& at,
                                 std::optional<float> radius);

// The pedestrian state of the bubble, or null when the bubble is gone or has none.
game::PedsState* bubble_peds(multisim::MultisimWorld& world, std::uint32_t bubble);
// The pedestrian with the id in the state's list, or null.
game::Ped* find_ped(game::PedsState& peds, std::uint32_t id);
// The pedestrian is in the list, or its spawn request still waits for its model.
bool ped_present(game::PedsState& peds, std::uint32_t id);
// Hold, wander, or go to the target moved into the bubble's frame.
game::PedCommand ped_order(const protocol::Behaviour& behaviour, const multisim::MultisimWorld& world,
                           std::uint32_t bubble);
// Removes the linked pedestrian when its bubble still has pedestrians.
void remove_linked_ped(multisim::MultisimWorld& world, std::uint32_t bubble, std::uint32_t ped);

}  // namespace brenvik::net::server
