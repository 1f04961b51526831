// Microseconds per police road-candidate search (with the segments it examines) on the
// generated city, on a 1 km region and by full scan; per unit upkeep of 8 units on the sample
// city; nanoseconds per heat step and per radio choice; and the allocations of steady ticks of
// the heat step, the upkeep and the radio choice.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "brenvik/game/police/heat/heat.hpp"
#include "brenvik/game/police/radio_choice.hpp"
#include "brenvik/game/police/spawning.hpp"
#include "brenvik/game/police/upkeep.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/testkit/allocation_count.hpp"
#include "brenvik/testkit/sim/sample_city.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "brenvik/testkit/world/road_networks.hpp"
#include "traffic/spawn/spawn_fixtures.hpp"

namespace {

using namespace brenvik;
using Clock = std::chrono::steady_clock;
constexpr float tick = 1.0f / 30.0f;

// Mean nanoseconds per call, with the loop's own cost included. The index is handed to f so that a
// body can vary its work by tick; calls must be above zero, since it is the divisor.
template <class F>
double ns_per_call(int calls, F f) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) f(i);
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

// Counts what is allocated between the start and stop calls, so f should hold only the work to be
// measured, with printing and set-up left outside.
template <class F>
std::size_t allocations_of(F f) {
  testkit::start_counting_allocations();
  f();
  return testkit::stop_counting_allocations();
}

// Sets the bit of value 8 on every link and keeps the other flags. This has to happen on the spec,
// before the network is read, because the road graph is built from that result.
std::shared_ptr<const game::traffic::RoadGraph> spawnable(testkit::world::StreetGridOptions o) {
  testkit::world::NetSpec spec = testkit::world::street_grid(o);
  for (auto& link : spec.links) link.flags |= 8;
  return std::make_shared<const game::traffic::RoadGraph>(
      game::traffic::build_road_graph(testkit::world::read_network(spec)));
}

