/*
 * Turns players, police officers and placed objects into NetEntity records for the entity table.
 * Each source gets its key, class, encoded pose and velocity here, while ids, slots and revisions
 * are filled in by add_entity. Model names are interned in the table, so records share one string
 * per name. The add functions take a pass opened by begin_table_pass, and the records reach the
 * table when finish_table_pass runs.
 */
#include "brenvik/net/server/replication/entity_sources.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/net/server/server/client_record.hpp"
#include "server/world_vectors.hpp"

namespace brenvik::net::server {
namespace {

// The aim as 16-bit components: normalised, or zero when its length gives no finite inverse.
protocol::Short3 aim_components(const multisim::Vec3& aim) {
  // A zero aim gives an infinite inverse and a NaN aim a NaN one; both end as the zero direction.
  const float inverse = 1.0f / std::sqrt(aim.x * aim.x + aim.y * aim.y + aim.z * aim.z);
  if (!(std::isfinite(inverse) && inverse > 0.0f)) return {0, 0, 0};
  return protocol::encode_direction({aim.x * inverse, aim.y * inverse, aim.z * inverse});
}

// Driving alone is not enough: without car data in the state the player is still shown on foot.
bool shown_as_car(const multisim::WorldPlayer& player, const PlayerState& state) {
  return player.world_state.driving && state.car;
}

// The view points into `state`, which must outlive it.
std::string_view player_model(const multisim::WorldPlayer& player, const PlayerState& state) {
  return shown_as_car(player, state) ? std::string_view(state.car->model) : std::string_view(state.model);
}

// Fills all but the model name, which needs a table to intern it. A player shown as a car gets
// another key than on foot, so entering or leaving one makes the table treat it as a different
// entity.
NetEntity player_record(std::uint32_t character, const multisim::WorldPlayer& player, const PlayerState& state,
                        bool floating_frames) {
  NetEntity record;
  if (shown_as_car(player, state)) {
    record.key = own_model_key(character);
    record.kind = protocol::EntityClass::Car;
    record.value = state.car->value;
    record.state.state = 1;
  } else {
    record.key = player_key(character);
    record.kind = protocol::EntityClass::Player;
    record.state.state = state.status_byte_3;
  }
  record.player = state.player_id;
  record.state.status = state.status;
  // With floating frames the client position is relative to the player's own origin, so the origin
  // goes into the encoding. record.world comes from the world state and needs no shift.
  const std::optional<protocol::FrameOrigin> origin =
      floating_frames ? std::optional(protocol::FrameOrigin{player.state_origin.x, player.state_origin.z}) : std::nullopt;
  record.state.pose = {world_point(to_glm(player.client_state.position), origin).centimetres, state.rotation.index,
                       state.rotation.components};
  record.world = to_glm(player.world_state.position);
  record.state.velocity = protocol::encode_velocity(to_glm(player.world_state.velocity));
  return record;
}

}  // namespace

// Gives both the encoded position and the world position. The origin shifts x and z alone: origin
// x 4000 with p.x 12.5 gives world x 4012.5, and y stays as it is.
WorldPoint world_point(const glm::vec3& p, std::optional<protocol::FrameOrigin> origin) {
  if (!origin) return {protocol::encode_position(p), p};
  const double x = static_cast<double>(p.x) + origin->x, z = static_cast<double>(p.z) + origin->z;
  return {protocol::encode_position(p, origin), {static_cast<float>(x), p.y, static_cast<float>(z)}};
}

// A turn about the y axis, as x, y, z, w with half the angle: yaw 0 gives (0, 0, 0, 1).
game::Quat heading_rotation(float yaw) { return {0.0f, std::sin(yaw / 2.0f), 0.0f, std::cos(yaw / 2.0f)}; }

protocol::PlayerStatus officer_status(const multisim::PoliceOfficerView& view) {
  protocol::PlayerStatus status;
  const bool aiming = view.aim.has_value();
  // The final xor inverts the 8 bit, so it is set for a dead officer. Alive, crouching and aiming
  // give 2 + 8 + 65 = 75, then 67; dead and standing gives 8.
  const unsigned flags = (view.crouching * 2u + view.alive * 8u + (aiming ? 65u : 0u)) ^ 8u;
  status.flags = static_cast<std::uint8_t>(flags & 0xFFu);
  if (view.weapon) status.weapon = game::weapon_wire_id(*view.weapon);
  status.shots = view.shots;
  status.status_byte_2 = view.health_tier;
  if (aiming) status.status_triple = aim_components(*view.aim);
  return status;
}

// The key joins the character with the npc number, so officers with the same number under
// different characters stay apart.
NetEntity officer_entity(EntityTable& table, std::uint32_t character, const multisim::PoliceOfficerView& view,
                         std::optional<protocol::FrameOrigin> origin) {
  NetEntity record;
  record.key = officer_key(character, view.npc);
  record.kind = protocol::EntityClass::Officer;
  record.model = intern_entity_name(table, view.model);
  const WorldPoint point = world_point(to_glm(view.position), origin);
  record.world = point.world;
  const protocol::EncodedRotation rotation = protocol::encode_rotation(heading_rotation(view.heading));
  record.state.pose = {point.centimetres, rotation.index, rotation.components};
  record.state.velocity = protocol::encode_velocity(to_glm(view.velocity));
  record.state.status = officer_status(view);
  return record;
}

NetEntity player_entity(EntityTable& table, std::uint32_t character, const multisim::WorldPlayer& player,
                        const PlayerState& state, bool floating_frames) {
  NetEntity record = player_record(character, player, state, floating_frames);
  record.model = intern_entity_name(table, player_model(player, state));
  return record;
}

// The position is taken as world metres, with no frame origin. Markers do not use the source's own
// model name.
NetEntity placed_entity(EntityTable& table, const PlacedSource& source) {
  NetEntity record;
  record.key = placed_key(source.entity_id);
  record.kind = source.kind;
  record.model = intern_entity_name(table, source.kind == protocol::EntityClass::Marker ? "" : source.model);
  record.details = source.details;
  if (source.tag) record.tag = intern_entity_name(table, *source.tag);
  record.world = source.position;
  record.state.pose = protocol::encode_pose(source.position, heading_rotation(source.yaw));
  // Only a person with a ped state carries its own state and velocity; other sources, a person
  // without one included, get state 1.
  if (source.kind == protocol::EntityClass::Person && source.ped_state) {
    record.state.state = *source.ped_state;
    record.state.velocity = protocol::encode_velocity(source.ped_velocity);
  } else {
    record.state.state = 1;
  }
  if (source.kind == protocol::EntityClass::Model) {
    // The path is copied into a shared constant vector, so the record does not depend on the
    // source's lifetime; an empty path leaves the pointer null.
    if (!source.path.empty()) record.path = std::make_shared<const std::vector<glm::vec3>>(source.path);
    // Speed along the facing, where yaw 0 is +z: speed 3 at yaw 0 gives (0, 0, 3).
    record.state.velocity =
        protocol::encode_velocity({source.speed * std::sin(source.yaw), 0.0f, source.speed * std::cos(source.yaw)});
  }
  return record;
}

// Players without an entry in player_states are left out. Results follow the order of the player
// table, and the model name stays beside the record because no entity table is at hand.
std::vector<ShownPlayer> shown_players(const multisim::MultisimWorld& world,
                                       const std::map<std::uint32_t, PlayerState>& player_states) {
  std::vector<ShownPlayer> shown;
  const bool floating = multisim::floating_frames_on(world);
  for (const auto& [character, player] : world.player_table) {
    const auto state = player_states.find(character);
    if (state == player_states.end()) continue;
    shown.push_back({player_record(character, player, state->second, floating), player_model(player, state->second)});
  }
  return shown;
}

void add_player_entities(TablePass& pass, const multisim::MultisimWorld& world,
                         const std::map<std::uint32_t, PlayerState>& player_states) {
  for (ShownPlayer& player : shown_players(world, player_states)) {
    // Must come before add_entity, which compares the record with the last pass's to decide
    // whether its revision goes up.
    player.record.model = intern_entity_name(*pass.table, player.model);
    add_entity(pass, std::move(player.record));
  }
}

// The name is interned in the pass's own table, the one that add_entity takes the ids from.
void add_placed_entities(TablePass& pass, std::span<const PlacedSource> placed) {
  for (const PlacedSource& source : placed) add_entity(pass, placed_entity(*pass.table, source));
}

}  // namespace brenvik::net::server
