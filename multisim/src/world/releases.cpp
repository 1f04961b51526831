/*
 * Collects bubbles and shared handles that the step gives up and frees them together, off the
 * step's thread where possible. Retiring only queues them; release_retired moves both queues into
 * one job, and the shared busy flag lets a single job run at a time.
 */
#include "releases.hpp"

#include <utility>
#include <vector>

#include "brenvik/multisim/police/player_police.hpp"
#include "brenvik/sim/combat_world/combat_world.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/region/region.hpp"
#include "brenvik/sim/stream/road_blocks.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "world_log.hpp"

namespace brenvik::multisim {
namespace {

struct ReleaseJob {
  std::vector<Bubble> bubbles;
  std::vector<std::shared_ptr<const void>> handles;
  std::shared_ptr<std::atomic<bool>> busy;

  // Bubbles first: their simulations hold the roads and footways that the regions own.
  void run() {
    bubbles.clear();
    handles.clear();
  }
};

}  // namespace

void retire_bubble(MultisimWorld& world, Bubble bubble) { world.releases.bubbles.push_back(std::move(bubble)); }

void retire_handle(MultisimWorld& world, std::shared_ptr<const void> handle) {
  if (handle) world.releases.handles.push_back(std::move(handle));
}

void release_retired(MultisimWorld& world) {
  Releases& releases = world.releases;
  if (releases.bubbles.empty() && releases.handles.empty()) return;
  // If a job is still running, exchange returns true and the queues stay untouched. Otherwise this
  // call now holds the flag, and both paths below have to clear it.
  if (releases.busy->exchange(true)) return;
  auto job = std::make_shared<ReleaseJob>(
      ReleaseJob{std::move(releases.bubbles), std::move(releases.handles), releases.busy});
  // A moved-from vector is only promised to be valid, so clearing makes sure nothing is queued
  // twice.
  releases.bubbles.clear();
  releases.handles.clear();
  const auto started = world.start_thread("region-release", [job] {
    job->run();
    *job->busy = false;
  });
  if (!started) {
    world_log().warn("multisim: no thread to release regions: {}", started.error().message());
    job->run();
    *releases.busy = false;
    return;
  }
  ++releases.released;
}

}  // namespace brenvik::multisim
