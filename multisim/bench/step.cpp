// The shared world's step on the generated city, paced at the server's 30 Hz (so that region
// workers deliver as they would in a server), the police off, per scenario after 10 seconds of
// warm-up: 64 bots in one bubble; 64 players in 16 steady bubbles; players drifting fast enough
// to shift their frames; pairs merging and splitting; 5.3 km teleports and back; sixteen bubbles
// gathering into one; new bubbles on the plain one-frame city. Prints, from the
// step's own timings, the p50, p95, p99 and largest time of the step, of the step outside its
// bubble jobs and of each phase, the tile streams' update (apart in the steps of a teleport), the
// set-up, remap and region move times, the regions built on the step's thread, the live region
// workers, the jobs' imbalance and the asset cache's lock; then the bubbles, cars and
// pedestrians, hand-overs, tile loads and stream moves, allocations and heap, and how each
// scenario stands against the step's goals (for the gather, drift, teleports and plain city also
// the slowest step and the steps above 66 ms). The one bubble of 64 and the 16 bubbles of 4 run
// three times each, their whole step's p99 judged in every run.
//
// With --soak MINUTES: that many minutes of churn (players leaving and coming back), merges,
// splits and teleports, the script repeating each minute; prints each minute's peak heap and
// fails (exit status 1) when a minute's peak from the third on exceeds the second's by more than
// a sixteenth.
#include "world_bench.hpp"

