// Microseconds per pedestrian brain step by activity on the generated 40 x 40 city with its
// footways and the fake frame collision: walking with each walker, waiting at a crossing (with
// the crossing windows found once per signal clock, and searched afresh by every call), crossing
// and fleeing, each with 0, 20 and 100 cars moving near the pedestrians. 64 pedestrians of one
// activity are stepped once from the same records, 400 times (a signal clock 0.24 s on each time);
// the mean per call is printed.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "brenvik/game/peds/brain/step/crossing.hpp"
#include "brenvik/game/peds/brain/step/peds_step.hpp"
#include "brenvik/game/peds/footway/lane_sampling.hpp"
#include "brenvik/game/peds/mod/placement.hpp"
#include "brenvik/game/peds/population/ped_models.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "brenvik/testkit/world/footway_networks.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace {

using namespace brenvik;
using game::Vec3;

constexpr float tick = 1.0f / 30;
// With the clock moving on 0.24 s each time, 400 repeats span 96 s, the value at which run wraps
// it; the last repeat is at 95.76 s.
constexpr int repeats = 400;
constexpr std::size_t peds = 64;
const Vec3 centre{2050, 0, 2050};

// Two triangles sharing a diagonal make one flat square, 4400 m on a side.
testkit::sim::FakeFrameCollision city_floor() {
  using testkit::sim::FakeKind;
  std::vector<testkit::sim::FakeTriangle> t;
  const float lo = -200, hi = 4200;
  t.push_back({{lo, 0, lo}, {lo, 0, hi}, {hi, 0, hi}, FakeKind::floor, 0});
  t.push_back({{lo, 0, lo}, {hi, 0, hi}, {hi, 0, lo}, FakeKind::floor, 0});
  return testkit::sim::FakeFrameCollision(std::move(t));
}

game::PedPopulation population() {
  game::PedPopulation p;
  for (const char* path : {"cast/ped_male_01.bnt", "cast/ped_female_01.bnt"})
    game::ped_model_add(p, game::ped_model_entry(path));
  return p;
}

// Cars within 40 m of the centre, driving along x or z at 4 to 14 m/s.
std::vector<game::NearCar> cars_near(std::size_t n) {
  std::vector<game::NearCar> cars;
  // The fixed seed gives every activity the same cars, and a run with 20 cars gets the first 20 of
  // those in the run with 100.
  auto rng = core::XorShift64Star::seeded(7);
  for (std::size_t i = 0; i < n; ++i) {
    game::NearCar c;
    // The 40 m limit holds on each axis separately, so a car in a corner can be nearly 57 m from
    // the centre.
    c.position = {centre.x + rng.uniform(-40, 40), 0, centre.z + rng.uniform(-40, 40)};
    const float v = rng.uniform(4, 14) * (rng.below(2) ? 1.0f : -1.0f);
    const bool along_x = rng.below(2) != 0;
    c.velocity = along_x ? Vec3{v, 0, 0} : Vec3{0, 0, v};
    // The heading takes the sign of v, so it agrees with the velocity: a car with v = -10 along x
    // faces -x.
    c.forward = along_x ? Vec3{v > 0 ? 1.0f : -1.0f, 0, 0} : Vec3{0, 0, v > 0 ? 1.0f : -1.0f};
    c.half_length = 2.2f;
    c.half_width = 0.9f;
    c.dynamic = 1;
    cars.push_back(c);
  }
  return cars;
}

// The two walk kinds share placement and differ only in alt_walker; the two wait kinds share their
// whole setup and differ only in whether the windows are cleared before each step.
enum class Kind { walk_hop, walk_lane, wait, wait_uncached, cross, flee };

// The lanes near the centre with a crossing at their end.
std::vector<std::pair<std::uint32_t, game::Turn>> crossings_near(const game::FootwayGraph& g) {
  // Pairs a lane's index with its first end turn that has a crossing. Distance is measured from
  // the lane's last point, where the crossing begins, so a long lane may start much further out
  // than 120 m.
  std::vector<std::pair<std::uint32_t, game::Turn>> out;
  for (std::uint32_t l = 0; l < g.lanes.size(); ++l) {
    const auto& lane = g.lanes[l];
    if (std::hypot(lane.points.back().x - centre.x, lane.points.back().z - centre.z) > 120) continue;
    for (const game::Turn& t : lane.end_turns)
      if (t.crossing) {
        out.emplace_back(l, t);
        break;
      }
  }
  return out;
}

