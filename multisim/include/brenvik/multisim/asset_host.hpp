#pragma once
// The asset host of one bubble's job: the traffic and pedestrian ticks ask it for car models and
// actors by name, it keeps the names in the bubble's pending requests, and on a later take it
// resolves each pending name, in order, through the world's shared asset cache. It lives on the
// job's stack for the two ticks and owns nothing.

#include <string_view>
#include <vector>

#include "brenvik/sim/traffic/asset_host.hpp"

namespace brenvik::multisim {

class AssetCache;
struct AssetRequests;

class WorldAssetHost final : public sim::BubbleAssetHost {
 public:
  WorldAssetHost(AssetCache& cache, AssetRequests& requests) : cache_(cache), requests_(requests) {}

  // Appends the name: no look-up and no de-duplication (the ticks ask for each name once).
  void request_vehicle_model(std::string_view name) override;
  // Every pending name, in order, with the cached model or the cached error; none stays pending.
  std::vector<sim::LoadedVehicleModel> take_vehicle_models() override;
  void request_actor(std::string_view name) override;
  std::vector<sim::LoadedActor> take_actors() override;

 private:
  AssetCache& cache_;
  AssetRequests& requests_;
};

}  // namespace brenvik::multisim
