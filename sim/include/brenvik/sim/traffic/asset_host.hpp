#pragma once
// The asset host of a bubble: the simulation asks it for car models and actors by name, and it
// hands back what it resolved through the shared caches on a later tick, each a loaded record
// or the error of its load.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/game/combat/health/body_health.hpp"
#include "brenvik/game/peds/population/ped_models.hpp"
#include "brenvik/game/traffic/mod/traffic_model.hpp"

namespace brenvik::sim {

struct LoadedVehicleModel {
  std::string name;  // as it was requested
  core::Result<game::TrafficModel> model;
};

// A pedestrian actor as the host resolves it: its model entry and its body-part table.
struct ActorLoad {
  game::PedModel model;
  game::BodyHealth body;
  std::uint8_t detail = 1;  // the level-of-detail flag, which the host sets to 1
};
struct LoadedActor {
  std::string name;
  core::Result<ActorLoad> actor;
};

class BubbleAssetHost {
 public:
  virtual ~BubbleAssetHost() = default;

  // Records a car model name for the bubble; it is loaded later, and reported once.
  virtual void request_vehicle_model(std::string_view name) = 0;
  // The car models that finished loading since the last call, in the order they finished.
  virtual std::vector<LoadedVehicleModel> take_vehicle_models() = 0;

  virtual void request_actor(std::string_view name) = 0;
  virtual std::vector<LoadedActor> take_actors() = 0;
};

}  // namespace brenvik::sim
