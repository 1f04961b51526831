// Frame and region moves of a bubble's pedestrians: every held position shifts with the origin,
// the ragdoll world's bodies and poses included; pedestrians the remap drops lose their poses.
#include <gtest/gtest.h>

#include "brenvik/game/ragdoll/ragdoll_world.hpp"
#include "brenvik/sim/peds/simulation/ped_moves.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/ragdolls/ragdoll_build.hpp"
#include "brenvik/sim/region/region.hpp"
#include "peds/posing/posing_fixtures.hpp"

namespace brenvik::sim {
namespace {

namespace ev = game::sim_event;

// Two lanes along x at z = 0 and z = 10.
std::shared_ptr<const game::FootwayGraph> two_lanes(float x0) {
  // Each lane is 50 m long and starts at x0, so a caller picks the frame by x0: 2100 before a move
  // by 2048 and 52 after it.
  auto g = std::make_shared<game::FootwayGraph>();
  for (float z : {0.0f, 10.0f}) {
    game::PavementLane lane;
    lane.points = {{x0, 0, z}, {x0 + 50, 0, z}};
    lane.lengths = {0, 50};
    lane.length = 50;
    // The size is read before the push, so each link equals the lane's own index: 0, then 1.
    lane.link = static_cast<std::uint32_t>(g->lanes.size());
    g->lanes.push_back(lane);
  }
  return g;
}

// Puts one of each kind of held position into a simulation near x = 2100. A test takes positions()
// before a move and compares it with the state after. Whoever adds a new kind of position to the
// simulation has to add it both to the constructor and to positions(), or its shift goes untested.
class PedMoves : public ::testing::Test {
 protected:
  PedMoves() {
    game::PedPopulation population;
    population.models = {game::ped_model_entry("cast/ped_male_01.bnt")};
    sim_.peds = game::new_peds_state({}, two_lanes(2100), std::move(population), 3);
    sim_.ragdoll_world = new_physics_world();
    for (std::uint32_t i = 0; i < 2; ++i) {
      // The first stands at (2110, 0.5, 0) and the second at (2120, 0.5, 10), each over the lane
      // whose index it is given.
      game::Ped p = game::new_ped(sim_.peds, PedId{i + 1}, 0, {2110.0f + 10 * i, 0.5f, 10.0f * i}, 0);
      p.real = 1;
      p.lane = i;
      sim_.peds.peds.push_back(p);
      sim_.pose_cache.poses.emplace(p.id, new_ped_pose(0));
    }
    const Vec3 at{2120, 0.5f, 3};
    // The order matters: the tests read Spawned, Despawned and Dropped by their indices 0, 1 and
    // 6.
    sim_.events = {ev::Spawned{PedId{1}},
                   ev::Despawned{PedId{2}},
                   ev::Hurt{PedId{1}, game::hurt::PlayerShot{}, at, false},
                   ev::Witness{PedId{1}, game::Crime::Gunfire, at},
                   ev::Panic{PedId{1}, at},
                   ev::Bark{PedId{1}, game::BarkKind::Panic, 3, 1, at},
                   ev::Dropped{PedId{1}, at, {1, 2, 3}},
                   ev::Sound{PedId{1}, "scream", at},
                   ev::Dismounted{PedId{1}, at}};
    sim_.obstacles = {{at, {1, 0, 0}, 0.5f, 0.5f, 4}};
    sim_.car_poses = {{at, {2, 0, 0}, {0, 0, 1}, 2, 1, 0, 1}};
    VehiclePose v;
    v.position = at;
    v.velocity = {3, 0, 0};
    sim_.vehicle_poses = {v};
    sim_.hits = {{PedId{1}, at, {0, 0, 1}, 1.5f, {1, 0, 0}, 2}};
    RagdollPose corpse;
    corpse.position = at;
    // No pedestrian has id 9, so this pose must shift and survive a region move without an owner
    // in the list.
    sim_.ragdoll_world.resting_poses.emplace(PedId{9}, corpse);
    // A live ragdoll of the first pedestrian.
    rig_ = test::test_rig();
    const anim::Pose pose = anim::rest_pose(rig_.skeleton);
    sim_.peds.peds[0].state = game::activity::Knocked{};
    // An EXPECT because gtest's fatal ASSERT macros can't be used in a constructor. If the build
    // fails, the constructor carries on without a ragdoll.
    EXPECT_TRUE(build_ragdoll_skeleton(sim_.ragdoll_world, sim_.peds, PedId{1}, rig_.skeleton, pose,
                                       sim_.peds.peds[0].pos, 0, knock::Impact{}));
  }

  // Asks the physics world itself for the bones, whereas positions() also reads the pose stored
  // beside each ragdoll. The two are separate data and both have to shift.
  std::vector<Vec3> body_positions() {
    std::vector<Vec3> out;
    for (const auto& [id, ragdoll] : sim_.ragdoll_world.active_ragdolls) {
      std::vector<game::RagdollBonePose> bones;
      game::ragdoll_pose(sim_.ragdoll_world.world, ragdoll.row, bones);
      for (const auto& b : bones) out.push_back(b.translation);
    }
    return out;
  }

