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
// the slowest step and the steps above 66 ms).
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
    const Figures f = measure(w, options.seconds);
    print(w.scenario.name, f);
    print_goals(w.scenario.name, f);
    print_stall_goals(w.scenario.name, f);
    std::printf("\n");
    std::fflush(stdout);
  }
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
    World w = start(program, make(), step_options());
    const Figures f = measure(w, options.seconds);
    print(w.scenario.name, f);
    print_goals(w.scenario.name, f);
    print_stall_goals(w.scenario.name, f);
    std::printf("\n");
    std::fflush(stdout);
  }
  run_stall_scenarios(options);
  return 0;
}
