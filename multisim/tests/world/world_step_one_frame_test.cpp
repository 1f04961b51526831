#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/traffic/drive_cars/car_executor.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/multisim/streams.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/stream/road_blocks.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "generated_city.hpp"
#include "world/world_phases.hpp"
#include "finish_setups.hpp"
#include "world_discs.hpp"

namespace brenvik::multisim {
namespace {

constexpr float step_seconds = 1.0f / 30.0f;
game::traffic::SerialExecutor one_by_one;

// A thread start that keeps the job instead of running it.
struct HeldJob {
  std::vector<std::function<void()>> jobs;
  ThreadStart start() {
    return [this](std::string_view, std::function<void()> job) -> core::Result<void> {
      jobs.push_back(std::move(job));
      return {};
    };
  }
};

MultisimWorld one_frame_world(WorldOptions options, const ThreadStart& start = start_named_thread) {
  auto world = build_multisim_world(test::open_disc_fs(test::sample_plain_disc_image()), options, start);
  EXPECT_TRUE(world) << world.error().full();
  EXPECT_FALSE(floating_frames_on(*world));
  world->executor = &one_by_one;
  return std::move(*world);
}

void stand_at(MultisimWorld& world, std::uint32_t id, float x, float z) {
  PlayerMotion motion;
  motion.position = {x, 0, z};
  set_player_state(world, id, motion, {0, 0});
}

TEST(WorldStepOneFrame, EveryBubbleIsAtTheOriginAndTheOneStreamFollowsEveryPlayer) {
  WorldOptions options;
  options.police_on = false;
  MultisimWorld world = one_frame_world(options);
  stand_at(world, 1, 10000, 10000);
  stand_at(world, 2, -20, 30);
  stand_at(world, 3, 5000, -7000);
  const WorldStepOutcome outcome = step_multisim_world(world, step_seconds);
  ASSERT_EQ(world.bubble_map.size(), 3u);
  // Without a road source to wait for, the first set-up pass starts every bubble's set-up off the
  // step's thread; later passes install them.
  test::finish_setups(world);
  for (const auto& [id, bubble] : world.bubble_map) {
    EXPECT_EQ(bubble_origin(bubble), (FrameOrigin{0, 0}));
    EXPECT_FALSE(bubble.region);
    EXPECT_TRUE(bubble.traffic);
    EXPECT_TRUE(bubble.peds);
  }
  const PlayerViews views = build_player_views(world);
  EXPECT_EQ(views.at(world.grouping.previous.at(1)).at(0).position, (Vec3{10000, 0, 10000}));
  ASSERT_EQ(world.streams.size(), 1u);
  EXPECT_EQ(outcome.streams.updated, 1u);
  EXPECT_EQ(outcome.streams.cloned, 0u);
  EXPECT_FALSE(world.streams[0].world.loaded.empty());  // around the player at the centre

  // Players far apart merge and split without any shift: every hand-over is in one frame.
  stand_at(world, 1, -10, 30);
  const WorldStepOutcome merged = step_multisim_world(world, step_seconds);
  ASSERT_EQ(merged.hand_overs.size(), 1u);
  for (const auto& [id, bubble] : world.bubble_map) EXPECT_EQ(bubble_origin(bubble), (FrameOrigin{0, 0}));

  // With no views left the stream is not updated and keeps its tiles.
  for (std::uint32_t id : {1u, 2u, 3u}) remove_player(world, id);
  const auto loaded = world.streams[0].world.loaded.size();
  const WorldStepOutcome empty = step_multisim_world(world, step_seconds);
  EXPECT_TRUE(world.bubble_map.empty());
  ASSERT_EQ(world.streams.size(), 1u);
  EXPECT_EQ(empty.streams.updated, 0u);
  EXPECT_EQ(world.streams[0].world.loaded.size(), loaded);
}

TEST(WorldStepOneFrame, EachStepLooksAtTheRoadBlockLoaderOnceWithoutWaiting) {
  HeldJob held;
  MultisimWorld world = one_frame_world({}, held.start());
  ASSERT_EQ(held.jobs.size(), 1u);
  step_multisim_world(world, step_seconds);
  EXPECT_TRUE(std::holds_alternative<road_block_source::Loading>(world.road_blocks));
  held.jobs[0]();
  step_multisim_world(world, step_seconds);
  const auto* ready = std::get_if<road_block_source::Ready>(&world.road_blocks);
  ASSERT_NE(ready, nullptr);
  ASSERT_TRUE(ready->list);
  EXPECT_EQ(ready->list->size(), load_police_road_blocks(world.assets).size());
  step_multisim_world(world, step_seconds);  // ready stays ready
  EXPECT_TRUE(std::holds_alternative<road_block_source::Ready>(world.road_blocks));
}

TEST(WorldStepOneFrame, ALoaderGoneWithoutAListTurnsTheRoadBlocksOff) {
  HeldJob held;
  MultisimWorld world = one_frame_world({}, held.start());
  ASSERT_EQ(held.jobs.size(), 1u);
  held.jobs.clear();  // the thread ends without sending
  step_multisim_world(world, step_seconds);
  EXPECT_TRUE(std::holds_alternative<road_block_source::Off>(world.road_blocks));
}

// How far a world position lies from the generated city's streets, which run along every
// multiple of 150 m in x and in z.
float off_the_streets(float world_x, float world_z) {
  const auto off = [](float v) {
    const float r = std::fmod(std::fabs(v), 150.0f);
    return std::min(r, 150.0f - r);
  };
  return std::min(off(world_x), off(world_z));
}

TEST(WorldStepOneFrame, ACityWhoseRoadsArePlainDrivesThemWhereTheyAreFarFromTheOrigin) {
  // A compressed tile grid with the road network laid over it in its plain form: no region can
  // be cut at a frame's origin, so the traffic and pedestrians drive the whole network in world
  // coordinates, and their bubble must stay at (0, 0) for those to be the frame's coordinates.
  WorldOptions options;
  options.police_on = false;
  options.load_at_once = true;
  auto built = build_multisim_world(test::generated_city_with_plain_roads(), options);
  ASSERT_TRUE(built) << built.error().full();
  MultisimWorld world = std::move(*built);
  world.executor = &one_by_one;
  for (int step = 0; step < 60; ++step) {
    stand_at(world, 1, 3000, 3000);  // 3 km out on both axes: a floating frame would sit at (2048, 2048)
    step_multisim_world(world, step_seconds);
  }
  ASSERT_EQ(world.bubble_map.size(), 1u);
  const Bubble& bubble = world.bubble_map.begin()->second;
  EXPECT_EQ(bubble_origin(bubble), (FrameOrigin{0, 0}));
  // The one stream, on the compressed grid at (0, 0), loads the tiles around the player.
  ASSERT_EQ(world.streams.size(), 1u);
  EXPECT_FALSE(world.streams[0].world.loaded.empty());
  ASSERT_TRUE(bubble.traffic);
  ASSERT_TRUE(bubble.peds);
  ASSERT_FALSE(bubble.traffic->traffic.cars.empty());
  ASSERT_FALSE(bubble.peds->peds.peds.empty());
  for (const auto& car : bubble.traffic->traffic.cars) {
    const Vec3 at = game::traffic::car_origin(car);
    const float world_x = at.x + float(bubble.origin_x), world_z = at.z + float(bubble.origin_z);
    EXPECT_LT(off_the_streets(world_x, world_z), 15.0f) << "car " << car.id.value << " at " << world_x << ", " << world_z;
    EXPECT_LT(std::max(std::fabs(world_x - 3000), std::fabs(world_z - 3000)), 1000.0f) << "car " << car.id.value;
  }
  for (const auto& ped : bubble.peds->peds.peds) {
    const float world_x = ped.pos.x + float(bubble.origin_x), world_z = ped.pos.z + float(bubble.origin_z);
    EXPECT_LT(off_the_streets(world_x, world_z), 15.0f) << "pedestrian " << ped.id.value << " at " << world_x << ", "
                                                       << world_z;
  }
}

}  // namespace
}  // namespace brenvik::multisim
