/*
 * Declares the tree of plain value records that make up one packet, with Snapshot at the root.
 * Each struct is followed by a BRENVIK_WIRE_RECORD that names its members, and encode_snapshot and
 * decode_snapshot turn the whole tree into bytes and back. The lists inside a snapshot refer to
 * entities by number: definitions and states carry an id, paths an entity, and removals the bare
 * number.
 */
#pragma once
// The record that the server sends every joined client once per step on the unreliable channel:
// the entities to learn, the state of every entity shown, the ones to forget, and their paths.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/net/protocol/client_state.hpp"
#include "brenvik/net/protocol/coded.hpp"
#include "brenvik/net/protocol/columns.hpp"
#include "brenvik/net/protocol/pose.hpp"

namespace brenvik::net::protocol {

// The values follow from the order, Car being 0 and Pickup 7, so a class inserted before the end
// renumbers those after it.
enum class EntityClass : std::uint8_t { Car, Person, Player, Prop, Marker, Model, Officer, Pickup };
BRENVIK_WIRE_ENUM(EntityClass, 8);

struct InteractionInfo {
  std::string id;
  std::string prompt;
  // Sixteen bits end at 65535, which is 655.35 m.
  std::uint16_t range = 0;  // centimetres
  bool operator==(const InteractionInfo&) const = default;
};
// A new member joins the defaulted comparison by itself, but this list has to name it separately.
BRENVIK_WIRE_RECORD(InteractionInfo, &InteractionInfo::id, &InteractionInfo::prompt, &InteractionInfo::range);

struct MarkerInfo {
  std::uint8_t beam = 0;
  std::uint16_t radius = 0;  // centimetres
  std::array<std::uint8_t, 4> color{};
  bool operator==(const MarkerInfo&) const = default;
};
BRENVIK_WIRE_RECORD(MarkerInfo, &MarkerInfo::beam, &MarkerInfo::radius, &MarkerInfo::color);

// The defaulted comparison uses float equality, so a NaN scale or mass makes a record unequal even
// to its own copy, and so every definition, entity and snapshot that holds it.
struct ModelInfo {
  float scale = 1.0f;
  std::vector<std::string> chain;
  std::optional<float> mass;
  bool operator==(const ModelInfo&) const = default;
};
BRENVIK_WIRE_RECORD(ModelInfo, &ModelInfo::scale, &ModelInfo::chain, &ModelInfo::mass);

// An absent optional differs from a present default: no label is not equal to an empty label, nor
// no value to 0.
struct EntityDefinition {
  std::optional<std::string> label;
  std::vector<InteractionInfo> interactions;
  std::optional<MarkerInfo> marker;
  bool flag = false;
  std::optional<ModelInfo> model_info;
  std::optional<std::uint32_t> value;
  bool operator==(const EntityDefinition&) const = default;
};
BRENVIK_WIRE_RECORD(EntityDefinition, &EntityDefinition::label, &EntityDefinition::interactions,
                    &EntityDefinition::marker, &EntityDefinition::flag, &EntityDefinition::model_info,
                    &EntityDefinition::value);

struct SnapshotEntity {
  std::uint32_t id = 0;
  EntityClass kind = EntityClass::Car;
  std::string model;
  std::uint32_t value = 0;
  std::optional<std::uint32_t> player;
  std::optional<EntityDefinition> definition;
  std::optional<std::string> tag;
  bool operator==(const SnapshotEntity&) const = default;
};
BRENVIK_WIRE_RECORD(SnapshotEntity, &SnapshotEntity::id, &SnapshotEntity::kind, &SnapshotEntity::model,
                    &SnapshotEntity::value, &SnapshotEntity::player, &SnapshotEntity::definition,
                    &SnapshotEntity::tag);

struct EntityState {
  std::uint32_t id = 0;
  NetPose pose;
  // Whole centimetres, so 1250 stands for 12.5 m/s.
  Short3 velocity{};  // centimetres per second
  std::uint8_t state = 0;
  std::optional<PlayerStatus> status;
  std::optional<PackedCarControlState> controls;
  bool operator==(const EntityState&) const = default;
};
BRENVIK_WIRE_RECORD(EntityState, &EntityState::id, &EntityState::pose, &EntityState::velocity, &EntityState::state,
                    &EntityState::status, &EntityState::controls);

struct EntityPath {
  std::uint32_t entity = 0;
  std::vector<Centimetres> points;
  bool operator==(const EntityPath&) const = default;
};
BRENVIK_WIRE_RECORD(EntityPath, &EntityPath::entity, &EntityPath::points);

struct Snapshot {
  // Acknowledgements count back from this number: with 40 as the newest tick applied, bit 0 of a
  // client's ack_bits means 39 and bit 2 means 37.
  std::uint32_t tick = 0;
  // A client that has sent 12 and reads 9 here knows that 10 to 12 had not been accepted when this
  // was made.
  std::uint32_t sequence = 0;  // the newest client state accepted from this client
  std::vector<SnapshotEntity> entities;
  std::vector<EntityState> states;
  std::vector<std::uint32_t> removed;  // sent in ascending order
  std::vector<EntityPath> paths;
  bool operator==(const Snapshot&) const = default;
};
BRENVIK_WIRE_RECORD(Snapshot, &Snapshot::tick, &Snapshot::sequence, &Snapshot::entities, &Snapshot::states,
                    &Snapshot::removed, &Snapshot::paths);

Bytes encode_snapshot(const Snapshot& snapshot);
// Bytes that do not decode come back as the error of the Result, so check it before using the
// snapshot.
core::Result<Snapshot> decode_snapshot(std::span<const std::uint8_t> packet);

// Equal scale (a NaN equals nothing), equal chains in order, and both masses absent or equal.
bool entity_part_eq(const ModelInfo& a, const ModelInfo& b);

// The coders of these types are instantiated once, in snapshot.cpp.
BRENVIK_WIRE_CODED(Snapshot);
BRENVIK_WIRE_CODED(SnapshotEntity);
BRENVIK_WIRE_CODED(EntityState);
BRENVIK_WIRE_CODED(EntityDefinition);
BRENVIK_WIRE_CODED(EntityPath);
BRENVIK_WIRE_CODED(EntityClass);
BRENVIK_WIRE_CODED(InteractionInfo);
BRENVIK_WIRE_CODED(MarkerInfo);
BRENVIK_WIRE_CODED(ModelInfo);

}  // namespace brenvik::net::protocol
