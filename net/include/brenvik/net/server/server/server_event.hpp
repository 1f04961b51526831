#pragma once
// What happened in the server during one update, in order, for the server program's log and
// the server mods.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brenvik::net::server {

namespace server_event {
struct Joined {
  std::uint32_t player = 0;
  std::string name;
  bool operator==(const Joined&) const = default;
};
struct Left {
  std::uint32_t player = 0;
  bool operator==(const Left&) const = default;
};
struct Chat {
  std::uint32_t player = 0;
  std::string text;
  bool operator==(const Chat&) const = default;
};
struct Mod {
  std::uint32_t player = 0;
  std::string channel;
  std::vector<std::uint8_t> data;
  bool operator==(const Mod&) const = default;
};
struct Died {
  std::uint32_t player = 0;
  std::optional<std::uint32_t> by;  // the killer's player id
  bool operator==(const Died&) const = default;
};
struct Interact {
  std::uint32_t player = 0;
  std::string owner;  // the server mod that owns the entity
  std::uint32_t handle = 0;
  std::string action;  // the interaction's id
  bool operator==(const Interact&) const = default;
};
struct PickedUp {
  std::uint32_t player = 0;
  std::string owner;
  std::uint32_t handle = 0;
  bool operator==(const PickedUp&) const = default;
};
}  // namespace server_event

// Tags 0 to 6, in this order.
using ServerEvent = std::variant<server_event::Joined, server_event::Left, server_event::Chat, server_event::Mod,
                                 server_event::Died, server_event::Interact, server_event::PickedUp>;

}  // namespace brenvik::net::server
