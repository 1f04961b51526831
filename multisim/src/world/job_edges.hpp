#pragma once
// The two edges of the bubble jobs in a world step. Before them, on the step's thread: each
// player's summary for his police, his queued reports and hits moved into his police record in
// his bubble's frame, and the police road blocks polled. After them: the records' notices
// gathered into the world's, their places back in world metres.

#include <memory>

#include "brenvik/multisim/world.hpp"

namespace brenvik::multisim {

// Each player's summary (ascending id). His queues are emptied: their entries go to his police
// record in his bubble, positions moved into the bubble's frame (directions unchanged), or are
// dropped when he has no bubble or no record there.
PoliceSummaries collect_police_inputs(MultisimWorld& world);

// Without waiting: a delivered list makes the road blocks ready, a loader gone without one turns
// them off. The list while they are ready, else none.
std::shared_ptr<const RoadBlockList> poll_road_blocks(MultisimWorld& world);

// Appends every record's notices to the world's (bubbles and their records in ascending id), a
// placed cue's place moved back into world metres; the records' lists are left empty.
void collect_notices(MultisimWorld& world);

// A position of the bubble's frame from world metres, and back (differences in double precision);
// without floating frames positions stay as they are.
Vec3 world_to_frame(const MultisimWorld& world, const Bubble& bubble, const Vec3& position);
Vec3 frame_to_world(const MultisimWorld& world, const Bubble& bubble, const Vec3& position);

}  // namespace brenvik::multisim
