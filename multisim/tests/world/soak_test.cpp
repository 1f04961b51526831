// Two simulated minutes of 16 scripted players on the generated city: walkers in a crowd, drivers
// crossing frames, pairs that meet and part, players that teleport 5.3 km and back. After every
// step every bubble carries a group's id and every connected player's group has a bubble, every
// origin lies on the 2048 m grid, nothing the world holds is not finite, and the cars and
// pedestrians that changed bubble balance: each left its giver, which held it before the step, and
// arrived under an id its receiver did not hold and holds once the hand-overs are done. Run once
// on the step's thread with regions and set-ups made at once, and once on the frame pool with the
// region workers and the set-up threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "brenvik/game/peds/mod/peds_state.hpp"
#include "brenvik/game/traffic/drive_cars/car_executor.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/world/vec_math.hpp"
#include "brenvik/multisim/regions.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/region/region.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "brenvik/testkit/multisim/player_driver.hpp"
#include "generated_city.hpp"
#include "world/bubble_setups.hpp"
#include "world/held_arrivals.hpp"

namespace brenvik::multisim::test {
namespace {

namespace drive = testkit::multisim;
using drive::GroundPoint;
using drive::ScriptLeg;

drive::DriverOptions soak_script(GroundPoint start, std::vector<ScriptLeg> legs) {
  drive::DriverOptions o;
  o.start = start;
  o.script = std::move(legs);
  return o;
}

// The 16 players, each with its own seed.
std::vector<drive::PlayerDriver> soak_players() {
  std::vector<drive::PlayerDriver> players;
  std::uint32_t id = 0;
  const auto add = [&](drive::DriverOptions o) {
    ++id;
    players.emplace_back(id, std::move(o), 1000 + id);
  };
  // A crowd of four walkers (one bubble), walking and standing.
  for (int k = 0; k < 4; ++k)
    add(soak_script({1000.0 + 30 * k, 1000}, {{drive::leg::Walk{1.4, 4}, 30}, {drive::leg::Walk{0, 1}, 5}}));
  // Four drivers, two fast enough to shift their frames.
  for (int k = 0; k < 4; ++k)
    add(soak_script({600.0 + 1200 * k, 3000}, {{drive::leg::Drive{k < 2 ? 45.0 : 14.0, 150, {}}, 60}, {drive::leg::Walk{1.4, 3}, 10}}));
  // Two pairs: one stands, the other comes within 150 m and goes 750 m away every 20 s; the
  // second pair's standing player is the one who leaves and comes back.
  for (const GroundPoint at : {GroundPoint{4500, 1000}, GroundPoint{1500, 5000}}) {
    add(soak_script(at, {{drive::leg::Walk{0, 1}, 60}}));
    add(soak_script({at.x + 150, at.z}, {{drive::leg::Oscillate{{at.x + 750, at.z}, 20}, 60}}));
  }
  // Two who join the crowd and leave it again.
  add(soak_script({1900, 1000}, {{drive::leg::Oscillate{{1050, 1010}, 40}, 40}}));
  add(soak_script({1000, 1800}, {{drive::leg::Oscillate{{1010, 1040}, 30}, 30}}));
  // Two who teleport 5.3 km across the city and back.
  for (const GroundPoint at : {GroundPoint{300, 300}, GroundPoint{5700, 5700}}) {
    const GroundPoint far{at.x < 3000 ? at.x + 3750 : at.x - 3750, at.z < 3000 ? at.z + 3750 : at.z - 3750};
    add(soak_script(at, {{drive::leg::Walk{1.4, 5}, 15}, {drive::leg::Teleport{far}, 15}, {drive::leg::Teleport{at}, 10}}));
  }
  return players;
}

// The player who leaves for the last ten seconds of each minute (its partner is then 750 m away).
constexpr std::uint32_t away_player = 11;

// The kinds of change in the variant's order.
constexpr const char* change_names[] = {"created", "removed", "split", "merged"};

// Car and pedestrian ids of every bubble, and of what bubbles hold for their set-ups by the
// bubble that gave them.
struct Ids {
  std::map<std::uint32_t, std::set<std::uint32_t>> cars, peds;
  std::map<std::uint32_t, std::set<std::uint32_t>> held_cars, held_peds;
  std::map<std::uint32_t, std::pair<FrameOrigin, const sim::Region*>> regions;  // each bubble's frame and region
};

Ids bubble_ids(const MultisimWorld& world) {
  Ids ids;
  for (const auto& [id, bubble] : world.bubble_map) {
    ids.regions[id] = {bubble_origin(bubble), bubble.region.get()};
    auto& cars = ids.cars[id];
    auto& peds = ids.peds[id];
    if (bubble.traffic) {
      for (const auto& car : bubble.traffic->traffic.cars) EXPECT_TRUE(cars.insert(car.id.value).second) << id;
    }
    if (bubble.peds) {
      for (const auto& ped : bubble.peds->peds.peds) EXPECT_TRUE(peds.insert(ped.id.value).second) << id;
    }
    for (const HeldArrival& batch : bubble.held) {
      for (const auto& car : batch.cars) ids.held_cars[batch.from].insert(car.car.id.value);
      for (const auto& record : batch.peds)
        if (record.ped) ids.held_peds[batch.from].insert(record.ped->ped.id.value);
    }
  }
  return ids;
}

// Runs the world's work on another executor, noting every bubble's ids at each outermost call: the
// step's last one is its bubble jobs', after the hand-overs and the set-ups installed (the set-up
// of bubbles split off comes before them, and the jobs' nested calls are not outermost).
class NotingExecutor final : public game::traffic::CarExecutor {
 public:
  NotingExecutor(game::traffic::CarExecutor& inner, const MultisimWorld& world) : inner_(inner), world_(world) {}
  void for_each(std::size_t count, const std::function<void(std::size_t)>& job) override {
    if (depth_.fetch_add(1) == 0) {
      ids_ = bubble_ids(world_);
      noted_ = true;
    }
    inner_.for_each(count, job);
    --depth_;
  }
  // The ids noted in the last step (none when it ran nothing here), and ready for the next.
  std::optional<Ids> take() {
    if (!noted_) return std::nullopt;
    noted_ = false;
    return std::move(ids_);
  }

