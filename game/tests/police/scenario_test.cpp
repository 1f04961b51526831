// A wanted player's police end to end on the generated city: the player shoots while driving,
// trail cars come up behind him, join and chase, the player stops and gets out, the cars box him
// in, crews get out and arrest him; the test then raises Busted as the shared world would, the
// reset calms everything, and the player drives off while the units are dismissed behind him.
// The traffic and the combat step are the real ones; the trace is compared with a golden one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "brenvik/game/combat/step/combat_step.hpp"
#include "brenvik/game/police/reset.hpp"
#include "brenvik/game/police/step.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/traffic/spawn/traffic_step.hpp"
#include "police/police_scene.hpp"

namespace brenvik::game {
namespace {

constexpr const char* golden_trace = "police/golden/scenario_trace.txt";

std::shared_ptr<const traffic::RoadGraph> generated_city() {
  testkit::world::NetSpec spec = testkit::world::street_grid(testkit::world::generated_city_streets());
  for (auto& link : spec.links) link.flags |= 8;  // every lane open to police spawns
  return std::make_shared<const traffic::RoadGraph>(traffic::build_road_graph(testkit::world::read_network(spec)));
}

std::string tactic_name(const PoliceTactic& t) {
  const std::string text = debug_text(t);
  return text.substr(0, text.find(' '));
}

TEST(PoliceScenario, OffendingDrivingBoxedInArrestedAndReset) {
  test::PoliceScene s(generated_city());
  TrafficModel upgraded = traffic::test::car_model("cvectra");
  upgraded.door = s.traffic.models[0].door;
  traffic::add_traffic_model(s.traffic, upgraded);
  s.police = new_police_state(true, true, police_seed(1));
  std::vector<CombatEvent> combat_events;
  std::vector<traffic::TrafficEvent> traffic_events;
  std::vector<SimEvent> sim_events;
  std::vector<Vec3> pedestrians;
  QuietSpeech speech;
  VoiceFlags voice;

  constexpr float dt = 1.0f / 30.0f;
  constexpr int ticks = 5 * 60 * 30;
  // Within the collision fake's floor (1 km around the origin): east along a street at 12 m/s,
  // out of the car, and after the arrest back in and west along the same street.
  Vec3 player{100, 0, 498.5f};
  s.driving(12);
  s.suspect.health = 40;  // wounded: the officers may arrest him
  enum class Phase { driving, on_foot, leaving } phase = Phase::driving;
  std::vector<std::string> trace;
  std::vector<std::pair<CarId, std::string>> tactics;
  auto note = [&](int t, const std::string& text) { trace.push_back(std::to_string(t) + " " + text); };
  int boxed_in = 0;
  for (int t = 0; t < ticks; ++t) {
    if (phase == Phase::driving && (t > 70 * 30 || player.x > 900)) {
      phase = Phase::on_foot;
      s.on_foot();
      note(t, "player out of the car");
    }
    if (phase == Phase::driving) player.x += 12 * dt;
    if (phase == Phase::leaving) player.x -= 12 * dt;
    s.suspect.position = player;
    s.combat.player.position = player;
    const Vec3 f = s.suspect.heading;
    const PoliceCamera camera{player - f * 4.0f + Vec3{0, 2, 0}, f};
    combat_events.clear();
    if (t % 30 == 0 && phase != Phase::leaving && !s.police.arrest)
      combat_events.push_back({combat_event::shot, ShotEvent{0, player + Vec3{0, 1.5f, 0}, f}});

    traffic::TrafficStepInput input;
    input.world = &s.floor;
    input.focus_position = player;
    const traffic::Obstacle walker{player, {}, 0.3f, 0.3f, 1};
    if (phase == Phase::on_foot) input.obstacles = std::span(&walker, 1);
    traffic::traffic_step(s.traffic, dt, input);
    traffic_events = s.traffic.events;
    s.traffic.events.clear();

    PoliceStepInput step{s.traffic, s.combat, s.floor, combat_events, traffic_events, sim_events, pedestrians,
                         speech.record(), s.suspect, camera, voice, 0};
    police_step(s.police, dt, step);
    combat_step(s.combat, s.floor, dt);
    if (s.police.arrest) police_raise_busted(s.police);

    for (const PoliceEvent& e : s.police.events) {
      note(t, std::holds_alternative<police_event::Arrested>(e) ? "Arrested" : debug_text(e));
      if (std::holds_alternative<police_event::Busted>(e)) {
        police_reset(s.police, s.traffic, s.combat);
        std::string after;
        for (const PoliceUnit& u : s.police.units) after += " " + tactic_name(u.tactic);
        note(t, "reset:" + after);
        phase = Phase::leaving;
        s.driving(-12);
        s.suspect.heading = {-1, 0, 0};
      }
    }
    s.police.events.clear();
    s.police.radio_out.clear();
    // Each unit's tactic as it changes.
    for (const PoliceUnit& u : s.police.units) {
      auto known = std::find_if(tactics.begin(), tactics.end(), [&](const auto& k) { return k.first == u.car; });
      const std::string name = tactic_name(u.tactic);
      if (known == tactics.end()) {
        tactics.emplace_back(u.car, name);
      } else if (known->second != name) {
        known->second = name;
        if (name == "BoxIn") ++boxed_in;
        note(t, debug_text(u.car) + " " + name);
      }
    }
  }
  note(ticks, std::to_string(s.police.units.size()) + " units, " + std::to_string(s.police.officers.size()) +
                  " officers");

  auto count = [&](const std::string& what) {
    return std::count_if(trace.begin(), trace.end(), [&](const std::string& l) { return l.find(what) != l.npos; });
  };
  EXPECT_GE(count("CarSpawned"), 1);
  EXPECT_GE(count("JoinedChase"), 1);
  EXPECT_GE(boxed_in, 1);
  EXPECT_GE(count("OfficerOut"), 1);
  EXPECT_EQ(count("Arrested"), 1);
  EXPECT_EQ(count("Busted"), 1);
  EXPECT_TRUE(s.police.units.empty());  // sent away and dismissed behind the leaving player

  std::ostringstream text;
  for (const std::string& line : trace) text << line << "\n";
  if (std::getenv("BRENVIK_WRITE_GOLDEN")) std::ofstream(golden_trace) << text.str();
  std::ifstream golden(golden_trace);
  ASSERT_TRUE(golden) << golden_trace;
  std::stringstream expected;
  expected << golden.rdbuf();
  EXPECT_EQ(text.str(), expected.str());
}

}  // namespace
}  // namespace brenvik::game
