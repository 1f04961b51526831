#pragma once
// A bubble asset host for tests: it records every request in order and answers each one on the
// next take after it (one tick late), from the loaders a test gives; errors are injected by
// name and win over the loaders.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/sim/traffic/asset_host.hpp"

namespace brenvik::testkit::sim {

class FakeAssetHost : public brenvik::sim::BubbleAssetHost {
 public:
  using VehicleLoader = std::function<core::Result<game::TrafficModel>(std::string_view name)>;
  using ActorLoader = std::function<core::Result<brenvik::sim::ActorLoad>(std::string_view name)>;

  // Without a loader, a request is answered with the error "no such model: <name>".
  explicit FakeAssetHost(VehicleLoader vehicles = {}, ActorLoader actors = {});

  // Answers this name's requests with the error instead of a load.
  void fail(std::string name, std::string message) { errors_[std::move(name)] = std::move(message); }

  void request_vehicle_model(std::string_view name) override;
  std::vector<brenvik::sim::LoadedVehicleModel> take_vehicle_models() override;
  void request_actor(std::string_view name) override;
  std::vector<brenvik::sim::LoadedActor> take_actors() override;

  // Every request so far, in order.
  const std::vector<std::string>& vehicle_requests() const { return vehicle_requests_; }
  const std::vector<std::string>& actor_requests() const { return actor_requests_; }
  // Calls of the take operations so far.
  std::size_t vehicle_takes() const { return vehicle_takes_; }

 private:
  VehicleLoader vehicles_;
  ActorLoader actors_;
  std::map<std::string, std::string, std::less<>> errors_;
  std::vector<std::string> vehicle_requests_, actor_requests_;
  std::vector<std::string> vehicle_pending_, actor_pending_;
  std::size_t vehicle_takes_ = 0;
};

}  // namespace brenvik::testkit::sim
