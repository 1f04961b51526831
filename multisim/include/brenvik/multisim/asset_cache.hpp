#pragma once
// The car models and actors that every bubble of the world asks for, loaded once per world and
// shared under one lock. The car model half is the simulation's `CarModelCache`: names are
// lower-cased, a name that is neither a car table model nor a mod vehicle is refused without a
// file being read, and at most 256 names are kept. The actor half keeps at most 256 names, the
// oldest going first. A failed load is kept as its error text like a success, so a name that
// failed is not read again while it is kept; every later request gets the same text back.
//
// The lock is held for one name at a time, while it is looked up, loaded on a miss and copied
// out, so two bubbles asking for one name load it once. Nothing done under the lock asks a
// worker pool for work: the bubble jobs run on the frame pool, and a pool thread waiting on its
// pool could pick up another job that waits for this lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/assets/cars_csv/car_table.hpp"
#include "brenvik/core/error.hpp"
#include "brenvik/game/traffic/mod/traffic_model.hpp"
#include "brenvik/sim/traffic/asset_host.hpp"
#include "brenvik/sim/vehicle_setup/car_models.hpp"

namespace brenvik::assets {
struct AssetFs;
}

namespace brenvik::multisim {

// Names kept by each half of the cache.
inline constexpr std::size_t asset_cache_capacity = 256;

// A loaded actor: its model entry, its body-part table and the detail flag, always 1 here.
using CachedActor = sim::ActorLoad;

// What a cache has done so far, for tests and the benchmark.
struct AssetCacheCounts {
  std::uint64_t actor_loads = 0;       // actor names read from the disc (hits not counted)
  std::uint64_t lock_waits_ns = 0;     // time spent waiting for the lock
  std::uint64_t lock_held_ns = 0;      // time the lock was held
  std::uint64_t lookups = 0;           // names resolved, of both kinds
};

class AssetCache {
 public:
  // `fs` is the world's (a copy shares its archives and caches); `rows` its car table.
  AssetCache(const assets::AssetFs& fs, assets::CarTable rows, std::vector<std::string> mod_vehicles,
             sim::MarkDriveSide mark, std::size_t actor_capacity = asset_cache_capacity);
  ~AssetCache();
  AssetCache(AssetCache&&) noexcept;
  AssetCache& operator=(AssetCache&&) noexcept;

  // A copy of the car model's traffic model, or an error carrying its cached text.
  core::Result<game::TrafficModel> vehicle_model(std::string_view name);
  // A copy of the actor, or an error carrying its cached text.
  core::Result<CachedActor> actor(std::string_view name);

  std::size_t vehicle_count() const;
  std::size_t actor_count() const;
  AssetCacheCounts counts() const;

 private:
  class ActorCache;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brenvik::multisim
