#pragma once
// The streaming update of a world: which groups the focus points want, dropping the groups no
// longer wanted, loading the missing ones in parallel on the streaming pool, and inserting each
// finished load with the world's part and stairs switches applied. Nothing is in flight when it
// returns.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "brenvik/sim/stream/streamed_world.hpp"

namespace brenvik::sim {

using FocusPoint = std::array<float, 3>;  // metres in the world's frame; y is ignored

// Returns the number of group loads it started.
std::uint64_t sim_stream_update(StreamedWorld& world, std::span<const FocusPoint> focus_points);

// The loads of one group each, in parallel on the streaming pool, one result per load in order.
std::vector<core::Result<std::vector<LoadedTile>>> tile_load_jobs(
    const StreamedWorld& world, std::span<const std::pair<std::uint32_t, float>> loads);

// Loads one group's tile file into its sections (on the calling thread, sections in parallel).
core::Result<std::vector<LoadedTile>> load_group(const StreamedWorld& world, std::uint32_t group);

void insert_loaded_tile(StreamedWorld& world, std::uint32_t group, std::vector<LoadedTile> sections);
void apply_part_states(const StreamedWorld& world, LoadedTile& section);
bool apply_disabled_stairs(const StreamedWorld& world, LoadedTile& section);

}  // namespace brenvik::sim