  // Every position the simulation holds, in a fixed order.
  std::vector<Vec3> positions() {
    std::vector<Vec3> out;
    for (const game::Ped& p : sim_.peds.peds) out.push_back(p.pos);
    for (const game::SimEvent& e : sim_.events)
      std::visit(
          [&](const auto& x) {
            // Events without a position member are passed over at compile time. An event type that
            // named its place differently would be passed over as well, without any error.
            if constexpr (requires { x.position; }) out.push_back(x.position);
          },
          e);
    out.push_back(sim_.obstacles[0].position);
    out.push_back(sim_.car_poses[0].centre);
    out.push_back(sim_.vehicle_poses[0].position);
    out.push_back(sim_.hits[0].point);
    out.push_back(sim_.ragdoll_world.resting_poses.at(PedId{9}).position);
    for (const auto& [id, r] : sim_.ragdoll_world.active_ragdolls) out.push_back(r.pose.position);
    for (const Vec3& b : body_positions()) out.push_back(b);
    return out;
  }

  // The offset is the new origin seen from the old frame, so it is subtracted: x = 2110 with
  // offset 2048 becomes 62. Floats just above 2048 are about 0.00024 apart, which the tolerance of
  // 0.001 leaves room for.
  void expect_shifted(const std::vector<Vec3>& before, const Vec3& offset) {
    const std::vector<Vec3> after = positions();
    // Entries are paired by index, so a move that dropped or added anything would make the
    // comparison meaningless.
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(after[i].x, before[i].x - offset.x, 1e-3f);
      EXPECT_NEAR(after[i].y, before[i].y - offset.y, 1e-3f);
      EXPECT_NEAR(after[i].z, before[i].z - offset.z, 1e-3f);
    }
  }

  PedRig rig_;
  PedSim sim_;
};

TEST_F(PedMoves, AnOriginMoveKeepsEveryWorldPlace) {
  const std::vector<Vec3> before = positions();
  // Without bodies both lists would simply be shorter and the comparison would pass without having
  // tested the physics world.
  ASSERT_GT(body_positions().size(), 0u);
  const auto graph = sim_.peds.footways;
  const std::vector<game::SimEvent> events = sim_.events;
  peds_set_region(sim_, {2048, 0, 0}, nullptr);
  expect_shifted(before, {2048, 0, 0});
  EXPECT_EQ(sim_.peds.footways, graph);  // no graph given: the current one stays
  EXPECT_EQ(sim_.events[0], events[0]);   // Spawned and Despawned hold no place
  EXPECT_EQ(sim_.events[1], events[1]);
  // Velocities are differences between places and do not depend on the origin, so they must stay
  // as they were.
  EXPECT_EQ(std::get<ev::Dropped>(sim_.events[6]).velocity, (Vec3{1, 2, 3}));
  EXPECT_EQ(sim_.vehicle_poses[0].velocity, (Vec3{3, 0, 0}));
  // An origin move drops nobody, so both cached poses remain.
  EXPECT_EQ(sim_.pose_cache.poses.size(), 2u);
}

TEST_F(PedMoves, AGivenGraphReplacesThePedestrians) {
  // 52 is 2100 - 2048: the new graph is given in coordinates of the new frame.
  auto graph = two_lanes(52);
  peds_set_region(sim_, {2048, 0, 0}, graph);
  EXPECT_EQ(sim_.peds.footways, graph);
}

TEST_F(PedMoves, ARegionMoveDropsUnmappedPedestriansAndTheirPoses) {
  const std::vector<Vec3> before = positions();
  RegionRemap remap;
  // The index is the old lane and the value the new one. Pedestrian 1 goes from lane 0 to lane 1,
  // while pedestrian 2 on lane 1 has nowhere to go and is dropped.
  remap.footway_nodes = {1, std::nullopt};  // the second lane has no counterpart
  auto graph = two_lanes(52);
  move_peds_to_region(sim_, {2048, 0, 0}, graph, remap);
  EXPECT_EQ(sim_.peds.footways, graph);
  ASSERT_EQ(sim_.peds.peds.size(), 1u);
  EXPECT_EQ(sim_.peds.peds[0].id, PedId{1});
  EXPECT_EQ(sim_.peds.peds[0].lane, std::optional<std::uint32_t>(1));
  // before[0] is pedestrian 1, since positions() lists the pedestrians first.
  EXPECT_NEAR(sim_.peds.peds[0].pos.x, before[0].x - 2048, 1e-3f);
  // The dropped pedestrian's pose has to go with it, or the cache would keep an entry for an id
  // that is no longer in the list.
  EXPECT_EQ(sim_.pose_cache.poses.size(), 1u);
  EXPECT_TRUE(sim_.pose_cache.poses.contains(PedId{1}));
  EXPECT_NEAR(sim_.car_poses[0].centre.x, 2120 - 2048, 1e-3f);
  EXPECT_NEAR(sim_.ragdoll_world.resting_poses.at(PedId{9}).position.x, 2120 - 2048, 1e-3f);
}

}  // namespace
}  // namespace brenvik::sim
