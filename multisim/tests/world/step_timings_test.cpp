#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <optional>

#include "brenvik/game/traffic/drive_cars/car_executor.hpp"
#include "brenvik/multisim/regions.hpp"
#include "brenvik/multisim/world.hpp"
#include "generated_city.hpp"

namespace brenvik::multisim {
namespace {

constexpr float dt = 1.0f / 30.0f;

game::traffic::SerialExecutor serial;

// The generated city's world with the police and traffic off (pedestrians on).
MultisimWorld city_world(bool at_once) {
  WorldOptions options;
  options.police_on = false;
  options.traffic_on = false;
  options.load_at_once = at_once;
  auto world = build_multisim_world(test::generated_city_disc(), options);
  EXPECT_TRUE(world) << world.error().full();
  world->executor = &serial;
  return std::move(*world);
}

void put(MultisimWorld& world, std::uint32_t id, float x, float z) {
  PlayerMotion motion;
  motion.position = {x, 0, z};
  set_player_state(world, id, motion, {0, 0});
}

// What every step's record must hold whatever the clock read: the phases follow one another
// inside the step, the parts lie inside their phases, and the counts are the outcome's.
void expect_consistent(const WorldStepOutcome& outcome, const MultisimWorld& world) {
  const StepTimings& t = outcome.timings;
  for (const double phase : t.phase_seconds) EXPECT_GE(phase, 0.0);
  const double phases = std::accumulate(t.phase_seconds.begin(), t.phase_seconds.end(), 0.0);
  EXPECT_LE(phases, t.step_seconds);
  EXPECT_GT(t.step_seconds, 0.0);
  EXPECT_LE(t.stream_seconds, t.phase(StepPhase::views_and_streams));
  EXPECT_LE(t.setup_seconds, t.phase(StepPhase::new_bubbles) + t.phase(StepPhase::regions));
  EXPECT_LE(t.remap_seconds, t.phase(StepPhase::hand_overs));
  EXPECT_LE(t.region_move_seconds, t.phase(StepPhase::regions));
  EXPECT_LE(t.slowest_job_thread_seconds, t.phase(StepPhase::bubble_jobs));
  EXPECT_LE(t.mean_job_thread_seconds, t.slowest_job_thread_seconds);
  EXPECT_GE(t.job_imbalance(), 1.0);

  EXPECT_EQ(t.hand_overs, outcome.hand_overs.size());
  std::size_t cars = 0, peds = 0;
  for (const BubbleHandOver& made : outcome.hand_overs) cars += made.car_ids.size(), peds += made.ped_ids.size();
  EXPECT_EQ(t.cars_handed, cars);
  EXPECT_EQ(t.peds_handed, peds);
  EXPECT_LE(t.live_workers, region_worker_limit);
  // Every bubble is stepped: each has views and a stream at its origin.
  EXPECT_EQ(t.jobs, world.bubble_map.size());
  EXPECT_EQ(t.job_threads, t.jobs > 0 ? 1u : 0u);  // the serial executor: one thread ran them all
  EXPECT_EQ(world.executor, &serial);               // the step hands its own executor back
}

struct ScriptedStep {
  const char* what;
  std::function<void(MultisimWorld&)> move;
  std::uint32_t new_bubbles, removed, hand_overs, region_moves, built_here;
};

TEST(StepTimings, CountWhatEachStepOfAScriptDid) {
  MultisimWorld world = city_world(true);
  const std::vector<ScriptedStep> script = {
      {"two players far apart: two bubbles, each given a region built at once",
       [](MultisimWorld& w) { put(w, 1, 500, 500), put(w, 2, 3000, 3000); }, 2, 0, 0, 2, 2},
      {"nobody moves", [](MultisimWorld&) {}, 0, 0, 0, 0, 0},
      {"player 2 joins player 1: a merge, whose giver ends with its hand-over (nothing left to remove)",
       [](MultisimWorld& w) { put(w, 2, 700, 500); }, 0, 0, 1, 0, 0},
      {"player 2 walks off: a split in the parent's frame and region", [](MultisimWorld& w) { put(w, 2, 1900, 500); },
       1, 0, 1, 0, 0},
      {"player 2 leaves", [](MultisimWorld& w) { remove_player(w, 2); }, 0, 1, 0, 0, 0},
      {"player 1 jumps 5 km: his frame shifts onto a region built at once",
       [](MultisimWorld& w) { put(w, 1, 5500, 500); }, 0, 0, 0, 1, 1},
  };
  for (const ScriptedStep& step : script) {
    SCOPED_TRACE(step.what);
    step.move(world);
    const WorldStepOutcome outcome = step_multisim_world(world, dt);
    const StepTimings& t = outcome.timings;
    EXPECT_EQ(t.new_bubbles, step.new_bubbles);
    EXPECT_EQ(t.removed_bubbles, step.removed);
    EXPECT_EQ(t.hand_overs, step.hand_overs);
    EXPECT_EQ(t.region_moves, step.region_moves);
    EXPECT_EQ(t.regions_built_here, step.built_here);
    EXPECT_EQ(t.live_workers, 0u);  // regions built at once start no worker
    expect_consistent(outcome, world);
  }
}

TEST(StepTimings, RegionsFromWorkersAreNotBuiltOnTheStepsThreadAndLiveWorkersAreCounted) {
  MultisimWorld world = city_world(false);
  std::vector<std::function<void()>> held;  // the workers' jobs, run when the test says
  world.floating->workers.start = [&](std::function<void()> job) -> core::Result<void> {
    held.push_back(std::move(job));
    return {};
  };
  put(world, 1, 500, 500);
  put(world, 2, 3000, 3000);
  WorldStepOutcome outcome = step_multisim_world(world, dt);
  EXPECT_EQ(outcome.timings.live_workers, 2u);  // one held job per bubble's region
  EXPECT_EQ(outcome.timings.regions_built_here, 0u);
  EXPECT_EQ(outcome.timings.region_moves, 0u);  // both wait for their regions
  expect_consistent(outcome, world);

  ASSERT_EQ(held.size(), 2u);
  held[0]();
  held[0] = nullptr;  // the thread ends
  outcome = step_multisim_world(world, dt);
  EXPECT_EQ(outcome.timings.live_workers, 1u);
  EXPECT_EQ(outcome.timings.regions_built_here, 0u);  // delivered by the worker
  EXPECT_EQ(outcome.timings.region_moves, 1u);
  expect_consistent(outcome, world);

  held[1]();
  held[1] = nullptr;
  outcome = step_multisim_world(world, dt);
  EXPECT_EQ(outcome.timings.live_workers, 0u);
  EXPECT_EQ(outcome.timings.regions_built_here, 0u);
  EXPECT_EQ(outcome.timings.region_moves, 1u);
  expect_consistent(outcome, world);
}

TEST(StepTimings, AWorldWithoutPlayersRunsNoJob) {
  MultisimWorld world = city_world(true);
  const WorldStepOutcome outcome = step_multisim_world(world, dt);
  EXPECT_EQ(outcome.timings.jobs, 0u);
  EXPECT_EQ(outcome.timings.job_threads, 0u);
  EXPECT_EQ(outcome.timings.job_imbalance(), 1.0);
  expect_consistent(outcome, world);
}

// The police updates are timed inside the jobs: two bubbles of two and one players, each
// record counted once, the slowest bubble's time a record within the jobs' time.
TEST(StepTimings, ThePoliceUpdatesAreTimedInsideTheJobs) {
  WorldOptions options;
  options.police_on = true;
  options.load_at_once = true;
  auto built = build_multisim_world(test::generated_city_disc(), options);
  ASSERT_TRUE(built) << built.error().full();
  MultisimWorld& world = *built;
  world.executor = &serial;
  put(world, 1, 1000, 1000);
  put(world, 2, 1010, 1000);
  put(world, 3, 4000, 4000);
  WorldStepOutcome outcome;
  for (int i = 0; i < 3; ++i) outcome = step_multisim_world(world, dt);
  const StepTimings& t = outcome.timings;
  ASSERT_EQ(world.bubble_map.size(), 2u);
  EXPECT_EQ(t.police_records, 3u);
  EXPECT_GT(t.police_seconds, 0.0);
  EXPECT_GT(t.slowest_police_per_record_seconds, 0.0);
  EXPECT_LE(t.slowest_police_per_record_seconds, t.police_seconds);
  EXPECT_LE(t.police_seconds, t.slowest_job_thread_seconds);
  expect_consistent(outcome, world);

  // Without police nothing is timed.
  world.options.police_on = false;
  outcome = step_multisim_world(world, dt);
  EXPECT_EQ(outcome.timings.police_records, 0u);
  EXPECT_EQ(outcome.timings.police_seconds, 0.0);
}

}  // namespace
}  // namespace brenvik::multisim
