/*
 * Checks what police officers on foot do in one tick: seeing and chasing the player, taking alarm,
 * climbing back into their car, arresting, leaving the scene, and making remarks. Each test sets
 * up a scene with the player at x = 100, adds officers, changes the fields that matter and runs
 * step_a for behaviour or step_b for speech. Effects are then read from the PoliceState and from
 * the combat characters that the officers refer to by id. Expected remarks come from remark_of,
 * which must run before step_b, because a spoken line changes the generator and the timers it
 * depends on.
 */
#include "brenvik/game/police/officers/on_foot.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/police/door_frame.hpp"
#include "brenvik/game/police/officers/speech.hpp"
#include "police/police_scene.hpp"

namespace brenvik::game {
namespace {

using test::PoliceScene;

constexpr float step_dt = 1.0f / 30.0f;
// Heading 0 faces +z and a positive quarter turn faces +x. The player stands at x = 100, so
// officers west of him face him with this one and officers east of him with the next.
constexpr float face_plus_x = 1.5707964f;
constexpr float face_minus_x = -1.5707964f;

// Binds a police scene to the two steps under test and owns the inputs the steps do not keep:
// events, pedestrians, the speech record and the voice flags. Events stay in the list until a test
// replaces them.
struct OnFoot : PoliceScene {
  std::vector<CombatEvent> events;
  std::vector<Vec3> pedestrians;
  QuietSpeech speech;
  VoiceFlags voice;
  OnFoot() {
    on_foot();
    suspect.position = {100, 0, 0};
  }
  void step_a(float dt = step_dt) { officers_on_foot(police, dt, traffic, combat, floor, suspect, events); }
  void step_b(float dt = step_dt) {
    officers_speech(police, dt, combat, suspect, std::nullopt, events, pedestrians, speech.record(), voice);
  }
  // Looked up anew at each use, because a step can erase officers and so move the rest. An index
  // past the end throws instead of reading stray memory.
  OfficerOnFoot& officer(std::size_t i) { return police.officers.at(i); }
  ArmedNpc& npc_of(std::size_t i) { return npc(officer(i).npc); }
  // What officer i says for a remark of `kind`, on a copy of the state (after `draws` draws).
  std::vector<VoiceOut> remark_of(std::size_t i, std::uint8_t kind, bool force, int draws = 0) {
    // The whole police state is copied, generator included, so asking for the expected line leaves
    // the real step with the same draws. `draws` skips those the step spends before it chooses the
    // line.
    PoliceState copy = police;
    for (int k = 0; k < draws; ++k) copy.rng.next();
    copy.radio_out.clear();
    // officer_speech writes to the record and the flags, so it gets copies of these too.
    QuietSpeech quiet = speech;
    VoiceFlags flags = voice;
    officer_speech(copy, i, kind, force, combat, suspect, std::nullopt, quiet.record(), flags);
    return copy.radio_out;
  }
};

// The wall runs 50 m to each side of z = 0, so it crosses the line of sight between an officer and
// a player who both stand on the x axis.
testkit::sim::FakeFrameCollision floor_with_wall_at_x(float x) {
  std::vector<testkit::sim::FakeTriangle> t = testkit::sim::flat_floor().triangles();
  testkit::sim::add_wall(t, {x, 0, -50}, {x, 0, 50}, 10);
  return testkit::sim::FakeFrameCollision(std::move(t));
}

TEST(OfficersOnFoot, SightNearNeedsNoLineAndFarNeedsReachFacingAndAClearRay) {
  struct Case {
    const char* name;
    float distance;   // west of the player
    bool facing;      // towards the player
    bool wall;        // a wall between them
    bool alerted;
    bool sees;
  };
  // Below 3 m the player is seen whatever the facing or the wall. From 3.0 m on the officer must
  // face him with a clear ray, and the distance counts: 29.9 m is enough for a calm officer, while
  // 39 m takes an alerted one.
  const Case cases[] = {
      {"2.9 m, facing away, behind a wall", 2.9f, false, true, false, true},
      {"3.0 m, facing away", 3.0f, false, false, false, false},
      {"3.0 m, facing, behind a wall", 3.0f, true, true, false, false},
      {"3.0 m, facing, clear", 3.0f, true, false, false, true},
      {"39 m, calm", 39, true, false, false, false},
      {"39 m, alerted", 39, true, false, true, true},
      {"29.9 m, calm", 29.9f, true, false, false, true},
  };
  for (const Case& c : cases) {
    OnFoot s;
    s.suspect.threat = true;  // the officers may act
    if (c.wall) s.floor = floor_with_wall_at_x(100 - c.distance / 2);
    const std::size_t o = s.officer_at({100 - c.distance, 0, 0}, std::nullopt, c.facing ? face_plus_x : face_minus_x);
    s.officer(o).model = "cast/cop1.bnt";
    if (c.alerted) s.officer(o).alert = 2;
    // Seeing the player raises this to exactly 30, so 30 afterwards tells sight from a mere
    // countdown. As 10 is above 0, an officer who sees nothing still chases.
    s.officer(o).alert_time = 10;
    s.step_a();
    ASSERT_EQ(s.police.officers.size(), 1u) << c.name;
    EXPECT_EQ(s.officer(o).alert_time == 30.0f, c.sees) << c.name;
    EXPECT_EQ(s.officer(o).mode, 1u) << c.name;  // seen or recently seen: it chases
    if (c.sees) {
      EXPECT_EQ(s.officer(o).alert, 2u);
      EXPECT_TRUE(std::holds_alternative<npc_order::Approach>(s.npc_of(o).order)) << c.name;
    }
  }
}

TEST(OfficersOnFoot, AShotWithin30MetresAlarms) {
  struct Case {
    float shot_distance;
    float alert_time_before;
    bool alarmed;
  };
  // The limit is strict: 30.0 m does not alarm, 29.9 m does. An alarm lifts the alert time to at
  // least 28 and never lowers it, so 10 becomes 28 while 29.5 stays. The tick is then taken off in
  // each case.
  const Case cases[] = {{30.0f, 10, false}, {29.9f, 10, true}, {29.9f, 29.5f, true}};
  for (const Case& c : cases) {
    OnFoot s;
    s.suspect.targetable = false;  // nothing to see: only the alarm and the wait count
    const std::size_t o = s.officer_at({50, 0, 0});
    s.officer(o).alert_time = c.alert_time_before;
    CombatEvent shot{combat_event::shot, ShotEvent{5, {50 + c.shot_distance, 0, 0}, {1, 0, 0}}};
    s.events = {shot};
    s.step_a();
    EXPECT_EQ(s.officer(o).alert, c.alarmed ? 2u : 1u) << c.shot_distance;
    const float before = c.alarmed ? std::fmax(c.alert_time_before, 28.0f) : c.alert_time_before;
    EXPECT_FLOAT_EQ(s.officer(o).alert_time, before - step_dt) << c.shot_distance;
  }
}

TEST(OfficersOnFoot, ClimbingInAtTheDoorWithAndWithoutTheClip) {
  for (bool clip : {true, false}) {
    OnFoot s;
    s.driving(10);  // the player drives: the crew goes back
    const std::size_t u = s.unit_at({60, 0, -1.5f}, face_plus_x, tactic::CrewOut{true}, 0);
    // With the clip, boarding waits for it to end; without it, the officer is at the door in one
    // step and seated in the next.
    if (clip) {
      CarClipTrack track;
      track.samples = {glm::vec4(0)};
      track.duration = 1.0f;
      s.combat.clip_map[1977] = track;
    }
    const DoorFrame frame = *traffic_car_door_frame(s.traffic, s.police.units[u].car);
    const Vec3 door = door_standing_point(frame, 0);
    // Just beyond 0.4 m the officer still walks to the door; within it, it climbs in.
    const std::size_t o = s.officer_at(door + Vec3{0.401f, 0, 0}, s.police.units[u].car);
    s.officer(o).seat = 0;
    s.step_a();
    EXPECT_FALSE(s.officer(o).at_door);
    EXPECT_TRUE(std::holds_alternative<npc_order::GoTo>(s.npc_of(o).order));
    s.npc_of(o).pos = s.npc_of(o).body.position = door + Vec3{0.399f, 0, 0};
    s.step_a();
    ASSERT_EQ(s.police.officers.size(), 1u);
    EXPECT_TRUE(s.officer(o).at_door) << clip;
    // Climbing in puts the character exactly on the standing point, closing the last 0.399 m at
    // once.
    EXPECT_NEAR(s.npc_of(o).pos.x, door.x, 1e-5f);
    EXPECT_EQ(s.npc_of(o).clip_motion.has_value(), clip);
    if (clip) {
      EXPECT_EQ(s.npc_of(o).clip_motion->clip, 1977u);
      // While the clip plays nothing else happens; once free the officer has boarded.
      s.step_a();
      EXPECT_EQ(s.police.officers.size(), 1u);
      // The clip is ended by hand, since these steps run the officers and not the combat step.
      s.npc_of(o).clip_motion.reset();
    }
    // Kept by id, because boarding erases the officer's entry while the character lives on as a
    // seated person.
    const ActorId who = s.officer(o).npc;
    s.step_a();
    EXPECT_TRUE(s.police.officers.empty()) << clip;
    ASSERT_EQ(s.police.seated.size(), 1u);
    EXPECT_EQ(s.police.seated[0].person, who);
    EXPECT_EQ(s.police.seated[0].seat, 0u);
    EXPECT_EQ(s.police.units[u].crew_count, 1u);
    // The seated mark on the character, which keeps the combat step from moving it.
    EXPECT_EQ(s.npc(who).ally_slot, 1u);
  }
}

TEST(OfficersOnFoot, AFarOfficerWalksToTheDoorAndAPlayerOnFootEndsBoarding) {
  OnFoot s;
  s.driving(10);
  const std::size_t u = s.unit_at({60, 0, -1.5f}, face_plus_x, tactic::CrewOut{true}, 0);
  const DoorFrame frame = *traffic_car_door_frame(s.traffic, s.police.units[u].car);
  const std::size_t o = s.officer_at({70, 0, 5}, s.police.units[u].car);
  s.officer(o).seat = 1;
  s.step_a();
  // Points into the character's order, so it is read before the next step, which may replace that
  // order.
  const auto* go = std::get_if<npc_order::GoTo>(&s.npc_of(o).order);
  ASSERT_NE(go, nullptr);
  EXPECT_EQ(go->point, door_standing_point(frame, 1));
  EXPECT_TRUE(s.npc_of(o).hold_fire);
  // The player gets out: the officer gives up and never boards again.
  s.on_foot();
  s.step_a();
  // The crew seats used here are 0 and 1; 2 means none. It is not given back when the player
  // drives again, so standing right at the door no longer starts the boarding.
  EXPECT_EQ(s.officer(o).seat, 2u);
  s.driving(10);
  s.npc_of(o).pos = door_standing_point(frame, 1);
  s.step_a();
  EXPECT_FALSE(s.officer(o).at_door);
  EXPECT_TRUE(s.police.seated.empty());
}

TEST(OfficersOnFoot, AnArrestNeedsHealthAtMost49AndIsMadeOnce) {
  for (float health : {49.0f, 50.0f}) {
    OnFoot s;
    s.suspect.threat = true;
    s.suspect.health = health;
    s.suspect.heading = {1, 0, 0};
    // Both officers stand 1 m from the player and face him, so either could make the arrest. The
    // first in the list makes it, and the second must not raise another event.
    const std::size_t a = s.officer_at({101, 0, 0}, std::nullopt, face_minus_x);  // in front, facing him
    const std::size_t b = s.officer_at({100, 0, 1}, std::nullopt, 3.1415927f);
    s.step_a();
    if (health <= 49) {
      ASSERT_TRUE(s.police.arrest) << health;
      EXPECT_EQ(s.police.arrest->officer, s.officer(a).npc);
      EXPECT_FALSE(s.police.arrest->from_behind);
      EXPECT_EQ(s.officer(a).mode, 2u);
      EXPECT_EQ(s.officer(b).mode, 0u);  // the second stands by
      ASSERT_TRUE(s.npc_of(a).clip_motion);
      EXPECT_EQ(s.npc_of(a).clip_motion->clip, 2062u);
      EXPECT_EQ(s.combat.player.flags[player_arrested_flag], 1u);
      EXPECT_EQ(s.combat.arrest_values, (std::array<std::uint32_t, 2>{2, 2}));
      const auto arrests = std::count_if(s.police.events.begin(), s.police.events.end(), [](const PoliceEvent& e) {
        return std::holds_alternative<police_event::Arrested>(e);
      });
      EXPECT_EQ(arrests, 1);
    } else {
      // One point of health above the limit, the same officer keeps chasing and engages instead.
      EXPECT_FALSE(s.police.arrest);
      EXPECT_EQ(s.officer(a).mode, 1u);
      EXPECT_TRUE(s.npc_of(a).engage);
    }
  }
}

TEST(OfficersOnFoot, AnArrestFromBehindFacesTheWayThePlayerFaces) {
  OnFoot s;
  s.suspect.threat = true;
  s.suspect.health = 10;
  s.suspect.heading = {1, 0, 0};
  const std::size_t a = s.officer_at({99, 0, 0}, std::nullopt, face_plus_x);
  s.step_a();
  ASSERT_TRUE(s.police.arrest);
  EXPECT_TRUE(s.police.arrest->from_behind);
  // The player's heading (1, 0, 0) as an angle. The side is judged against that heading: an
  // officer at x = 99 is behind him, one at x = 101 in front, and each has its own clip.
  EXPECT_FLOAT_EQ(s.police.arrest->facing, face_plus_x);
  EXPECT_EQ(s.npc_of(a).clip_motion->clip, 2060u);
  // Blocked arrests: none.
  OnFoot t;
  t.suspect.threat = true;
  t.suspect.health = 10;
  t.combat.arrest_blocks[1] = true;
  t.officer_at({99, 0, 0}, std::nullopt, face_plus_x);
  t.step_a();
  EXPECT_FALSE(t.police.arrest);
}

TEST(OfficersOnFoot, AnArrestNeedsTheOfficerNotToFaceAway) {
  struct Case {
    const char* name;
    float heading;  // of the officer 1 m east of the player
    bool arrested;
  };
  // At 1 m the officer sees the player whatever its facing, so the results differ by the arrest's
  // own facing rule alone. Side on still counts as not facing away.
  const Case cases[] = {
      {"facing him", face_minus_x, true},
      {"side on", 0.0f, true},
      {"facing away", face_plus_x, false},
  };
  for (const Case& c : cases) {
    OnFoot s;
    s.suspect.threat = true;
    s.suspect.health = 10;
    s.suspect.heading = {1, 0, 0};
    s.officer_at({101, 0, 0}, std::nullopt, c.heading);
    s.step_a();
    EXPECT_EQ(s.police.arrest.has_value(), c.arrested) << c.name;
  }
}

TEST(OfficersOnFoot, AnOfficerWhoSeesThePlayerAlertsThoseWithin18Metres) {
  for (const float apart : {17.9f, 18.1f}) {
    OnFoot s;
    s.suspect.threat = true;
    // One beside the player sees him; the other, north of the first, faces away from both.
    s.officer_at({99, 0, 0}, std::nullopt, face_plus_x);
    // Facing +z at more than 3 m from the player, this officer cannot see him itself, so a raised
    // alert must have come from the first officer.
    const std::size_t other = s.officer_at({99, 0, apart}, std::nullopt, 0.0f);
    s.step_a();
    EXPECT_EQ(s.officer(0).alert_time, 30.0f) << apart;  // it saw him
    const bool alerted = apart < 18.0f;
    EXPECT_EQ(s.officer(other).alert, alerted ? 2u : 1u) << apart;
    EXPECT_EQ(s.officer(other).alert_time >= 28.0f, alerted) << apart;
  }
}

TEST(OfficersOnFoot, ACalmCrewOfficerGoesBackToTheCrowdButARoadBlockOfficerNever) {
  OnFoot s;
  s.suspect.targetable = false;
  const std::size_t crew = s.officer_at({60, 0, 0});
  s.officer(crew).model = "cast/cop1.bnt";
  // One and a half ticks: the first step leaves half a tick and keeps the officer, the second runs
  // it out and releases it. The road-block officer starts at 0 and stays all the same.
  s.officer(crew).alert_time = 1.5f * step_dt;
  const std::size_t block = s.officer_at({70, 0, 0});
  s.officer(block).site = 4;
  s.officer(block).alert_time = 0;
  const ActorId crew_npc = s.officer(crew).npc;
  s.step_a();
  EXPECT_EQ(s.police.officers.size(), 2u);  // alert time still above 0
  s.step_a();
  ASSERT_EQ(s.police.officers.size(), 1u);
  // The crew officer's entry is gone, so the road-block officer has moved from index 1 to 0 and
  // `block` no longer points at it.
  EXPECT_EQ(s.police.officers[0].site, 4u);
  ASSERT_EQ(s.police.released.size(), 1u);
  EXPECT_EQ(s.police.released[0].model, "cast/cop1.bnt");
  EXPECT_EQ(s.police.released[0].position, (Vec3{60, 0, 0}));
  EXPECT_EQ(find_character(s.combat, crew_npc), nullptr);
  // Far away: a crew officer goes, a road-block officer stays.
  s.suspect.position = {400, 0, 0};
  s.officer_at({60, 0, 0});
  s.step_a();
  ASSERT_EQ(s.police.officers.size(), 1u);
  EXPECT_EQ(s.police.officers[0].site, 4u);
}

TEST(OfficerRemarks, StruckOfficerDownAndSomeoneNearThePost) {
  // 12: the player struck this officer.
  {
    OnFoot s;
    // These officers have no road-block site, and without one an officer speaks only when the
    // variant voices are on.
    s.voice.alt_lines = true;
    const std::size_t o = s.officer_at({90, 0, 0});
    s.officer(o).mode = 1;
    // Far beyond an officer's own wait between lines, as this remark is not forced.
    s.officer(o).speech_time = 100;
    const std::vector<VoiceOut> expected = s.remark_of(o, 12, false);
    ASSERT_FALSE(expected.empty());
    s.events = {CombatEvent{combat_event::player_blow, PlayerBlowEvent{std::nullopt, s.officer(o).npc.value, 0, 5}}};
    s.step_b();
    EXPECT_EQ(s.police.radio_out, expected);
  }
  // 14: a fresh body with a live officer beside it, not where the body faced.
  {
    OnFoot s;
    s.voice.alt_lines = true;
    const std::size_t dead = s.officer_at({90, 0, 0}, std::nullopt, 0);  // faces +z
    s.npc_of(dead).vitals.health = 0;
    const std::size_t live = s.officer_at({86, 0, 0});  // to its -x side
    s.officer(live).mode = 0;
    // Find a seed whose first draw is even, so the call is made.
    for (std::uint64_t seed = 1;; ++seed) {
      core::XorShift64Star rng = core::XorShift64Star::seeded(seed);
      if (rng.next() % 2 == 0) {
        s.police.rng = core::XorShift64Star::seeded(seed);
        break;
      }
    }
    const std::vector<VoiceOut> expected = s.remark_of(live, 14, true, 1);
    ASSERT_FALSE(expected.empty());
    s.step_b();
    EXPECT_EQ(s.police.radio_out, expected);
  }
  // 15: a road-block officer at its post with a pedestrian near, also after the frame moved.
  for (bool rebased : {false, true}) {
    OnFoot s;
    const std::size_t o = s.officer_at({90, 0, 0}, std::nullopt, 0);
    s.officer(o).site = 3;
    s.officer(o).post = {92, 0, 0};
    s.officer(o).mode = 1;
    s.officer(o).mode_time = 20;
    s.officer(o).speech_time = 100;
    s.officer(o).mode_changed = false;
    // Equal to the present mode, so the step finds no change of mode to react to.
    s.officer(o).previous_mode = 1;
    s.pedestrians = {{85, 0, 0}};  // 5 m to its side
    if (rebased) {
      const Vec3 shift{2048, 0, 0};
      // The officer's post moves with the police state and its character with the combat state.
      // Pedestrians and the player belong to the scene and are shifted by hand; if one were left
      // behind, the 5 m between officer and pedestrian would be lost.
      police_rebase(s.police, shift);
      rebase_combat(s.combat, shift);
      s.pedestrians = {{85 - 2048, 0, 0}};
      s.suspect.position = s.suspect.position - shift;
    }
    // Asked for after the shift, so the position in the expected remark is in the moved frame as
    // well.
    const std::vector<VoiceOut> expected = s.remark_of(o, 15, false);
    ASSERT_FALSE(expected.empty()) << rebased;
    s.step_b();
    EXPECT_EQ(s.police.radio_out, expected) << rebased;
    EXPECT_FLOAT_EQ(s.officer(o).mode_time, 0.0f) << rebased;
  }
}

}  // namespace
}  // namespace brenvik::game
