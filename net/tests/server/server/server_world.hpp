#pragma once
// Shared worlds for the registry tests: built on a disc with the police off and the regions
// made on the step's thread, bubble jobs run in turn; players put at world positions.

#include <gtest/gtest.h>

#include "brenvik/game/traffic/drive_cars/car_executor.hpp"
#include "brenvik/multisim/world.hpp"
#include "server/server_discs.hpp"

namespace brenvik::net::server::test {

inline constexpr float tick = 1.0f / 30.0f;

inline game::traffic::SerialExecutor& serial_executor() {
  static game::traffic::SerialExecutor serial;
  return serial;
}

struct WorldSettings {
  bool generated = false;  // the generated city, else the sample city
  bool traffic = false;
  bool peds = false;
};

inline multisim::MultisimWorld server_world(const WorldSettings& settings) {
  multisim::WorldOptions options;
  options.police_on = false;
  options.load_at_once = true;
  options.traffic_on = settings.traffic;
  options.peds_on = settings.peds;
  auto world = multisim::build_multisim_world(
      open_disc_fs(settings.generated ? generated_city_image() : sample_disc_image()), options);
  EXPECT_TRUE(world) << world.error().full();
  if (!world) return {};
  world->executor = &serial_executor();
  return std::move(*world);
}

// A player standing at the world position, sent in the frame at (0, 0).
inline void put(multisim::MultisimWorld& world, std::uint32_t id, float x, float z, float y = 0) {
  multisim::PlayerMotion motion;
  motion.player_id = id;
  motion.position = {x, y, z};
  multisim::set_player_state(world, id, motion, {0, 0});
}

inline void step(multisim::MultisimWorld& world, int steps = 1) {
  for (int i = 0; i < steps; ++i) multisim::step_multisim_world(world, tick);
}

inline std::uint32_t bubble_of(const multisim::MultisimWorld& world, std::uint32_t player) {
  return world.grouping.previous.at(player);
}

}  // namespace brenvik::net::server::test
