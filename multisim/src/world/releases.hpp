#pragma once
// Freeing what the step lets go of on a release thread (see Releases in world.hpp).

#include <memory>

#include "brenvik/multisim/world.hpp"

namespace brenvik::multisim {

void retire_bubble(MultisimWorld& world, Bubble bubble);
// Any shared handle (a region, a finished set-up) whose last reference may be this one.
void retire_handle(MultisimWorld& world, std::shared_ptr<const void> handle);

// Hands everything retired so far to a "region-release" thread, unless one still runs (then it
// waits for a later step). When no thread can be started it is freed here, as it would have been.
void release_retired(MultisimWorld& world);

}  // namespace brenvik::multisim
