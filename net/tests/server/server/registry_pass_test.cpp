// The registry pass on the sample city: a player on the street at (0, 0, -50), model entities of
// the test prop from a game mod's folder.

#include "brenvik/net/server/server/registry_pass.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "brenvik/core/log.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_records.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "server/models/model_fixtures.hpp"
#include "server/server/server_world.hpp"

namespace brenvik::net::server {
namespace {

namespace cmd = protocol::entity_cmd;

// Each test gets its own registry and temporary folder, but the world behind them is one object
// for the whole binary. Whatever a test puts into the player's bubble therefore outlives the test
// unless the destructor or the test itself takes it out again.
class RegistryPass : public testing::Test {
 protected:
  // Built by the lambda at the first call and kept until the process ends. The two steps run
  // before the first test, so the player already has a bubble when a test asks for it.
  static multisim::MultisimWorld& world() {
    static multisim::MultisimWorld w = [] {
      multisim::MultisimWorld made = test::server_world({false, true, false});
      test::put(made, 1, 0, -50);
      test::step(made, 2);
      return made;
    }();
    return w;
  }

  RegistryPass() {
    test::write_prop(dir / "docks", "crate", "glb");
    registry.models = new_model_registry({{"docks", dir / "docks"}});
  }
  // The order matters: the entities go first, then a pass without them sweeps what they left in
  // the bubble. The body runs before the members are destroyed, so the registry and the folder are
  // still there.
  ~RegistryPass() override {
    remove_owner_entities(registry, owner, world());
    registry_pass(registry, world(), {}, test::tick);  // the world is shared: the models' obstacles go
  }

  // The assertion is fatal only for this helper: it returns from run, and the calling test goes on
  // with the command refused.
  void run(EntityCommand command) {
    const auto refused = apply_entity_command(registry, owner, std::move(command), world());
    ASSERT_FALSE(refused) << *refused;
  }
  // The part before the colon names the mod folder registered in the constructor, the part after
  // it the prop written there. The handle is the caller's choice and is unique only together with
  // the owner.
  void spawn_model(std::uint32_t handle, protocol::Metres3 at) {
    EntityDef def;
    def.kind = protocol::entity_kind::Model{"docks:crate", 1};
    def.position = at;
    run(cmd::Spawn{handle, def});
  }
  // Looked up anew at each call through the owner and handle. A removed or never spawned handle
  // throws from at, and the entity must be a model, since its model state is dereferenced
  // unchecked.
  ModelState& model(std::uint32_t handle) { return *registry.entities.at(registry.keys.at({owner, handle})).model; }
  multisim::Bubble& player_bubble() { return world().bubble_map.at(test::bubble_of(world(), 1)); }
  // Counts by kind, so obstacles that other parts of the simulation put among the focus points do
  // not disturb the numbers.
  std::size_t model_focus_items(const multisim::Bubble& bubble) {
    return std::ranges::count_if(bubble.focus_points,
                                 [](const game::traffic::Obstacle& o) { return o.kind == model_focus_kind; });
  }
  const auto& bodies() { return player_bubble().traffic->traffic.articulated.bodies; }

