// A server mod's entities as it reads them, and what the server forgets when the mod stops.
#include "brenvik/net/server/vehicles/mod_objects.hpp"

#include <gtest/gtest.h>

#include "brenvik/net/server/server/entity_registry.hpp"
#include "vehicle_world.hpp"

namespace brenvik::net::server {
namespace {

namespace cmd = protocol::entity_cmd;
namespace kind = protocol::entity_kind;
namespace traffic = game::traffic;
using test::add_bubble;
using test::stand;
using test::traffic_of;
using test::vehicle_world;

// Fills one world with entities and vehicles of several owners, then checks what one mod reads
// back and what remains once its objects are forgotten. Everything is placed through the server's
// own calls, so the entity registry, the vehicle list and the traffic of bubble 1 agree with each
// other before a test begins. Three owners share handle 5, so a lookup by handle alone would give
// a wrong answer. Bubble and player must come first, because a vehicle is placed near a player and
// in that player's bubble.
EntityOwner mod_owner(std::string name) { return entity_owner::Mod{std::move(name)}; }

void spawn_entity(EntityRegistry& registry, multisim::MultisimWorld& world, const EntityOwner& owner,
                  std::uint32_t handle, protocol::EntityKind what, protocol::Metres3 at, float yaw = 0) {
  protocol::NetEntity entity;
  entity.kind = std::move(what);
  entity.position = at;
  entity.yaw = yaw;
  // An ASSERT leaves only this helper, so after a refused spawn the caller goes on with the entity
  // absent.
  ASSERT_EQ(apply_entity_command(registry, owner, cmd::Spawn{handle, std::move(entity)}, world), std::nullopt);
}

// Mod "a" has a prop (handle 5) and a model on a path (handle 2); mod "b" a marker and player 1
// a prop, both under handle 5.
struct ModObjects {
  multisim::MultisimWorld& world = vehicle_world();
  EntityRegistry registry;
  ModVehicles vehicles;

  ModObjects() {
    add_bubble(world, 1);
    stand(world, 1, {0, 0, 0}, 1);
    // The name "docks" is the part before the colon in "docks:crane" below.
    registry.models = new_model_registry({{"docks", "/nonexistent/docks"}});
    spawn_entity(registry, world, mod_owner("a"), 5, kind::Prop{"props/crate.bnt", false}, {1, 2, 3}, 0.5f);
    spawn_entity(registry, world, mod_owner("b"), 5, kind::Marker{true, 2, {255, 0, 0, 255}}, {4, 0, 4});
    spawn_entity(registry, world, entity_owner::Client{1}, 5, kind::Prop{"props/crate.bnt", false}, {7, 0, 7});
    spawn_entity(registry, world, mod_owner("a"), 2, kind::Model{"docks:crane", 1}, {10, 0, 10}, 1.0f);
    cmd::MoveAlong move;
    move.id = 2;
    // One point, 30 m along z from where the model stands. No step runs in these tests, so the
    // model is still at its start when it is read.
    move.points = {{10, 0, 40}};
    move.speed = 4;
    // EXPECT, as an ASSERT cannot be used in a constructor.
    EXPECT_EQ(apply_entity_command(registry, mod_owner("a"), move, world), std::nullopt);
    // The two cars stand 30 m apart, beyond the 12 m clearance. Only mod "a" asks to keep its car,
    // which gives the forget test a reservation to see released.
    EXPECT_EQ(spawn_vehicle_near_player(world, vehicles, "a", 1, "hatch01", {0, 0, 30}, 0, {}, true), std::nullopt);
    EXPECT_EQ(spawn_vehicle_near_player(world, vehicles, "b", 1, "hatch01", {0, 0, 60}, 0, {}, false), std::nullopt);
  }
};

TEST(ModEntitiesInfo, TheModsEntitiesInAscendingIdWithTheirPoseAndPathSpeed) {
  ModObjects objects;
  const auto info = mod_entities_info(objects.registry, "a");
  ASSERT_EQ(info.size(), 2u);
  // Handle 5 comes before handle 2: the order is that of the registry's ids, given out as entities
  // are spawned, and not that of the handles.
  EXPECT_EQ(info[0], (VehicleInfo{5, {1, 2, 3}, 0.5f, 0}));
  // The speed is the 4 given to the path, while the prop without a path reports 0.
  EXPECT_EQ(info[1], (VehicleInfo{2, {10, 0, 10}, 1.0f, 4}));
  EXPECT_EQ(mod_entities_info(objects.registry, "b"), (std::vector<VehicleInfo>{{5, {4, 0, 4}, 0, 0}}));
  EXPECT_TRUE(mod_entities_info(objects.registry, "nobody").empty());
}

TEST(ForgetModObjects, TheModsEntitiesAndVehiclesGoTheOthersStay) {
  ModObjects objects;
  // Copied before the call, which removes entries from this vector. Mod "a" spawned first, so its
  // car is at index 0.
  const ModVehicle kept_car = objects.vehicles.vehicles[0], other = objects.vehicles.vehicles[1];
  forget_mod_objects(objects.registry, objects.vehicles, objects.world, "a");
  EXPECT_TRUE(mod_entities_info(objects.registry, "a").empty());
  // The two left are mod "b"'s marker and player 1's prop.
  EXPECT_EQ(objects.registry.entities.size(), 2u);
  // The keys pair an owner with a handle. One left behind would still lead from the stopped mod to
  // an entity that is gone.
  for (const auto& [key, id] : objects.registry.keys) EXPECT_NE(key.first, mod_owner("a"));
  EXPECT_EQ(objects.vehicles.vehicles, (std::vector<ModVehicle>{other}));
  // Forgetting a mod's vehicles queues no event for them.
  EXPECT_TRUE(objects.vehicles.events.empty());
  // The car went back to the traffic, no longer reserved.
  traffic::TrafficState& state = traffic_of(objects.world, 1);
  const auto index = traffic::find_car(state, kept_car.car);
  ASSERT_TRUE(index);
  EXPECT_EQ(state.cars[*index].kept, 0);
  EXPECT_FALSE(state.reserved_ids.contains(kept_car.car));
  // A mod that has nothing: nothing changes.
  forget_mod_objects(objects.registry, objects.vehicles, objects.world, "nobody");
  EXPECT_EQ(objects.registry.entities.size(), 2u);
  EXPECT_EQ(objects.vehicles.vehicles.size(), 1u);
}

}  // namespace
}  // namespace brenvik::net::server
