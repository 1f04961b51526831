#pragma once
// What the dispatcher's tests and benchmarks share: the fixture mods' bytes, the park flood whose
// places move each tick, and the "met"/"missed" beside a goal.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/server-mods/host/mod_command.hpp"

namespace brenvik::server_mods {

inline std::vector<std::uint8_t> fixture_bytes(std::string_view name) {
  std::ifstream in(std::filesystem::path(BRENVIK_SERVER_MODS_FIXTURES) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 100 parks of the model around a player at (10, 0, 20): 64 places on rows 14 m apart, the first
// 36 asked for twice, the whole grid moved 1 m further along x each tick and back to its start
// after 6 m, so that no tick asks for its last tick's places.
inline std::vector<ModCommand> moving_parks(const std::string& model, int tick) {
  std::vector<ModCommand> parks;
  const float shift = float(tick % 7);
  for (int i = 0; i < 100; ++i) {
    const int k = (i + 28) % 64;
    parks.push_back(
        mod_command::ParkCar{model, {10 + 14.0f * float(k % 8) - 49 + shift, 0, 20 + 14.0f * float(k / 8) - 49}, 0});
  }
  return parks;
}

inline const char* verdict(double figure, double goal) { return figure <= goal ? "met" : "missed"; }

}  // namespace brenvik::server_mods