// Times the search around one point, then works out separately, outside the timing, how many
// segments lie within its reach.
void candidates_on(const char* name, std::shared_ptr<const game::traffic::RoadGraph> graph, const game::Vec3& at,
                   int calls) {
  const auto traffic = game::traffic::new_traffic_state({}, graph, std::nullopt, 600, 24301);
  game::Suspect suspect;
  suspect.position = at;
  std::size_t found = 0;
  // Adding up the sizes makes use of every result, so the searches cannot be dropped as dead work.
  // The sum is divided by the number of calls again when printed.
  const double ns = ns_per_call(calls, [&](int) {
    found += game::police_road_candidates(traffic, suspect, std::nullopt).size();
  });
  // The segments the search examines: those of the cells within its reach, or all of them.
  const float r = graph->longest_piece + 200.0f;
  std::size_t examined = graph->segments.size();
  // At a reach of 5000 or more the count stays at the full number of segments. The scan graph in
  // main, with longest_piece 5000, gets a reach of 5200 and so takes that path.
  if (r < 5000.0f) {
    std::vector<game::traffic::CellEntry> near;
    game::traffic::segments_near(*graph, at, r, near);
    std::vector<std::uint32_t> ids;
    for (const auto& e : near) ids.push_back(e.segment);
    // The entries come from cells, and a segment listed in several cells would be counted more
    // than once. Sorting comes first because unique only drops neighbouring duplicates: 7, 3, 7
    // becomes 3, 7, 7 and counts as 2.
    std::sort(ids.begin(), ids.end());
    examined = static_cast<std::size_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
  }
  std::printf("police_road_candidates on %s: %.1f us, %zu of %zu segments examined, %zu candidates\n", name,
              ns / 1000, examined, graph->segments.size(), found / static_cast<std::size_t>(calls));
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 200;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: bench-game-police-heat_spawn [CALLS]\n"
                  "Prints microseconds per police road-candidate search on the generated city, a 1 km\n"
                  "region and by full scan, per upkeep of 8 units on the sample city, nanoseconds per heat\n"
                  "step and radio choice, and the allocations of steady ticks. CALLS (default 200) searches\n"
                  "are timed per figure.\n");
      return 0;
    }
    calls = std::atoi(argv[i]);
    // atoi gives 0 for text that is not a number, so this one test turns away words, zero and
    // negative counts, and the divisions by calls stay valid.
    if (calls <= 0) {
      std::fprintf(stderr, "bench-game-police-heat_spawn: error: calls must be a positive number\n");
      return 1;
    }
  }

  const auto city = spawnable(testkit::world::generated_city_streets());
  candidates_on("the generated city", city, {2000, 0, 2000}, calls);
  testkit::world::StreetGridOptions region = testkit::world::generated_city_streets();
  // Only the grid's size changes; the region keeps the generated city's other options.
  region.columns = region.rows = 11;
  candidates_on("a 1 km region", spawnable(region), {500, 0, 500}, calls);
  // A copy, so that raising longest_piece leaves the city graph measured above as it was.
  auto scan = std::make_shared<game::traffic::RoadGraph>(*city);
  scan->longest_piece = 5000;  // past the full-scan bound
  // A tenth of the searches, but at least one: 200 calls become 20, while 5 would become 0 and is
  // raised to 1.
  candidates_on("the generated city by full scan", scan, {2000, 0, 2000}, std::max(calls / 10, 1));
  // The goals are only printed beside the figures; missing one does not change the exit status.
  std::printf("goals: at most 200 us on the generated city, 3000 us by full scan\n");

  testkit::TempDir dir;
  const std::string iso = (dir / "sample.iso").string();
  if (auto written = testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, iso); !written)
    core::exit_with("bench-game-police-heat_spawn", written.error());
  auto sample = testkit::sim::SampleCity::open(iso);
  if (!sample) core::exit_with("bench-game-police-heat_spawn", sample.error());
  const game::FrameCollision& frame = (*sample)->frame();

  auto traffic = game::traffic::test::state_on(game::traffic::test::straight_street());
  // The model is added before the requests below, which refer to it by name.
  game::traffic::add_traffic_model(traffic, game::traffic::test::car_model("cfiesta"));
  game::PoliceState police = game::new_police_state(true, true, 3);
  for (int i = 0; i < 8; ++i) {
    game::traffic::CarSpawnRequest r;
    r.model = "cfiesta";
    // The eight cars stand 15 m apart along x, from 20 to 125, so the suspect at x = 60 is among
    // them, between the third at 50 and the fourth at 65.
    r.position = {20.0f + 15.0f * static_cast<float>(i), 0, 1.5f};
    r.heading = 1.5707964f;
    r.kept = 1;
    r.mode = game::traffic::mode_police;
    game::add_unit(police, game::traffic::queue_and_spawn(traffic, r), "cfiesta", game::tactic::Chase{});
  }
  game::Suspect suspect;
  suspect.position = {60, 0, 3};
  suspect.targetable = true;
  police.pursuit = true;
  const game::PoliceCamera camera{{60, 1.6f, 3}, {-1, 0, 0}};
  // The same police and traffic states carry on from call to call, so this is the mean over a
  // running sequence of ticks, 2000 of them by default, and not the cost of a first tick.
  const double upkeep_ns = ns_per_call(calls * 10, [&](int) {
    game::unit_upkeep(police, tick, traffic, camera, frame, suspect, std::nullopt);
  });
  std::printf("unit_upkeep of 8 units on the sample city: %.2f us (goal: at most 150)\n", upkeep_ns / 1000);

  game::Heat heat;
  // The current and the peak heat start equal, at 60.
  heat.heat = heat.peak_heat = 60;
  heat.police_pool.wanted = 3;
  const double heat_ns = ns_per_call(calls * 1000, [&](int) {
    game::heat_step(heat, tick, suspect, true, 1, 2, true, 1);
  });
  std::printf("heat_step: %.1f ns (goal: at most 200)\n", heat_ns);

  game::PoliceState radio = game::new_police_state(true, true, 5);
  const double radio_ns = ns_per_call(calls * 1000, [&](int i) {
    // Bit 12 is raised on ticks 0, 90, 180 and so on: 90 ticks of 1/30 s are 3 s. The other ticks
    // set the reasons to zero, so the mean blends a few ticks with a reason into many without.
    radio.reasons = (i % 90 == 0) ? 1u << 12 : 0u;
    game::radio_choice(radio, tick, suspect, false);
    // Emptied on every tick, so that output does not pile up over the run and weigh on later
    // ticks.
    radio.radio_out.clear();
  });
  std::printf("radio choice: %.1f ns a tick (a reason every 3 s)\n", radio_ns);

  // The allocation counts come after the timings on purpose: the same states have already been
  // stepped many times, so storage they acquired on early ticks is not charged to these 300 ticks,
  // which stand for 10 s.
  const std::size_t heat_allocations = allocations_of([&] {
    for (int i = 0; i < 300; ++i) game::heat_step(heat, tick, suspect, true, 1, 2, true, 1);
  });
  const std::size_t upkeep_allocations = allocations_of([&] {
    for (int i = 0; i < 300; ++i) game::unit_upkeep(police, tick, traffic, camera, frame, suspect, std::nullopt);
  });
  const std::size_t radio_allocations = allocations_of([&] {
    for (int i = 0; i < 300; ++i) {
      // No reason is raised here, unlike in the timed loop, so the count covers quiet ticks only.
      radio.reasons = 0;
      game::radio_choice(radio, tick, suspect, false);
      radio.radio_out.clear();
    }
  });
  std::printf("allocations in 300 steady ticks: heat %zu, upkeep %zu, radio choice %zu\n", heat_allocations,
              upkeep_allocations, radio_allocations);
  // Counts the three together, interleaved within each tick, where the counts above ran each one
  // by itself. This is the figure held against the goal of zero.
  const std::size_t steady = allocations_of([&] {
    for (int i = 0; i < 300; ++i) {
      game::heat_step(heat, tick, suspect, true, 1, 2, true, 1);
      game::unit_upkeep(police, tick, traffic, camera, frame, suspect, std::nullopt);
      radio.reasons = 0;
      game::radio_choice(radio, tick, suspect, false);
      radio.radio_out.clear();
    }
  });
  std::printf("allocations in 300 steady ticks of heat, upkeep and radio choice: %zu (goal: 0)\n", steady);
  return 0;
}
