#pragma once
// One action a server mod asked for during an export call. The host functions check what they can
// and queue these; after the call they are carried out on the server in queue order, and a
// refusal then is only logged (commands/apply.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "brenvik/game/world/vec3.hpp"
#include "brenvik/net/protocol/entity_command.hpp"

namespace brenvik::server_mods {

// A position of the host interface: metres, as f32, the simulation's own record.
using game::Vec3;

namespace mod_command {
struct Chat {
  std::optional<std::uint32_t> to;  // none: every player
  std::string text;
  bool operator==(const Chat&) const = default;
};
struct Send {
  std::optional<std::uint32_t> to;
  std::string channel;
  std::string data;
  bool operator==(const Send&) const = default;
};
struct Kick {
  std::uint32_t player = 0;
  std::string reason;
  bool operator==(const Kick&) const = default;
};
struct Teleport {
  std::uint32_t player = 0;
  Vec3 position;
  bool operator==(const Teleport&) const = default;
};
struct SetHealth {
  std::uint32_t player = 0;
  float health = 0;
  bool operator==(const SetHealth&) const = default;
};
struct ParkCar {
  std::string model;  // lower case
  Vec3 position;
  float yaw = 0;
  bool operator==(const ParkCar&) const = default;
};
struct SetSkin {
  std::uint32_t player = 0;
  std::optional<std::string> skin;  // as the mod passed it
  bool operator==(const SetSkin&) const = default;
};
struct Restrain {
  std::uint32_t player = 0;
  bool restrained = false;
  bool operator==(const Restrain&) const = default;
};
struct SetTime {
  std::optional<std::uint8_t> palette;
  std::optional<float> night;
  bool operator==(const SetTime&) const = default;
};
struct SetWeather {
  std::optional<float> rain;
  bool operator==(const SetWeather&) const = default;
};
struct WeaponGift {
  std::string name;  // the registry's own name
  std::uint32_t rounds = 0;
  bool operator==(const WeaponGift&) const = default;
};
// Gives the weapon, or with none takes the player's weapon away.
struct GiveWeapon {
  std::uint32_t player = 0;
  std::optional<WeaponGift> weapon;
  bool operator==(const GiveWeapon&) const = default;
};
struct Entity {
  net::protocol::EntityCommand command;
  bool operator==(const Entity&) const = default;
};
struct SpawnVehicle {
  std::uint32_t handle = 0;
  std::string model;  // lower case
  Vec3 position;
  float yaw = 0;
  std::optional<Vec3> target;
  bool keep = false;
  bool operator==(const SpawnVehicle&) const = default;
};
struct DriveTo {
  std::uint32_t handle = 0;
  Vec3 target;
  bool operator==(const DriveTo&) const = default;
};
struct RemoveVehicle {
  std::uint32_t handle = 0;
  bool operator==(const RemoveVehicle&) const = default;
};
struct TagVehicle {
  std::uint32_t handle = 0;
  std::optional<std::string> tag;
  bool operator==(const TagVehicle&) const = default;
};
struct Tag {
  std::uint32_t handle = 0;
  std::optional<std::string> tag;
  bool operator==(const Tag&) const = default;
};
}  // namespace mod_command

using ModCommand =
    std::variant<mod_command::Chat, mod_command::Send, mod_command::Kick, mod_command::Teleport,
                 mod_command::SetHealth, mod_command::ParkCar, mod_command::SetSkin, mod_command::Restrain,
                 mod_command::SetTime, mod_command::SetWeather, mod_command::GiveWeapon, mod_command::Entity,
                 mod_command::SpawnVehicle, mod_command::DriveTo, mod_command::RemoveVehicle,
                 mod_command::TagVehicle, mod_command::Tag>;

}  // namespace brenvik::server_mods
