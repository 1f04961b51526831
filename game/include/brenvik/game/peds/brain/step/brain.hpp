#pragma once
// One behaviour step of one real pedestrian: timers and condition, perception, the handler of its
// activity (one per activity, through a table), contact with the walls with the stuck rule, and
// the repair of non-finite motion. The shared routines of the handlers sit beside it.

#include <array>
#include <cstddef>
#include <functional>
#include <variant>
#include <vector>

#include "brenvik/game/peds/mod/peds_state.hpp"

namespace brenvik::game {

struct BrainCall {
  PedsState& state;
  std::size_t index;
  float dt;
  const PedStepInput& input;
  Ped& ped() const { return state.peds[index]; }
};

// How a handler ends the step: on to the world contact and repair, or (a dive begun) straight out.
enum class HandlerEnd : std::uint8_t { contact, skip_contact };

using PedHandler = std::function<HandlerEnd(const BrainCall&)>;
inline constexpr std::size_t ped_activity_count = std::variant_size_v<PedActivity>;
// One handler per activity, indexed by the activity's variant index.
using PedHandlerTable = std::array<PedHandler, ped_activity_count>;

// The table the step uses unless given another: each activity's own handler.
const PedHandlerTable& default_ped_handlers();

// What the brain step did with the pedestrian.
enum class BrainEnd : std::uint8_t { stepped, despawned };

// Steps the pedestrian at `index` (which must exist). A pedestrian whose motion became
// non-finite is put back on its lane, or at the own focus position, or (when that is not finite
// either) despawned.
BrainEnd ped_brain_step(PedsState& state, std::size_t index, float dt, const PedStepInput& input,
                        const PedHandlerTable& handlers = default_ped_handlers());

// The box beyond which no neighbour takes part in the separation push on a pedestrian at p.
PedBox separation_box(const Vec3& p);
// The separation push of the listed neighbours on the pedestrian at `index` (the down ones and
// itself take no part). A neighbour whose squared horizontal distance is above
// separation_squared_reach (0.67 m) takes no part either, so a list cut to the others gives the
// same push.
inline constexpr float separation_squared_reach = 0.45f;
Vec3 separation_push(const PedsState& state, std::size_t index, const std::vector<std::uint32_t>& near);
// The separation push from the neighbours in the 3 x 3 ped-grid cells around the pedestrian.
Vec3 near_peds_push(PedsState& state, std::size_t index);
// Steers toward 1.5 x the neighbour push, carries s along and recomputes lat.
void settle_on_lane(PedsState& state, std::size_t index, float dt);
// Probes the ground every 0.25 s and eases the height toward it (not while Knocked).
void follow_ground(Ped& ped, const FrameCollision* collision, float dt);
// True when the points are within 1 mm, or nothing cuts the line between them 1 m up.
bool can_see(const FrameCollision& collision, const Vec3& a, const Vec3& b);

}  // namespace brenvik::game
