#pragma once
// Floating frames: each bubble simulates relative to an origin on the world grid of 2048 m,
// chosen near its players and moved when they drift away. These are the frame rules: where a
// new bubble's origin lies, when and how far a frame shifts, and how positions pass between a
// player's frame, a bubble's frame and the world.
//
// Origins come from client positions, so every one is kept on the grid and in range: 2048 m
// times a quotient rounded half away from zero, NaN giving 0, the quotient clamped to
// [-2^20, 2^20 - 1], and sums of origins saturating in that range. Differences of origins are
// formed in 64 bits, so two far origins give their true offset.

#include <cstdint>

#include "brenvik/game/world/vec3.hpp"
#include "brenvik/sim/grid/group_grid.hpp"

namespace brenvik::multisim {

using game::Vec3;
using sim::FrameOrigin;

struct BubbleGroup;

inline constexpr std::int32_t frame_grid = 2048;             // metres between origins
inline constexpr float frame_shift_threshold = 4096;         // a centre beyond it shifts the frame
inline constexpr float frame_prefetch_threshold = 3584;      // a centre beyond it asks for the next region
inline constexpr float stream_reuse_distance = 8192;         // a spare stream this near is moved, not cloned
inline constexpr std::int64_t frame_quotient_min = -(std::int64_t(1) << 20);
inline constexpr std::int64_t frame_quotient_max = (std::int64_t(1) << 20) - 1;

// The grid point nearest `metres` on one axis (halves away from zero), kept in range.
std::int32_t snap_to_frame_grid(double metres);

// The first origin of a bubble made for `group`: the centre of its bounds snapped to the grid.
FrameOrigin new_bubble_origin(const BubbleGroup& group);

// The change of origin a bubble centred at (cx, cz) (relative to its origin) needs: on each
// axis 0 within `threshold`, else the centre snapped to the grid.
FrameOrigin frame_shift(float cx, float cz, float threshold);

// a + b on each axis, saturating on the grid's range.
FrameOrigin add_origins(FrameOrigin a, FrameOrigin b);

// What a move from frame `from` to frame `to` subtracts from each position: (to - from, 0).
Vec3 frame_offset(FrameOrigin from, FrameOrigin to);

// A position relative to `player_origin` expressed relative to `bubble_origin` (y unchanged).
// Without floating frames every origin is (0, 0) and callers keep positions as they are.
Vec3 player_to_bubble_frame(Vec3 position, FrameOrigin player_origin, FrameOrigin bubble_origin);

// A position in a bubble's frame as world metres: added in double precision, rounded to float.
Vec3 bubble_to_world(Vec3 position, FrameOrigin origin);

}  // namespace brenvik::multisim
