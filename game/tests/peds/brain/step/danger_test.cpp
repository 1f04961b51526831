/*
 * Checks how pedestrians notice danger and react: cars that come close or touch, players who aim,
 * frights with a delay, zones to keep away from, and the barks that go with a mood. Most tests set
 * up a scene with a few pedestrians, call one perception function directly and read back the
 * activity, motion, fear and queued events. The crowd tests run two equal scenes side by side, one
 * using the cars filed by cell or the sights found beforehand and one without that help, and
 * demand the same outcome down to the random state. Cars must be in the scene's input before they
 * are filed, and sights must be found before anyone moves.
 */
#include "brenvik/game/peds/brain/step/danger.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "brenvik/game/peds/brain/step/alarm.hpp"
#include "brenvik/game/peds/brain/step/peds_step.hpp"
#include "peds/brain/step/handler_fixtures.hpp"

namespace brenvik::game {
namespace {

using namespace handler_fixtures;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// One car met by a walker and what must come of it. The activity is an index into the PedActivity
// variant, and `killed` is compared with the event only in cases where `hurt` is set.
struct CarCase {
  const char* name;
  NearCar car;
  std::size_t activity;  // the activity after perception
  bool hurt;
  bool killed;
};

// A crowd among many cars, some of them touching, fast or stopped, some not finite: with the
// cars filed by cell each pedestrian ends as the walk over the whole list leaves it (the
// pedestrians pushed more than a metre included), with the same events and draws; also when
// pedestrians stand elsewhere than at the filing.
TEST(CarPerception, FiledCarsAnswerAsTheWholeList) {
  core::XorShift64Star rng = core::XorShift64Star::seeded(2024);
  // These counts guard the test itself: two scenes in which nothing happened would also be equal,
  // so the random crowds must be shown to reach the touches, long pushes and events.
  std::size_t touched = 0, pushed_far = 0, rounds_with_events = 0, moved_and_touched = 0;
  for (int round = 0; round < 80; ++round) {
    const bool move_after_filing = round % 2 == 1;
    // Both scenes receive the same pedestrians in the same order and draw from random states of
    // their own. The generator above only lays out the crowd, so any difference comes from the
    // filing.
    Scene filed(one_lane()), plain(one_lane());
    std::vector<NearCar> cars;
    // The half width runs from 30 m to 100 m over eight rounds, so both crowded and sparse filings
    // occur.
    const float spread = 30.0f + 10.0f * static_cast<float>(round % 8);
    for (int i = 0; i < 60; ++i) {
      const Vec3 at{rng.uniform(-spread, spread), rng.uniform(-1, 1), rng.uniform(-spread, spread)};
      // Moved pedestrians meet fast cars, filed everywhere, too.
      const float fast = move_after_filing ? 70.0f : rng.uniform(0, 60.0f);
      // The velocity always lies along the car's facing. Every fifth car stands still, of the
      // others every seventh takes `fast`, and the rest stay below 12 m/s.
      const float a = rng.uniform(0, 6.2831855f), v = i % 5 == 0 ? 0.0f : i % 7 == 0 ? fast : rng.uniform(0, 12.0f);
      NearCar car = car_at(at, {v * std::sin(a), 0, v * std::cos(a)}, {std::sin(a), 0, std::cos(a)}, i % 3 != 0);
      // These are cars 4, 21, 38 and 55. The pedestrians below are placed in cars 0, 5, and so on
      // to 45, so none of them starts at a NaN position.
      if (i % 17 == 4) car.position.x = nan;
      cars.push_back(car);
    }
    std::vector<Vec3> before;
    for (int i = 0; i < 50; ++i) {
      // A fifth stand inside a car, pushed out of it (and on into the next cars).
      const Vec3 at = i % 5 == 0 ? cars[static_cast<std::size_t>(i)].position + Vec3{0.2f, 0, 0.1f}
                                 : Vec3{rng.uniform(-spread, spread), 0, rng.uniform(-spread, spread)};
      const float heading = rng.uniform(-3.1f, 3.1f);
      filed.at(at, heading);
      plain.at(at, heading);
      before.push_back(at);
    }
    filed.cars = plain.cars = cars;
    filed.input.cars = filed.cars;
    plain.input.cars = plain.cars;
    // Only this scene gets a filing; the plain one has none and walks its whole list.
    file_near_cars(filed.state, filed.input.cars);
    const auto& cells = filed.state.near_cars.cells;
    // The search looks for a neighbour pair that is equal or descending. Finding none proves
    // strictly ascending order, and with it that no (cell, car) pair is filed twice.
    EXPECT_EQ(std::ranges::adjacent_find(cells, std::greater_equal{}), cells.end()) << "round " << round;
    if (move_after_filing) {
      // In odd rounds every second pedestrian jumps, up to twice the spread from the centre, so it
      // may leave the area the cars cover. `before` takes the new place too, so that the jump is
      // not counted as a push.
      for (std::size_t i = 1; i < before.size(); i += 2) {
        const Vec3 at{rng.uniform(-2 * spread, 2 * spread), 0, rng.uniform(-2 * spread, 2 * spread)};
        filed.ped(i).pos = plain.ped(i).pos = before[i] = at;
      }
    }
    // Both scenes take the pedestrians in the same order, because events and random draws
    // accumulate from one to the next.
    for (std::size_t i = 0; i < before.size(); ++i) {
      perceive_cars(filed.state, i, filed.input);
      perceive_cars(plain.state, i, plain.input);
    }
    forget_near_cars(filed.state);
    for (std::size_t i = 0; i < before.size(); ++i) {
      const Ped& a = filed.ped(i);
      const Ped& b = plain.ped(i);
      SCOPED_TRACE(::testing::Message() << "round " << round << " pedestrian " << i);
      EXPECT_EQ(a.pos, b.pos);
      EXPECT_EQ(a.vel, b.vel);
      EXPECT_EQ(a.state, b.state);
      EXPECT_EQ(a.heading, b.heading);
      EXPECT_EQ(a.fear, b.fear);
      EXPECT_EQ(a.pending, b.pending);
      EXPECT_EQ(a.vitals.health, b.vitals.health);
      touched += a.pos != before[i];
      moved_and_touched += move_after_filing && i % 2 == 1 && a.pos != before[i];
      // The distance is measured on the ground plane. A push of more than a metre matters because
      // it can carry the pedestrian near cars that its starting place was not close to.
      pushed_far += std::hypot(a.pos.x - before[i].x, a.pos.z - before[i].z) > 1.0f;
    }
    EXPECT_EQ(filed.state.events.size(), plain.state.events.size());
    rounds_with_events += !plain.state.events.empty();
    // An extra or missing random draw shows up here even where every pedestrian ended alike.
    EXPECT_EQ(filed.state.rng.state, plain.state.rng.state);
  }
  // Of the 4000 pedestrians checked, 600 start in a car: ten a round, less the five that are moved
  // away in each odd round.
  EXPECT_GT(touched, 400u);
  EXPECT_GT(pushed_far, 40u);
  EXPECT_GT(rounds_with_events, 10u);
  EXPECT_GE(moved_and_touched, 4u);  // pedestrians moved after the filing meet cars too
}

// The filing is in ascending (cell, car) order wherever the cars are: around the origin (cells
// of both signs), far in the negative quarter, and near cars with one 100,000 km away (a span too
// wide to count into buckets), and the filed cars answer each pedestrian as the whole list does.
TEST(CarPerception, TheFilingIsInOrderWhereverTheCarsAre) {
  struct Case {
    Vec3 centre;
    float spread;
    bool one_far;
  };
  // The large negative centre puts the whole filing at cells far below zero. The last two cases
  // add one car so distant that the filing has to be ordered in another way.
  for (const Case c : {Case{{0, 0, 0}, 150, false}, Case{{-40000, 0, -7000}, 300, false},
                       Case{{0, 0, 0}, 100, true}, Case{{5000, 0, -20}, 60, true}}) {
    core::XorShift64Star rng = core::XorShift64Star::seeded(77);
    Scene filed(one_lane()), plain(one_lane());
    for (int i = 0; i < 40; ++i) {
      const Vec3 at = c.centre + Vec3{rng.uniform(-c.spread, c.spread), 0, rng.uniform(-c.spread, c.spread)};
      const float a = rng.uniform(0, 6.2831855f), v = rng.uniform(0, 20.0f);
      filed.cars.push_back(car_at(at, {v * std::sin(a), 0, v * std::cos(a)}, {std::sin(a), 0, std::cos(a)}, i % 2 == 0));
    }
    // The pedestrians stay around the centre, so the distant car tests the filing and not their
    // reactions.
    if (c.one_far) filed.cars[7].position = {1.0e8f, 0, -1.0e8f};
    for (int i = 0; i < 40; ++i) {
      const Vec3 at = c.centre + Vec3{rng.uniform(-c.spread, c.spread), 0, rng.uniform(-c.spread, c.spread)};
      filed.at(at, 0.5f);
      plain.at(at, 0.5f);
    }
    plain.cars = filed.cars;
    filed.input.cars = filed.cars;
    plain.input.cars = plain.cars;
    file_near_cars(filed.state, filed.input.cars);
    const auto& cells = filed.state.near_cars.cells;
    // Forty cars give more than 100 entries, so cars are filed under several cells, and a
    // pedestrian can find a car without standing in the cell of its centre.
    EXPECT_GT(cells.size(), 100u);
    EXPECT_EQ(std::ranges::adjacent_find(cells, std::greater_equal{}), cells.end());
    for (std::size_t i = 0; i < 40; ++i) {
      perceive_cars(filed.state, i, filed.input);
      perceive_cars(plain.state, i, plain.input);
      EXPECT_EQ(filed.ped(i).pos, plain.ped(i).pos);
      EXPECT_EQ(filed.ped(i).state, plain.ped(i).state);
      EXPECT_EQ(filed.ped(i).fear, plain.ped(i).fear);
    }
    EXPECT_EQ(filed.state.rng.state, plain.state.rng.state);
  }
}

// Sights found for a crowd among cars and an aiming player, then every third pedestrian moved
// 3 m (as a push in the steps before its own would move it): each pedestrian perceives the cars
// and the aim as without sights, those still in place from their sights, the moved ones from where
// they stand.
TEST(CarPerception, SightsAnswerOnlyFromThePlaceTheyWereFoundAt) {
  core::XorShift64Star rng = core::XorShift64Star::seeded(77);
  // As in the crowd test above, these counts show that both paths really ran: moved pedestrians
  // that reacted, and cars answered from a sight.
  std::size_t moved_and_reacting = 0, cars_from_sight = 0;
  for (int round = 0; round < 30; ++round) {
    Scene sighted(one_lane()), plain(one_lane());
    std::vector<NearCar> cars;
    for (int i = 0; i < 24; ++i) {
      const Vec3 at{rng.uniform(-40, 40), 0, rng.uniform(-40, 40)};
      const float a = rng.uniform(0, 6.2831855f), v = rng.uniform(0, 12.0f);
      cars.push_back(car_at(at, {v * std::sin(a), 0, v * std::cos(a)}, {std::sin(a), 0, std::cos(a)}, i % 3 != 0));
    }
    FocusPlayer aiming;
    aiming.presence = 1;
    aiming.position = {0, 0, 0};
    aiming.aim_origin = {0, 1.5f, 0};
    const float b = rng.uniform(0, 6.2831855f);
    // The aim is level, from 1.5 m above the origin, so a pedestrian put 6 m out along this
    // direction stands in its way.
    aiming.aim_direction = {std::sin(b), 0, std::cos(b)};
    std::vector<Vec3> later;
    for (int i = 0; i < 60; ++i) {
      const Vec3 at{rng.uniform(-40, 40), 0, rng.uniform(-40, 40)};
      const float heading = rng.uniform(-3.1f, 3.1f);
      sighted.at(at, heading);
      plain.at(at, heading);
      // The moved ones land in a car or on the aim's line, where the place they left saw neither.
      Vec3 to = at;
      // Every third pedestrian moves, half of these into cars 0, 2, and so on to 18, the other
      // half onto the aim's line. A stale sight used for one of them would miss that danger and
      // split the two scenes.
      if (i % 3 == 0) to = i % 6 == 0 ? cars[static_cast<std::size_t>(i / 3 % 24)].position + Vec3{0.2f, 0, 0.1f}
                                      : Vec3{aiming.aim_direction.x * 6, 0, aiming.aim_direction.z * 6};
      later.push_back(to);
    }
    // The activity a pedestrian starts with, taken before any perception, so that a changed index
    // later means a reaction.
    const std::size_t start = plain.ped(0).state.index();
    // Here both scenes file their cars, which leaves the sights as the one difference between
    // them.
    for (Scene* scene : {&sighted, &plain}) {
      scene->cars = cars;
      scene->input.cars = scene->cars;
      scene->input.own.player = aiming;
      file_near_cars(scene->state, scene->input.cars);
    }
    // The threshold of 0 lets this crowd of 60 have sights, and the size checked below shows one
    // for each. They have to be found before the loop moves anyone, since a sight belongs to the
    // place it was found at.
    sighted.state.split_brain_at = 0;
    peds_look_around(sighted.state, sighted.input);
    ASSERT_EQ(sighted.state.sights.size(), later.size());
    for (std::size_t i = 0; i < later.size(); ++i) {
      // Each pedestrian moves just before its own turn, so those with a higher index still stand
      // at their old places.
      sighted.ped(i).pos = plain.ped(i).pos = later[i];
      // A pedestrian still where its sight was found is answered from the sight, a moved one not.
      const PedSight* sight = sight_for(sighted.state, i);
      EXPECT_EQ(sight != nullptr, i % 3 != 0) << "round " << round << " pedestrian " << i;
      cars_from_sight += sight != nullptr && sight->cars_known;
      perceive_cars(sighted.state, i, sighted.input);
      perceive_cars(plain.state, i, plain.input);
      notice_aiming_players(sighted.state, i, sighted.input);
      notice_aiming_players(plain.state, i, plain.input);
    }
    for (std::size_t i = 0; i < later.size(); ++i) {
      const Ped& a = sighted.ped(i);
      const Ped& b = plain.ped(i);
      SCOPED_TRACE(::testing::Message() << "round " << round << " pedestrian " << i);
      EXPECT_EQ(a.pos, b.pos);
      EXPECT_EQ(a.vel, b.vel);
      EXPECT_EQ(a.state, b.state);
      EXPECT_EQ(a.fear, b.fear);
      EXPECT_EQ(a.vitals.health, b.vitals.health);
      moved_and_reacting += i % 3 == 0 && b.state.index() != start;
    }
    EXPECT_EQ(sighted.state.events.size(), plain.state.events.size());
    EXPECT_EQ(sighted.state.rng.state, plain.state.rng.state);
  }
  // Twenty pedestrians move in each round, 600 in all, so more than one in twenty of them must
  // react.
  EXPECT_GT(moved_and_reacting, 30u);
  // Forty of the 60 stay in place each round, 1200 over all rounds, and at least nine tenths of
  // them must have had their cars answered from the sight.
  EXPECT_GT(cars_from_sight, 30u * 40 * 9 / 10);
}

// A walker at the origin facing +z (heading 0) meets one car.
TEST(CarPerception, CarsAtSeveralSpeedsAndAnglesDodgeKnockDownOrPass) {
  const std::size_t walk = activity_index<activity::Walk>(), aside = activity_index<activity::StepAside>(),
                    knocked = activity_index<activity::Knocked>(), blocked = activity_index<activity::Blocked>();
  // Touching cars knock down above 2 m/s and kill from 6 m/s on; the cases at exactly 2 and 6 pin
  // which side each limit belongs to. At z = 2.2 a car facing the walker has its front at 0.2,
  // because it reaches 2 m ahead of its centre, and that is within the walker's body.
  const CarCase cases[] = {
      {"head-on at 5 m/s, 15 m away: steps aside", car_at({0, 0, 15}, {0, 0, -5}, {0, 0, -1}), aside, false, false},
      {"from behind at 5 m/s, 6 m back: steps aside", car_at({0, 0, -6}, {0, 0, 5}, {0, 0, 1}), aside, false, false},
      {"head-on 60 m away: too far", car_at({0, 0, 60}, {0, 0, -5}, {0, 0, -1}), walk, false, false},
      {"passing 10 m to the side", car_at({10, 0, -10}, {0, 0, 5}, {0, 0, 1}), walk, false, false},
      {"crossing ahead at 1.1 m/s", car_at({0, 0, 6}, {0, 0, -1.1f}, {0, 0, -1}), walk, false, false},
      {"a traffic car (not physical) coming at 5 m/s", car_at({0, 0, 15}, {0, 0, -5}, {0, 0, -1}, false), walk, false,
       false},
      {"behind the car that drives away", car_at({0, 0, 6}, {0, 0, 5}, {0, 0, 1}), walk, false, false},
      {"a stopped car 3 m ahead across the way", car_at({0, 0, 4}, {0, 0, 0}, {1, 0, 0}), blocked, false, false},
      {"touching at 4 m/s: knocked down", car_at({0, 0, 2.2f}, {0, 0, -4}, {0, 0, -1}), knocked, true, false},
      {"touching at 8 m/s: killed", car_at({0, 0, 2.2f}, {0, 0, -8}, {0, 0, -1}), knocked, true, true},
      {"touching at exactly 6 m/s: killed", car_at({0, 0, 2.2f}, {0, 0, -6}, {0, 0, -1}), knocked, true, true},
      {"touching at exactly 2 m/s: shoved", car_at({0, 0, 2.2f}, {0, 0, -2}, {0, 0, -1}), walk, false, false},
      {"a car with a NaN position", car_at({nan, 0, 2.2f}, {0, 0, -8}, {0, 0, -1}), walk, false, false},
      {"a car with an infinite velocity", car_at({0, 0, 2.2f}, {0, 0, -INFINITY}, {0, 0, -1}), walk, false, false},
  };
  for (const CarCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(one_lane());
    Ped& p = scene.at({0, 0, 0}, 0);
    scene.cars = {c.car};
    // perceive_cars is called without a scene step, so the cars have to be put into the input
    // here.
    scene.input.cars = scene.cars;
    perceive_cars(scene.state, 0, scene.input);
    EXPECT_EQ(p.state.index(), c.activity);
    const auto hurts = scene.events<sim_event::Hurt>();
    // The count must be right before the first entry is read below, so this one stops the test.
    ASSERT_EQ(hurts.size(), c.hurt ? 1u : 0u);
    if (c.hurt) {
      EXPECT_EQ(hurts[0].killed, c.killed);
      EXPECT_EQ(p.vitals.health <= 0, c.killed);
      EXPECT_TRUE(std::holds_alternative<hurt::TrafficCar>(hurts[0].cause));
      EXPECT_EQ(scene.events<sim_event::Sound>().at(0).id, "NPC_HITCAR");
    }
    // This matters for the cars with a NaN position or an infinite velocity: they must be passed
    // over, since one such value in the pedestrian's motion would spread through later steps.
    EXPECT_TRUE(peds_math::finite(p.pos) && peds_math::finite(p.vel) && std::isfinite(p.heading));
  }
}

TEST(CarPerception, ACarThePedestrianIsNotLookingAtIsSeenFromCloserOnly) {
  // The walker faces +z. A car's point 4 s ahead is seen within 26.4 m (above 3.5 m/s) or 8.8 m,
  // and within 0.3 of that squared reach when it lies less than 60 degrees off the facing.
  struct Case {
    const char* name;
    NearCar car;
    bool dodges;
  };
  // The 0.3 applies to the squared reach, so the distance itself shrinks by the square root of
  // 0.3, about 0.548.
  const float fast = 26.4f * std::sqrt(0.3f), slow = 8.8f * std::sqrt(0.3f);  // 14.46 m, 4.82 m
  // The car's place is chosen from its point 4 s ahead. The one just inside starts at z = -34.26
  // and covers 20 m, so its point is 14.26 m behind the walker, under the 14.46 m limit; the one
  // just outside ends 14.66 m away. At 3 m/s the point lies 12 m ahead of the car.
  const Case cases[] = {
      {"ahead, 20 m to its point", car_at({0, 0, 40}, {0, 0, -5}, {0, 0, -1}), true},
      {"behind, 20 m to its point", car_at({0, 0, -40}, {0, 0, 5}, {0, 0, 1}), false},
      {"behind, just inside the shortened reach", car_at({0, 0, -20 - (fast - 0.2f)}, {0, 0, 5}, {0, 0, 1}), true},
      {"behind, just outside it", car_at({0, 0, -20 - (fast + 0.2f)}, {0, 0, 5}, {0, 0, 1}), false},
      {"slow, behind, inside", car_at({0, 0, -12 - (slow - 0.1f)}, {0, 0, 3}, {0, 0, 1}), true},
      {"slow, behind, outside", car_at({0, 0, -12 - (slow + 0.1f)}, {0, 0, 3}, {0, 0, 1}), false},
      {"slow, ahead, at the same distance", car_at({0, 0, 12 + (slow + 0.1f)}, {0, 0, -3}, {0, 0, -1}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(one_lane());
    Ped& p = scene.at({0, 0, 0}, 0);
    scene.cars = {c.car};
    scene.input.cars = scene.cars;
    perceive_cars(scene.state, 0, scene.input);
    EXPECT_EQ(std::holds_alternative<activity::StepAside>(p.state), c.dodges);
  }
  // Looking 55 degrees off (cos 0.57) counts as looking, 65 degrees off (cos 0.42) does not: a
  // point 20 m away at each angle, the car coming straight at the walker.
  for (const auto& [degrees, dodges] : {std::pair{55.0f, true}, std::pair{65.0f, false}}) {
    SCOPED_TRACE(degrees);
    const float a = degrees * 3.14159265f / 180.0f;
    const Vec3 toward{std::sin(a), 0, std::cos(a)};
    Scene scene(one_lane());
    Ped& p = scene.at({0, 0, 0}, 0);
    // At 5 m/s from 40 m out along `toward`: its point 4 s ahead is 20 m out.
    scene.cars = {car_at(toward * 40.0f, toward * -5.0f, toward * -1.0f)};
    scene.input.cars = scene.cars;
    perceive_cars(scene.state, 0, scene.input);
    EXPECT_EQ(std::holds_alternative<activity::StepAside>(p.state), dodges);
  }
}

TEST(CarPerception, AKnockDownThrowsTheBodyAlongTheCarAndFacesIt) {
  Scene scene(one_lane());
  Ped& p = scene.at({0, 0, 0}, 1.0f);
  p.id = PedId{4};  // id mod 3 = 1: no sideways part
  NearCar car = car_at({0, 0, 2.2f}, {0, 0, -8}, {0, 0, -1});
  // The player flag changes the cause from a traffic car to a player's car, which carries the
  // speed, and also makes the accident a witnessed crime.
  car.player = 1;
  scene.cars = {car};
  scene.input.cars = scene.cars;
  perceive_cars(scene.state, 0, scene.input);
  ASSERT_TRUE(is<activity::Knocked>(p));
  // At 8 m/s the body leaves with 7.2 m/s along the car's way and 0.15 * 8 + 1.5 = 2.7 m/s upward.
  EXPECT_FLOAT_EQ(p.vel.z, -8 * 0.9f);
  EXPECT_FLOAT_EQ(p.vel.y, 0.15f * 8 + 1.5f);
  EXPECT_NEAR(p.heading, 0.0f, 1e-6);  // atan2(-0, 1): facing the car at +z
  EXPECT_FALSE(p.lane.has_value());
  EXPECT_EQ(p.fear, 30 * p.timidity);
  ASSERT_TRUE(p.last_hurt && std::holds_alternative<hurt::PlayerCar>(*p.last_hurt));
  EXPECT_EQ(std::get<hurt::PlayerCar>(*p.last_hurt).speed, 8.0f);
  ASSERT_EQ(scene.events<sim_event::Witness>().size(), 1u);
  EXPECT_EQ(scene.events<sim_event::Witness>()[0].crime, Crime::RunOver);
}

// The car's front is at 2.2 - 2 = 0.2 and the body keeps 0.3 m from it, so the walker ends at z =
// -0.1. For the body on the ground the front is at -0.5 and clearing it would take 0.8 m, but a
// single call moves it 0.05 m. That car drives at a speed that kills a standing walker, yet the
// body stays down.
TEST(CarPerception, AStandingCarPushesOutOfItsBodyWithoutABumpAndABodyOnTheGroundMovesAtMost5cm) {
  Scene scene(one_lane());
  Ped& p = scene.at({0, 0, 0});
  scene.cars = {car_at({0, 0, 2.2f}, {0, 0, 0}, {0, 0, -1})};
  scene.input.cars = scene.cars;
  perceive_cars(scene.state, 0, scene.input);
  EXPECT_NEAR(p.pos.z, -0.1f, 1e-5);
  // A car that stands still pushes the walker out but gives no reason to react, so nothing is
  // queued.
  EXPECT_EQ(p.pending.kind, no_reaction);
  EXPECT_TRUE(is<activity::Walk>(p));

  p.pos = {0, 0, 0};
  p.state = activity::Down{3};
  scene.cars = {car_at({0, 0, 1.5f}, {0, 0, -8}, {0, 0, -1})};
  scene.input.cars = scene.cars;
  perceive_cars(scene.state, 0, scene.input);
  EXPECT_NEAR(p.pos.z, -0.05f, 1e-6);
  EXPECT_TRUE(is<activity::Down>(p));
}

TEST(CarPerception, AMovingCarShovesAndQueuesABumpUnlessAlreadyFleeing) {
  for (const bool fleeing : {false, true}) {
    Scene scene(one_lane());
    Ped& p = scene.at({0, 0, 0});
    if (fleeing) p.state = activity::Flee{{0, 0, 9}};
    // The car slides sideways at 1 m/s, below the knock-down limit, with its front touching the
    // walker. The shove is 1.5 m/s away from the car body, not along its motion.
    scene.cars = {car_at({0, 0, 2.2f}, {1, 0, 0}, {0, 0, -1})};
    scene.input.cars = scene.cars;
    perceive_cars(scene.state, 0, scene.input);
    EXPECT_NEAR(p.vel.z, -1.5f, 1e-6);
    // Both are shoved alike, but a pedestrian already in flight gets no bump queued, which would
    // otherwise compete with the flight.
    EXPECT_EQ(p.pending.kind, fleeing ? no_reaction : 2);
  }
}

TEST(CarPerception, ADodgeBesideAWallFlattensAgainstIt) {
  // The car comes down +z toward the walker at the origin; the wall stands 1.5 m to the walker's
  // side (x = 1.5), the side away from the car's path at x = -1.
  std::vector<testkit::sim::FakeTriangle> t = floor_over(-100, 100).triangles();
  testkit::sim::add_wall(t, {1.5f, 0, 20}, {1.5f, 0, -20}, 3);
  Scene scene(one_lane(), {}, testkit::sim::FakeFrameCollision(std::move(t)));
  Ped& p = scene.at({0, 0, 0});
  // The lane is set so that the check below shows it being given up, and not merely missing from
  // the start.
  p.lane = 0;
  NearCar car = car_at({-1, 0, 12}, {0, 0, -5}, {0, 0, -1});
  car.player = 1;
  scene.cars = {car};
  scene.input.cars = scene.cars;
  perceive_cars(scene.state, 0, scene.input);
  ASSERT_TRUE(is<activity::Flatten>(p));
  // The walker stands 0.35 m off the wall, at x = 1.15, and faces -x with its back to the wall.
  // Headings are atan2(x, z), so that is minus a quarter turn.
  EXPECT_NEAR(p.pos.x, 1.5f - 0.35f, 1e-4);
  EXPECT_NEAR(p.heading, std::atan2(-1.0f, -0.0f), 1e-5);
  EXPECT_EQ(p.fear, 5.0f);
  EXPECT_FALSE(p.lane.has_value());
  // The near miss is witnessed as reckless driving because the car is a player's, although no one
  // was hurt.
  ASSERT_EQ(scene.events<sim_event::Witness>().size(), 1u);
  EXPECT_EQ(scene.events<sim_event::Witness>()[0].crime, Crime::RecklessDriving);
}

TEST(PendingReaction, AWatchTurnsAWalkerAndAFrightSendsItAway) {
  // The id decides how a fright is answered: 3 and 7 leave a remainder of 3 when divided by 4 and
  // flee, while 4 leaves 0 and keeps away for 10 s.
  for (const std::uint32_t id : {3u, 4u, 7u}) {
    SCOPED_TRACE(id);
    Scene scene(one_lane());
    Ped& p = scene.walker(0, 50);
    p.id = PedId{id};
    // A pending reaction holds its delay, its kind and the point it concerns; kind 1 is a fright
    // and kind 0 a watch. The delay of 0.01 s is shorter than the step, so one call takes it.
    p.pending = {0.01f, 1, {50, 0, 5}};
    take_pending_reaction(scene.state, 0, 1.0f / 30);
    EXPECT_EQ(p.pending.kind, no_reaction);
    EXPECT_EQ(p.fear, 30 * p.timidity);
    if (id % 4 == 3) {
      EXPECT_TRUE(is<activity::Flee>(p));
    } else {
      ASSERT_TRUE(is<activity::KeepAway>(p));
      EXPECT_EQ(std::get<activity::KeepAway>(p.state).timer, 10.0f);
    }
    EXPECT_EQ(scene.events<sim_event::Panic>().size(), 1u);
    // A second fright while afraid queues no second Panic.
    p.pending = {0, 1, {50, 0, 6}};
    take_pending_reaction(scene.state, 0, 1.0f / 30);
    EXPECT_EQ(scene.events<sim_event::Panic>().size(), 1u);
  }
  Scene scene(one_lane());
  Ped& p = scene.walker(0, 50);
  // Two calls of 0.25 s use up the delay of 0.5 s exactly, so the reaction is taken as soon as
  // nothing is left of it.
  p.pending = {0.5f, 0, {50, 0, 5}};
  take_pending_reaction(scene.state, 0, 0.25f);
  EXPECT_TRUE(is<activity::Walk>(p));  // still waiting out the delay
  take_pending_reaction(scene.state, 0, 0.25f);
  ASSERT_TRUE(is<activity::Watch>(p));
  // The watch lasts 4 to 7 s depending on the id, so onlookers with neighbouring ids do not all
  // turn away together.
  EXPECT_EQ(std::get<activity::Watch>(p.state).timer, 4.0f + static_cast<float>((p.id.value + 1) % 4));
  EXPECT_EQ(p.alarmed, 0.0f);
}

TEST(PendingReaction, CrossersCopsAndNonFinitePointsKeepTheirActivity) {
  Scene scene(one_lane());
  Ped& crosser = scene.walker(0, 50);
  crosser.state = activity::Cross{};
  // A crosser becomes afraid but keeps crossing, since dropping the activity would leave it
  // standing in the road. With no change of activity there is no Panic either.
  crosser.pending = {0, 1, {1, 0, 1}};
  take_pending_reaction(scene.state, 0, 0.1f);
  EXPECT_TRUE(is<activity::Cross>(crosser));
  EXPECT_GT(crosser.fear, 0);
  EXPECT_TRUE(scene.events<sim_event::Panic>().empty());

  Ped& cop = scene.walker(0, 20);
  cop.cop = 1;
  cop.pending = {0, 1, {2, 0, 2}};
  take_pending_reaction(scene.state, 1, 0.1f);
  EXPECT_TRUE(is<activity::Walk>(cop));
  // A cop records where the threat is without becoming afraid and without leaving its walk.
  EXPECT_EQ(cop.threat, (Vec3{2, 0, 2}));
  EXPECT_EQ(cop.fear, 0.0f);

  Ped& odd = scene.walker(0, 70);
  // A point that is not finite uses up the reaction without being stored, so no later flight is
  // steered from a NaN threat.
  odd.pending = {0, 1, {nan, 0, 2}};
  take_pending_reaction(scene.state, 2, 0.1f);
  EXPECT_TRUE(is<activity::Walk>(odd));
  EXPECT_EQ(odd.pending.kind, no_reaction);
  EXPECT_TRUE(peds_math::finite(odd.threat));
}

TEST(PendingReaction, AShotNearbyMakesAWalkerFleeOrKeepAwayAfterItsDelay) {
  Scene scene(one_lane());
  for (std::uint32_t i = 0; i < 8; ++i) scene.walker(0, 10.0f + 5.0f * static_cast<float>(i));
  // The walkers stand at x = 10 to 45, the farthest 20 m along the lane from the shot, so the 30 m
  // radius covers all eight. The half second below must outlast the longest delay any of them was
  // given.
  alarm_peds_near(scene.state, {30, 0, 3}, 30.0f, true, false);
  scene.run(0.5f);
  for (const Ped& p : scene.state.peds) {
    SCOPED_TRACE(p.id.value);
    EXPECT_TRUE(p.id.value % 4 == 3 ? is<activity::Flee>(p) : is<activity::KeepAway>(p));
    EXPECT_EQ(p.threat, (Vec3{30, 0, 3}));
  }
  EXPECT_EQ(scene.events<sim_event::Panic>().size(), 8u);
}

TEST(AimingPlayers, APlayerAimingAtTheChestWithin25mRaisesHands) {
  struct AimCase {
    float distance;
    float offset;
    bool hands_up;
  };
  // The limit of 25 m is bracketed by 24.9 and 25.5. A player only 0.4 m away is too close to
  // count, an aim 0.5 m to the side still does, and one 1 m to the side misses.
  for (const AimCase c : {AimCase{10, 0, true}, AimCase{24.9f, 0.5f, true}, AimCase{25.5f, 0, false},
                          AimCase{0.4f, 0, false}, AimCase{10, 1.0f, false}}) {
    SCOPED_TRACE(c.distance);
    Scene scene(one_lane());
    Ped& p = scene.at({0, 0, 0});
    p.vel = {1, 0, 0};
    scene.input.own.player.presence = 1;
    scene.input.own.player.aim_origin = {c.offset, 1.3f, -c.distance};
    scene.input.own.player.aim_direction = {0, 0, 1};
    notice_aiming_players(scene.state, 0, scene.input);
    EXPECT_EQ(is<activity::HandsUp>(p), c.hands_up);
    // The Panic event goes with raising the hands, so an aim that does not count must leave no
    // event behind.
    EXPECT_EQ(scene.events<sim_event::Panic>().size(), c.hands_up ? 1u : 0u);
    if (c.hands_up) {
      EXPECT_EQ(p.vel, (Vec3{}));
    }
  }
}

TEST(AimingPlayers, TheTagsSayWhoAimsAndAKeptAimHoldsTheHandsUp) {
  // Among these tags the one with all bits set is answered differently by the second argument: no
  // aim with true, an aim with false. The odd tags 1 and 3 aim, while 0 and 2 do not.
  EXPECT_TRUE(player_aims(FocusPlayer{1}, true));
  EXPECT_TRUE(player_aims(FocusPlayer{3}, true));
  EXPECT_FALSE(player_aims(FocusPlayer{0}, true));
  EXPECT_FALSE(player_aims(FocusPlayer{2}, true));
  EXPECT_FALSE(player_aims(FocusPlayer{0xFFFFFFFFu}, true));
  EXPECT_TRUE(player_aims(FocusPlayer{1}, false));
  EXPECT_TRUE(player_aims(FocusPlayer{0xFFFFFFFFu}, false));
  EXPECT_FALSE(player_aims(FocusPlayer{0}, false));
  EXPECT_FALSE(player_aims(FocusPlayer{2}, false));

  Scene scene(one_lane());
  Ped& p = scene.at({0, 0, 0});
  // The hands are already up with 0.2 s left. A player who keeps aiming sets the timer back to 1.5
  // s, and no second Panic follows, because nothing new has started.
  p.state = activity::HandsUp{0.2f};
  FocusRecord other;
  other.player.presence = 7;
  other.player.aim_origin = {0, 1.3f, -5};
  other.player.aim_direction = {0, 0, 1};
  std::vector<FocusRecord> others{other};
  scene.input.others = others;
  notice_aiming_players(scene.state, 0, scene.input);
  EXPECT_EQ(std::get<activity::HandsUp>(p.state).timer, 1.5f);
  EXPECT_TRUE(scene.events<sim_event::Panic>().empty());

  // A knocked-down body raises no hands.
  p.state = activity::Knocked{};
  notice_aiming_players(scene.state, 0, scene.input);
  EXPECT_TRUE(is<activity::Knocked>(p));
}

TEST(KeepAwayZones, ACalmWalkerInsideAZoneKeepsAwayFromItsPoint) {
  Scene scene(one_lane());
  // This zone contains the walker too and comes first, but its point is not finite, so the search
  // has to go on to the second zone instead of stopping here.
  scene.state.keep_away.push_back({-1, -1, 1, 1, {nan, 0, 0}});
  scene.state.keep_away.push_back({-2, -2, 2, 2, {5, 0, 5}});
  Ped& p = scene.at({0.5f, 0, 0.5f});
  notice_keep_away_zones(scene.state, 0);
  ASSERT_TRUE(is<activity::KeepAway>(p));
  EXPECT_EQ(std::get<activity::KeepAway>(p.state), (activity::KeepAway{{5, 0, 5}, 20}));
  Ped& afraid = scene.at({0.5f, 0, 0.5f});
  // A pedestrian already afraid is left with its own reaction: even a fear of 1 keeps the zone
  // from taking hold.
  afraid.fear = 1;
  notice_keep_away_zones(scene.state, 1);
  EXPECT_TRUE(is<activity::Walk>(afraid));
}

TEST(BarkMood, AFleeingPedestrianPanicsOnceUntilItIsDueAgain) {
  Scene scene(one_lane());
  Ped& p = scene.at({0, 0, 0});
  p.state = activity::Flee{{3, 0, 3}};
  update_bark_mood(scene.state, 0);
  EXPECT_EQ(p.bark_mood, 13);
  auto barks = scene.events<sim_event::Bark>();
  ASSERT_EQ(barks.size(), 1u);
  EXPECT_EQ(barks[0].kind, BarkKind::Panic);
  // The mood is unchanged and not yet due: nothing more, even with the bubble's bark free again.
  scene.state.bark_context.barked = scene.state.bark_context.bark_taken = false;
  scene.state.bark_time = 100;
  p.since_bark = 15;
  update_bark_mood(scene.state, 0);
  EXPECT_EQ(scene.events<sim_event::Bark>().size(), 1u);
  // Past 20 + (h mod 5) s it is due again.
  p.since_bark = 25;
  update_bark_mood(scene.state, 0);
  EXPECT_EQ(scene.events<sim_event::Bark>().size(), 2u);

  // The mood is put to 0 by hand to show that the dead keep what they have.
  p.state = activity::Dead{};
  p.bark_mood = 0;
  update_bark_mood(scene.state, 0);
  EXPECT_EQ(p.bark_mood, 0);

}

TEST(BarkMood, EachActivityHasItsMood) {
  // For a crossing the pace counts as well as the activity: a dive within it has the mood of the
  // other dodges, and a plain crossing that of walking.
  const std::pair<PedActivity, int> moods[] = {
      {activity::Cross{{}, {}, {}, cross_pace::Dive{}}, 15}, {activity::Cross{}, 0}, {activity::StepAside{}, 15},
      {activity::Dive{}, 15}, {activity::Flee{}, 13}, {activity::Cower{}, 5}, {activity::HandsUp{}, 5},
      {activity::Curious{}, 7}, {activity::Walk{}, 0}, {activity::KeepAway{}, 0}};
  for (const auto& [state, mood] : moods) {
    SCOPED_TRACE(mood);
    Scene scene(one_lane());
    Ped& p = scene.at({0, 0, 0});
    // No activity in the list has mood 99, so a function that leaves the field alone cannot pass.
    p.bark_mood = 99;
    p.state = state;
    update_bark_mood(scene.state, 0);
    EXPECT_EQ(p.bark_mood, mood);
  }
}

TEST(NearestPlayer, ThePresentPlayerNearestToThePoint) {
  PedStepInput in;
  // With this tag the own player does not count as present, so there is no nearest player at all
  // and the result is empty.
  in.own.player.presence = 0xFFFFFFFFu;
  EXPECT_FALSE(nearest_player(in, {0, 0, 0}));
  in.own.player.presence = 1;
  in.own.player.position = {10, 0, 0};
  std::vector<FocusRecord> others(2);
  others[0].player.presence = 1;
  others[0].player.position = {3, 0, 0};
  // This record is the closest to the origin, at 1 m, but its tag is not that of a present player,
  // so the one 3 m away is returned instead.
  others[1].player.presence = 2;
  others[1].player.position = {1, 0, 0};
  in.others = others;
  ASSERT_TRUE(nearest_player(in, {0, 0, 0}));
  EXPECT_EQ(nearest_player(in, {0, 0, 0})->position, (Vec3{3, 0, 0}));
  // From x = 9 the own player is 1 m away and the other one 6 m, so the answer depends on the
  // point asked about and the own player gets no preference.
  EXPECT_EQ(nearest_player(in, {9, 0, 0})->position, (Vec3{10, 0, 0}));
}

}  // namespace
}  // namespace brenvik::game
