// Loading and inserting one 256 m cell of the sample city (every group within 600 m of its
// centre) beside parsing the same tile files alone: building the collision world should cost
// little beyond reading it. Also prints the memory the loaded sections hold.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/sim/stream/road_blocks.hpp"
#include "brenvik/sim/stream/stream_update.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace {

using namespace brenvik;
using Clock = std::chrono::steady_clock;

template <class T>
std::size_t bytes_of(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

std::size_t section_bytes(const sim::LoadedTile& t) {
  const sim::TileCollision& c = t.collision;
  std::size_t n = sizeof(t) + bytes_of(c.triangles) + bytes_of(c.cell_starts) + bytes_of(c.cell_items) +
                  bytes_of(c.wide_items) + bytes_of(c.part_disabled) + bytes_of(c.stairs) + bytes_of(c.stairs_ids) +
                  bytes_of(c.portals) + bytes_of(t.placed_objects) + bytes_of(t.object_bodies) +
                  bytes_of(t.compound_objects) + bytes_of(t.recordings) + bytes_of(t.coded_lines);
  for (const auto& p : c.portals) n += bytes_of(p.vertices);
  for (const auto& o : t.compound_objects) n += bytes_of(o.parts);
  if (t.lights) n += bytes_of(t.lights->lights) + (t.lights->grid_cells ? t.lights->grid_cells->capacity() : 0);
  if (t.road_blocks) n += bytes_of(t.road_blocks->records);
  return n;
}

double ms_since(Clock::time_point start, int rounds) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 200;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: bench-sim-stream [ROUNDS]\n"
                  "Times loading one 256 m cell of the sample city into a streamed world against\n"
                  "parsing its tile files alone, and prints the memory of the loaded sections.\n");
      return 0;
    }
    rounds = std::atoi(argv[i]);
    if (rounds <= 0) {
      std::fprintf(stderr, "bench-sim-stream: error: rounds must be a positive number\n");
      return 1;
    }
  }
  testkit::TempDir dir;
  const std::string iso = (dir / "sample.iso").string();
  const int status = std::system((std::string(BRENVIK_MAKE_SAMPLE_DISC) + " " + iso + " >/dev/null 2>&1").c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench-sim-stream: error: make-sample-disc failed\n");
    return 1;
  }
  auto disc = assets::open_disc(iso);
  if (!disc) core::exit_with("bench-sim-stream", disc.error());
  auto fs = assets::build_asset_fs(std::move(*disc), {});
  if (!fs) core::exit_with("bench-sim-stream", fs.error());
  auto world = sim::new_streamed_world(*fs, 600);
  if (!world) core::exit_with("bench-sim-stream", world.error());

  const sim::FocusPoint centre{0, 0, 0};
  std::size_t groups = 0, sections = 0, triangles = 0, memory = 0;
  const auto load_start = Clock::now();
  for (int r = 0; r < rounds; ++r) {
    sim::StreamedWorld copy = sim::clone_streamed_world(*world, 0, 0);
    sim::sim_stream_update(copy, std::span(&centre, 1));
    if (r == 0) {
      groups = copy.loaded.size();
      for (const auto& [g, list] : copy.loaded)
        for (const auto& t : list) {
          ++sections;
          triangles += t.collision.triangles.size();
          memory += section_bytes(t);
        }
    }
  }
  const double load_ms = ms_since(load_start, rounds);

  const auto parse_start = Clock::now();
  for (int r = 0; r < rounds; ++r)
    for (const auto& entry : world->grid.entries) {
      auto bytes = sim::read_world_tile(*fs, entry.group);
      if (!bytes) core::exit_with("bench-sim-stream", bytes.error());
      auto tile = assets::parse_world_tile(*bytes);
      if (!tile) core::exit_with("bench-sim-stream", tile.error());
    }
  const double parse_ms = ms_since(parse_start, rounds);

  std::printf("one 256 m cell of the sample city: %zu groups, %zu sections, %zu triangles\n", groups, sections,
              triangles);
  std::printf("load and insert: %.3f ms per cell (streaming pool, %d rounds)\n", load_ms, rounds);
  std::printf("read and parse alone: %.3f ms per cell (one thread)\n", parse_ms);
  std::printf("ratio load / parse: %.2f\n", load_ms / parse_ms);
  std::printf("memory held by the loaded sections: %zu bytes (%.1f KiB)\n", memory, memory / 1024.0);
  return 0;
}
