/*
 * Plays the part of an asset loader for simulation tests. A request only queues a name, and the
 * next take call answers the whole queue in order and empties it. A separate list keeps every
 * request, so tests can check what was asked for.
 */
#include "brenvik/testkit/sim/fake_asset_host.hpp"

namespace brenvik::testkit::sim {

FakeAssetHost::FakeAssetHost(VehicleLoader vehicles, ActorLoader actors)
    : vehicles_(std::move(vehicles)), actors_(std::move(actors)) {}

void FakeAssetHost::request_vehicle_model(std::string_view name) {
  vehicle_requests_.emplace_back(name);
  vehicle_pending_.emplace_back(name);
}

std::vector<brenvik::sim::LoadedVehicleModel> FakeAssetHost::take_vehicle_models() {
  // Counts each call, even when nothing is pending.
  ++vehicle_takes_;
  std::vector<brenvik::sim::LoadedVehicleModel> out;
  for (std::string& name : vehicle_pending_) {
    // Starts as a failure. An error set for the name comes first, then the loader if there is one;
    // duplicate requests are each answered.
    core::Result<game::TrafficModel> model = core::fail("no such model: {}", name);
    if (auto error = errors_.find(name); error != errors_.end())
      model = core::fail(error->second);
    else if (vehicles_)
      model = vehicles_(name);
    // The name is moved only now, as the lookups above still need it.
    out.push_back({std::move(name), std::move(model)});
  }
  vehicle_pending_.clear();
  return out;
}

void FakeAssetHost::request_actor(std::string_view name) {
  actor_requests_.emplace_back(name);
  actor_pending_.emplace_back(name);
}

std::vector<brenvik::sim::LoadedActor> FakeAssetHost::take_actors() {
  std::vector<brenvik::sim::LoadedActor> out;
  for (std::string& name : actor_pending_) {
    core::Result<brenvik::sim::ActorLoad> actor = core::fail("no such actor: {}", name);
    // The same error table serves vehicles and actors, so an error set for a name affects both.
    if (auto error = errors_.find(name); error != errors_.end())
      actor = core::fail(error->second);
    else if (actors_)
      actor = actors_(name);
    out.push_back({std::move(name), std::move(actor)});
  }
  actor_pending_.clear();
  return out;
}

}  // namespace brenvik::testkit::sim