  // Declared before the registry and so destroyed after it: the model files exist as long as the
  // registry that reads them.
  testkit::TempDir dir;
  EntityRegistry registry;
  const EntityOwner owner = entity_owner::Mod{"docks"};
};

// Guards what the other tests take for granted: they dereference the bubble's traffic without
// asking.
TEST_F(RegistryPass, TheWorldHasAPlayersBubbleWithTraffic) {
  ASSERT_TRUE(world().grouping.previous.contains(1));
  EXPECT_TRUE(player_bubble().traffic);
}

TEST_F(RegistryPass, ManyEntitiesOfOneModelCostOneLoad) {
  // The line that reports a load has to pass the filter before the sink can see it, so info is let
  // through for the two passes and the filter is raised to warn afterwards.
  core::log::set_filter(core::log::parse_filter("info", core::log::Level::info));
  core::log::CaptureSink logs;
  for (std::uint32_t h = 0; h < 20; ++h) spawn_model(h, {float(h), 0, -40});
  registry_pass(registry, world(), {}, test::tick);
  // The second pass finds the model loaded already; a load per pass would show as a second line.
  registry_pass(registry, world(), {}, test::tick);
  core::log::set_filter(core::log::parse_filter("warn", core::log::Level::warn));
  const auto texts = logs.texts();
  EXPECT_EQ(std::ranges::count_if(texts, [](const std::string& t) { return t.find("read in") != std::string::npos; }), 1);
  EXPECT_EQ(registry.models.loaded.size(), 1u);
  // One load has to serve all twenty entities, not just the one that caused it.
  for (std::uint32_t h = 0; h < 20; ++h) EXPECT_TRUE(model(h).links) << h;
  // A model that cannot be had stays without links and is asked for again.
  EntityDef def;
  def.kind = protocol::entity_kind::Model{"docks:missing", 1};
  run(cmd::Spawn{99, def});
  registry_pass(registry, world(), {}, test::tick);
  EXPECT_FALSE(model(99).links);
}

TEST_F(RegistryPass, ASolidModelNearAPlayerIsInItsBubbleAndGoesBeyondTheRadius) {
  spawn_model(1, {150, 0, -50});  // 150 m from the player
  run(cmd::Solid{1, true, protocol::Extent{2000, 1, 1}});
  registry_pass(registry, world(), {}, test::tick);
  // The expected number comes from the same sphere chain at the same place and heading, so it
  // follows the prop's shape instead of being fixed here.
  const std::size_t spheres = chain_spheres(model(1), {{150, 0, -50}, 0}).size();
  // Without this, a chain of no spheres would let the comparison below pass as 0 == 0.
  ASSERT_GT(spheres, 0u);
  EXPECT_EQ(model_focus_items(player_bubble()), spheres);
  // The model remembers which bubble holds its body, so that the body can be found there again.
  EXPECT_EQ(model(1).body, std::optional<std::uint32_t>(test::bubble_of(world(), 1)));
  ASSERT_TRUE(bodies().contains(model(1).model_id));
  EXPECT_FLOAT_EQ(bodies().at(model(1).model_id).mass, 2000);
  // Each tick refreshes rather than adds.
  registry_pass(registry, world(), {}, test::tick);
  EXPECT_EQ(model_focus_items(player_bubble()), spheres);
  // 250 m away: neither focus items nor a body, from this very tick.
  run(cmd::Place{1, {250, 0, -50}, 0});
  registry_pass(registry, world(), {}, test::tick);
  EXPECT_EQ(model_focus_items(player_bubble()), 0u);
  EXPECT_FALSE(model(1).body);
  EXPECT_FALSE(bodies().contains(model(1).model_id));
}

// The extent is what gives a solid model a body. Without one its spheres still stand among the
// focus points, but nothing is added to the articulated bodies.
TEST_F(RegistryPass, ASolidModelWithoutAMassIsAnObstacleButNoBody) {
  spawn_model(1, {20, 0, -50});
  run(cmd::Solid{1, true, std::nullopt});
  registry_pass(registry, world(), {}, test::tick);
  EXPECT_GT(model_focus_items(player_bubble()), 0u);
  EXPECT_FALSE(model(1).body);
  EXPECT_FALSE(bodies().contains(model(1).model_id));
  // Not solid: nothing.
  run(cmd::Solid{1, false, std::nullopt});
  registry_pass(registry, world(), {}, test::tick);
  EXPECT_EQ(model_focus_items(player_bubble()), 0u);
}

TEST_F(RegistryPass, APathArrivesOnceWithNoPlayerOnline) {
  // A world of its own, with no player in it. The fixture's destructor cleans only the shared
  // world, hence the removal from this one at the end of the test.
  multisim::MultisimWorld empty = test::server_world({});
  spawn_model(3, {0, 0, -50});
  // From z = -50 to z = -48 is 2 m, a third of a second at 6 m/s. The passes go on after that, so
  // the count of one event also shows that standing at the goal is not reported again.
  run(cmd::MoveAlong{3, {{0, 0, -48}}, 6, protocol::PathEnd::All, false, std::nullopt});
  for (int i = 0; i < 60; ++i) registry_pass(registry, empty, {}, test::tick);
  ASSERT_EQ(registry.arrival_events.size(), 1u);
  EXPECT_EQ(registry.arrival_events[0].mod, "docks");
  EXPECT_EQ(registry.arrival_events[0].handle, 3u);
  EXPECT_EQ(registry.arrival_events[0].blocked, 0);
  const auto& position = registry.entities.at(registry.keys.at({owner, 3})).def.position;
  EXPECT_NEAR(position[2], -48, 1e-3);
  // A client's model would report nothing: only mods hear of arrivals (clients cannot spawn one).
  remove_owner_entities(registry, owner, empty);
}

TEST_F(RegistryPass, PushesFromTheTrafficChangeTheSpeedButNeverBelowZero) {
  spawn_model(1, {20, 0, -50});
  run(cmd::Solid{1, true, protocol::Extent{2000, 1, 1}});
  // The goal is 90 m away along z, so the model is still under way at speed 2 when the pushes
  // come.
  run(cmd::MoveAlong{1, {{20, 0, 40}}, 2, protocol::PathEnd::Free, false, std::nullopt});
  registry_pass(registry, world(), {}, test::tick);
  ASSERT_TRUE(model(1).body);
  auto& body = player_bubble().traffic->traffic.articulated.bodies.at(model(1).model_id);
  // 2 + 1.5 gives the 3.5 expected below. The reference stays usable because no pass runs between
  // here and the end of the test.
  body.speed_change = 1.5f;
  apply_body_feedback(registry, world());
  EXPECT_FLOAT_EQ(model(1).current_speed, 3.5f);
  // The feedback takes the change out of the body; left in place, it would be added again at the
  // next call.
  EXPECT_EQ(body.speed_change, 0);
  // 3.5 - 100 would be -96.5, which is held at 0.
  body.speed_change = -100;
  apply_body_feedback(registry, world());
  EXPECT_EQ(model(1).current_speed, 0);
  body.speed_change = std::nanf("");
  // Set to 2 first, because the speed is already 0 from the step before and a NaN that was merely
  // ignored would go unnoticed.
  model(1).current_speed = 2;
  apply_body_feedback(registry, world());
  EXPECT_EQ(model(1).current_speed, 0);
}

TEST_F(RegistryPass, TheLastModelRemovedTakesItsObstaclesAndBodyWithItInTheNextPass) {
  spawn_model(1, {20, 0, -50});
  run(cmd::Solid{1, true, protocol::Extent{2000, 1, 1}});
  registry_pass(registry, world(), {}, test::tick);
  // Kept before the removal: afterwards the handle is gone and model(1) would throw.
  const std::uint32_t id = model(1).model_id;
  ASSERT_TRUE(bodies().contains(id));
  run(cmd::Remove{1});
  registry_pass(registry, world(), {}, test::tick);
  EXPECT_EQ(model_focus_items(player_bubble()), 0u);
  EXPECT_FALSE(bodies().contains(id));
  EXPECT_FALSE(registry.models_in_bubbles);
}

TEST_F(RegistryPass, WithoutModelEntitiesThePassDoesNothing) {
  EntityDef def;
  def.kind = protocol::entity_kind::Prop{"props/lamp.bnt", false};
  run(cmd::Spawn{1, def});
  multisim::Bubble& bubble = player_bubble();
  // Planted with the models' own kind, so a pass that swept the bubble would take it away. That it
  // survives shows the pass left the bubble alone.
  bubble.focus_points.push_back({{1, 0, 1}, {}, model_focus_length, 1, model_focus_kind});
  game::articulated_add(bubble.traffic->traffic.articulated, 4242, {1, 1, 1}, {{{0, 0, 1}, {0, 0, 0}, 1, 1}}, 0);
  game::articulated_clear_marks(bubble.traffic->traffic.articulated);  // unmarked: a sweep would drop it
  registry_pass(registry, world(), {}, test::tick);
  EXPECT_EQ(model_focus_items(bubble), 1u);
  EXPECT_TRUE(bubble.traffic->traffic.articulated.bodies.contains(4242));
  // Taken out by hand, since the destructor's pass has no models either and would leave it for
  // later tests to count.
  std::erase_if(bubble.focus_points, [](const game::traffic::Obstacle& o) { return o.kind == model_focus_kind; });
}

TEST_F(RegistryPass, AModelGivingWayHaltsBehindATrafficCarAndAPlayersBody) {
  const auto& cars = player_bubble().traffic->traffic.cars;
  ASSERT_FALSE(cars.empty());
  // The first car's place in world metres (the bubble's frame origin added); the world does not
  // step here, so the car stands.
  const game::traffic::CarPose car = game::traffic::car_pose(cars.front());
  const multisim::Bubble& bubble = player_bubble();
  const protocol::Metres3 at = {car.position.x + float(bubble.origin_x), car.position.y,
                                car.position.z + float(bubble.origin_z)};
  // 20 m behind it along x, driving through it.
  spawn_model(1, {at[0] - 20, at[1], at[2]});
  // The goal lies 20 m beyond the car, so only the car in between can keep the model from getting
  // there.
  run(cmd::MoveAlong{1, {{at[0] + 20, at[1], at[2]}}, 8, protocol::PathEnd::Free, false,
                     protocol::DriveStyle{4, false, true}});
  for (int i = 0; i < 300; ++i) registry_pass(registry, world(), {}, test::tick);
  const auto& position = registry.entities.at(registry.keys.at({owner, 1})).def.position;
  EXPECT_LT(position[0], at[0] - 2);  // halted short of the car
  // Standing still, not just slower: a model still creeping forward would pass the position check
  // for a while.
  EXPECT_EQ(model(1).current_speed, 0);
  // A player's body (handed in by the server step) stops it the same way, though the prop is only
  // 1 m wide: the look-ahead's samples 1 m apart would pass a person on foot between them.
  spawn_model(2, {at[0] - 20, at[1], at[2] + 200});
  run(cmd::MoveAlong{2, {{at[0] + 20, at[1], at[2] + 200}}, 8, protocol::PathEnd::Free, false,
                     protocol::DriveStyle{4, false, true}});
  const std::vector<BodyMark> player = {{0, 0, {at[0], at[1], at[2] + 200}, -0.25f}};
  for (int i = 0; i < 300; ++i) registry_pass(registry, world(), player, test::tick);
  EXPECT_LT(registry.entities.at(registry.keys.at({owner, 2})).def.position[0], at[0] - 2);
  // Neither model came to the end of its path: being halted does not count as arriving.
  EXPECT_TRUE(registry.arrival_events.empty());
}

// An empty list of rows stands for the case where only the bound of 64 is checked.
struct RowCase {
  float length, width;
  std::vector<float> rows;  // from min z = 0
};

TEST(CarBodyRows, OneBodyEveryWidthAlongTheCar) {
  const std::vector<RowCase> cases = {
      {1.5f, 2, {0.5f}},        // shorter than wide: one, at max z - w
      {2, 2, {1}},              // as long as wide
      {4, 2, {1, 3}},           // min z + 1, max z - 1
      {5, 2, {1, 3, 4}},        // the last clamped
      {6, 2, {1, 3, 5}},
      {1e9f, 2, {}},            // bounded: 64 rows
  };
  for (const RowCase& c : cases) {
    // The car runs from z = 0 to its length. With length 5 and half width 1 the rows are 1, then
    // 3, and the next one, 5, is pulled back to 5 - 1 = 4.
    const std::vector<float> rows = car_body_rows(0, c.length, c.width / 2);
    if (c.rows.empty()) {
      EXPECT_EQ(rows.size(), 64u);
      continue;
    }
    EXPECT_EQ(rows, c.rows) << c.length;
  }
  // With no usable width the step between rows would be 0 or NaN and never reach the far end, so a
  // single row comes back.
  EXPECT_EQ(car_body_rows(0, 4, 0).size(), 1u);
  EXPECT_EQ(car_body_rows(0, 4, std::nanf("")).size(), 1u);
}

}  // namespace
}  // namespace brenvik::net::server
