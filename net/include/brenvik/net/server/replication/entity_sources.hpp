#pragma once
// The records of the entity table, kind by kind, from what the server keeps: the officers on foot
// of the bubbles' police, the players (their world records and what the server replicates of
// them) and the entities placed through the registry. Positions are quantised as the wire
// carries them: centimetres rounded half away from zero and saturated (in double precision from a
// floating frame), velocities in 16-bit centimetres per second, rotations in the smallest-three
// form.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "brenvik/net/protocol/pose.hpp"
#include "brenvik/net/server/replication/entity_table.hpp"
#include "brenvik/net/server/replication/net_entity.hpp"

namespace brenvik::multisim {
struct MultisimWorld;
struct WorldPlayer;
struct PoliceOfficerView;
}  // namespace brenvik::multisim

namespace brenvik::net::server {

struct PlayerState;

// A frame position (metres) with the frame's origin added in double precision: the centimetres
// (clamped, NaN 0) and the world metres rounded to f32.
struct WorldPoint {
  protocol::Centimetres centimetres{};
  glm::vec3 world{};
};
WorldPoint world_point(const glm::vec3& frame_position, std::optional<protocol::FrameOrigin> origin);

// A heading (radians) as a rotation about y.
game::Quat heading_rotation(float yaw);

// The officer's status: flags ((crouching × 2 + alive × 8 + 65 while aiming) XOR 8), its weapon's
// wire id, its shots and health tier, its aim (normalised, zero when it has no length) while
// aiming.
protocol::PlayerStatus officer_status(const multisim::PoliceOfficerView& view);

// An officer of the police of the player with character `character`, in a frame at `origin`.
NetEntity officer_entity(EntityTable& table, std::uint32_t character, const multisim::PoliceOfficerView& view,
                         std::optional<protocol::FrameOrigin> origin);

// A player: shown with its car's model while the world record drives and the state has a car,
// else with its cast file. The position is the record's frame position plus its frame origin
// (with floating frames), `world` the record's world position.
NetEntity player_entity(EntityTable& table, std::uint32_t character, const multisim::WorldPlayer& record,
                        const PlayerState& state, bool floating_frames);

// A player's record without its model's name, and the name: made apart from the table.
struct ShownPlayer {
  NetEntity record;
  std::string_view model;
};
// Every player of the world's player table, by ascending id, that has a player state, as
// `player_entity` makes him; the plain pass and the pooled one walk the players here alike.
std::vector<ShownPlayer> shown_players(const multisim::MultisimWorld& world,
                                       const std::map<std::uint32_t, PlayerState>& player_states);

// What the table needs of one placed entity, as the registry gives it.
struct PlacedSource {
  std::uint32_t entity_id = 0;
  protocol::EntityClass kind = protocol::EntityClass::Prop;  // Person, Prop, Marker, Model or Pickup
  std::string_view model;  // a Person's or Prop's model, a Model's reference, a Pickup's weapon; a Marker's is empty
  std::optional<std::string_view> tag;
  EntityDetails details;
  glm::vec3 position{};  // world metres
  float yaw = 0;
  // A Person whose pedestrian stands for it: the pedestrian's pose code and velocity.
  std::optional<std::uint8_t> ped_state;
  glm::vec3 ped_velocity{};
  // A Model with a model state: the points still to follow and its speed along them.
  std::vector<glm::vec3> path;
  float speed = 0;
};
NetEntity placed_entity(EntityTable& table, const PlacedSource& source);

// Adds the officers alone of every current bubble, in bubble order (world_entities.hpp adds
// each bubble's cars and pedestrians before its officers).
void add_officer_entities(TablePass& pass, const multisim::MultisimWorld& world);

// Adds the `shown_players`, in their order.
void add_player_entities(TablePass& pass, const multisim::MultisimWorld& world,
                         const std::map<std::uint32_t, PlayerState>& player_states);

// Adds the placed entities, in the order given (the registry's ascending entity id).
void add_placed_entities(TablePass& pass, std::span<const PlacedSource> placed);

}  // namespace brenvik::net::server
