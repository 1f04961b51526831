// Microseconds per police step (p50, p99 and mean) for 0, 4 and 8 chasing units with 0 and 6
// officers on foot, among 150 traffic cars on the generated 40 x 40 city, with the frame collision
// of testkit's walls and of the sample city; a row where the traffic steps, the player drives on
// and the police spawn their own cars; and the allocations of steady ticks.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/police/officers/characters.hpp"
#include "brenvik/game/police/pursuit/pursuit.hpp"
#include "brenvik/game/police/spawning.hpp"
#include "brenvik/game/police/step.hpp"
#include "brenvik/game/traffic/drive/extend_route.hpp"
#include "brenvik/game/traffic/drive/kinematic_motion.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/game/traffic/spawn/traffic_step.hpp"
#include "brenvik/testkit/allocation_count.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "brenvik/testkit/sim/sample_city.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "brenvik/testkit/world/road_networks.hpp"
#include "traffic/spawn/spawn_fixtures.hpp"

namespace {

using namespace brenvik;
using Clock = std::chrono::steady_clock;
constexpr float tick = 1.0f / 30.0f;
constexpr float east = 1.5707964f;

std::shared_ptr<const game::traffic::RoadGraph> generated_city() {
  testkit::world::StreetGridOptions streets = testkit::world::generated_city_streets();
  streets.police_lanes = true;
  const testkit::world::NetSpec spec = testkit::world::street_grid(streets);
  return std::make_shared<const game::traffic::RoadGraph>(
      game::traffic::build_road_graph(testkit::world::read_network(spec)));
}

// One player's police in a bubble: the traffic with its cars, the police and the player's combat.
struct Bubble {
  game::traffic::TrafficState traffic;
  game::CombatState combat = game::new_combat_state(game::CombatConfig{}, 3);
  game::PoliceState police = game::new_police_state(true, true, game::police_seed(1));
  game::Suspect suspect;
  game::QuietSpeech speech;
  game::VoiceFlags voice;
  std::uint8_t zone = 0;  // none: the police want no cars of their own

  Bubble(std::shared_ptr<const game::traffic::RoadGraph> graph, int units, int officers)
      : traffic(game::traffic::test::state_on(graph)) {
    // Both police cars, so that every car the police spawn is loaded.
    game::traffic::add_traffic_model(traffic, game::traffic::test::car_model("cfiesta"));
    game::traffic::add_traffic_model(traffic, game::traffic::test::car_model("cvectra"));
    // 150 ambient cars on the lanes, every fifth lane's middle.
    std::size_t placed = 0;
    for (game::traffic::SegmentId id = 0; id < graph->segments.size() && placed < 150; id += 5) {
      const auto& segment = graph->segments[id];
      if (!std::holds_alternative<game::traffic::Lane>(segment.kind) || segment.length < 20) continue;
      game::traffic::TrafficCar car = game::traffic::new_traffic_car(
          traffic, game::traffic::next_id(traffic), 0, 0, game::traffic::mode_ambient, game::traffic::order::None{},
          {id}, segment.length / 2);
      game::traffic::move_car_on_lane(car, *graph, game::traffic::car_axles(traffic.models[0]), 0, 0, 1.0f, false);
      game::traffic::extend_route(traffic, car);
      traffic.cars.push_back(std::move(car));
      ++placed;
    }
    // The player drives east at 15 m/s; the units chase from behind.
    suspect.position = {500, 0, 498.5f};
    suspect.velocity = {15, 0, 0};
    suspect.heading = {1, 0, 0};
    suspect.in_car = true;
    suspect.targetable = true;
    // Wanted while units chase; no car wanted without them.
    if (units > 0) {
      police.heat = police.peak_heat = 70;
      police.pursuit = police.pursuit_reported = true;
    }
    police.allowed = 0;  // no new cars or road blocks: the units are those placed
    for (int i = 0; i < units; ++i) {
      game::traffic::CarSpawnRequest r;
      r.model = "cfiesta";
      r.position = {480.0f - 9.0f * static_cast<float>(i), 0, 498.5f};
      r.heading = east;
      r.kept = 1;
      r.mode = game::traffic::mode_police;
      game::add_unit(police, game::traffic::queue_and_spawn(traffic, r), "cfiesta", game::tactic::Patrol{});
      game::set_unit_tactic(police.units, police.units.size() - 1, game::tactic::Chase{}, traffic, suspect);
      // The traffic is not stepped here: the cars are as free of contacts as moving ones.
      game::traffic::TrafficCar& car = traffic.cars.back();
      car.since_hit = car.since_impact = 10;
    }
    for (int i = 0; i < officers; ++i) {
      game::OfficerOnFoot officer;
      officer.npc = game::spawn_police_officer(combat, "cast/cop1.bnt",
                                               {520.0f + 3.0f * static_cast<float>(i), 0, 502}, -east);
      officer.site = 1;  // posted: they stay
      officer.post = {520.0f + 3.0f * static_cast<float>(i), 0, 502};
      police.officers.push_back(officer);
    }
  }

