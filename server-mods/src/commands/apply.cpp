// Each command of a call, in queue order, as one operation of the network server.
#include "brenvik/server-mods/commands/apply.hpp"

#include <cmath>
#include <span>

#include "brenvik/net/server/server/entity_registry.hpp"
#include "brenvik/net/server/server/mod_cars.hpp"
#include "brenvik/net/server/server/mod_sends.hpp"
#include "brenvik/net/server/server/player_actions.hpp"
#include "brenvik/net/server/server/server_operations.hpp"
#include "brenvik/net/server/server/server.hpp"
#include "brenvik/net/server/vehicles/mod_vehicles.hpp"
#include "brenvik/server-mods/commands/checks.hpp"
#include "brenvik/server-mods/host/log_text.hpp"
#include "brenvik/server-mods/host/mod_call.hpp"

namespace brenvik::server_mods {
namespace {

// Text of a mod or of a refusal in a log line, escaped (log_text) only when the line is written:
// a flood of refusals that the gate leaves out costs no escaping.
struct Shown {
  std::string_view text;
};

}  // namespace
}  // namespace brenvik::server_mods

template <>
struct fmt::formatter<brenvik::server_mods::Shown> : fmt::formatter<std::string_view> {
  auto format(const brenvik::server_mods::Shown& shown, fmt::format_context& context) const {
    return fmt::formatter<std::string_view>::format(brenvik::server_mods::log_text(shown.text), context);
  }
};

namespace brenvik::server_mods {

namespace {

namespace mc = mod_command;
namespace srv = net::server;
using core::log::Level;

class Applier {
 public:
  Applier(srv::Server& server, ModState& mod) : server_(server), mod_(mod), name_{mod.name} {}

  void operator()(mc::Restrain& c) { srv::restrain_player(server_, c.player, c.restrained); }

  void operator()(mc::Entity& c) {
    if (auto refused = srv::apply_entity_command(*server_.registry, srv::entity_owner::Mod{mod_.name},
                                                 std::move(c.command), server_.world))
      refusal(Level::warn, "[{}] {}", name_, Shown{*refused});
  }

  void operator()(mc::SpawnVehicle& c) {
    if (auto refused =
            srv::spawn_mod_car(server_, mod_.name, c.handle, c.model, c.position, c.yaw, c.target, c.keep)) {
      // At info: the mod was told ok at the call, so the operator sees why its car never came.
      refusal(Level::info, "[{}] spawn-vehicle {} ({}): {}", name_, c.handle, Shown{c.model}, Shown{*refused});
      // The mod learns that its vehicle never came, unless it still holds one under the handle.
      srv::report_vehicle_gone(*server_.mod_vehicles, mod_.name, c.handle);
    }
  }

  void operator()(mc::DriveTo& c) {
    // Checked again: a queue reaching the server by another way must not send a car to NaN.
    auto refused = is_finite(c.target) ? srv::drive_vehicle_to(server_.world, *server_.mod_vehicles, mod_.name,
                                                               c.handle, c.target)
                                       : std::optional<std::string>("not a place");
    if (refused) refusal(Level::debug, "[{}] drive-to {}: {}", name_, c.handle, Shown{*refused});
  }

  void operator()(mc::RemoveVehicle& c) {
    srv::let_go_mod_vehicle(server_, mod_.name, c.handle);
  }

  void operator()(mc::TagVehicle& c) {
    if (auto refused = srv::tag_vehicle(*server_.mod_vehicles, mod_.name, c.handle, c.tag))
      refusal(Level::debug, "[{}] tag-vehicle {}: {}", name_, c.handle, Shown{*refused});
  }

  void operator()(mc::Tag& c) {
    if (auto refused = srv::tag_entity(*server_.registry, mod_.name, c.handle, std::move(c.tag)))
      refusal(Level::debug, "[{}] tag {}: {}", name_, c.handle, Shown{*refused});
  }

  void operator()(mc::Chat& c) { srv::send_chat(server_, mod_.name, c.to, c.text); }

  void operator()(mc::Send& c) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.data.data());
    srv::send_mod_message(server_, mod_.name, c.to, c.channel, std::span<const std::uint8_t>(bytes, c.data.size()));
  }

  void operator()(mc::Kick& c) { srv::kick_player(server_, c.player, c.reason); }
  void operator()(mc::Teleport& c) { srv::teleport_player(server_, c.player, c.position); }
  void operator()(mc::SetHealth& c) { srv::set_player_health(server_, c.player, c.health); }

  void operator()(mc::ParkCar& c) {
    if (auto refused = srv::park_mod_car(server_, mod_.name, c.model, c.position, c.yaw))
      refusal(Level::warn, "[{}] park-car {}: {}", name_, Shown{c.model}, Shown{*refused});
  }

  void operator()(mc::SetSkin& c) {
    if (auto refused = srv::set_player_skin(server_, c.player, std::move(c.skin)))
      refusal(Level::warn, "[{}] set-skin: {}", name_, Shown{*refused});
  }

  // The sky commands change their fields of the server's present sky; an absent value clears.
  void operator()(mc::SetTime& c) {
    net::protocol::Sky sky = server_.sky;
    sky.palette = c.palette;
    sky.night = c.night;
    if (auto refused = srv::set_sky(server_, sky)) refusal(Level::warn, "[{}] set-time: {}", name_, Shown{*refused});
  }

  void operator()(mc::SetWeather& c) {
    net::protocol::Sky sky = server_.sky;
    sky.rain = c.rain;
    if (auto refused = srv::set_sky(server_, sky)) refusal(Level::warn, "[{}] set-weather: {}", name_, Shown{*refused});
  }

  void operator()(mc::GiveWeapon& c) {
    std::optional<srv::WeaponGiven> weapon;
    if (c.weapon) weapon = srv::WeaponGiven{c.weapon->name, c.weapon->rounds};
    if (auto refused = srv::give_weapon(server_, c.player, std::move(weapon)))
      refusal(Level::warn, "[{}] give-weapon: {}", name_, Shown{*refused});
  }

 private:
  // A refused command's line: at most one a second per mod, with the count of those left out
  // since the last line, so that a mod repeating a refused command cannot flood the log.
  template <class... Args>
  void refusal(Level level, fmt::format_string<Args...> format, Args&&... args) {
    if (!server_mods_log().enabled(level)) return;
    const std::uint32_t tick = server_.tick;
    const auto last = mod_.refusal_logged_at;
    if (last && tick >= *last && tick - *last < srv::second_ticks) {
      ++mod_.refusals_unlogged;
      return;
    }
    std::string text = fmt::format(format, std::forward<Args>(args)...);
    if (mod_.refusals_unlogged > 0) text += fmt::format(" ({} more refused since the last line)", mod_.refusals_unlogged);
    // A line the mod's log budget leaves out counts as left out, for the next line to say.
    if (!take_mod_line(mod_, level, text.size())) {
      ++mod_.refusals_unlogged;
      return;
    }
    server_mods_log().log(level, "{}", text);
    mod_.refusal_logged_at = tick;
    mod_.refusals_unlogged = 0;
  }

  srv::Server& server_;
  ModState& mod_;
  Shown name_;  // the mod's name
};

}  // namespace

void apply_mod_commands(net::server::Server& server, ModState& mod, std::vector<ModCommand> commands) {
  // Every command in order, each kept, made or refused as if applied alone: a call makes at most
  // the second's cars, and the parks past them are refused before their spot is looked for.
  Applier applier(server, mod);
  for (ModCommand& command : commands) std::visit(applier, command);
}

}  // namespace brenvik::server_mods
