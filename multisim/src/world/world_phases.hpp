#pragma once
// The phases of a world step that stand on their own: making a bubble, the hand-over between
// two bubbles, the players' views in their bubbles' frames and the tile streams.

#include <cstdint>
#include <memory>
#include <optional>

#include "brenvik/multisim/streams.hpp"
#include "brenvik/multisim/world.hpp"

namespace brenvik::multisim {

// A bubble at `origin` on `region`, with its combat world and nothing else yet.
Bubble new_bubble(const WorldOptions& options, FrameOrigin origin, std::shared_ptr<const sim::Region> region);

// Hands what the selection lets go from bubble `giver` to bubble `receiver`, shifted into the
// receiver's frame and re-linked to its region. Nothing when the giver is missing; when the
// receiver is missing the giver stays as it was. A merge's giver (TakeAll) is destroyed with
// what stayed in it; a split's giver stays. With `timings`, the region remap's time is added to it.
std::optional<BubbleHandOver> hand_over(MultisimWorld& world, std::uint32_t giver, std::uint32_t receiver,
                                        const HandOverSelection& selection, StepTimings* timings = nullptr);

// Each group's players (members with a record) as views in the frame of the group's bubble.
PlayerViews build_player_views(const MultisimWorld& world);

// One stream per frame origin in use, updated around the views' positions.
StreamCounts update_streams(MultisimWorld& world, const PlayerViews& views);

}  // namespace brenvik::multisim
