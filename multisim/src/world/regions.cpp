/*
 * Decides for each bubble whether its players have outgrown its frame or region, and plans the
 * moves whose roads are ready. A region comes from the weak cache, from a pending worker or from a
 * build on the spot; otherwise it is queued and the bubble waits for a later plan. During one plan
 * the bubbles mark the keys they want, and settling at the end drops unwanted requests and starts
 * workers, so it must follow the last bubble.
 */
#include "brenvik/multisim/regions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "brenvik/core/num.hpp"
#include "brenvik/sim/region/region.hpp"
#include "world_log.hpp"
#include "world_threads.hpp"

namespace brenvik::multisim {
namespace {

// The share comes first, so that it is given back only once the rest is freed.
struct RoadsJob {
  LiveShare share;
  RegionSender sender;
  std::shared_ptr<const assets::TrafficSource> source;
  RegionKey key;
  std::shared_ptr<std::atomic<std::uint64_t>> discarded;
};

bool alive_in_cache(const FloatingFrames& floating, const RegionKey& key) {
  const auto it = floating.region_cache.find(key);
  return it != floating.region_cache.end() && !it->second.expired();
}

void start_worker(FloatingFrames& floating, const RegionKey& key) {
  auto [sender, receiver] = region_channel();
  auto job = std::make_shared<RoadsJob>(RoadsJob{LiveShare(floating.workers.live), std::move(sender),
                                                 floating.road_source, key, floating.workers.discarded});
  const auto started = floating.workers.start([job]() mutable {
    // Counts a finished build whose region could not be delivered, as when its request was dropped
    // meanwhile.
    if (!roads_worker(std::move(job->sender), job->source, job->key)) ++*job->discarded;
  });
  job.reset();  // the thread holds the job now (or nobody, when it did not start)
  if (!started) {
    world_log().warn("multisim: no worker for roads: {}", started.error().message());
    return;
  }
  // Recorded only after a successful start; after a failure the key is not pending, so the next
  // plan can queue it again.
  floating.pending_regions.insert_or_assign(key, std::move(receiver));
}

// The bounds of the finite positions, or nothing when there are none.
struct Bounds {
  float min_x, min_z, max_x, max_z;
};
std::optional<Bounds> bounds_of(std::span<const Vec3> positions) {
  std::optional<Bounds> out;
  for (const Vec3& p : positions) {
    // A player with a broken x or z is skipped, so it cannot drag the frame away; height plays no
    // part.
    if (!std::isfinite(p.x) || !std::isfinite(p.z)) continue;
    if (!out) out = Bounds{p.x, p.z, p.x, p.z};
    out->min_x = std::min(out->min_x, p.x);
    out->min_z = std::min(out->min_z, p.z);
    out->max_x = std::max(out->max_x, p.x);
    out->max_z = std::max(out->max_z, p.z);
  }
  return out;
}

// Without a region the answer is no; with one but no finite position it is yes.
bool inside(const sim::Region* region, std::span<const Vec3> positions, float margin) {
  if (!region) return false;
  for (const Vec3& p : positions) {
    if (!std::isfinite(p.x) || !std::isfinite(p.z)) continue;
    // Positions are relative to the region's centre. With a radius of 1000 and a margin of 200, x
    // = 800 is still inside and 801 is not. The negated form makes a NaN count as outside.
    if (!(std::fabs(p.x) + margin <= region->radius) || !(std::fabs(p.z) + margin <= region->radius)) return false;
  }
  return true;
}

// The region of `key` for a bubble that needs it now; nothing while it is still being built.
std::optional<std::shared_ptr<const sim::Region>> obtain_region(FloatingFrames& floating, const RegionKey& key) {
  // A null region inside a filled optional means that no roads are needed and the frame may move;
  // an empty optional means wait.
  if (!floating.road_source) return std::shared_ptr<const sim::Region>();
  // Marked before any lookup, or settling would drop the pending request this bubble is waiting
  // for.
  floating.wanted_regions.insert(key);
  if (const auto cached = floating.region_cache.find(key); cached != floating.region_cache.end()) {
    if (auto region = cached->second.lock()) return region;
  }
  if (const auto pending = floating.pending_regions.find(key); pending != floating.pending_regions.end()) {
    RegionPoll reply = pending->second.poll();
    // Installing erases the pending entry, so the iterator must not be used after this.
    if (reply.state == RegionReplyState::arrived) return install_region(floating, key, std::move(reply.region));
    if (reply.state == RegionReplyState::waiting) return std::nullopt;
    floating.pending_regions.erase(pending);  // the worker ended without a region: ask again
  }
  if (floating.build_at_once) {
    auto region = std::make_shared<const sim::Region>(
        sim::build_region(*floating.road_source, key.x, key.z, float(key.radius)));
    return install_region(floating, key, std::move(region));
  }
  request_region(floating, key, true);
  return std::nullopt;
}

// Drops the requests no bubble asked for and starts workers for the queued ones, needed first,
// while fewer than the limit are alive.
void settle_requests(FloatingFrames& floating) {
  const auto wanted = std::move(floating.wanted_regions);
  floating.wanted_regions.clear();
  for (auto it = floating.pending_regions.begin(); it != floating.pending_regions.end();) {
    if (wanted.contains(it->first)) {
      ++it;
      continue;
    }
    RegionPoll reply = it->second.poll();  // a region already delivered is not freed here
    if (reply.region) floating.unclaimed.push_back(std::move(reply.region));
    it = floating.pending_regions.erase(it);
  }
  // Stable, so requests of equal urgency keep the order in which they were made.
  std::stable_partition(floating.queued.begin(), floating.queued.end(), [](const QueuedRegion& q) { return q.needed; });
  for (const QueuedRegion& q : floating.queued) {
    if (*floating.workers.live >= floating.workers.limit) break;
    start_worker(floating, q.key);
  }
  // Requests beyond the limit are forgotten rather than kept; a bubble that still wants one asks
  // again in the next plan.
  floating.queued.clear();
}

}  // namespace

std::size_t RegionKeyHash::operator()(const RegionKey& key) const {
  // Going through 32 bits keeps a negative coordinate from filling the upper half with sign bits.
  std::uint64_t h = std::uint32_t(key.x);
  h = h * 0x9E3779B97F4A7C15ull ^ std::uint32_t(key.z);
  h = h * 0x9E3779B97F4A7C15ull ^ key.radius;
  return static_cast<std::size_t>(h ^ (h >> 32));
}

// Rounds up to a whole quantum so that small changes in the players' spread keep the same key and
// share a region. If the quantum were 250, a sum of 501 would give 3 quanta, 750.
std::uint32_t region_radius(float half_extent, float margin) {
  const float quanta = std::ceil((half_extent + margin + region_radius_slack) / region_radius_quantum);
  return core::saturate_cast<std::uint32_t>(quanta * region_radius_quantum);
}

std::shared_ptr<const sim::Region> install_region(FloatingFrames& floating, const RegionKey& key,
                                                  std::shared_ptr<const sim::Region> region) {
  // The key must not refer into the pending entry, which is erased here while the key is still
  // needed below. The region must not be null, as the log reads it.
  floating.pending_regions.erase(key);
  std::erase_if(floating.region_cache, [](const auto& entry) { return entry.second.expired(); });
  // The cache holds no ownership: a region lives as long as its other holders, and expired entries
  // are swept at each install.
  floating.region_cache.insert_or_assign(key, std::weak_ptr<const sim::Region>(region));
  world_log().info("multisim: roads of ({}, {}) m ± {} m: {} segments", key.x, key.z, key.radius,
                   region->road_graph ? region->road_graph->segments.size() : 0);
  return region;
}

void request_region(FloatingFrames& floating, const RegionKey& key, bool needed) {
  if (!floating.road_source) return;
  // Marked even when the request is already pending, which keeps that request alive through
  // settling.
  floating.wanted_regions.insert(key);
  if (floating.build_at_once) return;
  if (floating.pending_regions.contains(key)) return;
  if (alive_in_cache(floating, key)) return;
  const auto queued = std::find_if(floating.queued.begin(), floating.queued.end(),
                                   [&](const QueuedRegion& q) { return q.key == key; });
  if (queued == floating.queued.end()) floating.queued.push_back({key, needed});
  else queued->needed = queued->needed || needed;
}

std::vector<RegionMove> plan_region_moves(FloatingFrames& floating, std::span<const RegionBubble> bubbles,
                                          float margin) {
  std::vector<RegionMove> moves;
  for (const RegionBubble& bubble : bubbles) {
    const auto bounds = bounds_of(bubble.positions);
    if (!bounds) continue;
    // Half the larger side, measured from the middle: x from -100 to 300 gives a half extent of
    // 200 around a centre of 100.
    const float half = std::max((bounds->max_x - bounds->min_x) / 2, (bounds->max_z - bounds->min_z) / 2);
    const std::uint32_t radius = region_radius(half, margin);
    const float cx = (bounds->min_x + bounds->max_x) / 2;
    const float cz = (bounds->min_z + bounds->max_z) / 2;
    const FrameOrigin shift = frame_shift(cx, cz, frame_shift_threshold);
    const FrameOrigin early = frame_shift(cx, cz, frame_prefetch_threshold);
    // A bubble also moves when its frame can stay but its players come too near the edge of its
    // region, or it has none while roads are in use.
    const bool needs = shift != FrameOrigin{} ||
                       (floating.road_source && !inside(bubble.region.get(), bubble.positions, margin));
    if (!needs) {
      if (early != FrameOrigin{}) {
        // The prefetch asks for the frame the bubble would move to from here; it helps only if the
        // later move arrives at the same origin and radius.
        const FrameOrigin ahead = add_origins(bubble.origin, early);
        request_region(floating, {ahead.x, ahead.z, radius}, false);
      }
      continue;
    }
    const FrameOrigin to = add_origins(bubble.origin, shift);
    auto region = obtain_region(floating, {to.x, to.z, radius});
    if (!region) continue;  // keeps its frame and region until the worker delivers
    if (to != bubble.origin) {
      world_log().info("multisim: bubble {} moves its frame ({}, {}) → ({}, {}) m", bubble.id, bubble.origin.x,
                       bubble.origin.z, to.x, to.z);
    }
    // The target may equal the old origin, in which case only the region changes.
    moves.push_back({bubble.id, bubble.origin, to, std::move(*region)});
  }
  settle_requests(floating);
  return moves;
}

}  // namespace brenvik::multisim
