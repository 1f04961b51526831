// The registry pass on the sample city: 64 players in one bubble (their bodies handed to the
// pass), the bubble's cars and pedestrians, and 0, 64 or 256 model entities of one game-mod model
// (half of them following a path with give-way, a quarter solid with a mass). Prints, per count,
// the median and the slowest of 300 passes in microseconds, and the model loads per reference.
// Goals: 256 models within 2 ms a pass on one thread; without model entities under 1 us.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/game/traffic/drive_cars/car_executor.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/net/server/server/registry_pass.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "brenvik/testkit/models/gltf_shapes.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "sample_bench.hpp"

namespace {

using namespace brenvik;
using namespace brenvik::net::server;
using Clock = std::chrono::steady_clock;
namespace protocol = brenvik::net::protocol;

constexpr std::string_view kUsage =
    "usage: bench-net-server-models [--passes N]\n"
    "\n"
    "Times the registry pass on the sample city with 64 players and 0, 64 and 256 model entities\n"
    "and prints the median and slowest pass in microseconds and the model loads per reference.\n"
    "  --passes N   timed passes per count (default 300)\n"
    "  --help       show this text\n";

constexpr float dt = 1.0f / 30;

multisim::MultisimWorld sample_world(const testkit::TempDir& dir, game::traffic::CarExecutor& executor) {
  assets::AssetFs fs = bench::sample_asset_fs(dir);
  multisim::WorldOptions options;
  options.police_on = false;
  options.load_at_once = true;
  auto world = multisim::build_multisim_world(std::move(fs), options);
  if (!world) {
    std::fprintf(stderr, "bench-net-server-models: %s\n", world.error().full().c_str());
    std::exit(1);
  }
  world->executor = &executor;
  return std::move(*world);
}

// 64 players on the streets around (0, 0): a grid 8 by 8, 4 m apart, along z = -50.
std::vector<BodyMark> place_players(multisim::MultisimWorld& world) {
  std::vector<BodyMark> bodies;
  for (std::uint32_t i = 0; i < 64; ++i) {
    multisim::PlayerMotion motion;
    motion.player_id = i + 1;
    motion.position = {-14.0f + 4.0f * float(i % 8), 0, -64.0f + 4.0f * float(i / 8)};
    multisim::set_player_state(world, i + 1, motion, {0, 0});
    bodies.push_back({0, 0, motion.position, -0.25f});
  }
  return bodies;
}

void spawn_models(EntityRegistry& registry, multisim::MultisimWorld& world, std::uint32_t count) {
  const EntityOwner owner = entity_owner::Mod{"docks"};
  for (std::uint32_t h = 0; h < count; ++h) {
    EntityDef def;
    def.kind = protocol::entity_kind::Model{"docks:crate", 1};
    // Along the streets x = 0 and z = 0, 3 m apart.
    const float s = -380.0f + 3.0f * float(h);
    def.position = h % 2 ? protocol::Metres3{0, 0, s} : protocol::Metres3{s, 0, 0};
    apply_entity_command(registry, owner, protocol::entity_cmd::Spawn{h, def}, world);
    if (h % 2 == 0) {
      // Half follow a path 400 m along their street, giving way.
      const protocol::Metres3 end = {def.position[0] + 400, 0, 0};
      apply_entity_command(registry, owner,
                           protocol::entity_cmd::MoveAlong{h, {end}, 6, protocol::PathEnd::Free, false,
                                                           protocol::DriveStyle{2, false, true}},
                           world);
    }
    if (h % 4 == 1)
      apply_entity_command(registry, owner, protocol::entity_cmd::Solid{h, true, protocol::Extent{3000, 1, 1}},
                           world);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int passes = bench::count_option(argc, argv, "bench-net-server-models", "--passes", kUsage, 300);
  core::log::set_filter(core::log::parse_filter("info", core::log::Level::info));
  testkit::TempDir dir;
  game::traffic::SerialExecutor serial;
  multisim::MultisimWorld world = sample_world(dir, serial);
  const std::vector<BodyMark> players = place_players(world);
  for (int i = 0; i < 300; ++i) multisim::step_multisim_world(world, dt);  // cars and pedestrians come
  std::size_t cars = 0, peds = 0;
  for (const auto& [id, bubble] : world.bubble_map) {
    if (bubble.traffic) cars += bubble.traffic->traffic.cars.size();
    if (bubble.peds) peds += bubble.peds->peds.peds.size();
  }
  std::filesystem::create_directories(dir / "docks/models");
  const testkit::Bytes glb = testkit::gltf_test_prop().glb();
  std::ofstream(dir / "docks/models/crate.glb", std::ios::binary)
      .write(reinterpret_cast<const char*>(glb.data()), static_cast<std::streamsize>(glb.size()));
  std::printf("bench-net-server-models: %zu bubbles, %zu cars, %zu pedestrians, 64 player bodies\n",
              world.bubble_map.size(), cars, peds);
  for (const std::uint32_t count : {0u, 64u, 256u}) {
    core::log::CaptureSink logs;
    EntityRegistry registry;
    registry.models = new_model_registry({{"docks", dir / "docks"}});
    spawn_models(registry, world, count);
    registry_pass(registry, world, players, dt);  // the loads and chains
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(passes));
    for (int i = 0; i < passes; ++i) {
      const auto start = Clock::now();
      registry_pass(registry, world, players, dt);
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      apply_body_feedback(registry, world);
    }
    std::sort(us.begin(), us.end());
    std::size_t loads = 0;
    for (const std::string& text : logs.texts()) loads += text.find("read in") != std::string::npos;
    const std::size_t references = registry.models.loaded.size();
    std::printf("%3u models: median %9.3f us, slowest %9.3f us a pass; %zu loads for %zu references\n", count,
                us[us.size() / 2], us.back(), loads, references);
    remove_owner_entities(registry, entity_owner::Mod{"docks"}, world);
    registry_pass(registry, world, players, dt);
  }
  return 0;
}
