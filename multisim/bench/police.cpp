// The shared world's step with every player's police on, on the generated city at the server's
// 30 Hz: the step benchmark's scenarios, then 16 wanted players (4 in each of 4 bubbles, offences
// of four kinds each every second) chased while their bubbles merge and split, after 10 seconds
// of warm-up each. Prints the step's and each phase's times (from the step's own timings), the
// sightings the seen-by-other-police test may try each step, the police records and cars handed
// over with the cost of the hand-over phase, and the wanted players' heat and units.
//
// The police update is timed inside each bubble job: the goal judges, from the chase's own run,
// the p99 over its steps of the slowest bubble's update time per police record (every record of
// the chase is a wanted player's).
//
// With --soak MINUTES: the step benchmark's soak with eight of its players wanted, the script
// repeating each minute; exit status 1 when a minute's peak heap from the third on exceeds the
// second's by more than a sixteenth.
#include "world_bench.hpp"

namespace {

using namespace brenvik::multisim;
using namespace brenvik::multisim::bench;

constexpr Program program{
    "bench-multisim-police",
    "usage: bench-multisim-police [--seconds N] [--soak MINUTES]\n"
    "\n"
    "Steps the shared world with the players' police on the generated city at the server's 30 Hz\n"
    "and prints its figures per scenario (10 s of warm-up, then the measured seconds).\n"
    "  --seconds N      measured seconds of each scenario after its warm-up (default 30)\n"
    "  --soak MINUTES   instead, MINUTES minutes of churn and teleports with wanted players, the\n"
    "                   script repeating each minute; exit status 1 when a minute's peak heap from\n"
    "                   the third on exceeds the second's by more than a sixteenth\n"
    "  --help           show this text\n"};

constexpr const char* chase_name = "16 wanted players chased while bubbles merge and split";

// Two places, each with a bubble of four standing players and one of four that come within 150 m
// and go 750 m away every 10 or 12 s: four bubbles that merge into two and split again, all
// sixteen players wanted.
Scenario chase() {
  Scenario s;
  s.name = chase_name;
  const GroundPoint places[] = {{1500, 1500}, {3500, 4000}};
  const double periods[] = {10, 12};
  std::uint32_t id = 1;
  for (int place = 0; place < 2; ++place) {
    const GroundPoint at = places[place];
    for (int i = 0; i < 4; ++i, ++id)
      s.players.emplace_back(id, script({at.x + 20 * i, at.z}, {{drive::leg::Walk{0, 1}, 60}}), 7700 + id);
    for (int i = 0; i < 4; ++i, ++id) {
      const GroundPoint start{at.x + 210 + 20 * i, at.z};
      s.players.emplace_back(
          id, script(start, {{drive::leg::Oscillate{{start.x + 600, at.z}, periods[place]}, 60}}), 7700 + id);
    }
  }
  for (std::uint32_t player = 1; player < id; ++player) s.wanted.push_back(player);
  return s;
}

// The soak's world with the eight teleporting players and eight of the pairs wanted.
Scenario wanted_churn() {
  Scenario s = churn();
  s.name = "churn and teleports with wanted players";
  for (std::uint32_t player = 1; player <= 8; ++player) s.wanted.push_back(player);
  for (std::uint32_t player = 33; player <= 40; ++player) s.wanted.push_back(player);
  return s;
}

WorldOptions police_options(bool on) {
  WorldOptions options;
  options.police_on = on;
  return options;
}

// Per step with police records: the slowest bubble's police update per record, and the mean.
struct PoliceUpdates {
  std::vector<double> slowest_ms, mean_ms;
};

PoliceUpdates police_updates(const Figures& f) {
  PoliceUpdates u;
  for (const StepTimings& t : f.timings) {
    if (t.police_records == 0) continue;
    u.slowest_ms.push_back(ms(t.slowest_police_per_record_seconds));
    u.mean_ms.push_back(ms(t.police_seconds / t.police_records));
  }
  return u;
}

void print_police(const Figures& f) {
  print_quantiles("sightings to test", f.sightings, "a step (seen-by-other-police, at most)");
  const double n = f.steps ? static_cast<double>(f.steps) : 1;
  std::printf("  records handed over %zu, cars %zu, pedestrians %zu in %zu hand-overs", f.records_handed, f.cars_handed,
              f.peds_handed, f.hand_overs);
  if (!f.hand_over_ms.empty()) {
    double total = 0;
    for (const double v : f.hand_over_ms) total += v;
    const double moved = static_cast<double>(f.records_handed + f.cars_handed);
    std::printf(";  hand-over phase %.2f ms in all", total);
    if (moved > 0) std::printf(", %.1f us a record or car (pedestrians included)", total * 1000 / moved);
  }
  std::printf("\n");
  if (f.wanted_heat > 0 || f.most_units > 0)
    std::printf("  wanted players' heat mean %.1f;  their units at most %zu\n", f.wanted_heat / n, f.most_units);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(program, argc, argv);
  if (options.soak_minutes) {
    World w = start(program, wanted_churn(), police_options(true));
    return run_soak(w, *options.soak_minutes);
  }
  print_machine(";\n  the police update <= 1 ms p99 per wanted player (its police step's own goal: 0.6 ms)");
  std::printf("the police on in every scenario\n\n");
  for (auto make : step_scenarios()) {
    World w = start(program, make(), police_options(true));
    const Figures f = measure(w, options.seconds);
    print(w.scenario.name, f);
    print_police(f);
    print_goals(w.scenario.name, f);
    std::printf("\n");
    std::fflush(stdout);
  }

  World on = start(program, chase(), police_options(true));
  const Figures chased = measure(on, options.seconds);
  print(on.scenario.name, chased);
  print_police(chased);
  print_goals(on.scenario.name, chased);
  const PoliceUpdates updates = police_updates(chased);
  print_quantiles("police a record", updates.mean_ms, "ms (each step's updates over their records)");
  print_quantiles("  slowest bubble's", updates.slowest_ms, "ms a record");
  const double p99 = quantile(updates.slowest_ms, 0.99);
  std::printf("  goal: the police update <= 1 ms p99 per wanted player (%zu steps with police): %.3f ms, %s\n",
              updates.slowest_ms.size(), p99, verdict(!updates.slowest_ms.empty() && p99 <= 1));
  return 0;
}
