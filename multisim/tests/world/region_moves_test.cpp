// A bubble of the generated city moved to a new frame origin and region: its cars, pedestrians,
// combat world, queued hits and the server's obstacles shift by exactly the origin change; a new
// region re-links routes and lanes and drops what it lacks; origin and region are written last.
// Once through the world step, where the region phase plans the move and the step applies it.
#include "world/region_moves.hpp"

#include <gtest/gtest.h>

#include "brenvik/assets/traffic/car_clusters.hpp"
#include "brenvik/game/combat/mod/combat_event.hpp"
#include "brenvik/game/traffic/drive_cars/car_executor.hpp"
#include "brenvik/game/police/officers/characters.hpp"
#include "brenvik/game/police/spawning.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/multisim/police/player_police.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/sim/car_clips/car_clips.hpp"
#include "brenvik/sim/combat_world/combat_world.hpp"
#include "brenvik/sim/region/region.hpp"
#include "city_bubble.hpp"
#include "world/held_arrivals.hpp"

namespace brenvik::multisim {
namespace {

using test::add_car;
using test::add_ped;
using test::city_bubble;
using test::find_ped;

game::CombatEvent shot_from(Vec3 origin) {
  return {game::combat_event::shot, game::ShotEvent{0, origin, {0, 0, 1}, 0}};
}
game::CombatEvent ped_hit_at(Vec3 point) {
  return {game::combat_event::hit, game::HitEvent{game::ped_actor_base + 3, 0, 10, point, {1, 0, 0}, 2}};
}
Vec3 shot_origin(const game::CombatEvent& e) { return std::get<game::ShotEvent>(e.payload).origin; }
Vec3 hit_point(const game::CombatEvent& e) { return std::get<game::HitEvent>(e.payload).point; }

const game::traffic::TrafficCar& car_of(const sim::TrafficSim& sim, game::CarId id) {
  return sim.traffic.cars[*game::traffic::find_car(sim.traffic, id)];
}

Vec3 minus(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

TEST(RegionMove, WithoutARegionEverythingShiftsByExactlyTheOriginChange) {
  Bubble bubble = city_bubble(nullptr);
  const game::CarId car = add_car(*bubble.traffic, {1275, 0, 300});
  const Vec3 car_before = game::traffic::car_origin(car_of(*bubble.traffic, car));
  const game::Ped walker = add_ped(*bubble.peds, {1275, 0, 451});
  bubble.combat->events = {shot_from({1200, 1.5f, 400}),
                           {game::combat_event::killed, game::KilledEvent{5, 0, 1}}};
  bubble.combat->placed_points = {{1300, 2, 500}};
  bubble.ped_hits = {ped_hit_at({1250, 1, 450})};
  // The server placed its obstacles in the bubble's frame before the step; the traffic reads
  // them after the move.
  bubble.focus_points = {{{1290, 3, 460}, {4, 0, -2}, 2.5f, 1.25f, 5}};
  const auto graph = bubble.traffic->traffic.road_graph;
  const auto footways = bubble.peds->peds.footways;
  const std::vector<sim::ParkedCar> parked = bubble.traffic->parked_cars;
  ASSERT_FALSE(parked.empty());

  FloatingFrames floating;
  auto world_cars = assets::read_car_clusters_compressed(test::generated_city_disc());
  ASSERT_TRUE(world_cars && *world_cars);
  floating.parked_cars = std::move(**world_cars);
  const Vec3 d{2048, 0, -4096};
  apply_region_move(bubble, {1, {0, 0}, {2048, -4096}, nullptr}, floating);

  EXPECT_EQ(game::traffic::car_origin(car_of(*bubble.traffic, car)), minus(car_before, d));
  EXPECT_EQ(bubble.traffic->traffic.road_graph, graph);  // its own road graph, only shifted
  ASSERT_EQ(bubble.peds->peds.peds.size(), 1u);
  const game::Ped& moved = bubble.peds->peds.peds[0];
  EXPECT_EQ(moved.id, walker.id);
  EXPECT_EQ(moved.pos, minus(walker.pos, d));
  EXPECT_EQ(moved.lane, walker.lane);
  EXPECT_EQ(bubble.peds->peds.footways, footways);
  ASSERT_EQ(bubble.combat->events.size(), 2u);
  EXPECT_EQ(shot_origin(bubble.combat->events[0]), (Vec3{1200 - 2048, 1.5f, 400 + 4096}));
  EXPECT_EQ(std::get<game::ShotEvent>(bubble.combat->events[0].payload).direction, (Vec3{0, 0, 1}));
  EXPECT_EQ(std::get<game::KilledEvent>(bubble.combat->events[1].payload).target, 5u);
  EXPECT_EQ(bubble.combat->placed_points[0], (Vec3{1300 - 2048, 2, 500 + 4096}));
  EXPECT_EQ(hit_point(bubble.ped_hits[0]), (Vec3{1250 - 2048, 1, 450 + 4096}));
  EXPECT_EQ(std::get<game::HitEvent>(bubble.ped_hits[0].payload).direction, (Vec3{1, 0, 0}));
  ASSERT_EQ(bubble.focus_points.size(), 1u);
  const game::traffic::Obstacle& obstacle = bubble.focus_points[0];
  EXPECT_EQ(obstacle.position, (Vec3{1290 - 2048, 3, 460 + 4096}));
  EXPECT_EQ(obstacle, (game::traffic::Obstacle{obstacle.position, {4, 0, -2}, 2.5f, 1.25f, 5}));
  // The parked cars are placed afresh from the world's list (centimetres) in the new frame.
  ASSERT_EQ(bubble.traffic->parked_cars.size(), parked.size());
  for (std::size_t i = 0; i < parked.size(); i += 97) {
    EXPECT_NEAR(bubble.traffic->parked_cars[i].position.x, parked[i].position.x - 2048, 0.01) << i;
    EXPECT_NEAR(bubble.traffic->parked_cars[i].position.z, parked[i].position.z + 4096, 0.01) << i;
  }
  // Origin and region last.
  EXPECT_EQ(bubble_origin(bubble), (FrameOrigin{2048, -4096}));
  EXPECT_FALSE(bubble.region);
}

// The frame moves from (0, 0) onto the region of (2048, 0): the streets from x = 548 to 1500 m
// lie in both regions, those west of 548 m only in the old one.
TEST(RegionMove, ANewRegionReLinksRoutesAndLanesAndDropsWhatItLacks) {
  const auto west = test::generated_city_region(0, 0, 1500);
  const auto east = test::generated_city_region(2048, 0, 1500);
  Bubble bubble = city_bubble(west);
  const game::CarId kept = add_car(*bubble.traffic, {1275, 0, 300});
  const game::CarId dropped = add_car(*bubble.traffic, {75, 0, 300});
  const Vec3 car_before = game::traffic::car_origin(car_of(*bubble.traffic, kept));
  const std::vector<std::uint32_t> route_before = car_of(*bubble.traffic, kept).route;
  const game::Ped walker = add_ped(*bubble.peds, {1275, 0, 451});
  const std::uint32_t gone = add_ped(*bubble.peds, {75, 0, 451}).id.value;
  bubble.ped_hits = {ped_hit_at({75, 1, 451})};
  const sim::RegionRemap remap = sim::remap_region(*west, *east);

  apply_region_move(bubble, {1, {0, 0}, {2048, 0}, east}, FloatingFrames{});

  // The traffic drives on the new region's graph; the western car's route has no counterpart.
  EXPECT_EQ(bubble.traffic->traffic.road_graph, east->road_graph);
  EXPECT_FALSE(game::traffic::find_car(bubble.traffic->traffic, dropped));
  ASSERT_TRUE(game::traffic::find_car(bubble.traffic->traffic, kept));
  const game::traffic::TrafficCar& car = car_of(*bubble.traffic, kept);
  EXPECT_NEAR(game::traffic::car_origin(car).x, car_before.x - 2048, 1e-3);
  EXPECT_NEAR(game::traffic::car_origin(car).z, car_before.z, 1e-3);
  ASSERT_FALSE(car.route.empty());
  EXPECT_EQ(car.route.front(), *remap.segments.at(route_before.front()));
  // The pedestrians walk the new footways; the western one is dropped.
  EXPECT_EQ(bubble.peds->peds.footways, east->footways);
  EXPECT_FALSE(find_ped(*bubble.peds, gone));
  const game::Ped* moved = find_ped(*bubble.peds, walker.id.value);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->pos, minus(walker.pos, {2048, 0, 0}));
  EXPECT_EQ(moved->lane, remap.footway_nodes.at(*walker.lane));
  EXPECT_EQ(hit_point(bubble.ped_hits[0]), (Vec3{75 - 2048, 1, 451}));
  EXPECT_EQ(bubble_origin(bubble), (FrameOrigin{2048, 0}));
  EXPECT_EQ(bubble.region, east);
}

TEST(RegionMove, WhatABubbleHoldsBeforeItsSetUpShiftsAndReLinksWithIt) {
  // A bubble still waiting for its traffic and pedestrians holds cars and walkers handed to it:
  // they move with its frame and onto its new region as its own would, and what the region
  // lacks is dropped.
  const auto west = test::generated_city_region(0, 0, 1500);
  const auto east = test::generated_city_region(2048, 0, 1500);
  Bubble bubble = city_bubble(west);
  const game::CarId kept = add_car(*bubble.traffic, {1275, 0, 300});
  const game::CarId dropped = add_car(*bubble.traffic, {75, 0, 300});
  const Vec3 car_before = game::traffic::car_origin(car_of(*bubble.traffic, kept));
  const std::vector<std::uint32_t> route_before = car_of(*bubble.traffic, kept).route;
  const game::Ped walker = add_ped(*bubble.peds, {1275, 0, 451});
  const game::Ped gone = add_ped(*bubble.peds, {75, 0, 451});
  ASSERT_TRUE(walker.lane && gone.lane);
  HeldArrival& held = held_batch(bubble, 7);
  for (const game::CarId id : {kept, dropped})
    held.cars.push_back({std::move(bubble.traffic->traffic.cars[*game::traffic::find_car(bubble.traffic->traffic, id)]), {}});
  for (const game::Ped& ped : {walker, gone}) {
    sim::PedHandOver record;
    record.ped.emplace();
    record.ped->ped = ped;
    held.peds.push_back(std::move(record));
  }
  bubble.traffic.reset();
  bubble.peds.reset();
  const sim::RegionRemap remap = sim::remap_region(*west, *east);
  ASSERT_NE(*remap.segments.at(route_before.front()), route_before.front());  // the ids differ between the regions

  apply_region_move(bubble, {1, {0, 0}, {2048, 0}, east}, FloatingFrames{});

  ASSERT_EQ(bubble.held.size(), 1u);
  ASSERT_EQ(bubble.held[0].cars.size(), 1u);
  const game::traffic::TrafficCar& car = bubble.held[0].cars[0].car;
  EXPECT_EQ(car.id, kept);
  EXPECT_NEAR(game::traffic::car_origin(car).x, car_before.x - 2048, 1e-3);
  EXPECT_NEAR(game::traffic::car_origin(car).z, car_before.z, 1e-3);
  ASSERT_FALSE(car.route.empty());
  EXPECT_EQ(car.route.front(), *remap.segments.at(route_before.front()));
  for (const game::traffic::SegmentId segment : car.route) EXPECT_LT(segment, east->road_graph->segments.size());
  ASSERT_EQ(bubble.held[0].peds.size(), 1u);
  ASSERT_TRUE(bubble.held[0].peds[0].ped);
  const game::Ped& moved = bubble.held[0].peds[0].ped->ped;
  EXPECT_EQ(moved.id, walker.id);
  EXPECT_EQ(moved.pos, minus(walker.pos, {2048, 0, 0}));
  EXPECT_EQ(moved.lane, remap.footway_nodes.at(*walker.lane));
}

TEST(RegionMove, ItsOwnRegionAgainKeepsRoadsLanesAndPlaces) {
  const auto region = test::generated_city_region(0, 0, 1500);
  Bubble bubble = city_bubble(region);
  const game::CarId car = add_car(*bubble.traffic, {75, 0, 300});
  const std::vector<std::uint32_t> route = car_of(*bubble.traffic, car).route;
  const Vec3 car_at = game::traffic::car_origin(car_of(*bubble.traffic, car));
  const game::Ped walker = add_ped(*bubble.peds, {75, 0, 451});
  apply_region_move(bubble, {1, {0, 0}, {0, 0}, region}, FloatingFrames{});
  EXPECT_EQ(bubble.traffic->traffic.road_graph, region->road_graph);
  EXPECT_EQ(car_of(*bubble.traffic, car).route, route);
  EXPECT_EQ(game::traffic::car_origin(car_of(*bubble.traffic, car)), car_at);
  ASSERT_EQ(bubble.peds->peds.peds.size(), 1u);
  EXPECT_EQ(bubble.peds->peds.peds[0].pos, walker.pos);
  EXPECT_EQ(bubble.peds->peds.peds[0].lane, walker.lane);
  EXPECT_EQ(bubble.region, region);
}

TEST(RegionMove, ABubbleWithoutSimulationsMovesItsCombatHitsAndFrame) {
  Bubble bubble;
  bubble.combat = std::make_unique<sim::CombatWorld>(sim::new_combat_world({}));
  bubble.combat->events = {shot_from({10, 0, 10})};
  bubble.ped_hits = {ped_hit_at({20, 0, 20})};
  const auto region = test::generated_city_region(4096, 0, 1500);
  apply_region_move(bubble, {3, {0, 0}, {4096, 0}, region}, FloatingFrames{});
  EXPECT_EQ(shot_origin(bubble.combat->events[0]), (Vec3{10 - 4096, 0, 10}));
  EXPECT_EQ(hit_point(bubble.ped_hits[0]), (Vec3{20 - 4096, 0, 20}));
  EXPECT_EQ(bubble_origin(bubble), (FrameOrigin{4096, 0}));
  EXPECT_EQ(bubble.region, region);
}

TEST(RegionMove, ThePlayersPoliceRecordsMoveWithTheFrame) {
  Bubble bubble;
  bubble.combat = std::make_unique<sim::CombatWorld>(sim::new_combat_world({}));
  PlayerPolice record = new_player_police(true, true, game::police_seed(4), {}, sim::CarClips{});
  const game::ActorId officer = game::spawn_police_officer(record.combat, "cast/cop1.bnt", {30, 0, 40}, 0);
  record.state.officers.emplace_back().npc = officer;
  game::add_unit(record.state, game::CarId{12}, "cfiesta", game::tactic::Chase{});
  record.state.units.back().position = {50, 1, 60};
  record.reports = {player_report::Shot{{10, 1.5f, 20}, {0, 0, 1}}, player_report::Offence{12, {11, 0, 21}}};
  record.npc_hits = {{officer.value, 4, 10, {12, 1, 22}, {1, 0, 0}, 1}};
  bubble.police.emplace(4, std::move(record));

  apply_region_move(bubble, {3, {0, 0}, {-2048, 4096}, nullptr}, FloatingFrames{});

  const PlayerPolice& moved = bubble.police.at(4);
  EXPECT_EQ(moved.state.origin, (Vec3{-2048, 0, 4096}));
  EXPECT_EQ(moved.state.units[0].position, (Vec3{50 + 2048, 1, 60 - 4096}));
  EXPECT_EQ(game::find_character(moved.combat, officer)->pos, (Vec3{30 + 2048, 0, 40 - 4096}));
  EXPECT_EQ(moved.reports[0], PlayerReport(player_report::Shot{{10 + 2048, 1.5f, 20 - 4096}, {0, 0, 1}}));
  EXPECT_EQ(moved.reports[1], PlayerReport(player_report::Offence{12, {11 + 2048, 0, 21 - 4096}}));
  EXPECT_EQ(moved.npc_hits[0].from, (Vec3{12 + 2048, 1, 22 - 4096}));
  EXPECT_EQ(moved.npc_hits[0].direction, (Vec3{1, 0, 0}));
}

// Through the world step on the generated city: the player walks 4200 m from his bubble's origin,
// so its frame moves by 4096 m onto the region of the new origin in that step (regions built at
// once). A corpse, which no tick moves, comes out shifted by exactly the origin change and on the
// same piece of footway of the new region, and so do the server's obstacles.
TEST(RegionMoveStep, AFrameShiftInTheStepCarriesThePedestriansAndObstaclesIntoTheNewFrame) {
  WorldOptions options;
  options.police_on = false;
  options.traffic_on = false;
  options.load_at_once = true;
  auto built = build_multisim_world(test::open_disc_fs(test::generated_city_image()), options);
  ASSERT_TRUE(built) << built.error().full();
  MultisimWorld world = std::move(*built);
  game::traffic::SerialExecutor serial;
  world.executor = &serial;
  const float tick = 1.0f / 30;
  PlayerMotion motion;
  motion.position = {1000, 0, 451};
  set_player_state(world, 1, motion, {0, 0});
  step_multisim_world(world, tick);
  ASSERT_EQ(world.bubble_map.size(), 1u);
  Bubble& bubble = world.bubble_map.begin()->second;
  ASSERT_EQ(bubble_origin(bubble), (FrameOrigin{0, 0}));
  ASSERT_TRUE(bubble.region && bubble.peds);
  const std::shared_ptr<const sim::Region> old_region = bubble.region;
  const game::Ped corpse = add_ped(*bubble.peds, {4150, 0, 451}, game::activity::Dead{});
  ASSERT_TRUE(corpse.lane);
  const game::traffic::Obstacle obstacle{{4160, 1, 460}, {3, 0, 0}, 1.25f, 0.5f, 5};
  bubble.focus_points = {obstacle};

  motion.position = {4200, 0, 451};
  set_player_state(world, 1, motion, {0, 0});
  step_multisim_world(world, tick);
  ASSERT_EQ(world.bubble_map.size(), 1u);
  ASSERT_EQ(&world.bubble_map.begin()->second, &bubble);
  EXPECT_EQ(bubble_origin(bubble), (FrameOrigin{4096, 0}));
  ASSERT_TRUE(bubble.region && bubble.region != old_region);
  EXPECT_EQ(bubble.region->origin_x, 4096);
  EXPECT_EQ(bubble.peds->peds.footways, bubble.region->footways);  // walking the new region's
  const game::Ped* moved = find_ped(*bubble.peds, corpse.id.value);
  ASSERT_TRUE(moved);
  EXPECT_NEAR(moved->pos.x, corpse.pos.x - 4096, 1e-3);
  EXPECT_NEAR(moved->pos.z, corpse.pos.z, 1e-3);
  EXPECT_EQ(moved->lane, sim::remap_region(*old_region, *bubble.region).footway_nodes.at(*corpse.lane));
  ASSERT_EQ(bubble.focus_points.size(), 1u);
  EXPECT_EQ(bubble.focus_points[0].position, (Vec3{4160 - 4096, 1, 460}));
  EXPECT_EQ(bubble.focus_points[0].velocity, obstacle.velocity);
}

}  // namespace
}  // namespace brenvik::multisim
