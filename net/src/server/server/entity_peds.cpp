/*
 * Keeps the pedestrians simulated in the bubbles in step with the person entities of the registry.
 * sync_entity_peds is the main pass: it reads live pedestrians back into their entities, then sees
 * that each person near a player has a pedestrian in that player's bubble. The entity lasts while
 * its pedestrian comes and goes, and the PedLink of bubble and pedestrian id joins the two.
 * Entities hold world positions and pedestrians bubble positions, so every position that crosses
 * over goes through the frame conversions here.
 */
#include "entity_peds.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/net/server/server/entity_registry.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"

namespace brenvik::net::server {
namespace {

// Shifts x and z by the bubble's origin and leaves the height alone. With an origin_x of 1000,
// world x 1012 becomes 12 with sign -1, and sign 1 turns it back. The sum is done in double so
// that a large origin costs less precision. Without floating frames, or for an unknown bubble, the
// point is returned as it is.
game::Vec3 frame_moved(const multisim::MultisimWorld& world, std::uint32_t bubble, const game::Vec3& p, double sign) {
  const multisim::Bubble* found = find_bubble(world, bubble);
  if (!found || !multisim::floating_frames_on(world)) return p;
  return {static_cast<float>(static_cast<double>(p.x) + sign * found->origin_x), p.y,
          static_cast<float>(static_cast<double>(p.z) + sign * found->origin_z)};
}

}  // namespace

multisim::Bubble* find_bubble(multisim::MultisimWorld& world, std::uint32_t bubble) {
  const auto found = world.bubble_map.find(bubble);
  return found == world.bubble_map.end() ? nullptr : &found->second;
}

const multisim::Bubble* find_bubble(const multisim::MultisimWorld& world, std::uint32_t bubble) {
  const auto found = world.bubble_map.find(bubble);
  return found == world.bubble_map.end() ? nullptr : &found->second;
}

game::Vec3 into_bubble_frame(const multisim::MultisimWorld& world, std::uint32_t bubble, const game::Vec3& p) {
  return frame_moved(world, bubble, p, -1);
}

game::Vec3 out_of_bubble_frame(const multisim::MultisimWorld& world, std::uint32_t bubble, const game::Vec3& p) {
  return frame_moved(world, bubble, p, 1);
}

std::vector<PlayerSpot> player_spots(const multisim::MultisimWorld& world) {
  std::vector<PlayerSpot> players;
  // A player with no bubble in the previous grouping is left out, since there is no bubble to put
  // a pedestrian in.
  for (const auto& [id, player] : world.player_table)
    if (const auto bubble = world.grouping.previous.find(id); bubble != world.grouping.previous.end())
      players.push_back({player.world_state.position, bubble->second});
  return players;
}

// Distance is measured on the ground plane, without height. A player exactly at the radius still
// counts, and no radius means no limit. The result points into players, so it lasts only as long
// as that vector is unchanged.
const PlayerSpot* nearest_player(const std::vector<PlayerSpot>& players, const protocol::Metres3& at,
                                 std::optional<float> radius) {
  const PlayerSpot* nearest = nullptr;
  float best = 0;
  for (const PlayerSpot& spot : players) {
    const float dx = spot.position.x - at[0], dz = spot.position.z - at[2];
    const float d = std::sqrt(dx * dx + dz * dz);
    if (radius && d > *radius) continue;
    if (!nearest || d < best) nearest = &spot, best = d;  // strictly nearer replaces
  }
  return nearest;
}

game::PedsState* bubble_peds(multisim::MultisimWorld& world, std::uint32_t bubble) {
  multisim::Bubble* found = find_bubble(world, bubble);
  if (!found || !found->peds) return nullptr;
  return &found->peds->peds;
}

game::Ped* find_ped(game::PedsState& peds, std::uint32_t id) {
  for (game::Ped& ped : peds.peds)
    if (ped.id.value == id) return &ped;
  return nullptr;
}

// A pedestrian that was asked for but not yet made is only in spawn_requests. Counting it as
// present keeps sync_entity_peds from dropping the link and asking for a second one.
bool ped_present(game::PedsState& peds, std::uint32_t id) {
  if (find_ped(peds, id)) return true;
  return std::any_of(peds.spawn_requests.begin(), peds.spawn_requests.end(),
                     [&](const game::PedSpawnRequest& request) { return request.id.value == id; });
}

game::PedCommand ped_order(const protocol::Behaviour& behaviour, const multisim::MultisimWorld& world,
                           std::uint32_t bubble) {
  if (std::holds_alternative<protocol::behaviour::Hold>(behaviour)) return game::ped_commands::Hold{};
  if (std::holds_alternative<protocol::behaviour::Wander>(behaviour)) return game::ped_commands::Wander{};
  // GoTo is taken to be the only behaviour left; std::get throws on any other, so a new kind needs
  // its own branch above.
  const auto& go = std::get<protocol::behaviour::GoTo>(behaviour);
  return game::ped_commands::GoTo{into_bubble_frame(world, bubble, metres_vec(go.target)), go.flag};
}

void remove_linked_ped(multisim::MultisimWorld& world, std::uint32_t bubble, std::uint32_t ped) {
  if (game::PedsState* peds = bubble_peds(world, bubble)) game::ped_remove(*peds, game::PedId{ped});
}

void sync_entity_peds(EntityRegistry& registry, multisim::MultisimWorld& world) {
  const std::vector<PlayerSpot> players = player_spots(world);
  const float radius = world.options.bubble_radius;

  for (auto& [id, entity] : registry.entities) {
    const auto* person = std::get_if<protocol::entity_kind::Person>(&entity.def.kind);
    if (!person) continue;
    if (entity.ped) {
      game::PedsState* peds = bubble_peds(world, entity.ped->bubble);
      game::Ped* ped = peds ? find_ped(*peds, entity.ped->ped) : nullptr;
      if (ped) {
        // Copied back on each pass, so that a pedestrian removed later is made again where it last
        // stood and not where it was first placed.
        const game::Vec3 at = out_of_bubble_frame(world, entity.ped->bubble, ped->pos);
        entity.def.position = {at.x, at.y, at.z};
        entity.def.yaw = ped->heading;
      } else if (!peds || !ped_present(*peds, entity.ped->ped)) {
        entity.ped.reset();  // gone with its bubble or its pedestrian simulation
      }
    }
    const PlayerSpot* nearest = nearest_player(players, entity.def.position, radius);
    if (!nearest) {
      // With no player in range the pedestrian goes but the entity stays, and a later pass asks
      // for a new one when a player comes near.
      if (entity.ped) remove_linked_ped(world, entity.ped->bubble, entity.ped->ped);
      entity.ped.reset();
      continue;
    }
    if (entity.ped && entity.ped->bubble == nearest->bubble) continue;
    // The nearest player is in another bubble: the old pedestrian is removed before a new one is
    // requested there, or the person would stand in both.
    if (entity.ped) {
      remove_linked_ped(world, entity.ped->bubble, entity.ped->ped);
      entity.ped.reset();
    }
    game::PedsState* target = bubble_peds(world, nearest->bubble);
    // The nearest bubble has no pedestrian simulation; the entity stays unlinked and is tried
    // again on the next pass.
    if (!target) continue;
    game::PedSpawnRequest request;
    request.model = person->model;
    request.command = ped_order(entity.def.behaviour, world, nearest->bubble);
    request.position = into_bubble_frame(world, nearest->bubble, metres_vec(entity.def.position));
    request.heading = entity.def.yaw;
    request.keep = 1;
    request.scripted = 1;
    const game::PedId ped = game::ped_spawn_request(*target, std::move(request));
    // A refused request leaves no link, so the next pass asks again.
    if (ped.value != 0) entity.ped = PedLink{nearest->bubble, ped.value};
  }
}

}  // namespace brenvik::net::server
