#pragma once
// A sample-city bubble for the police tests: the sample disc's real traffic (and, when asked,
// pedestrians) with the streamed world of the sample city as its collision, the players as
// their police read them, their summaries, and the update called with the step's context.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "brenvik/assets/bnt/mocap.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/police/officers/characters.hpp"
#include "brenvik/game/police/spawning.hpp"
#include "brenvik/multisim/police/player_police.hpp"
#include "brenvik/multisim/police/police_update.hpp"
#include "brenvik/sim/car_clips/car_clips.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/stream/road_blocks.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/sim/sample_city.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::multisim::test {

// The sample disc that make-sample-disc writes, once per test program.
inline const std::filesystem::path& sample_iso() {
  static testkit::TempDir dir;  // removed with the disc when the program ends
  static const std::filesystem::path iso = [] {
    const std::filesystem::path path = dir / "sample.iso";
    const auto written = testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, path);
    EXPECT_TRUE(written) << written.error().full();
    return path;
  }();
  return iso;
}

inline const assets::AssetFs& sample_fs() {
  static const assets::AssetFs* fs = [] {
    auto opened = testkit::open_disc_fs(sample_iso());
    EXPECT_TRUE(opened) << opened.error().full();
    return new assets::AssetFs(std::move(*opened));
  }();
  return *fs;
}

// The sample city's streamed world around its centre.
inline const game::FrameCollision& sample_city() {
  static testkit::sim::SampleCity* city = [] {
    auto opened = testkit::sim::SampleCity::open(sample_iso(), 600);
    EXPECT_TRUE(opened) << opened.error().full();
    return opened ? opened->release() : nullptr;
  }();
  return city->frame();
}

// The car clips the sample disc's mocap library gives (the arrest clips among them).
inline const sim::CarClips& sample_car_clips() {
  static const sim::CarClips* clips = [] {
    auto mocap = assets::memo_mocap_clips(sample_fs());
    EXPECT_TRUE(mocap) << mocap.error().full();
    return new sim::CarClips(mocap ? sim::build_car_clips(**mocap) : sim::CarClips{});
  }();
  return *clips;
}

inline constexpr float tick = 1.0f / 30;

// A player on foot at `at`, or driving with `facing`.
inline PolicePlayer walker(std::uint32_t id, Vec3 at) {
  PolicePlayer p;
  p.player_id = id;
  p.position = at;
  return p;
}
inline PolicePlayer driver(std::uint32_t id, Vec3 at, Vec3 facing, Vec3 velocity = {}) {
  PolicePlayer p = walker(id, at);
  p.in_car = true;
  p.car_facing = facing;
  p.velocity = velocity;
  return p;
}

struct PoliceBubble {
  sim::TrafficSim traffic;
  std::optional<sim::PedSim> peds;
  std::unordered_map<std::uint32_t, std::uint32_t> hit_owners;
  PoliceMarks marks;
  PoliceRecords police;
  PoliceSummaries summaries;
  std::vector<PolicePlayer> players;
  std::vector<std::string> car_models{"hatch01", "cfiesta", "van01"};
  sim::CarClips clips = sample_car_clips();
  std::vector<sim::RoadBlockGroup> road_block_groups;
  std::optional<std::uint64_t> road_block_revision;
  const game::FrameCollision* collision = &sample_city();
  bool police_on = true;
  bool witnesses = true;
  float dt = tick;
  sim::FrameOrigin origin;

  PoliceBubble() {
    auto made = sim::sim_traffic_setup(sample_fs(), {}, 600, nullptr);
    EXPECT_TRUE(made) << made.error().full();
    if (made) traffic = std::move(*made);
  }

  void with_pedestrians() {
    auto made = sim::ped_population_setup(sample_fs(), {}, nullptr);
    ASSERT_TRUE(made) << made.error().full();
    peds.emplace(std::move(*made));
  }

  void update(int times = 1) {
    for (int i = 0; i < times; ++i) {
      std::optional<PoliceRoadBlocks> blocks;
      if (road_block_revision) blocks = PoliceRoadBlocks{*road_block_revision, road_block_groups};
      const PoliceContext context{*collision, players, summaries, car_models, police_on, witnesses, clips,
                                  blocks,     dt,      origin};
      update_bubble_police(police, traffic, peds ? &*peds : nullptr, hit_owners, marks, context);
    }
  }

  PlayerPolice& record(std::uint32_t id) { return police.at(id); }

  // A player of the bubble with a record made as the update makes a joiner's.
  PlayerPolice& join(PolicePlayer player) {
    const std::uint32_t id = player.player_id;
    players.push_back(player);
    return police.try_emplace(id, new_player_police(police_on, witnesses, game::police_seed(id), origin, clips))
        .first->second;
  }

  // An officer on foot of the player's police at `at` facing `heading` (0 faces +z).
  game::ActorId officer(std::uint32_t player, Vec3 at, float heading, std::optional<std::string> model = {}) {
    PlayerPolice& r = record(player);
    game::OfficerOnFoot officer;
    officer.npc = game::spawn_police_officer(r.combat, "cast/cop1.bnt", at, heading);
    officer.model = std::move(model);
    r.state.officers.push_back(officer);
    return officer.npc;
  }

  // A unit of the player's police for a car id the test chooses, posed at `at`.
  game::PoliceUnit& unit(std::uint32_t player, std::uint32_t car, game::PoliceTactic tactic, Vec3 at = {}) {
    PlayerPolice& r = record(player);
    game::add_unit(r.state, game::CarId{car}, "cfiesta", tactic);
    game::PoliceUnit& u = r.state.units.back();
    u.position = at;
    u.posed = true;
    return u;
  }

  template <class Notice>
  std::vector<Notice> notices_of(std::uint32_t player) const {
    std::vector<Notice> out;
    for (const PoliceNotice& n : police.at(player).notices)
      if (const auto* v = std::get_if<Notice>(&n)) out.push_back(*v);
    return out;
  }
};

}  // namespace brenvik::multisim::test
