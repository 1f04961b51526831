/*
 * Runs police_step on small built scenes and checks the police state it leaves behind: clock,
 * trail, pursuit, wrong-way time, events, voice and the order of the phases. The state lives on
 * from one step to the next, so a test sets fields, steps, and reads the same state again. Step
 * gathers the traffic, combat, event lists and suspect into a PoliceStepInput for every call. Its
 * collision logs the queries before answering them from a flat floor, which is how two tests judge
 * their number and order.
 */
#include "brenvik/game/police/step.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "police/police_scene.hpp"

namespace brenvik::game {
namespace {

using test::PoliceScene;

// The frame collision of the scene, recording which queries the step makes in which order.
class RecordingCollision final : public testkit::sim::FakeFrameCollision {
 public:
  explicit RecordingCollision(testkit::sim::FakeFrameCollision base) : FakeFrameCollision(base) {}
  // Mutable because the query overrides are const. Nothing clears it, so it holds the queries of
  // every step a scene has made.
  mutable std::vector<std::string> calls;
  std::optional<std::uint32_t> frame_point_query_b(const Vec3& p) const override {
    calls.push_back("point");
    return FakeFrameCollision::frame_point_query_b(p);
  }
  std::optional<std::uint32_t> frame_tile_query(Vec3& start, const Vec3& end) const override {
    calls.push_back("tile");
    return FakeFrameCollision::frame_tile_query(start, end);
  }
  bool frame_pair_query(const Vec3& a, const Vec3& b) const override {
    calls.push_back("pair");
    return FakeFrameCollision::frame_pair_query(a, b);
  }
  FrameHit frame_raycast(const Vec3& o, const Vec3& d, float l) const override {
    calls.push_back("ray");
    return FakeFrameCollision::frame_raycast(o, d, l);
  }
  // Gives the index of the first call of that name, or calls.size() when there was none. A missing
  // query therefore sorts after every recorded one, and a test for order alone could pass without
  // it.
  std::size_t first(const std::string& name) const {
    return static_cast<std::size_t>(std::find(calls.begin(), calls.end(), name) - calls.begin());
  }
};

struct Step : PoliceScene {
  RecordingCollision collision{testkit::sim::flat_floor()};
  std::vector<CombatEvent> combat_events;
  std::vector<traffic::TrafficEvent> traffic_events;
  std::vector<SimEvent> sim_events;
  std::vector<Vec3> pedestrians;
  QuietSpeech speech;
  std::optional<PoliceCamera> camera;
  VoiceFlags voice;
  // The outer optional says whether a section is handed in at all; the inner one has the type
  // frame_point_query_b returns. By default the outer one is empty and the step asks for itself.
  void step(float dt = test::scene_tick, std::optional<std::optional<std::uint32_t>> section = std::nullopt) {
    PoliceStepInput input{traffic, combat, collision, combat_events, traffic_events, sim_events, pedestrians,
                          speech.record(), suspect, camera, voice, 0, section};
    police_step(police, dt, input);
  }
};

TEST(PoliceStep, TheStepIsClampedAndANonFiniteOneIsZero) {
  struct Case {
    float dt;
    float advance;
  };
  // Infinity must give 0 and not the cap of 0.25, so the check for finite values has to come
  // before the clamp.
  const Case cases[] = {{0.3f, 0.25f}, {0.1f, 0.1f}, {-1, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
                        {std::numeric_limits<float>::infinity(), 0}};
  for (const Case& c : cases) {
    Step s;
    s.police.clock = 2;
    s.step(c.dt);
    EXPECT_FLOAT_EQ(s.police.clock, 2 + c.advance) << c.dt;
  }
}

TEST(PoliceStep, ADisabledStateIsLeftUntouched) {
  Step s;
  s.police.enabled = false;
  s.police.pursuit = true;
  // An enabled step would clear this switch, move the clock and report the unreported pursuit, so
  // each of the checks below would notice a step that ran.
  s.police.switches.push_back({1, 1});
  const PoliceState before = s.police;
  s.step();
  EXPECT_TRUE(s.police.events.empty());
  EXPECT_EQ(s.police.clock, before.clock);
  EXPECT_EQ(s.police.switches, before.switches);
  EXPECT_FALSE(s.police.pursuit_reported);
}

TEST(PoliceStep, SwitchesAndReleasedHoldOnlyThisTicks) {
  Step s;
  s.police.switches.push_back({1, 1});
  s.police.released.push_back({"cast/cop1.bnt", {}, 0});
  s.police.events.push_back(police_event::Busted{});
  s.police.radio_out.push_back({0, 1, 0, {}});
  s.step();
  EXPECT_TRUE(s.police.switches.empty());
  EXPECT_TRUE(s.police.released.empty());
  EXPECT_EQ(s.police.events.size(), 1u);  // the caller drains these
  EXPECT_EQ(s.police.radio_out.size(), 1u);
}

TEST(PoliceStep, TheTrailTakesAPointEveryHalfSecondAtMoreThanTwoMetres) {
  struct Case {
    float move;
    std::size_t points;
  };
  // From x = 10 the suspect moves to 12.0, which is exactly two metres and adds nothing, or to
  // 12.01, which adds the second point.
  for (const Case& c : {Case{2.0f, 1}, Case{2.01f, 2}}) {
    Step s;
    s.suspect.position = {10, 0, 0};
    s.step(0.25f);  // the first sample is taken at once
    s.suspect.position = {10 + c.move, 0, 0};
    s.step(0.25f);
    s.step(0.25f);
    EXPECT_EQ(s.police.trail.size(), c.points) << c.move;
  }
  // The trail keeps the newest 120 points. Of 130 samples three metres apart the first ten are
  // dropped, so the front is sample 10 at x = 30 and the back is sample 129 at x = 387.
  Step s;
  for (int i = 0; i < 130; ++i) {
    s.suspect.position = {static_cast<float>(i) * 3, 0, 0};
    s.step(0.25f);
    s.step(0.25f);
  }
  ASSERT_EQ(s.police.trail.size(), 120u);
  EXPECT_EQ(s.police.trail.front().x, 30.0f);
  EXPECT_EQ(s.police.trail.back().x, 129.0f * 3);
}

TEST(PoliceStep, ANonFinitePositionLeavesNoTrailPoint) {
  Step s;
  s.suspect.position = {10, 0, 0};
  s.step(0.25f);
  ASSERT_EQ(s.police.trail.size(), 1u);
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    for (int i = 0; i < 60; ++i) {
      // An infinite x is more than two metres from the last point, so the distance test alone
      // would let it in. NaN fails every comparison, and the two together cover both ways of going
      // wrong.
      s.suspect.position = {bad, 0, static_cast<float>(i)};
      s.step(0.25f);
    }
  }
  ASSERT_EQ(s.police.trail.size(), 1u);
  EXPECT_EQ(s.police.trail.back().x, 10.0f);
  // A finite position afterwards is taken as before.
  s.suspect.position = {20, 0, 0};
  // Two quarter steps span the half second between samples, so one falls due here wherever the
  // timer stood.
  s.step(0.25f);
  s.step(0.25f);
  EXPECT_EQ(s.police.trail.size(), 2u);
}

TEST(PoliceStep, APursuitUnseenForMoreThanTenSecondsIsLost) {
  struct Case {
    const char* name;
    float unseen;  // seconds unseen after the step
    bool witnesses;
    bool pursuit;
  };
  const Case cases[] = {
      {"10 s unseen", 10.0f, true, true},
      {"10.25 s unseen", 10.25f, true, false},
      {"10.25 s, without witnesses", 10.25f, false, true},
  };
  for (const Case& c : cases) {
    Step s;
    s.police.witnesses = c.witnesses;
    s.police.heat = 80;
    s.police.pursuit = true;
    s.police.pursuit_reported = true;
    s.police.met_in_pursuit = true;
    // Starts one step short of the wanted time, so the single step lands on it. Quarters are exact
    // in binary: 9.75 + 0.25 is exactly 10, which is not yet more than ten.
    s.police.unobserved_time = c.unseen - 0.25f;
    s.step(0.25f);
    EXPECT_EQ(s.police.pursuit, c.pursuit) << c.name;
  }
}

TEST(PoliceStep, WrongWayDrivingAbove8Point6MetresASecond) {
  struct Case {
    float speed;
    bool in_car;
    bool counts;
  };
  // The limit itself does not count, and the last row shows that the same speed on foot does not
  // either.
  const Case cases[] = {{8.6f, true, false}, {8.7f, true, true}, {8.7f, false, false}};
  for (const Case& c : cases) {
    Step s;
    // 2.5 m from the eastbound lane only, heading west.
    s.suspect.position = {100, 0, -4.0f};
    s.suspect.heading = {-1, 0, 0};
    s.suspect.velocity = {-c.speed, 0, 0};
    s.suspect.in_car = c.in_car;
    s.step(0.1f);
    s.step(0.1f);
    EXPECT_NEAR(s.police.wrong_way_time, c.counts ? 0.2f : 0.0f, 1e-6f) << c.speed;
    // Any failing condition starts it again.
    s.suspect.heading = {1, 0, 0};
    // Only the heading has turned; the velocity still points west. The timer must fall to zero at
    // once and not merely stop growing.
    s.step(0.1f);
    EXPECT_EQ(s.police.wrong_way_time, 0.0f);
  }
}

TEST(PoliceStep, OnePursuitStartedAndOnePursuitEnded) {
  Step s;
  s.police.pursuit = true;
  s.police.heat = 80;
  for (int i = 0; i < 3; ++i) s.step();
  // The kind is the position of the alternative in the PoliceEvent variant: 0 is the start of a
  // pursuit and 1 its end. Reordering the alternatives would break these counts.
  auto count = [&](std::size_t kind) {
    return std::count_if(s.police.events.begin(), s.police.events.end(),
                         [&](const PoliceEvent& e) { return e.index() == kind; });
  };
  EXPECT_EQ(count(0), 1);
  EXPECT_EQ(count(1), 0);
  // Set by hand, since no officer meets the suspect here. The end of the pursuit must clear it
  // again. The events are not drained in between, so the count of starts stays at one.
  s.police.met_in_pursuit = true;
  s.police.pursuit = false;
  s.police.heat = 0;
  for (int i = 0; i < 3; ++i) s.step();
  EXPECT_EQ(count(0), 1);
  EXPECT_EQ(count(1), 1);
  EXPECT_FALSE(s.police.met_in_pursuit);
}

// The suspect's section handed in by a caller that asked it already: the step asks no section
// of its own and its units see as when it asks; a section it was told is the one it uses.
TEST(PoliceStep, ASectionHandedInIsTheOneTheStepUses) {
  struct Scene : Step {
    std::size_t near_unit = 0, far_unit = 0;
    Scene() {
      on_foot();
      suspect.position = {100, 0, 0};
      near_unit = unit_at({80, 0, -1.5f}, 1.5707964f, tactic::Patrol{});
      far_unit = unit_at({40, 0, 1.5f}, -1.5707964f, tactic::Patrol{});
    }
    std::vector<bool> sees() const {
      std::vector<bool> out;
      for (const PoliceUnit& unit : police.units) out.push_back(unit.sees);
      return out;
    }
  };
  Scene asked, handed, told_other;
  // Asked of a separate floor, so that this query enters no scene's log and the counts below
  // compare the steps alone.
  const std::optional<std::uint32_t> section = testkit::sim::flat_floor().frame_point_query_b(asked.suspect.position);
  ASSERT_TRUE(section.has_value());
  for (int tick = 0; tick < 3; ++tick) {
    asked.step();
    handed.step(test::scene_tick, section);
    // A section number one too high stands for a caller that is wrong. Both units must lose sight
    // of the suspect, which shows that the step uses the number and does not ask again.
    told_other.step(test::scene_tick, std::optional<std::uint32_t>(*section + 1));
  }
  EXPECT_EQ(handed.sees(), asked.sees());
  EXPECT_EQ(handed.sees(), (std::vector<bool>{true, true}));
  EXPECT_EQ(handed.police.heat, asked.police.heat);
  EXPECT_EQ(handed.police.events, asked.police.events);
  // One section query fewer a step, the rest of the queries the same.
  const auto points = [](const RecordingCollision& c) { return std::ranges::count(c.calls, std::string("point")); };
  // Three steps save three point queries. The total must drop by the same three, or the step would
  // have put some other query in place of the one it saved.
  EXPECT_EQ(points(handed.collision) + 3, points(asked.collision));
  EXPECT_EQ(handed.collision.calls.size() + 3, asked.collision.calls.size());
  EXPECT_EQ(told_other.sees(), (std::vector<bool>{false, false}));  // the walk ends in another section
}

TEST(PoliceStep, ThePhasesRunInOrder) {
  Step s;
  s.on_foot();
  s.suspect.threat = true;
  s.suspect.health = 10;
  s.suspect.heading = {1, 0, 0};
  s.suspect.position = {100, 0, 0};
  // The pursuit is on but not yet reported, so this step has to announce it, and the announcement
  // must come before the events of the units.
  s.police.pursuit = true;
  s.police.heat = 60;
  // A patrol that will spot the player, an officer close enough to arrest him, a road block to
  // raise and announce, and a radio message waiting to be played.
  const std::size_t patrol = s.unit_at({80, 0, -1.5f}, 1.5707964f, tactic::Patrol{});
  const std::size_t o = s.officer_at({101, 0, 0}, std::nullopt, -1.5707964f);
  s.police.officers[o].model = "cast/cop1.bnt";
  RoadBlockSite site;
  site.id = 9;
  site.position = {120, 0, 0};
  site.items = {PlacedSetupItem{"cfiesta", 12000, 0, -150, 0, 0}};
  s.police.road_block_sites = {site};
  // Forces the block at the site with id 9, which the last event names again as RoadBlock{9, 1}.
  s.traffic.forced_road_blocks[9] = 1;
  s.police.radio_queue.push_back({1000, 1});

  s.step();

  // Events: the pursuit (9) before the spotted unit (12), the arrest (14), the road block (17).
  ASSERT_EQ(s.police.events.size(), 4u);
  EXPECT_EQ(s.police.events[0], PoliceEvent(police_event::PursuitStarted{}));
  EXPECT_EQ(s.police.events[1], PoliceEvent(police_event::JoinedChase{s.police.units[patrol].car}));
  EXPECT_TRUE(std::holds_alternative<police_event::Arrested>(s.police.events[2]));
  EXPECT_EQ(s.police.events[3], PoliceEvent(police_event::RoadBlock{9, 1}));
  // Voice: the road block's announcement (17) before the radio's play-out (18).
  ASSERT_EQ(s.police.radio_out.size(), 2u);
  // Either number is accepted, so the test does not depend on which announcement the step picks.
  EXPECT_TRUE(s.police.radio_out[0].a == 1259 || s.police.radio_out[0].a == 1260);
  EXPECT_EQ(s.police.radio_out[1], (VoiceOut{0, 1000, 1, {}}));
  // Queries: the player's section (6), then the units' sight (7), the patrol's perception (12),
  // the officer's sight line (14).
  const RecordingCollision& c = s.collision;
  EXPECT_EQ(c.first("point"), 0u);
  EXPECT_LT(c.first("tile"), c.first("pair"));
  EXPECT_LT(c.first("pair"), c.first("ray"));
  // Guards the chain above: without any ray query first("ray") would equal calls.size(), and the
  // comparison with "pair" would still hold.
  EXPECT_LT(c.first("ray"), c.calls.size());
}

}  // namespace
}  // namespace brenvik::game
