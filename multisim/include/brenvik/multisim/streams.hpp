#pragma once
// The tile streams of the floating frames: one streamed collision world per frame origin in
// use, shared by every bubble with that origin and fed with its players' positions. A stream
// whose origin no bubble uses any more is moved (keeping its loaded tiles) to a new origin within
// 8192 m; farther away a new stream is cloned from the template; what is left over is dropped.

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "brenvik/multisim/player_motion.hpp"
#include "brenvik/multisim/stream_counts.hpp"
#include "brenvik/sim/stream/stream_update.hpp"
#include "brenvik/sim/stream/streamed_world.hpp"

namespace brenvik::multisim {

struct FrameStream {
  std::int32_t origin_x = 0, origin_z = 0;
  sim::StreamedWorld world;
};

// The players' positions by frame origin (ordered by x, then z), in that frame.
using FocusByOrigin = std::map<std::pair<std::int32_t, std::int32_t>, std::vector<sim::FocusPoint>>;

// The views of each bubble's players, by bubble id.
using PlayerViews = std::map<std::uint32_t, std::vector<PlayerView>>;

// What the streams need of a bubble.
struct BubbleFrame {
  std::uint32_t id = 0;
  FrameOrigin origin;
};

// Every bubble's origin (bubbles in ascending id), each with the main positions of its views.
FocusByOrigin focus_by_origin(std::span<const BubbleFrame> bubbles, const PlayerViews& views);

// With floating frames: `streams` becomes one stream per origin of `focus`, in map order, each
// updated around its focus points (a stream without any is left as it is).
StreamCounts update_frame_streams(std::vector<FrameStream>& streams, const sim::StreamedWorld& template_world,
                                  const FocusByOrigin& focus);

// Without floating frames: the one stream at (0, 0), updated around the points unless none.
StreamCounts update_single_stream(std::vector<FrameStream>& streams, std::span<const sim::FocusPoint> points);

}  // namespace brenvik::multisim
