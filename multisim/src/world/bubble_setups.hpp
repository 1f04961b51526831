#pragma once
// The set-ups of bubbles' traffic and pedestrians that run on "bubble-setup" threads: each one is
// made for the bubble's region and frame origin of the step that started it, and the step installs
// it only while the bubble still has both.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "brenvik/core/error.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"

namespace brenvik::multisim {

// At most this many set-up threads are alive; further bubbles wait for a later step.
inline constexpr std::uint32_t bubble_setup_limit = 2;

struct SetupResult {
  std::optional<core::Result<sim::TrafficSim>> traffic;  // none: not asked for
  std::optional<core::Result<sim::PedSim>> peds;
};

struct SetupSlot {
  std::mutex lock;
  std::optional<SetupResult> done;
};

struct PendingSetup {
  std::shared_ptr<SetupSlot> slot;
  std::shared_ptr<const sim::Region> region;  // what it is made for
  FrameOrigin origin;
};

struct BubbleSetups {
  std::map<std::uint32_t, PendingSetup> pending;  // by bubble id
  std::shared_ptr<std::atomic<std::uint32_t>> live = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::optional<double> no_thread_warned_at;  // the world's clock of the last warning that no thread started
};

}  // namespace brenvik::multisim
