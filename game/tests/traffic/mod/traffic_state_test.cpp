/*
 * Builds traffic states from settings, a view distance and a seed, and checks the values and
 * helpers that the rest of the traffic code starts from. The tests go from the derived population
 * limits through the random generator and the per-id hashes to the making of a car, then to model
 * names, car ids, focus points, contacts and the signal clock. Random draws and hashes are
 * compared with literal numbers, so changing the order of draws or a mixing constant shows up
 * here. The helpers work directly on the TrafficState they are given, which is why calls within a
 * test build on one another.
 */
#include "brenvik/game/traffic/mod/traffic_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "brenvik/core/rng.hpp"
#include "brenvik/game/traffic/mod/car_hash.hpp"

namespace brenvik::game::traffic {
namespace {

// The literal draws further down belong to this seed; with another one they would have to be
// worked out anew.
constexpr std::uint64_t seed = 24301;

// The stride of 3 shows in a car's paint: paint index 5 becomes 15.
TrafficModel model_named(std::string name, float cruise = 12) {
  TrafficModel m;
  m.name = std::move(name);
  m.cruise_speed = cruise;
  m.paint_stride = 3;
  return m;
}

TEST(NewTrafficState, DerivesThePopulationFromTheSettingsAndTheView) {
  // One row of the table: the settings and view that go in, then the values expected in the state.
  // The single flags value is compared with curve_check, lane_logic and scatter alike.
  struct Case {
    const char* name;
    TrafficSettings settings;
    float view;
    // Half the view, held between 200 and 350, in the rows not marked "by count": 600 gives 300,
    // 1000 gives 350 rather than 500, and 100 gives 200 rather than 50. The "by count" rows expect
    // 200 although their view is 600.
    float radius;
    // Outside the "by count" rows this is radius * density_factor / 8, rounded to the nearest
    // whole number: 300 * 1.3333334 / 8 = 50, and 200 * 0.6666667 / 8 = 16.67 gives 17. Density 0
    // is the exception: no cars, though density_factor stops at 0.05. By count, 1 * 25 gives 25,
    // while 5 * 800 = 4000 is cut to 2000.
    std::uint64_t per_focus;
    // The distance for seen cars is the spawn radius plus 50 in each row, so a car spawned at the
    // radius is not removed at once.
    float seen, unseen;
    std::uint32_t ring;
    std::uint64_t limit;
    // The quota factor is the unrounded number of cars per focus point over 25, but at least 1:
    // 58.33 / 25 = 2.3333, while 16.67 / 25 would be 0.67 and becomes 1. The "by count" rows
    // expect 1 whatever the number.
    float density_factor, quota_factor;
    std::uint8_t flags;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"defaults", {}, 600, 300, 50, 350, 100, 3, 8, 1.3333334f, 2.0f, 1},
      {"long view", {}, 1000, 350, 58, 400, 100, 3, 8, 1.3333334f, 2.3333335f, 1},
      {"level 0, short view", {1, 25, 0, 1, 1, 1}, 100, 200, 17, 250, 100, 2, 6, 0.6666667f, 1.0f, 1},
      {"level 4", {1, 25, 4, 1, 1, 1}, 500, 250, 83, 300, 100, 4, 12, 2.6666667f, 3.3333335f, 1},
      {"level past 4 counts as 4", {1, 25, 9, 1, 1, 1}, 500, 250, 83, 300, 100, 4, 12, 2.6666667f, 3.3333335f, 1},
      {"density 0", {0, 25, 2, 1, 1, 1}, 600, 300, 0, 350, 100, 3, 8, 0.05f, 1.0f, 1},
      {"density NaN counts as 0", {nan, 25, 2, 1, 1, 1}, 600, 300, 0, 350, 100, 3, 8, 0.05f, 1.0f, 1},
      {"by count, density 5, count 800", {5, 800, 2, 1, 0, 1}, 600, 200, 2000, 250, 75, 1, 3, 80, 1, 0},
      {"by count, defaults", {1, 25, 2, 1, 0, 1}, 600, 200, 25, 250, 75, 1, 3, 1, 1, 0},
  };
  for (const auto& c : cases) {
    const TrafficState s = new_traffic_state(c.settings, nullptr, std::nullopt, c.view, seed);
    EXPECT_EQ(s.spawn_radius, c.radius) << c.name;
    EXPECT_EQ(s.cars_per_focus, c.per_focus) << c.name;
    EXPECT_EQ(s.despawn_radius_seen, c.seen) << c.name;
    EXPECT_EQ(s.despawn_radius_unseen, c.unseen) << c.name;
    EXPECT_EQ(s.grid_ring, c.ring) << c.name;
    EXPECT_EQ(s.grid_model_limit, c.limit) << c.name;
    // The two factors are fractions and may differ by a few units in the last place; the values
    // above must match exactly.
    EXPECT_FLOAT_EQ(s.density_factor, c.density_factor) << c.name;
    EXPECT_FLOAT_EQ(s.quota_factor, c.quota_factor) << c.name;
    EXPECT_EQ(s.curve_check, c.flags) << c.name;
    EXPECT_EQ(s.lane_logic, c.flags) << c.name;
    EXPECT_EQ(s.scatter, c.flags) << c.name;
  }
}

TEST(NewTrafficState, StartsWithOneBlindFocusPointAndItsClocksAtZero) {
  const TrafficState s = new_traffic_state({}, nullptr, std::nullopt, 600, seed);
  ASSERT_EQ(s.focus.size(), 1u);
  EXPECT_EQ(s.focus[0], FocusPoint{});
  EXPECT_FALSE(s.focus_grid);
  EXPECT_FALSE(s.car_grid);
  EXPECT_FALSE(s.rider_settings);
  EXPECT_FALSE(s.last_spawned_model);
  EXPECT_EQ(s.next_car_id, 1u);
  EXPECT_EQ(s.clock, 0.0);
  // The float nearest to 1/120 s. With max_steps at 24, the steps of one round cover at most 0.2
  // s.
  EXPECT_EQ(s.step, 0.008333334f);
  EXPECT_EQ(s.accumulator, 0.0f);
  EXPECT_EQ(s.max_steps, 24u);
  EXPECT_EQ(s.spawn_timer, 0.0f);
  EXPECT_EQ(s.taxi_countdown, 15);
  EXPECT_EQ(s.warm, 0);
  EXPECT_EQ(s.far_spawn_distance, 150.0f);
  EXPECT_TRUE(s.cars.empty() && s.models.empty() && s.events.empty() && s.spawn_queue.empty());
}

TEST(TrafficGenerator, IsSeededAndDrawnAsFixedValues) {
  // Seeds 0 and 1 lead to the same state and hence to the same draws. The state must never be
  // zero, because a xorshift generator would stay at zero from then on.
  EXPECT_EQ(new_traffic_state({}, nullptr, std::nullopt, 600, 0).rng.state, 0x9E3779B97F4A7C15u);
  EXPECT_EQ(new_traffic_state({}, nullptr, std::nullopt, 600, 1).rng.state, 0x9E3779B97F4A7C15u);
  TrafficState s = new_traffic_state({}, nullptr, std::nullopt, 600, seed);
  EXPECT_EQ(s.rng.state, 0xd80dcd7831849571u);
  const float expected[] = {0.6442582607269287f, 0.4319312572479248f, 0.20816916227340698f, 0.7102981805801392f};
  // Compared without tolerance. The NewTrafficCar test uses these four numbers in the same order.
  for (const float u : expected) EXPECT_EQ(s.rng.uniform(), u);
}

TEST(CarHash, GivesFixedValuesPerIdAndMix) {
  struct Case {
    std::uint32_t id;
    std::array<float, 5> h;
  };
  const std::vector<Case> cases = {
      {1, {0.6444021f, 0.408349f, 0.1077525f, 0.4161841f, 0.7497762f}},
      {2, {0.0297745f, 0.8166981f, 0.8337438f, 0.7855889f, 0.6581761f}},
      {17, {0.4931552f, 0.299399f, 0.4988635f, 0.3921263f, 0.3153266f}},
      {0xFFFFFFFF, {0.210478f, 0.4039384f, 0.3298887f, 0.9985808f, 0.3777686f}},
  };
  // The order of the mixes must match the order of the five columns in the table, as k indexes
  // both.
  const std::array<std::uint32_t, 5> mixes = {hash_limit, hash_blink, hash_blink_phase, hash_lane_wish, hash_lane_check};
  for (const auto& c : cases)
    for (std::size_t k = 0; k < 5; ++k) EXPECT_NEAR(car_hash(c.id, mixes[k]), c.h[k], 1e-7) << c.id << " H" << k + 1;
  EXPECT_EQ(lowbias32(1), 0x688990c0u);
  // H1 = 0.0297745 drives faster than the limit, H1 = 0.4931552 a little slower.
  EXPECT_FLOAT_EQ(limit_factor_of(2), 1.15f + 0.0297745f * 0.2f / 0.15f);
  // From 0.15 upwards the factor runs from 0.9 towards 1.05; id 17 gets about 0.96.
  EXPECT_FLOAT_EQ(limit_factor_of(17), 0.9f + (0.4931552f - 0.15f) * 0.15f / 0.85f);
}

TEST(NewTrafficCar, FillsTheCarFromFourDrawsAndItsIdHashes) {
  TrafficState s = new_traffic_state({}, nullptr, std::nullopt, 600, seed);
  add_traffic_model(s, model_named("taxi", 14));
  // Model 0, paint index 5, and a start 2.5 along a route of segments 4 and 9. The new id is
  // passed in, so the caller decides when next_id is called.
  const TrafficCar car = new_traffic_car(s, CarId{17}, 0, 5, mode_police, halt_order, {4, 9}, 2.5f);
  EXPECT_EQ(car.id, CarId{17});
  EXPECT_EQ(car.paint, 15u);
  EXPECT_EQ(car.mode, mode_police);
  EXPECT_EQ(car.order, DrivingOrder{halt_order});
  EXPECT_EQ(car.route, (std::vector<SegmentId>{4, 9}));
  EXPECT_EQ(car.s, 2.5f);
  // A new car starts at half the cruise speed of its model, here 14 / 2.
  EXPECT_EQ(car.v, 7.0f);
  // The four draws are used up in this order: lateral offset, wander time, decision distance, honk
  // timer. Swapping two of them in new_traffic_car would change both values and fail here. The
  // offset lies between -0.5 and 0.49; this draw gives about 0.138.
  EXPECT_FLOAT_EQ(car.lateral, 0.99f * 0.6442582607269287f - 0.5f);
  EXPECT_FLOAT_EQ(car.wander_left, 10 + 20 * 0.4319312572479248f);
  EXPECT_FLOAT_EQ(car.decision_distance, 4 + 3.99f * 0.20816916227340698f);
  // The honk timer starts below zero, between -2 and -4, here at about -3.42.
  EXPECT_FLOAT_EQ(car.honk_timer, -(2 + 2 * 0.7102981805801392f));
  // From here on the values come from hashes of id 17, so they cost no draw and depend on the id
  // alone. The phase is a fraction of the car's own period, 0.4988635 * 0.799399 = 0.3988, and so
  // cannot exceed it.
  EXPECT_FLOAT_EQ(car.blink_period, 0.299399f + 0.5f);
  EXPECT_FLOAT_EQ(car.blink_phase, 0.4988635f * (0.299399f + 0.5f));
  EXPECT_FLOAT_EQ(car.lane_wish_timer, 10 + 50 * 0.3921263f);
  EXPECT_FLOAT_EQ(car.lane_check_timer, 0.25f * 0.3153266f);
  EXPECT_EQ(car.lane_candidate.kind, LaneCandidate::none);
  EXPECT_FALSE(car.wake || car.hit_pause || car.stop_at || car.lane_requirement || car.pursuit_point || car.track);
  ASSERT_TRUE(std::holds_alternative<LanePoint>(car.motion));
  EXPECT_EQ(std::get<LanePoint>(car.motion).pose.rotation, Quat{});
  // The state notes the paint index used for the model, not the paint number 15.
  EXPECT_EQ(s.model_paint.at(0), 5u);
  // The car is returned and not added to the state; callers push it themselves, as tests below do.
  EXPECT_TRUE(s.cars.empty());
}

TEST(NewTrafficCarDeathTest, StopsOnAModelIndexOutOfRange) {
  TrafficState s = new_traffic_state({}, nullptr, std::nullopt, 600, seed);
  // No model has been added, so index 0 is already out of range. The call runs in a child process
  // whose message must contain the given text.
  EXPECT_DEATH(new_traffic_car(s, CarId{1}, 0, 0, 0, order::None{}, {0}, 0), "traffic model");
}

TEST(AddTrafficModel, KeepsTheIndexOfANameAndReplacesItsRecord) {
  TrafficState s = new_traffic_state({}, nullptr, std::nullopt, 600, seed);
  EXPECT_EQ(add_traffic_model(s, model_named("taxi")), 0u);
  EXPECT_EQ(add_traffic_model(s, model_named("bus")), 1u);
  // Replacing the record in place matters because cars refer to their model by index. A removal or
  // a second entry would leave those indices pointing at the wrong record.
  EXPECT_EQ(add_traffic_model(s, model_named("taxi", 20)), 0u);
  ASSERT_EQ(s.models.size(), 2u);
  EXPECT_EQ(s.models[0].cruise_speed, 20.0f);
  EXPECT_EQ(s.model_names.at("bus"), 1u);
}

// Builds a full-sized grid with names in the given cells. Cells are stored row after row with 72
// columns, so index + 1 is the next column and index + 72 the next row. The index must be below
// columns * rows, as the write is not checked.
CarNameGrid grid_with(std::initializer_list<std::pair<std::size_t, const char*>> named) {
  CarNameGrid grid;
  grid.cells.resize(CarNameGrid::columns * CarNameGrid::rows);
  for (const auto& [index, name] : named) grid.cells[index] = name;
  return grid;
}

TEST(CarNamesNear, VisitsRingsRowsThenColumnsAndSkipsRepeats) {
  // The point (0, 0) lies in cell (36, 18), index 18 * 72 + 36.
  constexpr std::size_t centre = 18 * 72 + 36;
  const CarNameGrid grid = grid_with({{centre, "a"},
                                      {centre + 1, "b"},          // ring 1, row 0, column +1
                                      {centre - 72 + 1, "c"},     // ring 1, row -1, column +1
                                      {centre + 72 - 1, "a"},     // ring 1, a repeat
                                      {centre - 2 * 72 - 2, "d"}  // ring 2's first cell
                                      });
  EXPECT_EQ(car_names_near(grid, 0, 0, 0, 10), (std::vector<std::string>{"a"}));
  EXPECT_EQ(car_names_near(grid, 0, 0, 1, 10), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(car_names_near(grid, 0, 0, 2, 10), (std::vector<std::string>{"a", "c", "b", "d"}));
  // The limit counts distinct names and stops the walk: "b" lies in ring 1 too, but its row comes
  // after that of "c".
  EXPECT_EQ(car_names_near(grid, 0, 0, 2, 2), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(car_names_near(grid, 0, 0, -1, 10).empty());
  // Far outside: the clamped corner cell and its rings; huge rings cost the grid only.
  const CarNameGrid corner = grid_with({{0, "x"}, {73, "y"}, {71, "z"}});
  EXPECT_EQ(car_names_near(corner, -1e9f, -1e9f, 1, 10), (std::vector<std::string>{"x", "y"}));
  // NaN counts as cell 0: from (0, 18) the cell of row 1 comes a ring before that of row 0.
  EXPECT_EQ(car_names_near(corner, std::numeric_limits<float>::quiet_NaN(), 0, INT32_MAX, 10),
            (std::vector<std::string>{"y", "x", "z"}));
  // A table shorter than the grid leaves the later cells out.
  CarNameGrid short_grid;
  short_grid.cells = {std::string("only")};
  EXPECT_EQ(car_names_near(short_grid, 0, 0, 100, 10), (std::vector<std::string>{"only"}));
}

TEST(TrafficModelNames, ListsTaxiGridNamesBusesQueueAndExtrasOnce) {
  TrafficState s = new_traffic_state({}, nullptr, std::nullopt, 600, seed);
  // "taxi" is listed again here to show that the later mention is dropped.
  s.extra_model_names = {"police", "taxi"};
  s.spawn_queue.push_back({CarId{4}, "van", order::None{}, {}, {}, {}, 0, 0});
  EXPECT_EQ(traffic_model_names(s), (std::vector<std::string>{"taxi", "van", "police"}));
  // Three names near the own focus point (at the origin) add the bus of the far district; a
  // focus point near (3330, 2242) with three names adds the other.
  constexpr std::size_t centre = 18 * 72 + 36;
  s.car_grid = grid_with({{centre, "a"}, {centre + 1, "b"}, {centre - 1, "c"}});
  // "c" comes before "b" because its cell is one column to the left in the same row.
  EXPECT_EQ(traffic_model_names(s), (std::vector<std::string>{"taxi", "a", "c", "b", "ddbus", "van", "police"}));
  s.car_grid = grid_with({{centre, "a"}, {centre + 1, "b"}});
  // Two names near the focus point are too few for a bus.
  EXPECT_EQ(traffic_model_names(s), (std::vector<std::string>{"taxi", "a", "b", "van", "police"}));
  // Whole-number division gives row 4492 / 125 = 35 and column 7830 / 125 = 62, the cell that
  // holds the point (3330, 2242).
  const std::size_t east = static_cast<std::size_t>((2242 + 2250) / 125) * 72 + (3330 + 4500) / 125;
  s.car_grid = grid_with({{east, "e"}, {east + 1, "f"}, {east + 72, "g"}});
  s.focus[0].position = {3330, 0, 2242};
  EXPECT_EQ(traffic_model_names(s), (std::vector<std::string>{"taxi", "e", "f", "g", "sdbus", "van", "police"}));
}

// The names as the rule reads: taxi, each focus point's names near it and its bus, the queue's
// and the extra names, each kept at its first place.
std::vector<std::string> plain_model_names(const TrafficState& state) {
  std::vector<std::string> names = {"taxi"};
  for (const FocusPoint& f : state.focus) {
    const float x = f.position.x, z = f.position.z;
    // Reads the grid without a check, so the state passed in must have a car_grid.
    auto near =
        car_names_near(*state.car_grid, x, z, static_cast<std::int32_t>(state.grid_ring), state.grid_model_limit);
    // Counts what lies near this one point, including names that an earlier point has already
    // added. Counting new names alone would lose buses in a crowd.
    const bool bus = near.size() >= 3;
    for (auto& name : near) names.push_back(std::move(name));
    // 5026564 is 2242 squared: within 2242 m of (3330, 2242) the bus is "sdbus", beyond it
    // "ddbus". With a NaN coordinate the comparison is false, which gives "ddbus".
    if (bus) names.emplace_back((x - 3330) * (x - 3330) + (z - 2242) * (z - 2242) <= 5026564.0f ? "sdbus" : "ddbus");
  }
  for (const CarSpawnRequest& request : state.spawn_queue) names.push_back(request.model);
  for (const std::string& name : state.extra_model_names) names.push_back(name);
  std::vector<std::string> unique;
  for (auto& name : names)
    if (std::ranges::find(unique, name) == unique.end()) unique.push_back(std::move(name));
  return unique;
}

// A crowd's focus points, many in one cell of the grid and some across the district line of the
// buses, one not a number: the names are the plain rule's, in its order.
TEST(TrafficModelNames, ACrowdOfFocusPointsGivesThePlainNamesInTheirOrder) {
  core::XorShift64Star rng = core::XorShift64Star::seeded(85);
  for (int round = 0; round < 30; ++round) {
    TrafficState s = new_traffic_state({}, nullptr, std::nullopt, 600, seed);
    CarNameGrid grid;
    grid.cells.resize(CarNameGrid::columns * CarNameGrid::rows);
    // About a third of the cells get one of 40 names, so the same name turns up in several cells.
    for (auto& cell : grid.cells)
      if (rng.below(3) == 0) cell = "car" + std::to_string(rng.below(40));
    s.car_grid = grid;
    s.grid_ring = static_cast<std::uint32_t>(rng.below(3));
    // Limits run from 2 to 7. With a limit of 2 no point can reach the three names a bus needs.
    s.grid_model_limit = 2 + rng.below(6);
    // x = 3330 - 2242 = 1088 is where the district line crosses z = 2242. The crowd's centre lies
    // up to 399 m inside it, and every tenth point may stray 450 m, so in some rounds the points
    // fall on both sides.
    const float cx = 3330 - 2242 + static_cast<float>(rng.below(400)), cz = 2242;
    s.focus.clear();
    for (int i = 0; i < 120; ++i) {
      FocusPoint f;
      const float spread = i % 10 == 0 ? 900.0f : 60.0f;
      f.position = {cx + spread * (rng.uniform() - 0.5f), 0, cz + spread * (rng.uniform() - 0.5f)};
      s.focus.push_back(f);
    }
    s.focus[7].position.x = std::numeric_limits<float>::quiet_NaN();
    s.spawn_queue.push_back({CarId{4}, "van", order::None{}, {}, {}, {}, 0, 0});
    // "car3" may also be a name in the grid, in which case it must keep its earlier place.
    s.extra_model_names = {"police", "car3"};
    ASSERT_EQ(traffic_model_names(s), plain_model_names(s)) << round;
  }
  // Two points of one cell (the grid's last column, past its edge) on either side of the district
  // line: the second adds the other bus, though its cell's names were all met.
  TrafficState s = new_traffic_state({}, nullptr, std::nullopt, 600, seed);
  constexpr std::size_t edge = 35 * 72 + 71;
  s.car_grid = grid_with({{edge, "a"}, {edge - 1, "b"}, {edge + 72, "c"}});
  s.grid_ring = 1;
  s.grid_model_limit = 8;
  s.focus.resize(2);
  // The distances from the district's centre are 2241 and 2243, one metre to either side of the
  // line at 2242.
  s.focus[0].position = {3330 + 2241, 0, 2242};
  s.focus[1].position = {3330 + 2243, 0, 2242};
  EXPECT_EQ(traffic_model_names(s), (std::vector<std::string>{"taxi", "a", "b", "c", "sdbus", "ddbus"}));
  EXPECT_EQ(traffic_model_names(s), plain_model_names(s));
}

TEST(NextId, CountsUpAndAfterWrappingSkipsZeroAndIdsInUse) {
  TrafficState s = new_traffic_state({}, nullptr, std::nullopt, 600, seed);
  EXPECT_EQ(next_id(s), CarId{1});
  EXPECT_EQ(next_id(s), CarId{2});
  add_traffic_model(s, model_named("taxi"));
  // The largest 32-bit id: the next call hands it out, and the one after that has to wrap.
  s.next_car_id = 0xFFFFFFFF;
  // Ids 1, 2 and 3 are each taken in a different place: by a car, by a reservation and by a queued
  // spawn. After the wrap next_id must look in all three and pass over 0 as well, so it arrives at
  // 4.
  s.cars.push_back(new_traffic_car(s, CarId{1}, 0, 0, 0, order::None{}, {0}, 0));
  s.reserved_ids.insert(CarId{2});
  s.spawn_queue.push_back({CarId{3}, "van", order::None{}, {}, {}, {}, 0, 0});
  EXPECT_EQ(next_id(s), CarId{0xFFFFFFFF});
  EXPECT_EQ(next_id(s), CarId{4});
  EXPECT_EQ(next_id(s), CarId{5});
}

TEST(SetFocusPoints, PutsTheOwnPointFirstAndBuildsTheGridFromFive) {
  TrafficState s = new_traffic_state({}, nullptr, std::nullopt, 600, seed);
  // Three others and the own point make four, one short of the five that bring the grid.
  std::vector<FocusPoint> others(3, FocusPoint{1, {}, {0, 0, 1}, 8, {300, 0, 0}});
  TrafficStepInput input;
  input.focus_position = {1, 2, 3};
  input.focus_view = 1;
  input.focus_look = {0, 0, 1};
  input.focus_others = others;
  set_focus_points(s, input);
  ASSERT_EQ(s.focus.size(), 4u);
  EXPECT_EQ(s.focus[0], (FocusPoint{1, {}, {0, 0, 1}, 0, {1, 2, 3}}));
  EXPECT_EQ(s.focus[3].id, 8u);
  EXPECT_FALSE(s.focus_grid);
  others.push_back(others[0]);
  // Assigned again because what was set before the push_back covers three points, not four.
  input.focus_others = others;
  set_focus_points(s, input);
  ASSERT_TRUE(s.focus_grid);
  EXPECT_EQ(s.focus_grid->cell_size, 128.0f);
  // 300 / 128 = 2.34, hence cell 2. The numbers are indices into s.focus, where the own point at
  // index 0 lies in another cell.
  EXPECT_EQ(s.focus_grid->cells.at({2, 0}), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_TRUE(focus_near_candidate(focus_set(s), {310, 0, 0}));
}

TEST(DrainCarContacts, MovesABodysContactsAndLeavesAKinematicCarAlone) {
  TrafficState s = new_traffic_state({}, nullptr, std::nullopt, 600, seed);
  add_traffic_model(s, model_named("taxi"));
  s.cars.push_back(new_traffic_car(s, CarId{1}, 0, 0, 0, order::None{}, {0}, 0));
  s.cars.push_back(new_traffic_car(s, CarId{2}, 0, 0, 0, order::None{}, {0}, 0));
  // A car fresh from new_traffic_car follows its lane and has no body, so there is nothing to
  // drain and the result is null.
  EXPECT_EQ(drain_car_contacts(s, 0), nullptr);
  auto body = std::make_unique<VehicleState>();
  ObjectHit hit;
  hit.section_number = 3;
  body->object_hits.push_back(hit);
  body->contact_flags = 4;
  s.cars[1].motion = Body{std::move(body)};
  VehicleState* drained = drain_car_contacts(s, 1);
  ASSERT_NE(drained, nullptr);
  EXPECT_TRUE(drained->object_hits.empty());
  // Hits and flags are cleared as they are passed on; without that, the next drain would report
  // the same contact again.
  EXPECT_EQ(drained->contact_flags, 0);
  ASSERT_EQ(s.contacts.size(), 1u);
  EXPECT_EQ(s.contacts[0].section_number, 3u);
  EXPECT_EQ(s.hits, (std::vector<CarHit>{{CarId{2}, 4}}));
  drain_car_contacts(s, 1);
  EXPECT_EQ(s.hits.size(), 1u);  // a clear byte adds nothing
  EXPECT_DEATH(drain_car_contacts(s, 2), "traffic car");
}

TEST(SignalTime, IsTheClockModuloTheCycleHeldInDoublePrecision) {
  TrafficState s = new_traffic_state({}, nullptr, std::nullopt, 600, seed);
  s.clock = 100.5;
  // The cycle lasts 96 s: 100.5 - 96 = 4.5.
  EXPECT_EQ(signal_time(s), 4.5f);
  // Three days of driving steps: an f32 clock would have stopped; this one still counts.
  s.clock = 96.0 * 2700 + 3.25;
  EXPECT_EQ(signal_time(s), 3.25f);
  // Near 259203 s neighbouring floats are 1/64 s apart, coarser than one step of 1/120 s. The sum
  // and the modulo must therefore be done in double, and just the small remainder turned into a
  // float.
  s.clock += 1.0 / 120;
  EXPECT_FLOAT_EQ(signal_time(s), 3.25f + 1.0f / 120);
}

}  // namespace
}  // namespace brenvik::game::traffic
