// Each command of a call, in queue order, as one operation of the network server.
#include "brenvik/server-mods/commands/apply.hpp"

#include <algorithm>
#include <array>
#include <bit>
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

constexpr std::uint32_t refusal_line_ticks = 30;  // a second of server steps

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
    srv::remove_mod_vehicle(server_.world, *server_.mod_vehicles, mod_.name, c.handle);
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
    if (last && tick >= *last && tick - *last < refusal_line_ticks) {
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

// What a park asks for, as the look-ahead below groups parks: its model and the bits of its
// floats, so that parks asking for the very same place are looked up once. The order on the bits
// is total, NaNs too, and a mod cannot make it slow: the parks are sorted, not hashed.
struct ParkPlace {
  std::string_view model;
  std::array<std::uint32_t, 4> bits{};
  auto operator<=>(const ParkPlace&) const = default;
};

ParkPlace park_place(const mc::ParkCar& park) {
  return {park.model,
          {std::bit_cast<std::uint32_t>(park.position.x), std::bit_cast<std::uint32_t>(park.position.y),
           std::bit_cast<std::uint32_t>(park.position.z), std::bit_cast<std::uint32_t>(park.yaw)}};
}

// The park-car commands whose cars the same call's later park-car commands would take away
// again: within a run of park-car commands, one followed by at least the bound of cars that
// would be placed is the oldest of more than the bound before the run ends, so it would go
// (oldest first) before any of those. Such a car is never placed: the cars that remain, and the
// mod's count, are the same, without a vehicle made and removed for each. A park that would be
// refused is still applied, so that its refusal is logged; so is every park of a mod whose
// spawned vehicles fill the bound, as each of those is refused. A park whose car would wait in
// a spawn queue (its model not loaded yet) is applied too; when the cars that may wait could
// fill a queue, nothing is skipped, since a full queue refuses the parks after it. Refused parks
// take no room in a queue, so however many there are they leave the skipping as it is. The parks
// left count against the cars the mod may make in a second, in order; a mod that may make none
// this second has nothing skipped, as each of its parks keeps its car or is refused.
std::vector<bool> parks_taken_away_later(const srv::Server& server, std::string_view mod,
                                         const std::vector<ModCommand>& commands) {
  std::vector<bool> taken_away(commands.size(), false);
  if (!srv::mod_may_make_car(server, mod)) return taken_away;
  // Only a run of more parks than the bound has parks that later ones take away: a call with no
  // more asks nothing of the world.
  if (std::count_if(commands.begin(), commands.end(), [](const ModCommand& c) {
        return std::holds_alternative<mc::ParkCar>(c);
      }) <= static_cast<std::ptrdiff_t>(srv::max_mod_vehicles))
    return taken_away;
  const auto& spawned = server.mod_vehicles->vehicles;
  if (std::count_if(spawned.begin(), spawned.end(), [&](const srv::ModVehicle& v) { return v.mod == mod; }) >=
      static_cast<std::ptrdiff_t>(srv::max_mod_vehicles))
    return taken_away;
  std::vector<bool> at_once(commands.size(), false);
  std::size_t may_wait = 0;  // parks whose cars would wait in a spawn queue
  // The world does not change before the parks are applied: each run of parks asking for the same
  // place, in the parks sorted by place, is looked up once.
  std::vector<std::pair<ParkPlace, std::size_t>> places;
  for (std::size_t i = 0; i < commands.size(); ++i)
    if (const auto* park = std::get_if<mc::ParkCar>(&commands[i])) places.emplace_back(park_place(*park), i);
  std::ranges::sort(places);
  for (std::size_t run = 0; run < places.size();) {
    const auto& park = std::get<mc::ParkCar>(commands[places[run].second]);
    const srv::ModCarPark answer = srv::mod_car_park(server, park.model, park.position, park.yaw);
    std::size_t end = run;
    for (; end < places.size() && places[end].first == places[run].first; ++end)
      at_once[places[end].second] = answer == srv::ModCarPark::places;
    if (answer == srv::ModCarPark::waits) may_wait += end - run;
    run = end;
  }
  if (!srv::spawn_queues_take(server, may_wait)) return taken_away;
  std::size_t later = 0;  // cars the run's later park-car commands would place
  for (std::size_t i = commands.size(); i-- > 0;) {
    if (!std::holds_alternative<mc::ParkCar>(commands[i])) {
      later = 0;
      continue;
    }
    if (!at_once[i]) continue;
    taken_away[i] = later >= srv::max_mod_vehicles;
    ++later;
  }
  return taken_away;
}

}  // namespace

void apply_mod_commands(net::server::Server& server, ModState& mod, std::vector<ModCommand> commands) {
  const std::vector<bool> taken_away = parks_taken_away_later(server, mod.name, commands);
  Applier applier(server, mod);
  for (std::size_t i = 0; i < commands.size(); ++i)
    if (!taken_away[i]) std::visit(applier, commands[i]);
}

}  // namespace brenvik::server_mods
