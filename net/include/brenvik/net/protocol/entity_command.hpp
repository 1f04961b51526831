/*
 * Models each command as a plain struct, pairs it with a wire description that lists its fields,
 * and joins the commands in the variant EntityCommand, whose order of alternatives gives their
 * wire numbers. Spawn carries a whole NetEntity, built from an EntityKind, a Behaviour and a list
 * of Interactions; the other commands refer to an entity by id and carry just their own
 * parameters. A description has to follow its struct and precede the instantiation of its coders,
 * which is why the BRENVIK_WIRE_CODED lines close the header. Reordering alternatives or described
 * fields changes the packet format, so both ends must change together.
 */
#pragma once
// The commands with which a client's mods place and change their own entities; each travels
// inside the Entity variant of a client message. Positions here are metres as f32.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "brenvik/net/protocol/coded.hpp"
#include "brenvik/net/protocol/describe.hpp"

namespace brenvik::net::protocol {

using Metres3 = std::array<float, 3>;

// Shared by NetEntity and SetInteractions, so a change to its fields alters the format of both.
// The defaulted comparison compares range as a float: a NaN there makes a value unequal even to
// its own copy.
struct Interaction {
  std::string id;
  std::string prompt;
  float range = 0;
  bool operator==(const Interaction&) const = default;
};
BRENVIK_WIRE_RECORD(Interaction, &Interaction::id, &Interaction::prompt, &Interaction::range);

namespace behaviour {
// Has no fields, since the variant number alone names the behaviour. As the first alternative it
// is also what a default-constructed Behaviour holds.
struct Hold {
  bool operator==(const Hold&) const = default;
};
struct Wander {
  bool operator==(const Wander&) const = default;
};
struct GoTo {
  Metres3 target{};
  bool flag = false;
  bool operator==(const GoTo&) const = default;
};
}  // namespace behaviour
// The descriptions stand outside namespace behaviour because WireRecord can only be specialised
// from a namespace that encloses the template. Without field pointers the macro yields an empty
// tuple, so Hold and Wander contribute no field data.
BRENVIK_WIRE_RECORD(behaviour::Hold);
BRENVIK_WIRE_RECORD(behaviour::Wander);
BRENVIK_WIRE_RECORD(behaviour::GoTo, &behaviour::GoTo::target, &behaviour::GoTo::flag);
using Behaviour = std::variant<behaviour::Hold, behaviour::Wander, behaviour::GoTo>;

namespace entity_kind {
// First alternative of EntityKind, so a default NetEntity is a Person with an empty model. A new
// kind put in front would change that default and shift the existing numbers 0 to 4; one added at
// the end leaves both alone.
struct Person {
  std::string model;
  bool operator==(const Person&) const = default;
};
struct Prop {
  std::string model;
  bool flag = false;
  bool operator==(const Prop&) const = default;
};
// The only kind without a model string. Its colour is a fixed array, so the four-byte length
// belongs to the type and not to the data.
struct Marker {
  bool beam = false;
  float radius = 0;
  std::array<std::uint8_t, 4> color{};
  bool operator==(const Marker&) const = default;
};
struct Model {
  std::string model;
  // Starts at 1, the neutral factor, where the other floats in these structs start at 0.
  float scale = 1;
  bool operator==(const Model&) const = default;
};
struct Pickup {
  std::string model;
  // An absent value and a present 0 are different states, and they compare unequal.
  std::optional<std::uint32_t> value;
  bool operator==(const Pickup&) const = default;
};
}  // namespace entity_kind
BRENVIK_WIRE_RECORD(entity_kind::Person, &entity_kind::Person::model);
BRENVIK_WIRE_RECORD(entity_kind::Prop, &entity_kind::Prop::model, &entity_kind::Prop::flag);
BRENVIK_WIRE_RECORD(entity_kind::Marker, &entity_kind::Marker::beam, &entity_kind::Marker::radius,
                    &entity_kind::Marker::color);
BRENVIK_WIRE_RECORD(entity_kind::Model, &entity_kind::Model::model, &entity_kind::Model::scale);
BRENVIK_WIRE_RECORD(entity_kind::Pickup, &entity_kind::Pickup::model, &entity_kind::Pickup::value);
using EntityKind =
    std::variant<entity_kind::Person, entity_kind::Prop, entity_kind::Marker, entity_kind::Model, entity_kind::Pickup>;

// The label is optional, so no label and an empty label stay distinct; interactions have no such
// distinction, and an empty vector is the only way to say there are none.
struct NetEntity {
  EntityKind kind;
  Metres3 position{};
  float yaw = 0;
  Behaviour behaviour;
  std::vector<Interaction> interactions;
  std::optional<std::string> label;
  bool flag = false;
  bool operator==(const NetEntity&) const = default;
};
BRENVIK_WIRE_RECORD(NetEntity, &NetEntity::kind, &NetEntity::position, &NetEntity::yaw, &NetEntity::behaviour,
                    &NetEntity::interactions, &NetEntity::label, &NetEntity::flag);

enum class PathEnd : std::uint8_t { Free, End, All };
// The count covers the values 0 to 2, Free to All. It is not derived from the enum, so a new
// enumerator needs the count raised with it.
BRENVIK_WIRE_ENUM(PathEnd, 3);

// What an entity is made of: eight values whose meaning the game client defines.
enum class Material : std::uint8_t {};
// Valid values are 0 to 7. With no enumerators, a value is made by a cast such as
// static_cast<Material>(5); the fixed underlying type lets the enum hold any byte, so the type
// itself does not enforce the limit of 8.
BRENVIK_WIRE_ENUM(Material, 8);

struct DriveStyle {
  float accel = 0;
  bool stop = false;
  bool give_way = false;
  bool operator==(const DriveStyle&) const = default;
};
BRENVIK_WIRE_RECORD(DriveStyle, &DriveStyle::accel, &DriveStyle::stop, &DriveStyle::give_way);

// The number of pixels bytes travels as the list's own length, separate from width and height.
// Being a byte list, it falls under the cap of 2^24 elements and not the default 16384, so 20,000
// bytes are within bounds.
struct LedFrame {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  Metres3 offset{};
  float size = 0;
  std::vector<std::uint8_t> pixels;
  bool operator==(const LedFrame&) const = default;
};
BRENVIK_WIRE_RECORD(LedFrame, &LedFrame::width, &LedFrame::height, &LedFrame::offset, &LedFrame::size,
                    &LedFrame::pixels);

// The three-float record of a solid's extent (three columns of one value each, unlike Metres3).
struct Extent {
  float x = 0, y = 0, z = 0;
  bool operator==(const Extent&) const = default;
};
BRENVIK_WIRE_RECORD(Extent, &Extent::x, &Extent::y, &Extent::z);

namespace entity_cmd {
struct Spawn {
  std::uint32_t id = 0;
  NetEntity entity;
  bool operator==(const Spawn&) const = default;
};
struct Place {
  std::uint32_t id = 0;
  Metres3 position{};
  float yaw = 0;
  bool operator==(const Place&) const = default;
};
struct Behave {
  std::uint32_t id = 0;
  Behaviour behaviour;
  bool operator==(const Behave&) const = default;
};
// Uses the same Interaction list as NetEntity, so an entity's interactions can be sent without the
// rest of its record.
struct SetInteractions {
  std::uint32_t id = 0;
  std::vector<Interaction> interactions;
  bool operator==(const SetInteractions&) const = default;
};
// Shares its name with server_msg::Say, whose fields differ in name; the namespaces keep the two
// apart, so qualify the name where both headers are visible.
struct Say {
  std::uint32_t id = 0;
  std::string text;
  float value = 0;
  bool operator==(const Say&) const = default;
};
struct Remove {
  std::uint32_t id = 0;
  bool operator==(const Remove&) const = default;
};
// The points fall under the default list cap: 16384 Metres3 elements together in one column of a
// packet. An absent style is distinct from a present DriveStyle with its default values.
struct MoveAlong {
  std::uint32_t id = 0;
  std::vector<Metres3> points;
  float speed = 0;
  PathEnd end = PathEnd::Free;
  bool flag = false;
  std::optional<DriveStyle> style;
  bool operator==(const MoveAlong&) const = default;
};
// Same layout as Remove. Only the variant number separates them, 7 here and 5 there, so swapping
// the two in EntityCommand would turn one command into the other for a peer with the old order.
struct Halt {
  std::uint32_t id = 0;
  bool operator==(const Halt&) const = default;
};
struct Clip {
  std::uint32_t id = 0;
  std::string name;
  bool flag = false;
  float a = 0, b = 0;
  bool operator==(const Clip&) const = default;
};
struct Watch {
  std::uint32_t id = 0;
  float value = 0;
  bool operator==(const Watch&) const = default;
};
struct LedMatrix {
  std::uint32_t id = 0;
  std::string name;
  // Absent is a state of its own, different from a present LedFrame of zero size without pixels.
  std::optional<LedFrame> matrix;
  bool operator==(const LedMatrix&) const = default;
};
struct Vehicle {
  std::uint32_t id = 0;
  std::optional<std::uint32_t> target;
  bool flag = false;
  Metres3 position{};
  float value = 0;
  bool operator==(const Vehicle&) const = default;
};
struct Chain {
  std::uint32_t id = 0;
  std::vector<std::string> nodes;
  bool operator==(const Chain&) const = default;
};
struct Solid {
  std::uint32_t id = 0;
  bool solid = false;
  std::optional<Extent> extent;
  bool operator==(const Solid&) const = default;
};
struct MadeOf {
  std::uint32_t id = 0;
  std::optional<Material> material;
  bool operator==(const MadeOf&) const = default;
};
}  // namespace entity_cmd
BRENVIK_WIRE_RECORD(entity_cmd::Spawn, &entity_cmd::Spawn::id, &entity_cmd::Spawn::entity);
BRENVIK_WIRE_RECORD(entity_cmd::Place, &entity_cmd::Place::id, &entity_cmd::Place::position, &entity_cmd::Place::yaw);
BRENVIK_WIRE_RECORD(entity_cmd::Behave, &entity_cmd::Behave::id, &entity_cmd::Behave::behaviour);
BRENVIK_WIRE_RECORD(entity_cmd::SetInteractions, &entity_cmd::SetInteractions::id,
                    &entity_cmd::SetInteractions::interactions);
BRENVIK_WIRE_RECORD(entity_cmd::Say, &entity_cmd::Say::id, &entity_cmd::Say::text, &entity_cmd::Say::value);
BRENVIK_WIRE_RECORD(entity_cmd::Remove, &entity_cmd::Remove::id);
BRENVIK_WIRE_RECORD(entity_cmd::MoveAlong, &entity_cmd::MoveAlong::id, &entity_cmd::MoveAlong::points,
                    &entity_cmd::MoveAlong::speed, &entity_cmd::MoveAlong::end, &entity_cmd::MoveAlong::flag,
                    &entity_cmd::MoveAlong::style);
BRENVIK_WIRE_RECORD(entity_cmd::Halt, &entity_cmd::Halt::id);
// Fields a and b have the same type, so exchanging them here would still compile but would swap
// their values between peers built with different orders.
BRENVIK_WIRE_RECORD(entity_cmd::Clip, &entity_cmd::Clip::id, &entity_cmd::Clip::name, &entity_cmd::Clip::flag,
                    &entity_cmd::Clip::a, &entity_cmd::Clip::b);
BRENVIK_WIRE_RECORD(entity_cmd::Watch, &entity_cmd::Watch::id, &entity_cmd::Watch::value);
BRENVIK_WIRE_RECORD(entity_cmd::LedMatrix, &entity_cmd::LedMatrix::id, &entity_cmd::LedMatrix::name,
                    &entity_cmd::LedMatrix::matrix);
BRENVIK_WIRE_RECORD(entity_cmd::Vehicle, &entity_cmd::Vehicle::id, &entity_cmd::Vehicle::target,
                    &entity_cmd::Vehicle::flag, &entity_cmd::Vehicle::position, &entity_cmd::Vehicle::value);
BRENVIK_WIRE_RECORD(entity_cmd::Chain, &entity_cmd::Chain::id, &entity_cmd::Chain::nodes);
BRENVIK_WIRE_RECORD(entity_cmd::Solid, &entity_cmd::Solid::id, &entity_cmd::Solid::solid, &entity_cmd::Solid::extent);
BRENVIK_WIRE_RECORD(entity_cmd::MadeOf, &entity_cmd::MadeOf::id, &entity_cmd::MadeOf::material);

using EntityCommand =
    std::variant<entity_cmd::Spawn, entity_cmd::Place, entity_cmd::Behave, entity_cmd::SetInteractions,
                 entity_cmd::Say, entity_cmd::Remove, entity_cmd::MoveAlong, entity_cmd::Halt, entity_cmd::Clip,
                 entity_cmd::Watch, entity_cmd::LedMatrix, entity_cmd::Vehicle, entity_cmd::Chain,
                 entity_cmd::Solid, entity_cmd::MadeOf>;

// The entity id that every command carries first.
std::uint32_t command_entity_id(const EntityCommand& command);

// The coders of these types are instantiated once, in entity_command.cpp.
BRENVIK_WIRE_CODED(EntityCommand);
// The parts are listed as well as the whole command, so that code elsewhere can encode or decode
// one alone. Each line only promises an instantiation; without the matching
// BRENVIK_WIRE_INSTANTIATE, a call to that coder fails at link time.
BRENVIK_WIRE_CODED(NetEntity);
BRENVIK_WIRE_CODED(Interaction);
BRENVIK_WIRE_CODED(Behaviour);
BRENVIK_WIRE_CODED(EntityKind);
BRENVIK_WIRE_CODED(PathEnd);
BRENVIK_WIRE_CODED(Material);
BRENVIK_WIRE_CODED(DriveStyle);
BRENVIK_WIRE_CODED(LedFrame);
BRENVIK_WIRE_CODED(Extent);

}  // namespace brenvik::net::protocol
