// Loading and inserting one 256 m cell of the sample city (every group within 600 m of its
// centre) beside parsing the same tile files alone: building the collision world should cost
// little beyond reading it. The load is timed through the streaming update (on the streaming
// pool) and stage by stage on one thread, whose total against reading and parsing is the
// figure (goal: at most 3 times), with the split of the rest. Also prints the memory the loaded
// sections hold.
//
// The rounds run in batches, the three kinds of batch taking turns, and each figure is the
// best batch's mean per round: on a shared machine a batch that another process interrupted
// says nothing about the code, and the turns give numerator and denominator the same chances.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/world/groups.hpp"
#include "brenvik/assets/world/placement.hpp"
#include "brenvik/sim/collision/tile_collision.hpp"
#include "brenvik/sim/stream/road_blocks.hpp"
#include "brenvik/sim/stream/stream_update.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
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
  constexpr int batch = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: bench-sim-stream [ROUNDS]\n"
                  "Times loading one 256 m cell of the sample city into a streamed world against\n"
                  "parsing its tile files alone, and prints the memory of the loaded sections.\n"
                  "The rounds (default 200) run in batches of 10; each figure is the best batch's.\n");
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
  if (auto written = testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, iso); !written)
    core::exit_with("bench-sim-stream", written.error());
  auto disc = assets::open_disc(iso);
  if (!disc) core::exit_with("bench-sim-stream", disc.error());
  auto fs = assets::build_asset_fs(std::move(*disc), {});
  if (!fs) core::exit_with("bench-sim-stream", fs.error());
  auto world = sim::new_streamed_world(*fs, 600);
  if (!world) core::exit_with("bench-sim-stream", world.error());

  const sim::FocusPoint centre{0, 0, 0};
  std::size_t groups = 0, sections = 0, triangles = 0, memory = 0;
  std::vector<std::uint32_t> wanted;
  {
    sim::StreamedWorld copy = sim::clone_streamed_world(*world, 0, 0);
    sim::sim_stream_update(copy, std::span(&centre, 1));
    groups = copy.loaded.size();
    for (const auto& [g, list] : copy.loaded) {
      wanted.push_back(g);
      for (const auto& t : list) {
        ++sections;
        triangles += t.collision.triangles.size();
        memory += section_bytes(t);
      }
    }
  }

  // The load through the streaming update, on the streaming pool.
  auto load_batch = [&] {
    const auto start = Clock::now();
    for (int r = 0; r < batch; ++r) {
      sim::StreamedWorld copy = sim::clone_streamed_world(*world, 0, 0);
      sim::sim_stream_update(copy, std::span(&centre, 1));
    }
    return ms_since(start, batch);
  };
  // Reading and parsing the cell's tile files alone.
  auto parse_batch = [&] {
    const auto start = Clock::now();
    for (int r = 0; r < batch; ++r)
      for (const auto& entry : world->grid.entries) {
        auto bytes = sim::read_world_tile(*fs, entry.group);
        if (!bytes) core::exit_with("bench-sim-stream", bytes.error());
        auto tile = assets::parse_world_tile(bytes->bytes());
        if (!tile) core::exit_with("bench-sim-stream", tile.error());
      }
    return ms_since(start, batch);
  };
  // The same loads stage by stage on this thread: an empty world, each group's file read,
  // parsed and moved into the frame, its sections built (placed models, collision meshes, the
  // loaded section) and the group inserted (switches and the tile index).
  struct Split {
    double world = 0, read = 0, parse = 0, models = 0, meshes = 0, sections = 0, insert = 0;
    double collision = 0, grid = 0;  // parts of `sections`, timed apart
    double total() const { return world + read + parse + models + meshes + sections + insert; }
  };
  auto lap = [](Clock::time_point& at, double& into) {
    const auto now = Clock::now();
    into += std::chrono::duration<double, std::milli>(now - at).count();
    at = now;
  };
  auto split_batch = [&] {
    Split split;
    for (int r = 0; r < batch; ++r) {
      auto at = Clock::now();
      sim::StreamedWorld copy = sim::clone_streamed_world(*world, 0, 0);
      lap(at, split.world);
      for (const std::uint32_t g : wanted) {
        auto bytes = sim::read_world_tile(*fs, g);
        if (!bytes) core::exit_with("bench-sim-stream", bytes.error());
        lap(at, split.read);
        auto tile = assets::parse_world_tile(bytes->bytes());
        if (!tile) core::exit_with("bench-sim-stream", tile.error());
        if (copy.origin) {
          auto offset = assets::tile_origin_cm(copy.groups, g, copy.origin->x, copy.origin->z);
          if (!offset) core::exit_with("bench-sim-stream", offset.error());
          assets::rebase_tiles(*tile, (*offset)[0], (*offset)[1], (*offset)[2]);
        }
        lap(at, split.parse);
        std::vector<sim::LoadedTile> loaded;
        for (const auto& part : tile->parts) {
          const auto models = sim::place_section_models(*tile, part);
          lap(at, split.models);
          const auto stage_one = sim::place_tile_instances(*tile, part, models);
          lap(at, split.meshes);
          auto section = sim::load_tile_collision(part, models, stage_one);
          if (!section) core::exit_with("bench-sim-stream", section.error());
          loaded.push_back(std::move(*section));
          lap(at, split.sections);
          // Apart from the total: the section's collision build, and within it the cell grid of
          // its triangles.
          std::vector<sim::CollisionBox> boxes;
          for (const auto& m : models) boxes.push_back(m.first_box);
          auto start = Clock::now();
          const sim::TileCollision collision = sim::build_tile_collision(part, boxes);
          lap(start, split.collision);
          std::vector<sim::CollisionTriangle> triangles_copy = collision.triangles;
          start = Clock::now();
          const sim::TileCollision grid = sim::build_triangle_grid(std::move(triangles_copy));
          lap(start, split.grid);
          at = Clock::now();
        }
        sim::insert_loaded_tile(copy, g, std::move(loaded));
        lap(at, split.insert);
      }
    }
    for (double* d : {&split.world, &split.read, &split.parse, &split.models, &split.meshes, &split.sections,
                      &split.insert, &split.collision, &split.grid})
      *d /= batch;
    return split;
  };

  const int batches = std::max(1, (rounds + batch - 1) / batch);
  double load_ms = INFINITY, parse_ms = INFINITY;
  Split split;
  split.world = INFINITY;
  for (int b = 0; b < batches; ++b) {
    load_ms = std::min(load_ms, load_batch());
    parse_ms = std::min(parse_ms, parse_batch());
    if (const Split s = split_batch(); s.total() < split.total()) split = s;
  }
  const double one_thread_ms = split.total();

  std::printf("one 256 m cell of the sample city: %zu groups, %zu sections, %zu triangles\n", groups, sections,
              triangles);
  std::printf("best of %d batches of %d rounds each\n", batches, batch);
  std::printf("load and insert: %.3f ms per cell (streaming pool)\n", load_ms);
  std::printf("read and parse alone: %.3f ms per cell (one thread)\n", parse_ms);
  std::printf("ratio load / parse: %.2f\n", load_ms / parse_ms);
  const double ratio = one_thread_ms / parse_ms;
  std::printf("load and insert on one thread: %.3f ms per cell, %.2f x reading and parsing (goal: at most 3 x: %s)\n",
              one_thread_ms, ratio, ratio <= 3 ? "met" : "not met");
  std::printf("  split: read %.3f, parse and move %.3f (ms); beyond them: empty world %.3f, placed models %.3f,\n"
              "         collision meshes %.3f, loaded sections %.3f (its collision build %.3f, of which the\n"
              "         triangles' cell grid %.3f), insert %.3f\n",
              split.read, split.parse, split.world, split.models, split.meshes, split.sections, split.collision,
              split.grid, split.insert);
  std::printf("memory held by the loaded sections: %zu bytes (%.1f KiB)\n", memory, memory / 1024.0);
  return 0;
}
