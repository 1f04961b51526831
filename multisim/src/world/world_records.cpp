#include <chrono>
#include <thread>

#include "brenvik/game/combat/mod/combat_event.hpp"
#include "brenvik/game/traffic/mod/car_records.hpp"
#include "brenvik/multisim/police/player_police.hpp"
#include "brenvik/multisim/regions.hpp"
#include "brenvik/multisim/streams.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/sim/car_clips/car_clips.hpp"
#include "brenvik/sim/combat_world/combat_world.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/region/region.hpp"
#include "brenvik/sim/stream/road_blocks.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "bubble_setups.hpp"
#include "held_arrivals.hpp"
#include "world_threads.hpp"

// The records hold their heavy parts through pointers so that their header stays light; their
// special members live here, where those parts are complete.

namespace brenvik::multisim {

Bubble::Bubble() = default;
Bubble::Bubble(Bubble&&) noexcept = default;
Bubble& Bubble::operator=(Bubble&&) noexcept = default;
Bubble::~Bubble() = default;

MultisimWorld::MultisimWorld()
    : threads(std::make_unique<WorldThreads>()), start_thread(thread_start_on(*threads)) {}
MultisimWorld::MultisimWorld(MultisimWorld&&) noexcept = default;
MultisimWorld& MultisimWorld::operator=(MultisimWorld&&) noexcept = default;
// The release, set-up and region threads free bubbles' simulations and regions and may log: the
// world joins its own threads and waits for the jobs it handed to another start (at most one
// release and bubble_setup_limit set-ups), so that none outlives it.
MultisimWorld::~MultisimWorld() {
  if (threads) threads->join_all();
  while ((releases.busy && releases.busy->load()) || (setups && setups->live->load() > 0))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace brenvik::multisim