  // The police as a live bubble runs them: as wanted as can be and pursued in the busiest zone,
  // so that they want their most cars (4), free to spawn cars and road blocks, with no unit
  // placed beforehand.
  void go_live() {
    police = game::new_police_state(true, true, game::police_seed(1));
    police.heat = police.peak_heat = 100;
    police.pursuit = police.pursuit_reported = true;
    zone = 3;
  }

  // The player drives on east for one tick and the traffic takes its step around him.
  void drive_on(const game::FrameCollision& collision) {
    suspect.position.x += suspect.velocity.x * tick;
    game::traffic::TrafficStepInput input;
    input.world = &collision;
    input.focus_position = suspect.position;
    game::traffic::traffic_step(traffic, tick, input);
  }

  void step(const game::FrameCollision& collision) {
    game::PoliceStepInput input{traffic, combat, collision, {}, {}, {}, {}, speech.record(), suspect,
                                std::nullopt, voice, zone, std::nullopt};
    game::police_step(police, tick, input);
    police.events.clear();
    police.radio_out.clear();
  }
};

struct Figures {
  double p50 = 0, p99 = 0, mean = 0;
};

Figures figures_of(std::vector<double> us) {
  Figures f;
  for (double v : us) f.mean += v;
  f.mean /= static_cast<double>(us.size());
  std::sort(us.begin(), us.end());
  f.p50 = us[us.size() / 2];
  f.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  return f;
}

Figures time_steps(Bubble& b, const game::FrameCollision& collision, int calls) {
  for (int i = 0; i < 60; ++i) b.step(collision);  // settle the tactics
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    b.step(collision);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return figures_of(std::move(us));
}

// The live row: each tick the player drives on and the traffic steps (timed apart), then the
// police step is timed; the units the police spawned themselves are counted, and the police
// figures are those of the ticks at the most units. At least 150 s are run, so that the
// reinforcements (30 s each) come and are spawned. The verdict is the goal of the most units the
// row reached: one player's police hold 4 cars at most, road blocks aside.
void live_row(const std::shared_ptr<const game::traffic::RoadGraph>& graph, const game::FrameCollision& collision,
              const char* frame, int calls) {
  calls = std::max(calls, 4500);
  Bubble b(graph, 0, 0);
  b.go_live();
  std::vector<double> police_us, traffic_us;
  std::vector<std::size_t> units;  // each tick's after its police step
  police_us.reserve(static_cast<std::size_t>(calls));
  traffic_us.reserve(static_cast<std::size_t>(calls));
  units.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    b.drive_on(collision);
    const auto driven = Clock::now();
    b.step(collision);
    const auto stepped = Clock::now();
    traffic_us.push_back(std::chrono::duration<double, std::micro>(driven - start).count());
    police_us.push_back(std::chrono::duration<double, std::micro>(stepped - driven).count());
    units.push_back(b.police.units.size());
  }
  // The figures of the ticks at the most units reached: the ticks before them would dilute them.
  const std::size_t most_units = std::ranges::max(units);
  std::vector<double> loaded_us;
  for (std::size_t i = 0; i < units.size(); ++i)
    if (units[i] == most_units) loaded_us.push_back(police_us[i]);
  const Figures police = figures_of(std::move(loaded_us));
  const Figures traffic = figures_of(std::move(traffic_us));
  std::string verdict;
  if (most_units >= 8)
    verdict = std::string(police.mean <= 250 && police.p99 <= 600 ? "met" : "missed") +
              ": the 8 units' 250 us mean and 600 us p99";
  else if (most_units >= 4)
    verdict = std::string(police.mean <= 150 ? "met" : "missed") + ": the 4 units' 150 us mean";
  else
    verdict = "unjudged: fewer than the 4 units of the nearest goal";
  const auto loaded_ticks = std::ranges::count(units, most_units);
  std::printf("police_step, live (traffic stepped, player driving, police spawning), %s, the %td of %d ticks at the "
              "most units the police spawned, %zu: p50 %.1f us, p99 %.1f us, mean %.1f us (%s); traffic step mean "
              "%.1f us\n",
              frame, loaded_ticks, calls, most_units, police.p50, police.p99, police.mean, verdict.c_str(),
              traffic.mean);
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: bench-game-police-police_step [CALLS]\n"
                  "Prints microseconds per police step (p50, p99, mean) for 0, 4 and 8 chasing units with\n"
                  "0 and 6 officers among 150 traffic cars on the generated city, with testkit's walls and the\n"
                  "sample city as the frame collision, and the allocations of steady ticks. CALLS (default\n"
                  "1000) steps are timed per figure; the live rows, where the traffic steps, the player drives\n"
                  "on and the police spawn their cars, run at least 4500.\n");
      return 0;
    }
    calls = std::atoi(argv[i]);
    if (calls <= 0) {
      std::fprintf(stderr, "bench-game-police-police_step: error: calls must be a positive number\n");
      return 1;
    }
  }

  testkit::TempDir dir;
  const std::string iso = (dir / "sample.iso").string();
  if (auto written = testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, iso); !written)
    core::exit_with("bench-game-police-police_step", written.error());
  auto sample = testkit::sim::SampleCity::open(iso);
  if (!sample) core::exit_with("bench-game-police-police_step", sample.error());
  const testkit::sim::FakeFrameCollision walls = testkit::sim::wall(600);
  const auto graph = generated_city();

  struct Frame {
    const char* name;
    const game::FrameCollision* collision;
  };
  for (const Frame& frame : {Frame{"testkit's walls", &walls}, Frame{"the sample city", &(*sample)->frame()}}) {
    for (int units : {0, 4, 8})
      for (int officers : {0, 6}) {
        Bubble b(graph, units, officers);
        const Figures f = time_steps(b, *frame.collision, calls);
        std::printf("police_step, %d units, %d officers, %s: p50 %.1f us, p99 %.1f us, mean %.1f us\n", units, officers,
                    frame.name, f.p50, f.p99, f.mean);
      }
  }
  for (const Frame& frame : {Frame{"testkit's walls", &walls}, Frame{"the sample city", &(*sample)->frame()}})
    live_row(graph, *frame.collision, frame.name, calls);
  std::printf("goals: 8 units and 6 officers within 250 us mean and 600 us p99, 4 units within 150 us, "
              "none within 10 us\n");

  Bubble steady(graph, 8, 0);
  for (int i = 0; i < 120; ++i) steady.step(walls);
  testkit::start_counting_allocations();
  for (int i = 0; i < 300; ++i) steady.step(walls);
  const std::size_t steady_allocations = testkit::stop_counting_allocations();
  Bubble idle(graph, 0, 0);
  for (int i = 0; i < 120; ++i) idle.step(walls);
  testkit::start_counting_allocations();
  for (int i = 0; i < 300; ++i) idle.step(walls);
  std::printf("allocations in 300 steady ticks without units: %zu (goal: 0)\n", testkit::stop_counting_allocations());
  std::size_t chasing = 0;
  for (const auto& u : steady.police.units) {
    chasing += game::is_chasing(u.tactic) ? 1 : 0;
    if (std::getenv("BENCH_DEBUG"))
      std::printf("%s stuck %f wrecked %d v %f %f posed %d\n", game::debug_text(u.tactic).c_str(), u.stuck_time, u.wrecked, u.velocity.x, u.velocity.z, u.posed);
  }
  std::printf("allocations in 300 steady ticks of 8 units (%zu chasing): %zu (goal: 0)\n", chasing,
              steady_allocations);
  return 0;
}
