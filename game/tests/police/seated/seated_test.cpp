/*
 * Puts a patrol car and its crew at a fixed spot, moves the player nearer or farther, and checks
 * how the crew turns from entries in the unit's list into seated characters and back. The fixture
 * writes the player's position straight into the police state and runs the seated step alone, so
 * no other police logic moves the units. A test sets the position first and then steps, because
 * seats change in the step. Seat entries, crew entries and combat characters must stay in
 * agreement throughout, also when a driver dies or a car is removed.
 */
#include "brenvik/game/police/seated/seated.hpp"

#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/game/police/door_frame.hpp"
#include "police/police_scene.hpp"

namespace brenvik::game {
namespace {

using test::PoliceScene;

struct Seated : PoliceScene {
  // A patrol car at (20, 0, -1.5) facing +x, its crew of `crew`.
  std::size_t car_unit(std::uint8_t crew) { return unit_at({20, 0, -1.5f}, 1.5707964f, tactic::Patrol{}, crew); }
  // Same y and z as the car, so the distance to it is simply |x - 20|: x = 90 is 70 m, x = 105 is
  // 85 m.
  void player_at_x(float x) { police.player_pos = {x, 0, -1.5f}; }
  void step(float dt = test::scene_tick) { seated_officers_step(police, dt, traffic, combat); }
  // Seats are matched by car id, since a seat entry names its car and not the unit's index.
  std::size_t seats_of(std::size_t unit) const {
    return static_cast<std::size_t>(std::count_if(police.seated.begin(), police.seated.end(), [&](const SeatedOfficer& s) {
      return s.car == police.units[unit].car;
    }));
  }
  // One sample is enough: the clip tests look at ids and times, and for those the duration is what
  // counts.
  void add_clip(std::uint32_t id, float duration) {
    CarClipTrack track;
    track.samples = {glm::vec4(0)};
    track.clip_id = id;
    track.duration = duration;
    combat.clip_map[id] = track;
  }
};

// Seating and dissolving have different limits, so a player hovering around 70 m does not make the
// crew appear and vanish on alternate ticks.
TEST(SeatedOfficers, SeatedWithin70MetresAndDissolvedBeyond85) {
  struct Case {
    float x;
    std::size_t seated;
  };
  // From no seats: 70.0 m seats, 70.1 m does not.
  for (const Case& c : {Case{90.0f, 2}, Case{90.1f, 0}}) {
    Seated s;
    const std::size_t u = s.car_unit(2);
    s.player_at_x(c.x);
    s.step();
    EXPECT_EQ(s.seats_of(u), c.seated) << c.x;
  }
  Seated s;
  const std::size_t u = s.car_unit(2);
  s.player_at_x(90);
  s.step();
  ASSERT_EQ(s.seats_of(u), 2u);
  // Counted after seating, so the drop by two below proves that the characters are removed along
  // with their seats.
  const std::size_t characters = s.combat.npcs.size();
  s.player_at_x(105);  // 85 m: nothing changes
  s.step();
  EXPECT_EQ(s.seats_of(u), 2u);
  s.player_at_x(105.1f);  // 85.1 m: dissolved into crew entries
  s.step();
  EXPECT_EQ(s.seats_of(u), 0u);
  EXPECT_EQ(s.combat.npcs.size(), characters - 2);
  EXPECT_EQ(s.police.units[u].crew.size(), 2u);
}

TEST(SeatedOfficers, OneCrewGetsTheDriversSeatAndASecondOnlyThePassengers) {
  Seated s;
  const std::size_t u = s.car_unit(1);
  s.player_at_x(50);
  s.step();
  ASSERT_EQ(s.police.seated.size(), 1u);
  EXPECT_EQ(s.police.seated[0].seat, 0u);
  // A crew of two whose driver is already seated gets only the passenger.
  s.police.units[u].crew_count = 2;
  // Kept to show that filling the second seat leaves the first officer in place and does not
  // create him anew.
  const ActorId driver = s.police.seated[0].person;
  s.step();
  ASSERT_EQ(s.police.seated.size(), 2u);
  EXPECT_EQ(s.police.seated[0].person, driver);
  EXPECT_EQ(s.police.seated[1].seat, 1u);
  const ArmedNpc& passenger = s.npc(s.police.seated[1].person);
  EXPECT_EQ(passenger.ally_slot, 1u);
  EXPECT_TRUE(passenger.police_flag);
}

// Dissolving writes the models back with the driver's first, and the next seating reads them from
// there; the order of the crew list is what carries the driver's seat over.
TEST(SeatedOfficers, ReSeatingGivesTheDriversSeatToTheModelThatLastDrove) {
  Seated s;
  const std::size_t u = s.car_unit(2);
  s.police.units[u].crew = {{"cast/cop5.bnt", 1, 0}, {"cast/cop6.bnt", 1, 0}};
  s.player_at_x(50);
  s.step();
  // The driver now is someone else: the crew's entries change by who sat where.
  s.npc(s.police.seated[0].person).model = "cast/cop2.bnt";
  s.player_at_x(200);
  s.step();
  ASSERT_TRUE(s.police.seated.empty());
  ASSERT_EQ(s.police.units[u].crew.size(), 2u);  // the seated two first; at most two kept
  EXPECT_EQ(s.police.units[u].crew[0].model, "cast/cop2.bnt");
  s.player_at_x(50);
  s.step();
  // Looked up by seat number, so the test does not depend on the order in which the seats were
  // filled.
  const auto driver = std::find_if(s.police.seated.begin(), s.police.seated.end(),
                                   [](const SeatedOfficer& o) { return o.seat == 0; });
  ASSERT_NE(driver, s.police.seated.end());
  EXPECT_EQ(s.npc(driver->person).model, "cast/cop2.bnt");
}

// x = 50 is 30 m from the car and seats the crew, x = 200 is 180 m and dissolves it. If entries
// were added back without being taken out or capped, the list would grow by two a cycle.
TEST(SeatedOfficers, TheCrewListStaysAtTwoOverTwentyCycles) {
  Seated s;
  const std::size_t u = s.car_unit(2);
  for (int cycle = 0; cycle < 20; ++cycle) {
    s.player_at_x(50);
    s.step();
    s.player_at_x(200);
    s.step();
  }
  EXPECT_EQ(s.police.units[u].crew.size(), 2u);
  EXPECT_TRUE(s.police.seated.empty());
}

TEST(SeatedOfficers, ADriverShotDeadWrecksTheUnitAndIsLogged) {
  Seated s;
  const std::size_t u = s.car_unit(2);
  s.player_at_x(50);
  s.step();
  ASSERT_EQ(s.police.seated.size(), 2u);
  s.npc(s.police.seated[0].person).vitals.health = 0;
  // The sink has to exist before the step, or the line logged during it would be missed.
  core::log::CaptureSink capture;
  s.step();
  EXPECT_EQ(s.police.seated[0].state, 1u);
  EXPECT_EQ(s.police.units[u].damage, 46.0f);
  EXPECT_EQ(s.police.units[u].crew_count, 1u);
  EXPECT_TRUE(capture.contains("police: the driver of " + debug_text(s.police.units[u].car) + " was killed in the seat"));
  // A dead seat is never filled again, so the crew of one stays one.
  EXPECT_EQ(s.police.seated.size(), 2u);
}

// Living officers play 2005 (driver) or 2006 (passenger), dead ones 752 or 751. A living driver's
// time wraps: 5.5 s in a 2 s clip is 5.5 - 2 * 2 = 1.5. A dead officer's time stops at the clip's
// end, here 3 s, so he holds the last pose.
TEST(SeatedOfficers, SeatClipTimes) {
  Seated s;
  s.add_clip(2005, 2.0f);
  s.add_clip(751, 3.0f);
  SeatedOfficer driver{ActorId{1}, CarId{1}, 0, 0, 5.5f, 0};
  EXPECT_EQ(seat_clip(driver, s.combat), (SeatClip{2005, 1.5f}));
  SeatedOfficer passenger{ActorId{2}, CarId{1}, 1, 10.0f, 12.0f, 1};
  EXPECT_EQ(seat_clip(passenger, s.combat), (SeatClip{751, 3.0f}));
  passenger.state = 0;
  EXPECT_EQ(seat_clip(passenger, s.combat), (SeatClip{2006, 0.0f}));
  // Missing clips: the living driver at time 0, the dead one unclamped.
  driver.state = 1;
  driver.dead_time = 7.0f;
  EXPECT_EQ(seat_clip(driver, s.combat), (SeatClip{752, 7.0f}));
  s.combat.clip_map.clear();
  driver.state = 0;
  EXPECT_EQ(seat_clip(driver, s.combat), (SeatClip{2005, 0.0f}));
}

TEST(SeatedOfficers, EverySeatIsPosedEvenWithoutDoorData) {
  Seated s;
  s.traffic.models[0].door.side = 2;
  s.add_clip(2005, 2.0f);
  const std::size_t u = s.car_unit(2);
  s.player_at_x(50);
  s.step();
  ASSERT_EQ(s.police.seated.size(), 2u);
  // The frame can be had even with side 2, and its seat points are what the poses are built from.
  const DoorFrame frame = *traffic_car_door_frame(s.traffic, s.police.units[u].car);
  for (const SeatedOfficer& o : s.police.seated) {
    const ArmedNpc& npc = s.npc(o.person);
    const Vec3 p = frame.seat_points[o.seat];
    // The character's position lies 1.03 m below the seat point, lowered in the car's frame before
    // the change to world space.
    const Vec3 expected = door_frame_point(frame, {p.x, p.y - 1.03f, p.z});
    EXPECT_NEAR(npc.pos.x, expected.x, 1e-4f);
    EXPECT_NEAR(npc.pos.y, expected.y, 1e-4f);
    EXPECT_NEAR(npc.pos.z, expected.z, 1e-4f);
    ASSERT_TRUE(npc.clip_motion);
    EXPECT_EQ(npc.clip_motion->clip, o.seat == 0 ? 2005u : 2006u);
    EXPECT_EQ(npc.clip_motion->car, s.police.units[u].car);
    EXPECT_EQ(npc.ally_slot, 1u);
  }
  // Seat time runs; the driver's clip loops over its 2 s.
  for (int i = 0; i < 75; ++i) s.step(1.0f / 30.0f);
  const ArmedNpc& driver = s.npc(s.police.seated[0].person);
  // 75 ticks of 1/30 s are 2.5 s, past the clip's 2 s, so a time that did not wrap would fail
  // here.
  EXPECT_NEAR(driver.clip_motion->time, std::fmod(s.police.seated[0].seat_time, 2.0f), 1e-5f);
}

TEST(SeatedOfficers, EntriesOfAGoneUnitCarOrCharacterAreDropped) {
  Seated s;
  const std::size_t u = s.car_unit(2);
  s.player_at_x(50);
  s.step();
  ASSERT_EQ(s.police.seated.size(), 2u);
  const ActorId passenger = s.police.seated[1].person;
  remove_npc(s.combat, s.police.seated[0].person.value);
  // Lowered together with the removed driver, so the unit has no second officer to seat and the
  // single entry left is the passenger's.
  s.police.units[u].crew_count = 1;
  s.step();
  ASSERT_EQ(s.police.seated.size(), 1u);
  EXPECT_EQ(s.police.seated[0].person, passenger);
  traffic::remove_car(s.traffic, s.police.units[u].car);
  s.step();
  EXPECT_TRUE(s.police.seated.empty());
  // With the car gone the step removes the passenger's character too, not just his seat entry.
  EXPECT_EQ(find_character(s.combat, passenger), nullptr);
}

}  // namespace
}  // namespace brenvik::game
