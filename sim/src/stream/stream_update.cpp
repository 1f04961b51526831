/*
 * Keeps the loaded tile groups of a world in step with the focus points. One update works out
 * which groups are near enough, drops those beyond the keep radius, loads missing ones inside the
 * load radius on the worker pool and inserts them one by one on the calling thread. Before a group
 * becomes visible in world.loaded, its sections get the world's current compound variants, part
 * states and disabled stairs. A change to the loaded set is followed by a new generation number
 * and a rebuilt tile index, because the index refers to sections by group and position.
 */
#include "brenvik/sim/stream/stream_update.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "brenvik/core/pool/worker_pool.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/sim/stream/road_blocks.hpp"

namespace brenvik::sim {
namespace {

const core::log::Logger& stream_log() {
  static const core::log::Logger logger("brenvik_sim::stream");
  return logger;
}

using Wanted = std::vector<std::pair<std::uint32_t, float>>;

// Gives each wanted group once with its distance to the nearest focus point. The result has to be
// sorted by group, since sim_stream_update searches it with lower_bound; the map ensures that for
// several points, and wanted_groups must do so for a single one.
Wanted wanted_list(const StreamedWorld& world, std::span<const FocusPoint> points, float k) {
  if (points.size() == 1) return wanted_groups(world.grid, world.origin, points[0], k);
  std::map<std::uint32_t, float> merged;
  for (const FocusPoint& p : points)
    for (const auto& [group, distance] : wanted_groups(world.grid, world.origin, p, k)) {
      auto [it, fresh] = merged.try_emplace(group, distance);
      if (!fresh && distance < it->second) it->second = distance;
      // A stored NaN loses each comparison, so the line above could not replace it; here the next
      // point's distance takes its place.
      if (!fresh && it->second != it->second) it->second = distance;
    }
  return Wanted(merged.begin(), merged.end());
}

// x' = S T x for every column, S scaling x, y and z by 100 (the override is in metres).
CollisionBox overridden_box(CollisionBox box, const ObjectOverride& entry) {
  const Mat4& t = entry.transform;
  Mat4 out{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      // With a T that only moves x by 2 m, a fourth column of (100, 0, 0, 1) is read as (1, 0, 0,
      // 1), sums to 3 in x and is written back as 300.
      float sum = 0;
      for (int k = 0; k < 4; ++k) {
        // The box columns are centimetres: into metres (w kept), through T, back to centimetres.
        const float v = k < 3 ? box.columns[4 * c + k] * 0.01f : box.columns[4 * c + k];
        sum += t[4 * k + r] * v;
      }
      out[4 * c + r] = r < 3 ? sum * 100.0f : sum;
    }
  box.columns = out;
  return box;
}

// Selects the part of each compound that the world asks for, and brings the section's body and
// collision box in line with it. An entry in switch_variants wins over one in
// default_switch_variants; a model in neither keeps its present part.
void switch_compounds(const StreamedWorld& world, LoadedTile& section) {
  std::vector<std::pair<std::int32_t, std::uint32_t>> switches;
  for (const CompoundObject& compound : section.compound_objects) {
    if (compound.parts.empty()) continue;
    if (const auto it = world.switch_variants.find(compound.model_id); it != world.switch_variants.end())
      switches.push_back({compound.placed_position, it->second});
    else if (const auto d = world.default_switch_variants.find(compound.model_id);
             d != world.default_switch_variants.end())
      switches.push_back({compound.placed_position, d->second});
  }
  for (const auto& [placed, variant] : switches) {
    // The search needs compound_objects sorted by placed_position.
    auto compound = std::lower_bound(section.compound_objects.begin(), section.compound_objects.end(), placed,
                                     [](const CompoundObject& c, std::int32_t p) { return c.placed_position < p; });
    if (compound == section.compound_objects.end() || compound->placed_position != placed) continue;
    const auto part = std::find_if(compound->parts.begin(), compound->parts.end(),
                                   [&](const CompoundPart& p) { return p.part_id == variant; });
    if (part == compound->parts.end()) continue;
    // selected_part is a position in the list, not a part_id: with part ids 10, 20 and 30, variant
    // 30 selects 2.
    const auto index = static_cast<std::uint32_t>(part - compound->parts.begin());
    // Already selected, so its body and box are left as they are.
    if (index == compound->selected_part) continue;
    compound->selected_part = index;
    // Overrides and box parts are numbered from 1, so placed position 6 is number 7.
    const auto number = static_cast<std::uint32_t>(placed + 1);
    CollisionBox box = part->first_box;
    if (const auto o = section.object_overrides.find(number); o != section.object_overrides.end())
      box = overridden_box(box, o->second);
    // The old part's body goes first, or both would remain. If the new part has no body, the
    // compound ends up with none.
    std::erase_if(section.object_bodies,
                  [&](const ObjectBody& b) { return b.placed_position == static_cast<std::uint32_t>(placed); });
    if (part->object_body) section.object_bodies.push_back(*part->object_body);
    const BoxPartUpdate update{number, box};
    replace_box_parts(section.collision, std::span(&update, 1));
  }
}

}  // namespace

// Works out for each placed object whether it is on, and from that whether its collision part is
// disabled. The model's entry in part_states decides; failing that the one in default_part_states;
// failing that the object's own not_listed value. It starts from an empty list, so it can be run
// again after the world's states change.
void apply_part_states(const StreamedWorld& world, LoadedTile& section) {
  section.object_states.clear();
  for (std::size_t i = 0; i < section.placed_objects.size(); ++i) {
    const PlacedObject& object = section.placed_objects[i];
    const auto n = static_cast<std::uint32_t>(i + 1);
    bool on = object.not_listed != 0;
    if (auto it = world.part_states.find(object.model_id); it != world.part_states.end())
      on = it->second;
    else if (auto d = world.default_part_states.find(object.model_id); d != world.default_part_states.end())
      on = d->second;
    std::uint8_t disabled = on ? 0 : 1;
    // An override can disable an object that is on but cannot enable one that is off. For an
    // object that is on, force_disabled gives 1 and otherwise disabled_when_on is taken over.
    if (auto o = section.object_overrides.find(n); o != section.object_overrides.end())
      disabled = (!on || o->second.force_disabled) ? 1 : o->second.disabled_when_on;
    // The object may have no collision part, but its state is still pushed below so that
    // object_states keeps the same positions as placed_objects.
    if (n - 1 < section.collision.part_disabled.size()) section.collision.part_disabled[n - 1] = disabled;
    section.object_states.push_back(on ? 1 : 0);
  }
}

// Returns true only if a flag really changed, so a caller can tell when there is nothing to follow
// up.
bool apply_disabled_stairs(const StreamedWorld& world, LoadedTile& section) {
  bool changed = false;
  TileCollision& c = section.collision;
  for (std::size_t k = 0; k < c.stairs_ids.size(); ++k) {
    const bool off = std::find(world.disabled_stairs_ids.begin(), world.disabled_stairs_ids.end(), c.stairs_ids[k]) !=
                     world.disabled_stairs_ids.end();
    // Stairs flags come after those of the box parts: with 12 box parts, stairs entry 2 uses slot
    // 14.
    const std::size_t at = c.box_part_count + k;
    if (at < c.part_disabled.size()) {
      const std::uint8_t value = off ? 1 : 0;
      changed |= c.part_disabled[at] != value;
      c.part_disabled[at] = value;
    }
  }
  return changed;
}

// Takes over the sections and replaces what the group held before. The world's states are applied
// while the sections are still local, and the index is rebuilt last because it reads world.loaded.
void insert_loaded_tile(StreamedWorld& world, std::uint32_t group, std::vector<LoadedTile> sections) {
  world.generation = next_world_generation();
  for (LoadedTile& section : sections) switch_compounds(world, section);
  for (LoadedTile& section : sections) apply_part_states(world, section);
  for (LoadedTile& section : sections) apply_disabled_stairs(world, section);
  world.loaded[group] = std::move(sections);
  rebuild_tile_index(world);
}

// Reads the world but does not change it, so several groups can load at once. Any failure, from
// the origin lookup to a single section, fails the whole group.
core::Result<std::vector<LoadedTile>> load_group(const StreamedWorld& world, std::uint32_t group) {
  std::optional<std::array<float, 3>> offset;
  if (world.origin) {
    // A group that groups.dat cannot place would land at the wrong place: fail its load.
    offset = BRENVIK_TRY(assets::tile_origin_cm(world.groups, group, world.origin->x, world.origin->z));
  }
  assets::WorldTile tile;
  {
    // The inner scope releases the file's bytes before the sections are built.
    const TileFile file = BRENVIK_TRY(read_world_tile(world.assets, group));
    tile = BRENVIK_TRY(assets::parse_world_tile(file.bytes()));
  }
  // Must come before load_section, so that the sections are built from coordinates already in the
  // world's frame.
  if (offset) assets::rebase_tiles(tile, (*offset)[0], (*offset)[1], (*offset)[2]);
  // Each job writes only its own slot, so the slots need no lock. Errors are looked at afterwards
  // in part order, which makes the reported one independent of thread timing.
  std::vector<std::optional<core::Result<LoadedTile>>> loaded(tile.parts.size());
  core::streaming_thread_pool().for_each(tile.parts.size(),
                                         [&](std::size_t i) { loaded[i] = load_section(tile, tile.parts[i]); });
  std::vector<LoadedTile> sections;
  sections.reserve(loaded.size());
  for (auto& section : loaded) {
    if (!*section) return std::unexpected(std::move(section->error()));
    sections.push_back(std::move(**section));
  }
  return sections;
}

// Results keep the order of loads, and a failed group stays an error in its own slot without
// stopping the others. load_group calls for_each on this same pool from inside a job, so the pool
// has to allow nested calls.
std::vector<core::Result<std::vector<LoadedTile>>> tile_load_jobs(const StreamedWorld& world,
                                                                   std::span<const std::pair<std::uint32_t, float>> loads) {
  std::vector<std::optional<core::Result<std::vector<LoadedTile>>>> results(loads.size());
  core::streaming_thread_pool().for_each(loads.size(),
                                           [&](std::size_t i) { results[i] = load_group(world, loads[i].first); });
  std::vector<core::Result<std::vector<LoadedTile>>> out;
  out.reserve(results.size());
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

std::uint64_t sim_stream_update(StreamedWorld& world, std::span<const FocusPoint> focus_points) {
  // Radii are in metres and distances in centimetres. With a load radius of 300 and a keep radius
  // of 450, a group at 400 m stays if it is loaded but is not fetched, which prevents reloading at
  // the border.
  const float lu = world.load_radius / 0.01f, ku = world.keep_radius / 0.01f;
  const float k = core::fmax(lu, ku);
  // Without focus points nothing is wanted, so the loop below drops all loaded groups.
  const Wanted wanted = focus_points.empty() ? Wanted{} : wanted_list(world, focus_points, k);

  Wanted loads;
  for (const auto& [g, d] : wanted)
    if (lu >= d && !world.loaded.contains(g) && (world.failed_groups.empty() || !world.failed_groups.contains(g)))
      loads.push_back({g, d});
  // Nearest first, with the lower group number on a tie, so the order of insertion is the same
  // from run to run.
  std::sort(loads.begin(), loads.end(), [](const auto& a, const auto& b) {
    if (core::total_order_key(a.second) != core::total_order_key(b.second)) return core::total_less(a.second, b.second);
    return a.first < b.first;
  });

  bool dropped = false;
  for (auto it = world.loaded.begin(); it != world.loaded.end();) {
    const auto w = std::lower_bound(wanted.begin(), wanted.end(), it->first,
                                    [](const auto& pair, std::uint32_t g) { return pair.first < g; });
    if (w == wanted.end() || w->first != it->first || w->second > ku) {
      it = world.loaded.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  if (dropped) {
    world.generation = next_world_generation();
    rebuild_tile_index(world);
  }

  if (!loads.empty()) {
    auto results = tile_load_jobs(world, loads);
    for (std::size_t i = 0; i < loads.size(); ++i) {
      const std::uint32_t g = loads[i].first;
      if (!results[i]) {
        stream_log().warn("world collision: bigfiles/{}.big: {:#}", g, results[i].error());
        // A failed group is remembered and passed over in later updates, so it is not read and
        // logged again each time.
        world.failed_groups.insert(g);
        continue;
      }
      insert_loaded_tile(world, g, std::move(*results[i]));
    }
  }
  // Counts the loads attempted, including those that failed.
  world.loads_started += loads.size();
  return loads.size();
}

}  // namespace brenvik::sim
