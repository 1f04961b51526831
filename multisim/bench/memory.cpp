// Where the shared world's heap goes, on the generated city: 64 players in 16 steady bubbles of 4
// (regions and set-ups at once) after 10 s of steps, then the heap each part gives back when it
// is freed, in this order: the pedestrians' rigs with their clips, their ragdoll physics worlds,
// the rest of the pedestrians (state, pose caches, models), the traffic (with its parked cars),
// the combat worlds and police records, the rest of each bubble (with the last bubble of each
// region that region's roads, footways and index), the frame streams, and what remains (the template stream, the asset cache and the world's own tables);
// then one region of a bubble's radius part by part, its road graph's parts (the segment records,
// their lists, the packed polylines, the cells and maps, the route tables), and where a bubble's
// share goes.
// Heap is mallinfo2's in use, arena and mapped blocks both; the goal is 16 bubbles of 4 within 600 MB in all.
#include <chrono>
#include <thread>

#include "brenvik/game/traffic/graph/route_tables.hpp"
#include "brenvik/multisim/police/player_police.hpp"
#include "brenvik/multisim/regions.hpp"
#include "brenvik/multisim/streams.hpp"
#include "brenvik/sim/combat_world/combat_world.hpp"
#include "brenvik/sim/peds/ped_rig.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/region/region.hpp"
#include "world_bench.hpp"

