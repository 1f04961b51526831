#pragma once
// Regions of the floating frames: the road graph and footways cut out around a frame origin,
// shared between the bubbles whose keys coincide through a cache of non-owning handles, built on
// short-lived `region-roads` workers (at most two alive; further requests wait for a later step,
// needed ones before prefetches) or, with `build_at_once`, on the step's thread, and asked for
// early when a bubble drifts towards the edge of its frame.
//
// The region phase of a step decides, bubble by bubble, whether the bubble needs a new region
// and frame origin, obtains the region, and returns the moves for the world to apply.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "brenvik/assets/traffic/car_clusters.hpp"
#include "brenvik/core/error.hpp"
#include "brenvik/multisim/frames.hpp"

namespace brenvik::assets {
struct TrafficSource;
}
namespace brenvik::sim {
struct Region;
}

namespace brenvik::multisim {

struct RegionKey {
  std::int32_t x = 0, z = 0;  // frame origin, whole metres
  std::uint32_t radius = 0;   // metres
  bool operator==(const RegionKey&) const = default;
};

struct RegionKeyHash {
  std::size_t operator()(const RegionKey& key) const;
};

inline constexpr float region_radius_slack = 5120;  // added to the half extent and margin
inline constexpr float region_radius_quantum = 512;
inline constexpr float region_margin_extra = 400;   // added to the stream radius
inline constexpr float region_far_distance = 5120;
inline constexpr std::uint32_t region_worker_limit = 2;

// The margin the players keep from a region's edge: the stream radius + 400 m.
inline float region_margin(float stream_radius) { return stream_radius + region_margin_extra; }
// ceil((h + margin + 5120) / 512) * 512, saturating (negative or NaN gives 0).
std::uint32_t region_radius(float half_extent, float margin);

// The one-message channel on which a worker delivers its region. Either end may go first: a
// region sent to a dropped receiver is discarded, a sender dropped unsent disconnects.
struct RegionSlot;
class RegionSender {
 public:
  explicit RegionSender(std::shared_ptr<RegionSlot> slot) : slot_(std::move(slot)) {}
  RegionSender(RegionSender&&) = default;
  RegionSender& operator=(RegionSender&&) = default;
  ~RegionSender();
  // False when the receiving end is gone (the region is then dropped).
  bool send(std::shared_ptr<const sim::Region> region);

 private:
  std::shared_ptr<RegionSlot> slot_;
};

enum class RegionReplyState { waiting, arrived, disconnected };
struct RegionPoll {
  RegionReplyState state = RegionReplyState::waiting;
  std::shared_ptr<const sim::Region> region;  // when arrived
};

class RegionReceiver {
 public:
  explicit RegionReceiver(std::shared_ptr<RegionSlot> slot) : slot_(std::move(slot)) {}
  RegionReceiver(RegionReceiver&&) = default;
  RegionReceiver& operator=(RegionReceiver&&) = default;
  ~RegionReceiver();
  // Without waiting.
  RegionPoll poll();

 private:
  std::shared_ptr<RegionSlot> slot_;
};

std::pair<RegionSender, RegionReceiver> region_channel();

// Starts `job` on a thread of its own named "region-roads", detached; an error when no thread
// can be started.
core::Result<void> start_region_thread(std::function<void()> job);

struct RegionWorkers {
  std::function<core::Result<void>(std::function<void()> job)> start = start_region_thread;
  std::shared_ptr<std::atomic<std::uint32_t>> live = std::make_shared<std::atomic<std::uint32_t>>(0);
  // Regions that arrived after their request had been dropped.
  std::shared_ptr<std::atomic<std::uint64_t>> discarded = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint32_t limit = region_worker_limit;
};

// A request of this step that waits for a worker.
struct QueuedRegion {
  RegionKey key;
  bool needed = false;  // false: a prefetch
};

struct FloatingFrames {
  std::optional<std::vector<assets::PreciseCarCluster>> parked_cars;
  std::unordered_map<RegionKey, std::weak_ptr<const sim::Region>, RegionKeyHash> region_cache;
  std::unordered_map<RegionKey, RegionReceiver, RegionKeyHash> pending_regions;
  std::unordered_set<RegionKey, RegionKeyHash> wanted_regions;
  std::shared_ptr<const assets::TrafficSource> road_source;  // none: bubbles get no region
  bool build_at_once = false;
  RegionWorkers workers;
  std::vector<QueuedRegion> queued;
  // Regions delivered for requests that were dropped before the step took them: the world frees
  // them off the step's thread.
  std::vector<std::shared_ptr<const sim::Region>> unclaimed;
};

// Takes `key` out of the pending requests, sweeps dead cache entries, caches the region and
// returns it.
std::shared_ptr<const sim::Region> install_region(FloatingFrames& floating, const RegionKey& key,
                                                  std::shared_ptr<const sim::Region> region);
// Marks `key` wanted and, unless it is built at once, pending or cached, queues it for a worker.
void request_region(FloatingFrames& floating, const RegionKey& key, bool needed);
// The body of a `region-roads` thread: builds the region and sends it; false when nobody took it.
bool roads_worker(RegionSender sender, const std::shared_ptr<const assets::TrafficSource>& source,
                  const RegionKey& key);

// What the region phase reads of one bubble.
struct RegionBubble {
  std::uint32_t id = 0;
  FrameOrigin origin;
  std::shared_ptr<const sim::Region> region;
  std::vector<Vec3> positions;  // its players in its frame
};

// A bubble to move to origin `to` and region `region` (none without a road network). The world
// applies it in the fixed order: remap, traffic, pedestrians, combat, hits, police; origin and
// region last.
struct RegionMove {
  std::uint32_t id = 0;
  FrameOrigin from, to;
  std::shared_ptr<const sim::Region> region;
};

// The region phase over the bubbles (ascending id): the moves to make this step, in bubble
// order. Afterwards the requests no bubble wanted are dropped and the queued ones start workers.
std::vector<RegionMove> plan_region_moves(FloatingFrames& floating, std::span<const RegionBubble> bubbles,
                                          float margin);

}  // namespace brenvik::multisim
