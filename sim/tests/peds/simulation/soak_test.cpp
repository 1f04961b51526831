// Ten simulated minutes of one bubble's pedestrians on the generated city: two players walking
// and two driving, with gunfire on the pedestrians near them and cars driven into some.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>

#include "peds/simulation/peds_fixtures.hpp"

namespace brenvik::sim {
namespace {

constexpr int soak_ticks_per_minute = 30 * 60;

std::size_t soak_heap_in_use() { return mallinfo2().uordblks; }

// Back and forth along x between x0 and x1 at `speed`, t seconds in.
FocusItem soak_player(float x0, float x1, float z, float speed, float t, bool driving) {
  const float length = x1 - x0;
  const float run = std::fmod(speed * t, 2 * length);
  const float x = run < length ? x0 + run : x1 - (run - length);
  const Vec3 v{run < length ? speed : -speed, 0, 0};
  return driving ? test::driver({x, 0, z}, v) : test::walker({x, 0, z}, v);
}

std::vector<FocusItem> soak_players(float t) {
  std::vector<FocusItem> players{soak_player(300, 600, 451.5f, 1.4f, t, false),
                                 soak_player(100, 500, 298.5f, 12, t, true),
                                 soak_player(150, 450, 148.5f, 1.4f, t, false),
                                 soak_player(50, 650, 450, 9, t, true)};
  for (std::size_t i = 0; i < players.size(); ++i) players[i].viewer = static_cast<std::uint32_t>(i + 1);
  return players;
}

game::CombatEvent soak_shot(const game::Ped& ped, float damage) {
  game::HitEvent hit;
  hit.target = ped.id.value + game::ped_actor_base;
  hit.amount = damage;
  hit.point = ped.pos + Vec3{0, 1.2f, 0};
  hit.direction = {0, 0, 1};
  hit.part = 1;
  return {game::combat_event::hit, hit};
}

bool finite_pose(const anim::Pose& pose) {
  for (const auto& q : pose.rotations)
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w)) return false;
  for (const auto& v : pose.translations)
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
  return true;
}

TEST(PedSoak, TenMinutesOnTheGeneratedCityStayFlatAndBounded) {
  test::CityPeds city;
  ASSERT_TRUE(city.sim.clips);
  std::size_t heap_at_two = 0, heap_most = 0, ragdolls_most = 0, shots = 0, knocks = 0;
  for (int tick = 0; tick < 10 * soak_ticks_per_minute; ++tick) {
    std::vector<FocusItem> players = soak_players(static_cast<float>(tick) * test::tick_dt);
    city.combat.events.clear();
    // Every two seconds a shot on a pedestrian near the first player, every seventh a kill; every
    // three seconds the second driver's car runs into one near the first player.
    if (tick % 60 == 30)
      if (const game::Ped* p = city.real_ped(40, players[0].position)) {
        city.combat.events.push_back(soak_shot(*p, ++shots % 7 == 0 ? 50.0f : 2.0f));
      }
    if (tick % 90 == 45)
      if (const game::Ped* p = city.real_ped(40, players[0].position)) {
        players[3] = test::driver(p->pos - Vec3{1.5f, 0, 0}, {9, 0, 0});
        ++knocks;
      }
    city.tick(players);

    ragdolls_most = std::max(ragdolls_most, city.sim.ragdoll_world.active_ragdolls.size());
    ASSERT_LE(city.sim.ragdoll_world.active_ragdolls.size(), 12u);
    if (tick % 300 == 299) {
      std::vector<std::uint32_t> live;
      for (const game::Ped& p : city.sim.peds.peds) live.push_back(p.id.value);
      std::sort(live.begin(), live.end());
      for (const auto& [id, entry] : city.sim.pose_cache.poses) {
        ASSERT_TRUE(std::binary_search(live.begin(), live.end(), id.value)) << "entry of gone " << id.value;
        ASSERT_TRUE(finite_pose(entry.pose)) << "pose of " << id.value;
      }
    }
    if (tick % soak_ticks_per_minute == soak_ticks_per_minute - 1) {
      if (tick + 1 == 2 * soak_ticks_per_minute) heap_at_two = soak_heap_in_use();
      if (tick + 1 > 2 * soak_ticks_per_minute) heap_most = std::max(heap_most, soak_heap_in_use());
    }
  }
  EXPECT_GT(shots, 10u);
  EXPECT_GT(knocks, 5u);
  EXPECT_GT(ragdolls_most, 0u);
  EXPECT_FALSE(city.sim.pose_cache.poses.empty());
  // Flat: after the second minute the heap grows by less than 2 MiB.
  EXPECT_LT(heap_most, heap_at_two + (2u << 20)) << heap_at_two << " then at most " << heap_most;
  std::printf("soak: %zu pedestrians, %zu shots, %zu knocks, at most %zu ragdolls, heap %zu then at most %zu\n",
              city.sim.peds.peds.size(), shots, knocks, ragdolls_most, heap_at_two, heap_most);
}

}  // namespace
}  // namespace brenvik::sim
