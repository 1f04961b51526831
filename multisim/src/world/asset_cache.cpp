#include "brenvik/multisim/asset_cache.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <variant>

#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/sim/peds/ped_actor.hpp"

namespace brenvik::multisim {
namespace {

using CacheClock = std::chrono::steady_clock;

std::uint64_t elapsed_ns(CacheClock::duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

}  // namespace

// The actor half: names in the order they were first loaded, the oldest dropped first.
class AssetCache::ActorCache {
 public:
  using Entry = std::variant<CachedActor, std::string>;

  explicit ActorCache(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

  // The entry of `name`, loaded on a miss; `loaded` tells which.
  const Entry& get(const assets::AssetFs& fs, std::string_view name, bool& loaded) {
    loaded = false;
    if (const auto found = entries_.find(name); found != entries_.end()) return found->second;
    loaded = true;
    // Loaded before anything is dropped or listed, so that a load that throws leaves the names
    // and their order as they were.
    Entry entry = load(fs, name);
    if (entries_.size() >= capacity_) {
      entries_.erase(order_.front());
      order_.pop_front();
    }
    order_.emplace_back(name);
    return entries_.emplace(std::string(name), std::move(entry)).first->second;
  }
  std::size_t size() const { return entries_.size(); }

 private:
  // The record first: when it cannot be read the body table is not asked for.
  static Entry load(const assets::AssetFs& fs, std::string_view name) {
    auto record = sim::load_actor_record(fs, name);
    if (!record) return record.error().full();
    CachedActor actor;
    actor.model = std::move(*record);
    actor.body = sim::load_actor_body(fs, name);
    actor.detail = 1;
    return actor;
  }

  std::size_t capacity_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::deque<std::string> order_;
};

struct AssetCache::Impl {
  // Declared before the model cache, which keeps a reference to it.
  assets::AssetFs fs;
  sim::CarModelCache vehicles;
  ActorCache actors;
  mutable std::mutex lock;
  AssetCacheCounts counts;

  Impl(const assets::AssetFs& files, assets::CarTable rows, std::vector<std::string> mod_vehicles,
       sim::MarkDriveSide mark, std::size_t actor_capacity)
      : fs(files),
        vehicles(fs, std::move(rows), std::move(mod_vehicles), mark, asset_cache_capacity),
        actors(actor_capacity) {}

  // Runs `work` under the lock, timing the wait and the hold.
  template <class Work>
  auto locked(Work&& work) {
    const CacheClock::time_point asked = CacheClock::now();
    std::lock_guard guard(lock);
    const CacheClock::time_point got = CacheClock::now();
    counts.lock_waits_ns += elapsed_ns(got - asked);
    ++counts.lookups;
    struct Held {
      Impl& impl;
      CacheClock::time_point since;
      ~Held() { impl.counts.lock_held_ns += elapsed_ns(CacheClock::now() - since); }
    } held{*this, got};
    return work();
  }
};

AssetCache::AssetCache(const assets::AssetFs& fs, assets::CarTable rows, std::vector<std::string> mod_vehicles,
                       sim::MarkDriveSide mark, std::size_t actor_capacity)
    : impl_(std::make_unique<Impl>(fs, std::move(rows), std::move(mod_vehicles), mark, actor_capacity)) {}

AssetCache::~AssetCache() = default;
AssetCache::AssetCache(AssetCache&&) noexcept = default;
AssetCache& AssetCache::operator=(AssetCache&&) noexcept = default;

core::Result<game::TrafficModel> AssetCache::vehicle_model(std::string_view name) {
  return impl_->locked([&]() -> core::Result<game::TrafficModel> {
    const sim::CarModelCache::Entry& entry = impl_->vehicles.model(name);
    // Copied while the lock is held: a later name may drop the entry.
    if (const auto* error = std::get_if<std::string>(&entry)) return core::fail(*error);
    return std::get<game::TrafficModel>(entry);
  });
}

core::Result<CachedActor> AssetCache::actor(std::string_view name) {
  return impl_->locked([&]() -> core::Result<CachedActor> {
    bool loaded = false;
    const ActorCache::Entry& entry = impl_->actors.get(impl_->fs, name, loaded);
    if (loaded) ++impl_->counts.actor_loads;
    if (const auto* error = std::get_if<std::string>(&entry)) return core::fail(*error);
    return std::get<CachedActor>(entry);
  });
}

std::size_t AssetCache::vehicle_count() const {
  std::lock_guard guard(impl_->lock);
  return impl_->vehicles.size();
}

std::size_t AssetCache::actor_count() const {
  std::lock_guard guard(impl_->lock);
  return impl_->actors.size();
}

AssetCacheCounts AssetCache::counts() const {
  std::lock_guard guard(impl_->lock);
  return impl_->counts;
}

}  // namespace brenvik::multisim