// Builds a fresh state with a fixed seed, fills it with pedestrians of one kind, then times
// repeated steps from a saved copy. Runs therefore differ only in activity and car count, not in
// what an earlier run left behind.
double run(const std::shared_ptr<const game::FootwayGraph>& graph, const game::FrameCollision& floor, Kind kind,
           std::size_t car_count) {
  game::PedsConfig config;
  config.alt_walker = kind == Kind::walk_lane ? 1 : 0;
  game::PedsState state = game::new_peds_state(config, graph, population(), 48879);
  const auto crossings = crossings_near(*graph);
  // The test for an empty list also guards the modulo below; without crossings no pedestrian is
  // made, no call is counted and the result is 0.
  for (std::size_t i = 0; i < peds && !crossings.empty(); ++i) {
    // Lanes are reused when there are fewer than 64: with 10 crossings, pedestrians 0, 10 and 20
    // share a lane.
    const auto& [lane, turn] = crossings[i % crossings.size()];
    game::Ped p = game::new_ped(state, game::take_ped_id(state), i % 2, {}, 0);
    // Waiting and crossing begin at the lane's end, where the crossing is; walking and fleeing
    // begin halfway, with lane left ahead.
    const float s = kind == Kind::wait || kind == Kind::wait_uncached || kind == Kind::cross
                        ? graph->lanes[lane].length
                        : graph->lanes[lane].length * 0.5f;
    // The last argument cycles through -0.4, -0.2, 0, 0.2 and 0.4.
    game::place_on_lane(p, *graph, lane, s, 1, 0.2f * static_cast<float>(i % 5) - 0.4f);
    p.real = 1;
    if (kind == Kind::wait || kind == Kind::wait_uncached) p.state = game::activity::Wait{turn, 0};
    if (kind == Kind::cross) {
      // The crossing points are worked out from the pedestrian itself, so this has to follow
      // place_on_lane.
      const auto [from, to] = game::crossing_points(p, turn.to, turn.dir, *graph);
      p.state = game::activity::Cross{from, to, turn, game::cross_pace::Walk{}};
    }
    if (kind == Kind::flee) {
      p.fear = 20;
      // The threat is 3 m away on both axes, about 4.2 m in all, and is set before the Flee state
      // that copies it.
      p.threat = {p.pos.x + 3, 0, p.pos.z + 3};
      p.state = game::activity::Flee{p.threat};
    }
    state.populated_lanes[lane] = true;
    state.peds.push_back(p);
  }
  const std::vector<game::NearCar> cars = cars_near(car_count);
  game::PedStepInput in;
  in.collision = &floor;
  in.cars = cars;
  in.own.player.presence = 0xFFFFFFFFu;
  in.own.position = centre;
  // Steps may move pedestrians or change their activity. Restoring this copy before each repeat
  // keeps the measured activity from drifting into another one.
  const game::BlockList<game::Ped> saved = state.peds;
  double seconds = 0;
  std::size_t calls = 0;
  for (int r = 0; r < repeats; ++r) {
    state.peds = saved;
    // The grid is rebuilt after the records are put back, so it matches the restored positions;
    // both are done before the timer starts.
    game::peds_build_grid(state);
    // A new tick each time, a quarter of a second on: the lights run their whole cycle.
    in.own.signal_clock = std::fmod(static_cast<float>(r) * 0.24f, 96.0f);
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < state.peds.size(); ++i) {
      // Clearing inside the loop stops one pedestrian from using a window found for another at the
      // same clock. The small cost of the clear is part of the measured time.
      if (kind == Kind::wait_uncached) state.crossing_windows.windows.clear();
      game::ped_brain_step(state, i, tick, in);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    calls += state.peds.size();
  }
  // The mean is taken over all steps of all repeats, 64 x 400 = 25600 when the pedestrians were
  // placed.
  return calls ? seconds * 1e6 / static_cast<double>(calls) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::puts("usage: bench-game-peds-brain-step-brain\n"
              "Prints microseconds per pedestrian brain step by activity (walking with each walker, waiting at\n"
              "a crossing with and without the per-clock crossing windows, crossing, fleeing) with 0, 20 and\n"
              "100 cars near, on the generated 40 x 40 city (one thread).");
    return 0;
  }
  // The graph is built once and shared as const by all 18 runs, six activities by three car
  // counts.
  const auto graph = std::make_shared<const game::FootwayGraph>(game::build_footways(
      testkit::world::read_network(testkit::world::street_grid(testkit::world::generated_city_with_footways()))));
  const auto floor = city_floor();
  std::printf("brain step by activity, %zu pedestrians stepped %d times from the same records\n", peds, repeats);
  {
    // The window search alone, over a whole cycle of clocks, for the crossings near the centre.
    const auto crossings = crossings_near(*graph);
    // The sum gives the printed mean window and also keeps the searches from being optimised away.
    double sum = 0;
    std::size_t n = 0, signalled = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (float clock = 0; clock < 96; clock += 0.24f)
      for (const auto& [lane, turn] : crossings) {
        sum += game::crossing_window(turn.signals, clock);
        ++n;
      }
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    // Counted after the clock has been read, so it adds nothing to the search time.
    for (const auto& [lane, turn] : crossings) signalled += turn.signals[0] != 0;
    std::printf("crossing window search: %.2f us a search (mean window %.1f s; %zu of %zu crossings signalled)\n",
                n ? us / static_cast<double>(n) : 0, n ? sum / static_cast<double>(n) : 0, signalled, crossings.size());
  }
  std::printf("%-28s %10s %10s %10s\n", "activity", "0 cars", "20 cars", "100 cars");
  const std::pair<const char*, Kind> kinds[] = {{"Walk (lane-hop walker)", Kind::walk_hop},
                                                {"Walk (lane walker)", Kind::walk_lane},
                                                {"WaitCross", Kind::wait},
                                                {"WaitCross, windows uncached", Kind::wait_uncached},
                                                {"Cross", Kind::cross},
                                                {"Flee", Kind::flee}};
  for (const auto& [name, kind] : kinds) {
    std::printf("%-28s", name);
    for (const std::size_t n : {0u, 20u, 100u}) std::printf(" %10.2f", run(graph, floor, kind, n));
    std::printf("  us\n");
  }
  return 0;
}
