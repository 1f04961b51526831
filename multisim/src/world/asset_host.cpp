/*
 * Names asked for are only queued here; the matching take empties the queue and loads each through
 * the shared cache, giving one result per name in request order, repeats included.
 */
#include "brenvik/multisim/asset_host.hpp"

#include "brenvik/multisim/asset_cache.hpp"
#include "brenvik/multisim/world.hpp"

namespace brenvik::multisim {

void WorldAssetHost::request_vehicle_model(std::string_view name) { requests_.vehicle_models.emplace_back(name); }

std::vector<sim::LoadedVehicleModel> WorldAssetHost::take_vehicle_models() {
  std::vector<std::string> names = std::move(requests_.vehicle_models);
  // A moved-from vector has unspecified contents, so this keeps a name from being answered twice.
  requests_.vehicle_models.clear();
  std::vector<sim::LoadedVehicleModel> out;
  out.reserve(names.size());
  for (std::string& name : names) {
    // Looked up before the name is moved away below; a failed load is passed on as an error
    // result, not skipped.
    auto model = cache_.vehicle_model(name);
    out.push_back({std::move(name), std::move(model)});
  }
  return out;
}

void WorldAssetHost::request_actor(std::string_view name) { requests_.actors.emplace_back(name); }

std::vector<sim::LoadedActor> WorldAssetHost::take_actors() {
  std::vector<std::string> names = std::move(requests_.actors);
  requests_.actors.clear();
  std::vector<sim::LoadedActor> out;
  out.reserve(names.size());
  for (std::string& name : names) {
    // The cache locks for each name separately, so other threads' lookups can come in between.
    auto actor = cache_.actor(name);
    out.push_back({std::move(name), std::move(actor)});
  }
  return out;
}

}  // namespace brenvik::multisim
