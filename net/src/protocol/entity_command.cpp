/*
 * Reads the id out of whichever command a variant holds, and lists the wire types whose codec is
 * instantiated here.
 */
#include "brenvik/net/protocol/entity_command.hpp"

#include "brenvik/net/protocol/codec.hpp"

namespace brenvik::net::protocol {

std::uint32_t command_entity_id(const EntityCommand& command) {
  // The lambda is instantiated for each alternative, so a command type without an id member fails
  // to compile.
  return std::visit([](const auto& c) { return c.id; }, command);
}

BRENVIK_WIRE_INSTANTIATE(EntityCommand);
BRENVIK_WIRE_INSTANTIATE(NetEntity);
BRENVIK_WIRE_INSTANTIATE(Interaction);
BRENVIK_WIRE_INSTANTIATE(Behaviour);
BRENVIK_WIRE_INSTANTIATE(EntityKind);
BRENVIK_WIRE_INSTANTIATE(PathEnd);
BRENVIK_WIRE_INSTANTIATE(Material);
BRENVIK_WIRE_INSTANTIATE(DriveStyle);
BRENVIK_WIRE_INSTANTIATE(LedFrame);
BRENVIK_WIRE_INSTANTIATE(Extent);

}  // namespace brenvik::net::protocol
