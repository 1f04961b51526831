// The view of one call pass, gathered once and copied into each mod that the pass calls.
#include <cctype>

#include "brenvik/assets/cars_csv/car_table.hpp"
#include "brenvik/net/server/server/server.hpp"
#include "brenvik/net/server/server/server_operations.hpp"
#include "call_pass.hpp"
#include "brenvik/server-mods/dispatch/dispatch.hpp"

namespace brenvik::server_mods {
namespace {

// Changes the bytes A to Z only, whatever the locale: "Bus_É" becomes "bus_É". The list keeps the
// order of the table's rows, and a model named by two rows appears twice.
std::vector<std::string> lowered_car_models(const assets::CarTable& table) {
  std::vector<std::string> models;
  models.reserve(table.size());
  for (const assets::CarRow& row : table) {
    std::string model = row.file;
    for (char& c : model)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    models.push_back(std::move(model));
  }
  return models;
}

}  // namespace

ModView pass_view(ServerModHost& host, const net::server::Server& server) {
  const auto& table = server.world.car_table;
  // An empty list counts as not yet built, because the host starts with one and the car table may
  // be absent or empty at first. Once filled, the list is shared by pointer with each view and not
  // built again, so later changes to the table do not show in it.
  if ((!host.car_models || host.car_models->empty()) && table && !table->empty())
    host.car_models = std::make_shared<const std::vector<std::string>>(lowered_car_models(*table));

  ModView view;
  view.car_models = host.car_models;
  std::map<std::uint32_t, std::string> weapons = net::server::player_weapons(server);
  for (net::server::PlayerInfo& p : net::server::players_info(server)) {
    // A player without a vehicle or a weapon gets no entry in that map, so a lookup that finds
    // nothing means there is none.
    if (p.vehicle) view.vehicle_by_player.emplace(p.player_id, std::move(*p.vehicle));
    if (const auto weapon = weapons.find(p.player_id); weapon != weapons.end())
      view.weapon_by_player.emplace(p.player_id, std::move(weapon->second));
    view.players.push_back({p.player_id, std::move(p.name), {p.x, p.y, p.z}, p.driving, p.health});
  }
  // In double precision, so that 30 steps give 1.0000000521540642, the float step's own error.
  view.time = static_cast<double>(server.tick) * static_cast<double>(seconds_per_step);
  view.sky = server.sky;
  view.player_range = server.world.options.bubble_radius;
  return view;
}

}  // namespace brenvik::server_mods
