#pragma once
// Discs, hosts and worlds for the pedestrian simulation tests: the sample disc and the generated
// city that make-sample-disc writes, crafted discs built from the sample's files, an actor loader
// over a disc's real actors, and the log capture at debug level.

#include <gtest/gtest.h>

#include <string>

#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/sim/peds/ped_actor.hpp"
#include "brenvik/sim/traffic/asset_host.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "brenvik/testkit/sim/fake_asset_host.hpp"
#include "traffic/traffic_fixtures.hpp"

namespace brenvik::sim::test {

// The bytes of a file of the sample disc.
inline std::string sample_file(std::string_view path) {
  auto bytes = assets::read_patched_file(sample_fs(), path);
  EXPECT_TRUE(bytes) << path;
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// A crafted disc of the sample's pedestrian files and a small street grid's network.
struct PedsDisc {
  testkit::patches::ArchiveFiles files;

  PedsDisc() {
    using namespace testkit::world;
    files.push_back({"traffic/trafficnetwork.dat", text_of(network_trn2(street_grid({}), 2, Payload::zstd))});
    for (const char* path : {"cast/mocap.bin", "animation/global/blockdb.bin", "cast/genericmale.bnt",
                             "cast/genericfemale.bnt", "cast/civiliangrid.txt"})
      files.push_back({path, sample_file(path)});
  }
  void set(const std::string& path, std::string contents) {
    for (auto& [p, c] : files)
      if (p == path) {
        c = std::move(contents);
        return;
      }
    files.push_back({path, std::move(contents)});
  }
  void remove(const std::string& path) { std::erase_if(files, [&](const auto& f) { return f.first == path; }); }
  assets::AssetFs open(const testkit::TempDir& dir) const {
    testkit::patches::write_table_disc(dir / "disc", files);
    return open_fs(dir / "disc");
  }
};

// The host's actor loader over the file system's real actors, as the bubble's host resolves them.
inline testkit::sim::FakeAssetHost::ActorLoader disc_actors(const assets::AssetFs& fs) {
  return [&fs](std::string_view name) -> core::Result<ActorLoad> {
    ActorLoad load;
    load.model = BRENVIK_TRY(load_actor_record(fs, name));
    load.body = load_actor_body(fs, name);
    return load;
  };
}

// Every line at debug level and above while it lives.
class DebugLog {
 public:
  DebugLog() { core::log::set_filter(core::log::parse_filter("info,brenvik_sim::peds=debug", core::log::Level::info)); }
  ~DebugLog() { core::log::set_filter(core::log::parse_filter("info", core::log::Level::info)); }
};

inline std::size_t count_starting(const core::log::CaptureSink& sink, std::string_view prefix) {
  std::size_t n = 0;
  for (const std::string& t : sink.texts())
    if (t.starts_with(prefix)) ++n;
  return n;
}

}  // namespace brenvik::sim::test

#include "brenvik/sim/combat_world/combat_world.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/peds/simulation/peds_tick.hpp"
#include "brenvik/game/world/vec_math.hpp"
#include "brenvik/testkit/sim/sample_city.hpp"

namespace brenvik::sim::test {

// The generated city's streamed world around (0, 0), opened once per test program.
inline const game::FrameCollision& generated_city() {
  static testkit::sim::SampleCity* city = [] {
    auto opened = testkit::sim::SampleCity::open(written_iso("--generated-city"), 700);
    EXPECT_TRUE(opened) << opened.error().full();
    return opened ? opened->release() : nullptr;
  }();
  return city->frame();
}

// A walker on the street at z = 450 of the generated city.
inline constexpr Vec3 city_walk{450, 0, 451.5f};

inline constexpr float tick_dt = 1.0f / 30;

// A bubble's pedestrians on the generated city with the disc's actors behind a fake host, a
// combat world and a manual clock.
struct CityPeds {
  PedSim sim;
  testkit::sim::FakeAssetHost host{{}, disc_actors(generated_fs())};
  CombatWorld combat = new_combat_world({});
  testkit::sim::ManualClock clock;

  explicit CityPeds(game::PedsConfig config = {}) {
    auto made = ped_population_setup(generated_fs(), config, nullptr, clock);
    EXPECT_TRUE(made) << made.error().full();
    if (made) sim = std::move(*made);
  }
  void tick(std::span<const FocusItem> players, int ticks = 1) {
    for (int i = 0; i < ticks; ++i) {
      clock.advance(tick_dt);
      peds_tick_entry(sim, host, generated_city(), tick_dt, players, nullptr, combat, clock);
    }
  }
  void tick(const FocusItem& player, int ticks = 1) { tick(std::span(&player, 1), ticks); }
  game::Ped* real_ped(float within = 60, const Vec3& of = city_walk) {
    for (game::Ped& p : sim.peds.peds)
      if (p.real && !game::in_down_group(p.state) && game::distance(p.pos, of) < within) return &p;
    return nullptr;
  }
};

}  // namespace brenvik::sim::test
