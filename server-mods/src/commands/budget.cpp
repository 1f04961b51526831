/*
 * Weighs the commands a mod queues by the bytes they carry, and holds a call to one limit on their
 * number and another on that weight. command_bytes visits the command, and an entity command is
 * visited a second time for its own kind. Both queueing functions weigh first, then ask
 * take_budget, and touch the state's queue only once it has agreed. The two counters in ModState
 * only grow here, so they have to be set back between calls.
 */
#include "brenvik/server-mods/commands/budget.hpp"

#include <fmt/format.h>

namespace brenvik::server_mods {

namespace {

namespace cmd = net::protocol::entity_cmd;
namespace mc = mod_command;
// Charged per list entry on top of its text, so that a list's length counts even when its entries
// are empty.
constexpr std::uint64_t element = command_list_element_bytes;

std::uint64_t text(const std::string& s) { return s.size(); }
std::uint64_t text(const std::optional<std::string>& s) { return s ? s->size() : 0; }

std::uint64_t interactions(const std::vector<net::protocol::Interaction>& list) {
  std::uint64_t n = 0;
  for (const auto& i : list) n += element + i.id.size() + i.prompt.size();
  return n;
}

struct EntityBytes {
  std::uint64_t operator()(const cmd::Spawn& c) const {
    // The requires test picks the kinds that have a `model` member at compile time; a kind without
    // one weighs nothing here.
    const std::uint64_t kind = std::visit(
        [](const auto& k) -> std::uint64_t {
          if constexpr (requires { k.model; }) return k.model.size();
          return 0;
        },
        c.entity.kind);
    return kind + interactions(c.entity.interactions) + text(c.entity.label);
  }
  std::uint64_t operator()(const cmd::SetInteractions& c) const { return interactions(c.interactions); }
  std::uint64_t operator()(const cmd::Say& c) const { return c.text.size(); }
  std::uint64_t operator()(const cmd::MoveAlong& c) const { return element * c.points.size(); }
  // Three nodes of 4 bytes weigh 3 * element + 12.
  std::uint64_t operator()(const cmd::Chain& c) const {
    std::uint64_t n = 0;
    for (const auto& node : c.nodes) n += element + node.size();
    return n;
  }
  std::uint64_t operator()(const cmd::Clip& c) const { return c.name.size(); }
  std::uint64_t operator()(const cmd::LedMatrix& c) const { return c.name.size() + (c.matrix ? c.matrix->pixels.size() : 0); }
  // Catches what has no overload above, so a new command that carries text or a list compiles
  // without one and weighs 0.
  std::uint64_t operator()(const auto&) const { return 0; }
};

struct Bytes {
  std::uint64_t operator()(const mc::Chat& c) const { return text(c.text); }
  std::uint64_t operator()(const mc::Send& c) const { return text(c.channel) + text(c.data); }
  std::uint64_t operator()(const mc::Kick& c) const { return text(c.reason); }
  std::uint64_t operator()(const mc::ParkCar& c) const { return text(c.model); }
  std::uint64_t operator()(const mc::SetSkin& c) const { return text(c.skin); }
  std::uint64_t operator()(const mc::GiveWeapon& c) const { return c.weapon ? text(c.weapon->name) : 0; }
  std::uint64_t operator()(const mc::Entity& c) const { return std::visit(EntityBytes{}, c.command); }
  std::uint64_t operator()(const mc::SpawnVehicle& c) const { return text(c.model); }
  std::uint64_t operator()(const mc::TagVehicle& c) const { return text(c.tag); }
  std::uint64_t operator()(const mc::Tag& c) const { return text(c.tag); }
  std::uint64_t operator()(const auto&) const { return 0; }
};

}  // namespace

std::uint64_t command_bytes(const ModCommand& command) { return std::visit(Bytes{}, command); }

namespace {

// Takes `count` commands of `bytes` from the call's budget, when both fit.
core::Result<void> take_budget(ModState& state, std::uint64_t count, std::uint64_t bytes) {
  // Both limits are tested before either counter moves, so a refusal leaves the budget as it was.
  // A total equal to the limit still fits.
  if (state.call_commands + count > max_commands_per_call)
    return core::fail("more than {} commands in one call", max_commands_per_call);
  if (state.call_command_bytes + bytes > max_command_bytes_per_call)
    return core::fail("more than {} bytes of commands in one call", max_command_bytes_per_call);
  state.call_commands += count;
  state.call_command_bytes += bytes;
  return {};
}

}  // namespace

core::Result<void> queue_commands(ModState& state, std::vector<ModCommand> commands) {
  std::uint64_t bytes = 0;
  for (const ModCommand& c : commands) bytes += command_bytes(c);
  // Paid for as one batch: the commands are queued all together or not at all.
  BRENVIK_CHECK(take_budget(state, commands.size(), bytes));
  for (ModCommand& c : commands) state.commands.push_back(std::move(c));
  return {};
}

core::Result<void> queue_command(ModState& state, ModCommand command) {
  BRENVIK_CHECK(take_budget(state, 1, command_bytes(command)));
  state.commands.push_back(std::move(command));
  return {};
}

}  // namespace brenvik::server_mods
