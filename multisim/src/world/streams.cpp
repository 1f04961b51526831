/*
 * Keeps one tile stream for each frame origin that bubbles use. focus_by_origin gathers the
 * players' positions by origin; update_frame_streams then matches the streams to those origins by
 * keeping, moving or cloning them, and loads tiles around the positions. update_single_stream
 * serves the case of one stream that never changes its origin.
 */
#include "brenvik/multisim/streams.hpp"

#include <algorithm>
#include <cmath>

#include "world_log.hpp"

namespace brenvik::multisim {
namespace {

float distance_between(const FrameStream& stream, std::int32_t x, std::int32_t z) {
  // Widened first because the difference of two 32-bit values can overflow: 2000000000 minus
  // -2000000000 is 4000000000.
  const auto dx = static_cast<float>(std::int64_t(x) - std::int64_t(stream.origin_x));
  const auto dz = static_cast<float>(std::int64_t(z) - std::int64_t(stream.origin_z));
  // The larger axis counts, not the diagonal: offsets of 300 and 400 give 400.
  return std::max(std::fabs(dx), std::fabs(dz));
}

}  // namespace

FocusByOrigin focus_by_origin(std::span<const BubbleFrame> bubbles, const PlayerViews& views) {
  FocusByOrigin focus;
  for (const BubbleFrame& bubble : bubbles) {
    // Creates the entry even for a bubble without views, so its stream is kept though nothing is
    // loaded for it. Bubbles with the same origin share one list.
    auto& points = focus[{bubble.origin.x, bubble.origin.z}];
    const auto it = views.find(bubble.id);
    if (it == views.end()) continue;
    for (const PlayerView& view : it->second) points.push_back({view.position.x, view.position.y, view.position.z});
  }
  return focus;
}

StreamCounts update_frame_streams(std::vector<FrameStream>& streams, const sim::StreamedWorld& template_world,
                                  const FocusByOrigin& focus) {
  StreamCounts counts;
  std::vector<FrameStream> kept, spare;
  for (FrameStream& stream : streams) {
    (focus.contains({stream.origin_x, stream.origin_z}) ? kept : spare).push_back(std::move(stream));
  }
  streams.clear();

  for (const auto& [origin, points] : focus) {
    const auto [x, z] = origin;
    const bool have = std::any_of(kept.begin(), kept.end(),
                                  [&](const FrameStream& s) { return s.origin_x == x && s.origin_z == z; });
    if (have) continue;
    // Takes the first spare stream within reach, not the nearest.
    const auto near = std::find_if(spare.begin(), spare.end(),
                                   [&](const FrameStream& s) { return distance_between(s, x, z) <= stream_reuse_distance; });
    if (near != spare.end()) {
      FrameStream moved = std::move(*near);
      // Fills the gap with the last spare so that pop_back removes the right slot; the test avoids
      // moving an element onto itself.
      if (near != spare.end() - 1) *near = std::move(spare.back());
      spare.pop_back();
      const auto rebased = sim::rebase_streamed_world(moved.world, x, z);
      if (rebased) {
        moved.origin_x = x;
        moved.origin_z = z;
        kept.push_back(std::move(moved));
        ++counts.moved;
        continue;
      }
      // A clone takes the place of a stream that cannot move there.
      world_log().warn("multisim: the stream of ({}, {}) m cannot move to ({}, {}) m: {}", moved.origin_x,
                       moved.origin_z, x, z, rebased.error().full());
      ++counts.dropped;
    }
    kept.push_back({x, z, sim::clone_streamed_world(template_world, x, z)});
    ++counts.cloned;
  }

  for (FrameStream& stream : kept) {
    // The lookup cannot fail, since kept holds only streams whose origin is a key of focus.
    const auto& points = focus.at({stream.origin_x, stream.origin_z});
    if (points.empty()) continue;
    counts.loads += sim::sim_stream_update(stream.world, points);
    ++counts.updated;
  }
  // Spares that no origin took over are destroyed on return and count as dropped.
  counts.dropped += static_cast<std::uint32_t>(spare.size());
  streams = std::move(kept);
  return counts;
}

StreamCounts update_single_stream(std::vector<FrameStream>& streams, std::span<const sim::FocusPoint> points) {
  StreamCounts counts;
  if (streams.empty() || points.empty()) return counts;
  counts.loads = sim::sim_stream_update(streams.front().world, points);
  counts.updated = 1;
  return counts;
}

}  // namespace brenvik::multisim
