#include "brenvik/net/protocol/entity_command.hpp"

namespace brenvik::net::protocol {

std::uint32_t command_entity_id(const EntityCommand& command) {
  return std::visit([](const auto& c) { return c.id; }, command);
}

}  // namespace brenvik::net::protocol