namespace {

using namespace brenvik::multisim;
using namespace brenvik::multisim::bench;

constexpr Program program{
    "bench-multisim-step",
    "usage: bench-multisim-step [--seconds N] [--soak MINUTES]\n"
    "\n"
    "Steps the shared world (the police off) on the generated city at the server's 30 Hz and prints\n"
    "its figures per scenario (10 s of warm-up, then the measured seconds).\n"
    "  --seconds N      measured seconds of each scenario after its warm-up (default 30)\n"
    "  --soak MINUTES   instead, MINUTES minutes of churn and teleports, the script\n"
    "                   repeating each minute; exit status 1 when a minute's peak heap from the\n"
    "                   third on exceeds the second's by more than a sixteenth\n"
    "  --help           show this text\n"};

WorldOptions step_options() {
  WorldOptions options;
  options.police_on = false;
  return options;
}

// One scenario's run, its figures and its verdicts.
void measure_and_print(World& w, int seconds) {
  const Figures f = measure(w, seconds);
  print(w.scenario.name, f);
  print_goals(w.scenario.name, f);
  print_stall_goals(w.scenario.name, f);
  std::printf("\n");
  std::fflush(stdout);
}

// The merge of many bubbles on the generated city and the new bubbles of the plain city, with
// their stall goals.
void run_stall_scenarios(const Options& options) {
  struct Run {
    Scenario (*make)();
    const brenvik::assets::AssetFs& (*city)(const Program&);
  };
  for (const Run run : {Run{gather, generated_city}, Run{plain_city, plain_generated_city}}) {
    auto built = build_multisim_world(run.city(program), step_options());
    if (!built) fail(program, built.error().full());
    World w{std::move(*built), run.make()};
    measure_and_print(w, options.seconds);
  }
}

// The scenarios whose whole step a goal judges: each runs `judged_runs` times from a fresh world,
// and the verdict prints every run's p99 and how many runs met the goal (met when all did).
constexpr int judged_runs = 3;

struct StepGoal {
  const char* scenario;
  const char* what;
  double limit_ms;
};

const StepGoal* step_goal_of(std::string_view scenario) {
  static const StepGoal goals[] = {
      {one_bubble().name, "one bubble of 64, the whole step p99 <= 10 ms", 10},
      {steady_bubbles().name, "16 bubbles of 4, the whole step p99 <= 20 ms", 20},
  };
  for (const StepGoal& goal : goals)
    if (scenario == goal.scenario) return &goal;
  return nullptr;
}

// Runs a judged scenario `judged_runs` times, the first run's figures printed whole.
void run_judged(Scenario (*make)(), const StepGoal& goal, int seconds) {
  std::vector<double> p99s;
  for (int run = 0; run < judged_runs; ++run) {
    World w = start(program, make(), step_options());
    const Figures f = measure(w, seconds);
    if (run == 0) {
      print(w.scenario.name, f);
      print_goals(w.scenario.name, f);
    }
    p99s.push_back(quantile(f.step_ms, 0.99));
    std::printf("  run %d of %d: whole step p50 %.2f  p99 %.2f  max %.2f ms\n", run + 1, judged_runs,
                quantile(f.step_ms, 0.5), p99s.back(), quantile(f.step_ms, 1.0));
    std::fflush(stdout);
  }
  std::printf("  goal: %s: runs", goal.what);
  int met = 0;
  for (const double p99 : p99s) {
    std::printf(" %.2f", p99);
    met += p99 <= goal.limit_ms ? 1 : 0;
  }
  std::printf(" ms;  %d of %d runs met;  %s\n", met, judged_runs, verdict(met == judged_runs));
}

// `count` players walking in one place, 20 m apart in rows of 16.
Scenario crowd(std::uint32_t count, const char* name) {
  Scenario s;
  s.name = name;
  for (std::uint32_t i = 0; i < count; ++i)
    s.players.emplace_back(i + 1, script({2800.0 + 20 * (i % 16), 2800.0 + 20 * (i / 16)}, {{walk(), 60}}), 7000 + i);
  return s;
}

// The world phase (the bubble jobs) per AI actor (car or pedestrian) of one crowded bubble, from
// 64 to 232 players in one place; the goal: 232's within 1.3 times 64's.
void run_crowds(int seconds) {
  std::printf("the world phase per AI actor, players in one place\n");
  std::vector<double> per_actor;
  const struct {
    std::uint32_t count;
    const char* name;
  } crowds[] = {{64, "64 bots in one place"}, {128, "128 bots in one place"}, {232, "232 bots in one place"}};
  for (const auto& [count, name] : crowds) {
    World w = start(program, crowd(count, name), step_options());
    const Figures f = measure(w, seconds);
    const double n = f.steps ? static_cast<double>(f.steps) : 1;
    const double actors = static_cast<double>(f.cars + f.peds) / n;
    const std::vector<double> jobs = phase_ms(f, static_cast<std::size_t>(StepPhase::bubble_jobs));
    double sum = 0;
    for (const double v : jobs) sum += v;
    const double mean = jobs.empty() ? 0 : sum / static_cast<double>(jobs.size());
    per_actor.push_back(actors > 0 ? mean * 1000 / actors : 0);
    std::printf("  %3u players: bubbles mean %.1f, AI actors mean %.0f (cars %.0f, pedestrians %.0f);  world phase mean %.2f"
                "  p99 %.2f ms;  %.2f us per AI actor;  whole step p99 %.2f ms\n",
                count, static_cast<double>(f.bubbles) / n, actors, static_cast<double>(f.cars) / n,
                static_cast<double>(f.peds) / n, mean, quantile(jobs, 0.99), per_actor.back(), quantile(f.step_ms, 0.99));
    std::fflush(stdout);
  }
  const double ratio = per_actor.front() > 0 ? per_actor.back() / per_actor.front() : 0;
  std::printf("  goal: the world phase per AI actor at 232 players within 1.3 times 64's: %.2f times, %s\n", ratio,
              verdict(ratio > 0 && ratio <= 1.3));
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(program, argc, argv);
  if (options.soak_minutes) {
    World w = start(program, churn(), step_options());
    return run_soak(w, *options.soak_minutes);
  }
  print_machine("");
  for (auto make : step_scenarios()) {
    if (const StepGoal* goal = step_goal_of(make().name)) {
      run_judged(make, *goal, options.seconds);
      std::printf("\n");
      continue;
    }
    World w = start(program, make(), step_options());
    measure_and_print(w, options.seconds);
  }
  run_stall_scenarios(options);
  run_crowds(options.seconds);
  return 0;
}
