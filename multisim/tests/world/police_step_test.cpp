// Player police through the world step on the generated city: records made by the jobs, a chased
// player's units carried with their cars into the bubble he joins or that splits off with him
// (set up in that step), a wanted player who stays in a
// bubble whose other player leaves keeping his heat, and a reported offence and a reset reaching
// the server as heat notices.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <variant>

#include "brenvik/game/police/spawning.hpp"
#include "brenvik/game/traffic/drive_cars/car_executor.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/world/vec_math.hpp"
#include "brenvik/multisim/police/player_police.hpp"
#include "brenvik/multisim/regions.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "city_bubble.hpp"
#include "finish_setups.hpp"
#include "generated_city.hpp"

namespace brenvik::multisim {
namespace {

constexpr float police_tick = 1.0f / 30;
game::traffic::SerialExecutor police_serial;

MultisimWorld police_city(bool at_once = true) {
  WorldOptions options;
  options.peds_on = false;
  options.load_at_once = at_once;
  auto world = build_multisim_world(test::generated_city_disc(), options);
  EXPECT_TRUE(world) << world.error().full();
  world->executor = &police_serial;
  return std::move(*world);
}

void place_player(MultisimWorld& world, std::uint32_t id, float x, float z) {
  PlayerMotion motion;
  motion.position = {x, 0, z};
  set_player_state(world, id, motion, {0, 0});
}

Bubble& bubble_of(MultisimWorld& world, std::uint32_t player) {
  return world.bubble_map.at(world.grouping.previous.at(player));
}

std::vector<police_notice::HeatChanged> heat_notices(const MultisimWorld& world, std::uint32_t player) {
  std::vector<police_notice::HeatChanged> found;
  for (const WorldNotice& n : world.notices)
    if (const auto* heat = std::get_if<police_notice::HeatChanged>(&n.notice); heat && n.player == player)
      found.push_back(*heat);
  return found;
}

TEST(PoliceStep, AWantedPlayerWhoStaysKeepsHisHeatWhenTheOtherPlayerOfHisBubbleLeaves) {
  MultisimWorld world = police_city();
  place_player(world, 1, 300, 300);
  place_player(world, 2, 500, 300);  // bubble a at (0, 0)
  place_player(world, 3, 1500, 300);
  place_player(world, 4, 1600, 300);  // bubble b at (2048, 0)
  step_multisim_world(world, police_tick);
  const std::uint32_t a = world.grouping.previous.at(1), b = world.grouping.previous.at(3);
  ASSERT_NE(a, b);
  Bubble& giver = world.bubble_map.at(a);
  ASSERT_TRUE(giver.traffic);
  ASSERT_TRUE(giver.police.contains(1) && giver.police.contains(2));  // made by the first jobs
  giver.police.at(1).state.heat = 80;
  giver.police.at(2).state.heat = 40;

  place_player(world, 2, 1400, 300);  // player 2 joins b's players; player 1 stays
  const WorldStepOutcome outcome = step_multisim_world(world, police_tick);
  ASSERT_EQ(outcome.changes.size(), 2u);
  EXPECT_EQ(outcome.changes[0], BubbleChange(bubble_change::Merged{b, {a}}));

  ASSERT_TRUE(world.bubble_map.contains(a));
  const Bubble& kept = world.bubble_map.at(a);
  ASSERT_TRUE(kept.police.contains(1));
  EXPECT_NEAR(kept.police.at(1).state.heat, 80, 0.5);
  EXPECT_FALSE(kept.police.contains(2));
  const Bubble& joined = world.bubble_map.at(b);
  ASSERT_TRUE(joined.police.contains(2));
  EXPECT_NEAR(joined.police.at(2).state.heat, 40, 0.5);
  EXPECT_EQ(joined.police.at(2).state.origin, (Vec3{2048, 0, 0}));
  EXPECT_TRUE(joined.police.contains(3) && joined.police.contains(4));
}

TEST(PoliceStep, AChasedPlayersUnitsArriveWithTheirCarsInTheBubbleHeJoins) {
  MultisimWorld world = police_city();
  // 500 m apart: frames (0, 0) and (2048, 0); player 2 will close in to 1350 m.
  const std::map<std::uint32_t, float> chased_at{{1, 1000}, {2, 1350}};
  place_player(world, 1, 1000, 451);
  place_player(world, 2, 1500, 451);
  for (int k = 0; k < 60; ++k) step_multisim_world(world, police_tick);  // the traffic spawns its cars
  ASSERT_NE(world.grouping.previous.at(1), world.grouping.previous.at(2));
  // Each player is wanted and chased by a unit: the car of his bubble nearest where he will be,
  // kept and reserved as the police hold theirs (a chasing unit farther than 250 m gives up).
  std::map<std::uint32_t, game::CarId> unit_cars;
  for (const auto& [player, x] : chased_at) {
    Bubble& bubble = bubble_of(world, player);
    ASSERT_TRUE(bubble.traffic);
    auto& cars = bubble.traffic->traffic.cars;
    const Vec3 there{x - float(bubble.origin_x), 0, 451};
    const auto distance = [&](const game::traffic::TrafficCar& c) {
      return game::distance(game::traffic::car_origin(c), there);
    };
    // Not a car his police already hold (a patrol of theirs may be the nearest).
    PlayerPolice& record = bubble.police.at(player);
    const auto free = [&](const game::traffic::TrafficCar& c) {
      return std::ranges::none_of(record.state.units, [&](const game::PoliceUnit& u) { return u.car == c.id; });
    };
    game::traffic::TrafficCar* car = nullptr;
    for (game::traffic::TrafficCar& c : cars)
      if (free(c) && (!car || distance(c) < distance(*car))) car = &c;
    ASSERT_NE(car, nullptr) << "no traffic near player " << player;
    ASSERT_LT(distance(*car), 200) << player;
    car->kept = 1;
    bubble.traffic->traffic.reserved_ids.insert(car->id);
    record.state.heat = 80;
    game::add_unit(record.state, car->id, "cfiesta", game::tactic::Chase{});
    unit_cars[player] = car->id;
  }

  const std::map<std::uint32_t, std::uint32_t> bubble_before{{1, world.grouping.previous.at(1)},
                                                             {2, world.grouping.previous.at(2)}};
  place_player(world, 2, chased_at.at(2), 451);
  const WorldStepOutcome outcome = step_multisim_world(world, police_tick);
  const auto merged = std::ranges::find_if(
      outcome.changes, [](const BubbleChange& c) { return std::holds_alternative<bubble_change::Merged>(c); });
  ASSERT_NE(merged, outcome.changes.end());
  const auto& change = std::get<bubble_change::Merged>(*merged);
  ASSERT_EQ(change.from.size(), 1u);
  const std::uint32_t survivor = change.id, absorbed = change.from[0];
  const std::uint32_t moved = bubble_before.at(1) == absorbed ? 1 : 2;  // the absorbed bubble's player
  ASSERT_EQ(outcome.hand_overs.size(), 1u);
  const BubbleHandOver& handed = outcome.hand_overs[0];
  EXPECT_EQ(handed.from, absorbed);
  EXPECT_EQ(handed.to, survivor);
  const auto pair = std::ranges::find_if(handed.car_ids, [&](const IdPair& p) { return p.first == unit_cars[moved].value; });
  ASSERT_NE(pair, handed.car_ids.end());

  const Bubble& joined = world.bubble_map.at(survivor);
  ASSERT_TRUE(joined.police.contains(1) && joined.police.contains(2));
  const PlayerPolice& record = joined.police.at(moved);
  // The chasing unit arrived once, under its car's new id (the streets' patrols may have spawned
  // more): a unit copied on the hand-over would make two.
  const auto on_car = [&](const game::PoliceUnit& u) { return u.car.value == pair->second; };
  ASSERT_EQ(std::ranges::count_if(record.state.units, on_car), 1);
  const auto arrived = std::ranges::find_if(record.state.units, on_car);
  EXPECT_TRUE(game::is_chasing(arrived->tactic)) << game::debug_text(arrived->tactic);
  EXPECT_TRUE(game::traffic::find_car(joined.traffic->traffic, game::CarId{pair->second}));
  EXPECT_EQ(record.state.origin, (Vec3{float(joined.origin_x), 0, float(joined.origin_z)}));
  EXPECT_FALSE(world.bubble_map.contains(absorbed));
}

TEST(PoliceStep, AChasedPlayerWhoseBubbleSplitsKeepsHisUnitsWithTheirCars) {
  // Set-ups on their own threads (the server's default): the bubble split off for the chased
  // player is set up in the step that makes it, so his unit and its car go with him.
  MultisimWorld world = police_city(false);
  world.floating->build_at_once = true;  // the region at once: only the set-ups run on threads
  place_player(world, 1, 300, 451);
  place_player(world, 2, 650, 451);  // 350 m apart: one bubble
  step_multisim_world(world, police_tick);
  test::finish_setups(world);
  for (int k = 0; k < 60; ++k) step_multisim_world(world, police_tick);  // the traffic spawns its cars
  const std::uint32_t parent_id = world.grouping.previous.at(1);
  ASSERT_EQ(world.grouping.previous.at(2), parent_id);
  Bubble& parent = world.bubble_map.at(parent_id);
  ASSERT_TRUE(parent.traffic);
  ASSERT_TRUE(parent.police.contains(2));

  // Player 2 is wanted and chased by a unit on the parent's car nearest where he goes.
  const Vec3 there{850 - float(parent.origin_x), 0, 451 - float(parent.origin_z)};
  PlayerPolice& record = parent.police.at(2);
  const auto distance = [&](const game::traffic::TrafficCar& c) {
    return game::distance(game::traffic::car_origin(c), there);
  };
  const auto free = [&](const game::traffic::TrafficCar& c) {
    return std::ranges::none_of(record.state.units, [&](const game::PoliceUnit& u) { return u.car == c.id; });
  };
  game::traffic::TrafficCar* car = nullptr;
  for (game::traffic::TrafficCar& c : parent.traffic->traffic.cars)
    if (free(c) && (!car || distance(c) < distance(*car))) car = &c;
  ASSERT_NE(car, nullptr);
  ASSERT_LT(distance(*car), 200);
  car->kept = 1;
  parent.traffic->traffic.reserved_ids.insert(car->id);
  record.state.heat = 80;
  game::add_unit(record.state, car->id, "cfiesta", game::tactic::Chase{});
  const game::CarId unit_car = car->id;

  place_player(world, 2, 850, 451);  // 550 m from player 1: his bubble splits off
  const WorldStepOutcome outcome = step_multisim_world(world, police_tick);
  const std::uint32_t child = world.grouping.previous.at(2);
  ASSERT_NE(child, parent_id);
  ASSERT_EQ(outcome.hand_overs.size(), 1u);
  const BubbleHandOver& handed = outcome.hand_overs[0];
  EXPECT_EQ(handed.from, parent_id);
  EXPECT_EQ(handed.to, child);
  const auto pair = std::ranges::find_if(handed.car_ids, [&](const IdPair& p) { return p.first == unit_car.value; });
  ASSERT_NE(pair, handed.car_ids.end());

  const Bubble& split = world.bubble_map.at(child);
  ASSERT_TRUE(split.traffic);
  ASSERT_TRUE(split.police.contains(2));
  const PlayerPolice& kept = split.police.at(2);
  EXPECT_NEAR(kept.state.heat, 80, 0.5);
  const auto on_car = [&](const game::PoliceUnit& u) { return u.car.value == pair->second; };
  ASSERT_EQ(std::ranges::count_if(kept.state.units, on_car), 1);
  EXPECT_TRUE(game::is_chasing(std::ranges::find_if(kept.state.units, on_car)->tactic));
  EXPECT_TRUE(game::traffic::find_car(split.traffic->traffic, game::CarId{pair->second}));
}

TEST(PoliceStep, AReportedOffenceAndAResetReachTheServerAsHeatNotices) {
  MultisimWorld world = police_city();
  place_player(world, 1, 3000, 3000);
  step_multisim_world(world, police_tick);
  world.notices.clear();

  player_queue_event(world, 1, player_report::Offence{14, {3000, 0, 3000}});  // 10 heat
  step_multisim_world(world, police_tick);
  EXPECT_EQ(heat_notices(world, 1), (std::vector<police_notice::HeatChanged>{{10, 0}}));
  EXPECT_NEAR(bubble_of(world, 1).police.at(1).state.heat, 10, 0.1);
  world.notices.clear();

  reset_player_police(world, 1);
  EXPECT_EQ(bubble_of(world, 1).police.at(1).state.heat, 0);
  step_multisim_world(world, police_tick);
  EXPECT_EQ(heat_notices(world, 1), (std::vector<police_notice::HeatChanged>{{0, 0}}));
}

}  // namespace
}  // namespace brenvik::multisim
