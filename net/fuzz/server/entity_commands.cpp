// Entity commands come from game clients and server mods: any command, from any owner, between
// any registry passes, must leave the registry sound. Input: operations until the bytes end (at
// most 256), each an op byte and then
//   op % 8 < 6: a length byte and that many bytes decoded as one entity command, applied by the
//      owner op / 8 % 4 (two clients, two mods; so consecutive ops alternate as the bytes say);
//   op % 8 == 6: a tick: the pedestrian pass, the registry pass, a world step and the body feedback;
//   op % 8 == 7: the owner op / 8 % 4 leaves (its entities removed).
// The world is the sample disc's with one player on the street at (0, 0, -50), its traffic and
// pedestrians on, and a game mod "docks" with the test prop as docks:crate. After every operation:
// every key names an entity of that owner and handle and every entity has its key, no owner has
// more than 256 entities, and every entity stands at a finite position within the argument bounds.
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/game/traffic/drive_cars/car_executor.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/net/limits/command_limits.hpp"
#include "brenvik/net/server/server/registry_pass.hpp"
#include "brenvik/testkit/models/gltf_shapes.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace {

using namespace brenvik;
using namespace brenvik::net::server;

struct Fixture {
  testkit::TempDir dir;
  game::traffic::SerialExecutor serial;
  multisim::MultisimWorld world;

  Fixture() {
    const auto iso = dir / "sample.iso";
    const std::string command = std::string(BRENVIK_MAKE_SAMPLE_DISC) + " " + iso.string() + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    auto disc = assets::open_disc(iso);
    if (!disc) std::abort();
    auto fs = assets::build_asset_fs(std::move(*disc), {});
    if (!fs) std::abort();
    multisim::WorldOptions options;
    options.police_on = false;
    options.load_at_once = true;
    auto built = multisim::build_multisim_world(std::move(*fs), options);
    if (!built) std::abort();
    world = std::move(*built);
    world.executor = &serial;
    multisim::PlayerMotion motion;
    motion.player_id = 1;
    motion.position = {0, 0, -50};
    multisim::set_player_state(world, 1, motion, {0, 0});
    multisim::step_multisim_world(world, 1.0f / 30);
    std::filesystem::create_directories(dir / "docks/models");
    const testkit::Bytes glb = testkit::gltf_test_prop().glb();
    std::ofstream(dir / "docks/models/crate.glb", std::ios::binary)
        .write(reinterpret_cast<const char*>(glb.data()), static_cast<std::streamsize>(glb.size()));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

EntityOwner owner_of(std::uint8_t op) {
  switch (op / 8 % 4) {
    case 0: return entity_owner::Client{1};
    case 1: return entity_owner::Mod{"docks"};
    case 2: return entity_owner::Client{2};
    default: return entity_owner::Mod{"trams"};
  }
}

void check(const EntityRegistry& registry) {
  if (registry.keys.size() != registry.entities.size()) std::abort();
  for (const auto& [key, id] : registry.keys) {
    const auto entity = registry.entities.find(id);
    if (entity == registry.entities.end()) std::abort();
    if (!(entity->second.owner == key.first) || entity->second.handle != key.second) std::abort();
  }
  for (const auto& [id, entity] : registry.entities) {
    if (!registry.keys.contains({entity.owner, entity.handle})) std::abort();
    if (count_entities(registry.entities, entity.owner) > max_entities_per_owner) std::abort();
    for (const float c : entity.def.position)
      if (!std::isfinite(c) || std::abs(c) >= net::limits::place_bound) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = fixture();
  EntityRegistry registry;
  registry.models = new_model_registry({{"docks", f.dir / "docks"}});
  std::span<const std::uint8_t> in(data, size);
  for (int ops = 0; ops < 256 && !in.empty(); ++ops) {
    const std::uint8_t op = in[0];
    in = in.subspan(1);
    if (op % 8 < 6) {
      if (in.empty()) break;
      const std::size_t length = std::min<std::size_t>(in[0], in.size() - 1);
      const auto command = net::protocol::decode<net::protocol::EntityCommand>(in.subspan(1, length));
      in = in.subspan(1 + length);
      if (command) apply_entity_command(registry, owner_of(op), *command, f.world);
    } else if (op % 8 == 6) {
      sync_entity_peds(registry, f.world);
      registry_pass(registry, f.world, {}, 1.0f / 30);
      multisim::step_multisim_world(f.world, 1.0f / 30);
      apply_body_feedback(registry, f.world);
    } else {
      remove_owner_entities(registry, owner_of(op), f.world);
    }
    check(registry);
  }
  // The world is shared between inputs: what this one placed goes.
  for (std::uint8_t o = 0; o < 4; ++o) remove_owner_entities(registry, owner_of(o * 8), f.world);
  registry_pass(registry, f.world, {}, 1.0f / 30);
  return 0;
}