namespace {

using namespace brenvik::multisim;
using namespace brenvik::multisim::bench;

constexpr Program program{
    "bench-multisim-memory",
    "usage: bench-multisim-memory\n"
    "\n"
    "Runs 64 players in 16 steady bubbles on the generated city for 10 s and prints the heap the\n"
    "world holds and what each of its parts gives back when freed.\n"
    "  --help           show this text\n"};

double mb(std::size_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

// The heap given back by `free`, in MB (never below 0: the allocator may keep pages).
double freed_by(const std::function<void()>& free) {
  const std::size_t before = heap_in_use();
  free();
  const std::size_t after = heap_in_use();
  return before > after ? mb(before - after) : 0.0;
}

// Frees what a container holds (an assignment of {} would keep its capacity).
template <class T>
void release(T& container) {
  T().swap(container);
}

}  // namespace

int main(int argc, char** argv) {
  parse(program, argc, argv);
  const std::size_t empty = heap_in_use();
  WorldOptions options;
  options.police_on = false;
  options.load_at_once = true;
  World w = start(program, steady_bubbles(), options);
  const double built = mb(heap_in_use() - empty);
  for (int s = 0; s < 10 * steps_per_second; ++s) step(w, nullptr);
  // A release the last steps handed to the release thread may still hold references to the
  // regions: it is let finish, so that each part below is freed here and counted where it belongs.
  while (w.world.releases.busy->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::size_t bubbles = w.world.bubble_map.size();
  std::size_t regions = 0;
  for (const auto& [key, region] : w.world.floating->region_cache) regions += !region.expired();
  const double held = mb(heap_in_use() - empty);
  std::printf("64 players in %zu bubbles on %zu regions: the world holds %.1f MB of heap (%.1f MB after "
              "construction); goal <= 600 MB: %s\n",
              bubbles, regions, held, built, held <= 600 ? "met" : "missed");

  MultisimWorld& world = w.world;
  // The pedestrians part by part: their two generic rigs with the clips, their ragdoll physics
  // world, then the rest (their state, the pose cache, the loaded models' records).
  const double clips = freed_by([&] {
    for (auto& [id, bubble] : world.bubble_map)
      if (bubble.peds) bubble.peds->clips.reset();
  });
  const double peds = freed_by([&] {
    for (auto& [id, bubble] : world.bubble_map) bubble.peds.reset();
  });
  // Each bubble's combat world and police records, then what is left of the bubbles: with the last
  // bubble of each region that region's roads, footways and index.
  const double combat = freed_by([&] {
    for (auto& [id, bubble] : world.bubble_map) {
      bubble.combat.reset();
      bubble.police.clear();
    }
  });
  const double traffic = freed_by([&] {
    for (auto& [id, bubble] : world.bubble_map) bubble.traffic.reset();
  });
  const double rest_of_bubbles = freed_by([&] {
    world.bubble_map.clear();
    world.releases.bubbles.clear();
    world.releases.handles.clear();
  });
  const double streams = freed_by([&] { world.streams.clear(); });
  const double n = bubbles ? static_cast<double>(bubbles) : 1;
  std::printf("  pedestrians' rigs      %7.1f MB (%.1f a bubble)\n", clips, clips / n);
  std::printf("  pedestrians' rest      %7.1f MB (%.1f a bubble)\n", peds, peds / n);
  std::printf("  traffic                %7.1f MB (%.1f a bubble)\n", traffic, traffic / n);
  std::printf("  combat, police records %7.1f MB (%.1f a bubble)\n", combat, combat / n);
  std::printf("  regions, bubbles' rest %7.1f MB (%.1f a region)\n", rest_of_bubbles,
              rest_of_bubbles / (regions ? static_cast<double>(regions) : 1));
  std::printf("  frame streams          %7.1f MB\n", streams);
  std::printf("  the rest of the world  %7.1f MB\n", mb(heap_in_use() - empty));
  // Of the pedestrians' and the combat worlds' shares, the rigid-body world each holds for its
  // ragdolls (a bubble has two: its pedestrians' and its combat world's).
  double physics = 0;
  {
    const std::size_t before = heap_in_use();
    const brenvik::sim::PhysicsWorld one = brenvik::sim::new_physics_world();
    physics = mb(heap_in_use() - before);
  }
  std::printf("  of those, a ragdoll physics world %.1f MB (two a bubble: %.1f MB)\n", physics, 2 * physics);

  // One region of a bubble's radius at the city's centre, part by part.
  auto region = std::make_unique<brenvik::sim::Region>(
      brenvik::sim::build_region(*world.floating->road_source, 2048, 2048, float(region_radius(0, region_margin(600)))));
  const std::size_t segments = region->road_graph ? region->road_graph->segments.size() : 0;
  const std::size_t lanes = region->footways ? region->footways->lanes.size() : 0;
  // The road graph's own parts, on a copy of it (the copy shares the route tables: they are what
  // the copy's parts leave of the graph).
  auto graph = std::make_unique<brenvik::game::traffic::RoadGraph>(*region->road_graph);
  const double landmarks =
      graph->route_tables ? mb(graph->route_tables->landmark_distances.capacity() * sizeof(double)) : 0.0;
  graph->route_tables.reset();
  const double packed = freed_by([&] {
    release(graph->packed_lengths);
    release(graph->packed_points);
    release(graph->packed_tangents);
    release(graph->segment_lengths);
    release(graph->dead_ends);
  });
  const double cells = freed_by([&] {
    release(graph->lane_cells);
    release(graph->cycle_cells);
    release(graph->node_cells);
    release(graph->lanes_into_node);
    release(graph->lane_by_link);
    release(graph->cycle_by_link);
    release(graph->node_by_id);
  });
  const double lists = freed_by([&] {
    for (brenvik::game::traffic::RoadSegment& segment : graph->segments) {
      release(segment.points);
      release(segment.lengths);
      release(segment.next);
      release(segment.conflicts);
      release(segment.tiles);
      release(segment.cycle_exits);
    }
  });
  const double segment_records = freed_by([&] { graph.reset(); });
  const double index = freed_by([&] { region->index.reset(); });
  const double footways = freed_by([&] { region->footways.reset(); });
  const double roads = freed_by([&] { region->road_graph.reset(); });
  const double ids = freed_by([&] { region.reset(); });
  const double whole = roads + footways + index + ids;
  std::printf("one region (%zu segments, %zu footway lanes): %.1f MB: road graph %.1f, footways %.1f, remap index %.1f, "
              "network numbers %.1f\n",
              segments, lanes, whole, roads, footways, index, ids);
  std::printf("  its road graph: segment records %.1f (%zu bytes each), their point, length and id lists %.1f, packed "
              "polylines %.1f, cells and maps %.1f, route tables %.1f (landmark distances %.1f)\n",
              segment_records, sizeof(brenvik::game::traffic::RoadSegment), lists, packed, cells,
              roads - segment_records - lists - packed - cells, landmarks);
  // Where a bubble's share goes: what clearing the bubbles frees (its regions, a region serving
  // the bubbles of its frame and going with the last of them, and what else the bubbles held),
  // its pedestrians, traffic, combat world and police, and its two physics worlds (inside the
  // pedestrians' and the combat world's shares).
  const double regions_share = rest_of_bubbles / n;
  std::printf("a bubble: %.1f MB: regions and what else is freed with the last bubble (its share) %.1f, pedestrians "
              "%.1f, traffic %.1f, combat and police %.1f, of those two physics worlds %.1f; the world's caches and "
              "streams %.1f in all\n",
              held / n, regions_share, (clips + peds) / n, traffic / n, combat / n, 2 * physics, streams + mb(heap_in_use() - empty));
  return 0;
}
