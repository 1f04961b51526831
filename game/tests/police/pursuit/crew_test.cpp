/*
 * Runs whole pursuit steps on a small street and checks how a stopped unit's crew leaves its car,
 * where the officers end up standing, how they get back in and when an empty unit is dismissed. A
 * test places the suspect first, then the unit, and then steps. The first step turns Stopped into
 * CrewOut and moves the crew into the list of officers on foot; later steps decide whether they
 * return. Anything to be compared with the result, such as the door frame or the generator, is
 * taken before the step.
 */
#include "brenvik/game/police/pursuit/crew.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/core/log.hpp"
#include "brenvik/game/police/door_frame.hpp"
#include "police/police_scene.hpp"

namespace brenvik::game {
namespace {

using test::PoliceScene;

// A quarter turn in radians: heading 0 faces +z, so this one faces +x, along the eastbound lane.
constexpr float east = 1.5707964f;

// Adds a camera to the scene, left empty unless a test sets one, and a step that passes every part
// of the scene to the pursuit.
struct Crew : PoliceScene {
  std::optional<PoliceCamera> camera;
  void step() { pursuit_step(police, test::scene_tick, traffic, combat, floor, suspect, camera); }
  PoliceUnit& unit(std::size_t i) { return police.units.at(i); }
  // A unit standing still and stopped with its crew, ready to let it out.
  std::size_t stopped_unit(Vec3 at, std::uint8_t crew, bool reboard = true) {
    // The wait is 0, so the next step can already let the crew out. The reboard flag is carried
    // over into CrewOut, where the tests look for it.
    const std::size_t u = unit_at(at, east, tactic::Stopped{0, reboard, false}, crew);
    // Placing the unit copied the car's velocity, so it is cleared afterwards.
    unit(u).velocity = {};
    return u;
  }
};

TEST(CrewExit, TwoSeatedOfficersGetOutAndTheCrewEntriesStayUnused) {
  Crew s;
  s.on_foot();
  const std::size_t u = s.stopped_unit({90, 0, -1.5f}, 2);
  // These models differ from those of the seated officers. Seated officers take precedence, so no
  // character may be created from these entries.
  s.unit(u).crew = {{"cast/cop5.bnt", 1, 0}, {"cast/cop6.bnt", 1, 0}};
  // The passenger is seated before the driver, so the order checked below must come from the seat
  // numbers and not from the list.
  const ActorId passenger = s.seat_officer(u, 1);
  const ActorId driver = s.seat_officer(u, 0);
  const std::size_t npcs = s.combat.npcs.size();
  s.step();
  EXPECT_EQ(s.unit(u).tactic, PoliceTactic(tactic::CrewOut{true}));
  EXPECT_EQ(s.unit(u).crew_count, 0u);
  EXPECT_TRUE(s.police.seated.empty());
  EXPECT_EQ(s.combat.npcs.size(), npcs);  // nobody new
  ASSERT_EQ(s.police.officers.size(), 2u);
  // Seat order: the driver first.
  EXPECT_EQ(s.police.officers[0].npc, driver);
  EXPECT_EQ(s.police.officers[1].npc, passenger);
  for (const OfficerOnFoot& o : s.police.officers) {
    EXPECT_EQ(o.car, s.unit(u).car);
    EXPECT_EQ(o.alert_time, 30.0f);
    EXPECT_EQ(o.speech_time, 1000.0f);
    // Seats 0 and 1 are real places in the car; 2 means that the officer has none to return to.
    EXPECT_EQ(o.seat, 2u);
    EXPECT_EQ(s.npc(o.npc).ally_slot, 255u);  // no longer seated
  }
  ASSERT_EQ(s.police.events.size(), 2u);
  EXPECT_EQ(s.police.events[0], PoliceEvent(police_event::OfficerOut{driver}));
}

TEST(CrewExit, ACrewOfTwoWithOneEntryGetsThatModelAndARandomCop) {
  Crew s;
  s.on_foot();
  const std::size_t u = s.stopped_unit({90, 0, -1.5f}, 2);
  s.unit(u).crew = {{"cast/cop5.bnt", 1, 0}};
  // A copy is drawn from, so the police's own generator does not advance. The match relies on the
  // step drawing the second officer's model before anything else.
  core::XorShift64Star rng = s.police.rng;
  const std::string second = random_cop_model(rng);
  s.step();
  ASSERT_EQ(s.police.officers.size(), 2u);
  EXPECT_EQ(s.npc(s.police.officers[0].npc).model, "cast/cop5.bnt");
  EXPECT_EQ(s.npc(s.police.officers[1].npc).model, second);
  for (const OfficerOnFoot& o : s.police.officers) {
    const ArmedNpc& npc = s.npc(o.npc);
    EXPECT_TRUE(npc.police_flag);
    ASSERT_TRUE(npc.weapon);
    EXPECT_EQ(npc.weapon->weapon, 0u);
  }
}

TEST(CrewExit, OfficersStandAcrossTheDoorByTheFramesSide) {
  for (std::uint8_t side : {0, 1}) {
    Crew s;
    s.on_foot();
    // Changed in the model before the unit is placed, so the frame read below and the step both
    // work from the same side.
    s.traffic.models[0].door.side = side;
    const std::size_t u = s.stopped_unit({90, 0, -1.5f}, 2);
    const DoorFrame frame = *traffic_car_door_frame(s.traffic, s.unit(u).car);
    s.step();
    ASSERT_EQ(s.police.officers.size(), 2u);
    for (std::uint32_t seat = 0; seat < 2; ++seat) {
      // The offset points away from the car's middle. For seat 0 and side 0 the door is at x =
      // -0.9 and the officer at -1.51; with side 1 it is 0.9 and 1.51.
      const float e = seat != side ? 0.61f : -0.61f;
      const Vec3 door = frame.door_points[seat];
      const Vec3 expected = door_frame_point(frame, {door.x + e, 0, door.z - 0.2f});
      const Vec3 post = s.police.officers[seat].post;
      EXPECT_NEAR(post.x, expected.x, 1e-4f) << int(side) << seat;
      EXPECT_NEAR(post.z, expected.z, 1e-4f) << int(side) << seat;
    }
    // Seat 0 lies on the box's low x side for side 0: the officer stands 0.61 m further in.
    const Vec3 door0 = frame.door_points[0];
    EXPECT_EQ(door0.x, side == 0 ? -0.9f : 0.9f);
  }
}

TEST(CrewExit, WithoutTheCarsFrameTheCrewStandsBesideTheUnit) {
  Crew s;
  s.on_foot();
  // With this side the step finds no frame for the car and has to fall back on the unit's own
  // position and direction.
  s.traffic.models[0].door.side = 2;
  const std::size_t u = s.stopped_unit({90, 0, -1.5f}, 2);
  core::log::CaptureSink capture;
  s.step();
  ASSERT_EQ(s.police.officers.size(), 2u);
  const Vec3 at = s.unit(u).position;
  const Vec3 f = s.unit(u).forward;
  const float len = std::hypot(f.x, f.z);
  // The forward direction turned a quarter in the ground plane. Facing +x it is +z, so from z =
  // -1.5 seat 0 stands at -2.7 and seat 1 at -0.3.
  const Vec3 across{-f.z / len, 0, f.x / len};
  EXPECT_NEAR(s.police.officers[0].post.z, at.z - 1.2f * across.z, 1e-4f);
  EXPECT_NEAR(s.police.officers[1].post.z, at.z + 1.2f * across.z, 1e-4f);
  EXPECT_TRUE(capture.contains("police: crew of " + debug_text(s.unit(u).car) + " out without the car's frame"));
  EXPECT_FALSE(s.npc(s.police.officers[0].npc).clip_motion);  // no exit clip
}

TEST(CrewOutRule, InstantBoardingOnceOutOfViewWithWitnessesClear) {
  Crew s;
  s.on_foot();
  const std::size_t u = s.stopped_unit({90, 0, -1.5f}, 2);
  s.step();  // the crew gets out
  ASSERT_EQ(s.police.officers.size(), 2u);
  // Set above zero so that the reset on boarding can be seen at the end.
  s.unit(u).stuck_time = 1.5f;
  // The player drives off 31 m away, the unit still in view: nothing happens.
  s.driving(15);
  s.suspect.position = {121, 0, -1.5f};
  s.unit(u).in_view = true;
  s.step();
  EXPECT_EQ(s.unit(u).tactic, PoliceTactic(tactic::CrewOut{true}));
  EXPECT_EQ(s.police.officers.size(), 2u);
  // Out of view: back in the car at once, chasing again.
  s.unit(u).in_view = false;
  s.step();
  EXPECT_EQ(s.unit(u).tactic, PoliceTactic(tactic::Chase{}));
  EXPECT_TRUE(s.police.officers.empty());
  // Boarding happens within one step: the officers leave the on-foot list, take seats 0 and 1
  // again and are counted as crew.
  ASSERT_EQ(s.police.seated.size(), 2u);
  EXPECT_EQ(s.police.seated[0].seat, 0u);
  EXPECT_EQ(s.police.seated[1].seat, 1u);
  EXPECT_EQ(s.unit(u).crew_count, 2u);
  EXPECT_EQ(s.unit(u).stuck_time, 0.0f);
}

TEST(CrewOutRule, WithWitnessesTheCrewWalksBack) {
  Crew s;
  s.police.witnesses = true;
  s.on_foot();
  const std::size_t u = s.stopped_unit({90, 0, -1.5f}, 2);
  s.step();
  s.driving(15);
  s.suspect.position = {121, 0, -1.5f};
  s.police.officers[1].mode = 2;  // arresting: keeps no seat
  s.step();
  // The officer has been given a seat to walk to but is still on foot, so the unit stays in
  // CrewOut.
  EXPECT_EQ(s.police.officers[0].seat, 0u);
  EXPECT_EQ(s.police.officers[1].seat, 2u);
  EXPECT_EQ(s.unit(u).tactic, PoliceTactic(tactic::CrewOut{true}));
}

// Both conditions must hold. From the player at x = 100, a unit at -21 is 121 m off and behind the
// camera, so it goes. At -19 it is only 119 m off, and at 221 it is far enough but in front of the
// camera, so both stay.
TEST(CrewOutRule, ACrewlessUnitIsDismissedOutsideTheConeBeyond120Metres) {
  struct Case {
    float x;
    bool camera_on_it;
    bool dismissed;
  };
  // The player on foot at x 100, the camera at x 95 looking +x.
  const Case cases[] = {{-21, false, true}, {-19, false, false}, {221, true, false}, {-151, false, true}};
  for (const Case& c : cases) {
    Crew s;
    s.on_foot();
    const std::size_t u = s.unit_at({c.x, 0, -1.5f}, east, tactic::CrewOut{false}, 0);
    // Pins the position to the table's value, since the cases lie only a metre either side of the
    // limit.
    s.unit(u).position = {c.x, 0, -1.5f};
    s.camera = PoliceCamera{{95, 2, -1.5f}, {1, 0, 0}};
    s.step();
    EXPECT_EQ(s.police.units.empty(), c.dismissed) << c.x;
  }
  // An officer of the car still on foot keeps it.
  Crew s;
  s.on_foot();
  const std::size_t u = s.unit_at({-60, 0, -1.5f}, east, tactic::CrewOut{false}, 0);
  // This is 160 m from the player and behind the camera, so the officer linked to the car is all
  // that keeps the unit.
  s.unit(u).position = {-60, 0, -1.5f};
  s.officer_at({80, 0, 0}, s.unit(u).car);
  s.camera = PoliceCamera{{95, 2, -1.5f}, {1, 0, 0}};
  s.step();
  EXPECT_EQ(s.police.units.size(), 1u);
}

}  // namespace
}  // namespace brenvik::game