 private:
  game::traffic::CarExecutor& inner_;
  const MultisimWorld& world_;
  std::atomic<int> depth_{0};
  bool noted_ = false;
  Ids ids_;
};

// Every pair's old id was the giver's before the step (or held for a set-up since an earlier
// step's hand-over from it) and is not after it; every new id is one
// the receiver did not hold before; no id moves twice from one bubble or arrives twice in one.
// When `handed` (the ids after the hand-overs, before the jobs) is given and the receiver kept its
// frame and region through the step's region phase, every new id is the receiver's there.
void expect_balanced(const std::vector<IdPair>& pairs, std::uint32_t from, std::uint32_t to,
                     const std::map<std::uint32_t, std::set<std::uint32_t>>& before,
                     const std::map<std::uint32_t, std::set<std::uint32_t>>& after,
                     const std::map<std::uint32_t, std::set<std::uint32_t>>& held_before,
                     const std::map<std::uint32_t, std::set<std::uint32_t>>* handed,
                     std::map<std::uint32_t, std::set<std::uint32_t>>& left,
                     std::map<std::uint32_t, std::set<std::uint32_t>>& arrived) {
  const auto held = [](const auto& map, std::uint32_t bubble, std::uint32_t id) {
    const auto it = map.find(bubble);
    return it != map.end() && it->second.contains(id);
  };
  for (const auto& [old_id, new_id] : pairs) {
    EXPECT_TRUE(held(before, from, old_id) || held(arrived, from, old_id) || held(held_before, from, old_id))
        << from << " gave " << old_id;
    EXPECT_FALSE(held(after, from, old_id)) << from << " still holds " << old_id;
    EXPECT_FALSE(held(before, to, new_id)) << to << " held " << new_id << " already";
    if (handed) EXPECT_TRUE(held(*handed, to, new_id)) << to << " does not hold " << new_id << " it took";
    EXPECT_TRUE(left[from].insert(old_id).second) << from << " gave " << old_id << " twice";
    EXPECT_TRUE(arrived[to].insert(new_id).second) << to << " took " << new_id << " twice";
  }
}

// Waits (at most five seconds) until no region worker and no set-up thread is alive: the steps run
// much faster than a server's 30 Hz, and without the wait the script would meet few roads.
void wait_for_workers(const MultisimWorld& world) {
  for (int ms = 0; ms < 5000; ++ms) {
    const bool regions = *world.floating->workers.live != 0;
    const bool setups = world.setups && *world.setups->live != 0;
    if (!regions && !setups) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The two minutes on the step's thread (regions and set-ups made at once, a serial executor) or
// on the frame pool with the region workers and set-up threads, waited for after each step (what
// they deliver is taken by the next one).
void soak(bool workers) {
  WorldOptions options;
  options.load_at_once = !workers;
  auto built = build_multisim_world(generated_city_disc(), options);
  ASSERT_TRUE(built) << built.error().full();
  MultisimWorld world = std::move(*built);
  ASSERT_TRUE(floating_frames_on(world));
  game::traffic::SerialExecutor serial;
  NotingExecutor noting(workers ? game::traffic::frame_pool_executor() : static_cast<game::traffic::CarExecutor&>(serial),
                        world);
  world.executor = &noting;
  auto players = soak_players();
  ASSERT_EQ(players.size(), 16u);

  constexpr float dt = 1.0f / 30;
  std::map<std::string, std::size_t> seen;  // kinds of change, hand-overs, teleports, shifts
  std::size_t most_cars = 0, most_peds = 0, cars_moved = 0, peds_moved = 0;
  std::map<std::uint32_t, FrameOrigin> origins;
  for (int step = 0; step < 2 * 60 * 30; ++step) {
    // Each player's state is sent in the frame of the bubble it was last grouped in; one player
    // leaves for ten seconds each minute, while its partner is away.
    for (auto& player : players) {
      player.advance(dt);
      seen["teleports"] += player.teleported();
      if (player.player_id() == away_player && std::fmod(player.clock(), 60.0) >= 50) {
        remove_player(world, player.player_id());
        continue;
      }
      FrameOrigin origin{};
      if (const auto group = world.grouping.previous.find(player.player_id()); group != world.grouping.previous.end())
        if (const auto bubble = world.bubble_map.find(group->second); bubble != world.bubble_map.end())
          origin = bubble_origin(bubble->second);
      set_player_state(world, player.player_id(), player.motion(origin), origin);
    }

    const Ids before = bubble_ids(world);
    const WorldStepOutcome outcome = step_multisim_world(world, dt);
    const Ids after = bubble_ids(world);
    const std::optional<Ids> handed = noting.take();
    if (workers) wait_for_workers(world);
    SCOPED_TRACE("step " + std::to_string(step));
    for (const auto& [player, record] : world.player_table) {
      const auto group = world.grouping.previous.find(player);
      ASSERT_NE(group, world.grouping.previous.end()) << "player " << player << " is in no group";
      ASSERT_TRUE(world.bubble_map.contains(group->second)) << "player " << player << " has no bubble";
    }

    std::set<std::uint32_t> group_ids;
    for (const BubbleGroup& group : world.grouping.groups) group_ids.insert(group.id);
    ASSERT_LE(world.bubble_map.size(), group_ids.size());
    std::size_t cars = 0, peds = 0;
    for (const auto& [id, bubble] : world.bubble_map) {
      ASSERT_TRUE(group_ids.contains(id)) << "bubble " << id << " carries no group's id";
      ASSERT_EQ(bubble.origin_x % frame_grid, 0) << id;
      ASSERT_EQ(bubble.origin_z % frame_grid, 0) << id;
      if (const auto it = origins.find(id); it != origins.end() && !(it->second == bubble_origin(bubble)))
        ++seen["frame shifts"];
      origins[id] = bubble_origin(bubble);
      if (bubble.traffic)
        for (const auto& car : bubble.traffic->traffic.cars) {
          ASSERT_TRUE(game::finite(game::traffic::car_origin(car))) << "car " << car.id.value << " of bubble " << id;
          ++cars;
        }
      if (bubble.peds)
        for (const auto& ped : bubble.peds->peds.peds) {
          ASSERT_TRUE(game::finite(ped.pos)) << "pedestrian " << ped.id.value << " of bubble " << id;
          ++peds;
        }
    }
    for (const auto& [id, player] : world.player_table) {
      ASSERT_TRUE(game::finite(player.world_state.position)) << "player " << id;
      ASSERT_TRUE(game::finite(player.world_state.velocity)) << "player " << id;
    }

    std::map<std::uint32_t, std::set<std::uint32_t>> cars_left, cars_arrived, peds_left, peds_arrived;
    for (const BubbleHandOver& h : outcome.hand_overs) {
      // The region phase may drop what has no counterpart on the receiver's new region.
      const auto was = before.regions.find(h.to);
      const bool kept_region = handed && was != before.regions.end() && handed->regions.at(h.to) == was->second;
      expect_balanced(h.car_ids, h.from, h.to, before.cars, after.cars, before.held_cars,
                      kept_region ? &handed->cars : nullptr, cars_left, cars_arrived);
      expect_balanced(h.ped_ids, h.from, h.to, before.peds, after.peds, before.held_peds,
                      kept_region ? &handed->peds : nullptr, peds_left, peds_arrived);
      seen["hand-overs checked in the receiver"] += kept_region;
      cars_moved += h.car_ids.size();
      peds_moved += h.ped_ids.size();
      ++seen["hand-overs"];
    }
    if (testing::Test::HasFailure()) return;  // one step's account is enough to read
    for (const BubbleChange& change : outcome.changes) ++seen[change_names[change.index()]];
    most_cars = std::max(most_cars, cars);
    most_peds = std::max(most_peds, peds);
  }

  std::printf("soak: %zu hand-overs moved %zu cars and %zu pedestrians; at most %zu cars and %zu pedestrians; "
              "%zu frame shifts, %zu teleports\n",
              seen["hand-overs"], cars_moved, peds_moved, most_cars, most_peds, seen["frame shifts"], seen["teleports"]);
  for (const char* kind : change_names) std::printf("soak: %zu %s\n", seen[kind], kind);
  // The script did what it is for: bubbles made, merged, split and removed, frames shifted,
  // players teleported, and cars and pedestrians lived and changed bubble.
  for (const char* kind : change_names) EXPECT_GT(seen[kind], 0u) << kind;
  EXPECT_GE(seen["teleports"], 8u);
  EXPECT_GT(seen["frame shifts"], 0u);
  EXPECT_GT(seen["hand-overs"], 0u);
  EXPECT_GT(most_cars, 0u);
  EXPECT_GT(most_peds, 0u);
  EXPECT_GT(cars_moved + peds_moved, 0u);
  EXPECT_GT(seen["hand-overs checked in the receiver"], 0u);
}

TEST(WorldSoak, TwoMinutesOfSixteenPlayersKeepTheWorldSound) { soak(false); }

TEST(WorldSoak, TwoMinutesOnTheFramePoolWithRegionWorkersKeepTheWorldSound) { soak(true); }

}  // namespace
}  // namespace brenvik::multisim::test
