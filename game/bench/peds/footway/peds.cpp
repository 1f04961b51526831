// Pedestrian set-up costs: building the footway graph of the sample city and of the generated
// 40 x 40 city with footways, beside reading the traffic network alone. Prints its figures:
// best-of-five times, lanes, turns and the heap the finished graph holds.

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "brenvik/assets/traffic/network.hpp"
#include "brenvik/game/peds/footway/footway_graph.hpp"
#include "brenvik/testkit/best_seconds.hpp"
#include "brenvik/testkit/world/footway_networks.hpp"

namespace {

using namespace brenvik;

using testkit::best_seconds;

// Returns the parsed network by moving it out of the result, so callers never see a failed parse:
// on failure the error goes to stderr and the whole process ends with status 1.
assets::TrafficNetwork read(const testkit::Bytes& file) {
  auto network = assets::parse_traffic_network(file);
  if (!network) {
    std::fprintf(stderr, "bench: %s\n", network.error().full().c_str());
    std::exit(1);
  }
  return std::move(*network);
}

void report(const char* name, const testkit::world::StreetGridOptions& options) {
  // The file bytes are made once, outside both timings, so the read figure covers parsing alone.
  const testkit::Bytes file = testkit::world::network_trn2(testkit::world::street_grid(options), 2,
                                                           testkit::world::Payload::plain);
  const double read_seconds = best_seconds(5, [&] { read(file); });
  const assets::TrafficNetwork network = read(file);
  // The network is parsed beforehand, so the build figure leaves parsing out.
  const double build_seconds = best_seconds(5, [&] { game::build_footways(network); });

  // The file and the network already exist at this reading, so they cancel out of the difference.
  // The graph must still be alive at the second reading, and any temporary the build has freed by
  // then is not counted.
  const std::size_t before = mallinfo2().uordblks;
  const game::FootwayGraph graph = game::build_footways(network);
  const std::size_t held = mallinfo2().uordblks - before;
  std::size_t turns = 0, crossings = 0, points = 0;
  for (const auto& lane : graph.lanes) {
    points += lane.points.size();
    // Turns are kept per lane end, so the totals need both lists.
    for (const auto* list : {&lane.end_turns, &lane.start_turns})
      for (const auto& turn : *list) {
        ++turns;
        crossings += turn.crossing;
      }
  }
  std::printf("%-22s %6zu links  read %8.3f ms  footways %8.3f ms  %6zu lanes %7zu points %6zu turns "
              "(%zu crossings)  %8.1f KiB held\n",
              name, network.links.size(), read_seconds * 1e3, build_seconds * 1e3, graph.lanes.size(), points, turns,
              crossings, held / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::printf("usage: %s\nBuilds the footway graphs of the sample city and of the generated 40 x 40 city and "
                "prints the times, counts and memory.\n",
                argv[0]);
    // Any argument prints the usage and runs nothing, but only --help counts as success: --fast,
    // for instance, returns 1.
    return std::string_view(argv[1]) == "--help" ? 0 : 1;
  }
  report("sample city", testkit::world::sample_city_streets());
  report("generated 40 x 40 city", testkit::world::generated_city_with_footways());
  return 0;
}
