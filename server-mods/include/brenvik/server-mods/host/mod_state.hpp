#pragma once
// The data of one server mod's store: what every host function of that mod reads or changes, and
// nothing of any other mod. The dispatcher refreshes the view before each export call; the world
// events and taken pick-ups wait here until the mod asks for them; the kept values are the mod's
// storage, written to its state.json.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "brenvik/net/protocol/server_message.hpp"
#include "brenvik/server-mods/host/mod_command.hpp"

namespace brenvik::server_mods {

// The host interface's records, as the host keeps them (Vec3 is mod_command.hpp's).
struct PlayerInfo {
  std::uint32_t id = 0;
  std::string name;
  Vec3 position;
  bool driving = false;
  float health = 0;
  bool operator==(const PlayerInfo&) const = default;
};

// One of the mod's vehicles or entities.
struct VehicleInfo {
  std::uint32_t handle = 0;
  Vec3 position;
  float yaw = 0;
  float speed = 0;
  bool operator==(const VehicleInfo&) const = default;
};

namespace world_event {
struct VehicleArrived {
  std::uint32_t handle = 0;
  bool operator==(const VehicleArrived&) const = default;
};
struct VehicleGone {
  std::uint32_t handle = 0;
  bool operator==(const VehicleGone&) const = default;
};
// An entity reached the end of its path, or had it cut short.
struct Arrived {
  std::uint32_t handle = 0;
  bool cut_short = false;
  bool operator==(const Arrived&) const = default;
};
}  // namespace world_event
using WorldEvent = std::variant<world_event::VehicleArrived, world_event::VehicleGone, world_event::Arrived>;

// The world as the mod sees it during one call.
struct ModView {
  std::vector<PlayerInfo> players;
  std::shared_ptr<const std::vector<std::string>> car_models;  // the host's shared list
  double time = 0;                                             // seconds
  std::map<std::uint32_t, std::string> vehicle_by_player;      // model of the car the player drives
  std::map<std::uint32_t, std::string> weapon_by_player;       // weapon the player holds
  net::protocol::Sky sky;  // the server's whole sky; the `sky` import shows palette, night and rain
  float player_range = 0;  // metres: how near a player must be for the car imports
};

struct PickupTaken {
  std::uint32_t handle = 0;
  std::uint32_t player = 0;
  bool operator==(const PickupTaken&) const = default;
};

struct ModState {
  std::string name;  // the mod's folder name
  ModView view;
  std::vector<VehicleInfo> vehicles;
  std::vector<VehicleInfo> entities;
  std::deque<WorldEvent> world_event_queue;
  std::deque<PickupTaken> pickups_taken;
  // The kept values, ordered by the bytes of their keys; changed only through storage_set, which
  // keeps `storage_bytes` (the bytes of every key and value) and `dirty` (changed since written).
  std::map<std::string, std::string> storage;
  std::size_t storage_bytes = 0;
  bool dirty = false;
  // The running call's log lines and those dropped past its budget (see mod_call.hpp).
  std::uint64_t call_log_lines = 0;
  std::uint64_t call_log_dropped = 0;
  // The bytes of its lines in the second of server time from `log_second` (view.time), and the
  // bytes dropped past the second's budget.
  double log_second = 0;
  std::uint64_t log_second_bytes = 0;
  std::uint64_t log_second_dropped = 0;
  // A value refused for the storage's bounds was warned about since the last save: one warning
  // a save, however often the mod tries.
  bool storage_refusal_warned = false;
  // The running call's commands, in call order, and what they count against its command budget
  // (commands/budget.hpp): the number of commands and the bytes of their strings and lists.
  std::vector<ModCommand> commands;
  std::uint64_t call_commands = 0;
  std::uint64_t call_command_bytes = 0;
  // The refusals of its commands are logged at most once a second (by the server's tick), the
  // next line counting those left out since the last one.
  std::optional<std::uint32_t> refusal_logged_at;
  std::uint64_t refusals_unlogged = 0;
};

}  // namespace brenvik::server_mods
