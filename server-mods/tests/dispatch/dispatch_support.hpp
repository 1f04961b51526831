#pragma once
// What the dispatcher's tests and benchmarks share: the fixture mods' bytes, the park and spawn
// floods whose places move each tick, and the "met"/"missed" beside a goal.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/net/server/server/server.hpp"
#include "brenvik/server-mods/host/mod_command.hpp"

namespace brenvik::server_mods {

inline std::vector<std::uint8_t> fixture_bytes(std::string_view name) {
  std::ifstream in(std::filesystem::path(BRENVIK_SERVER_MODS_FIXTURES) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The place of a flood's i-th car of 100 around a player at (10, 0, 20), and the number of that
// place: 64 places on rows 14 m apart, the first 36 asked for twice, the whole grid moved 1 m
// further along x each tick and back to its start after 6 m, so that no tick asks for its last
// tick's places.
inline int moving_place_number(int i) { return (i + 28) % 64; }
inline game::Vec3 moving_place(int i, int tick) {
  const int k = moving_place_number(i);
  return {10 + 14.0f * float(k % 8) - 49 + float(tick % 7), 0, 20 + 14.0f * float(k / 8) - 49};
}

// 100 parks of the model at the moving places.
inline std::vector<ModCommand> moving_parks(const std::string& model, int tick) {
  std::vector<ModCommand> parks;
  for (int i = 0; i < 100; ++i) parks.push_back(mod_command::ParkCar{model, moving_place(i, tick), 0});
  return parks;
}

// 100 spawns of the model at the moving places, each under its place's number: each spawn
// replaces the mod's vehicle of the place, so that a car is made for each. The places stand 63 m
// to one side of the player in one second of the server's clock and 63 m to the other in the
// next, so that the cars a second makes stand clear of the last second's (which a spawn would
// find in its way, 12 m from its place) and its spawns make cars rather than being refused.
inline std::vector<ModCommand> moving_spawns(const std::string& model, int tick) {
  const float side = tick / int(net::server::second_ticks) % 2 == 0 ? -63.0f : 63.0f;
  std::vector<ModCommand> spawns;
  for (int i = 0; i < 100; ++i) {
    game::Vec3 place = moving_place(i, tick);
    place.x += side;
    spawns.push_back(
        mod_command::SpawnVehicle{std::uint32_t(moving_place_number(i)), model, place, 0, std::nullopt, false});
  }
  return spawns;
}

inline const char* verdict(double figure, double goal) { return figure <= goal ? "met" : "missed"; }

}  // namespace brenvik::server_mods
