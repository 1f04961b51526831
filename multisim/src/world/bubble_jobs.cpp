#include "bubble_jobs.hpp"

namespace brenvik::multisim {

// No bubble is stepped yet.
void run_bubble_jobs(MultisimWorld&, const PlayerViews&, float) {}

}  // namespace brenvik::multisim
