// The table's records of placed entities from the registry: their details, the pedestrian a
// person claims, a model's path, and the mod vehicles' tags on their cars.
#include <gtest/gtest.h>

#include "brenvik/game/peds/mod/peds_state.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/net/server/replication/registry_entities.hpp"
#include "brenvik/net/server/server/client_record.hpp"
#include "brenvik/net/server/server/entity_registry.hpp"
#include "brenvik/net/server/vehicles/mod_vehicles.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"

namespace brenvik::net::server {
namespace {

namespace kind = protocol::entity_kind;

// The fixed pose matters to the table test, which expects position (1, 2, 3) as (100, 200, 300) in
// the record and yaw 0.5 as its rotation.
protocol::NetEntity definition(protocol::EntityKind k) {
  protocol::NetEntity def;
  def.kind = std::move(k);
  def.position = {1, 2, 3};
  def.yaw = 0.5f;
  return def;
}

TEST(EntityDetailsOf, RangesFlagsMarkersModelsAndPickups) {
  protocol::NetEntity person = definition(kind::Person{"cast/ped.bnt"});
  person.label = "Vendor";
  // Ranges become whole hundredths in 16 bits: -1 is raised to 0, 700 would be 70000 and stops at
  // 65535, and 1.005 rounds up to 101.
  person.interactions = {{"talk", "Talk", -1.0f}, {"far", "Shout", 700.0f}, {"near", "Buy", 1.005f}};
  const EntityDetails details = entity_details(person, nullptr);
  EXPECT_EQ(details.label, "Vendor");
  ASSERT_EQ(details.interactions.size(), 3u);
  EXPECT_EQ(details.interactions[0].range, 0);
  EXPECT_EQ(details.interactions[1].range, 65535);
  EXPECT_EQ(details.interactions[2].range, 101);
  EXPECT_EQ(details.interactions[1].id, "far");
  EXPECT_EQ(details.interactions[1].prompt, "Shout");
  EXPECT_TRUE(details.flag);
  EXPECT_FALSE(details.marker);
  EXPECT_FALSE(details.model_info);

  struct Case {
    const char* what;
    protocol::EntityKind k;
    bool flag;
    std::optional<protocol::MarkerInfo> marker;
    std::optional<std::uint32_t> value;
  };
  // The marker's radius is scaled and capped like a range: 2.5 gives 250, while 900 would give
  // 90000 and stops at 65535. A pickup without rounds must leave the value empty, not report 0.
  const Case cases[] = {
      {"prop", kind::Prop{"crate", true}, true, std::nullopt, std::nullopt},
      {"plain prop", kind::Prop{"crate", false}, false, std::nullopt, std::nullopt},
      {"marker", kind::Marker{true, 2.5f, {1, 2, 3, 4}}, false, protocol::MarkerInfo{1, 250, {1, 2, 3, 4}}, std::nullopt},
      {"wide marker", kind::Marker{false, 900.0f, {}}, false, protocol::MarkerInfo{0, 65535, {}}, std::nullopt},
      {"pickup", kind::Pickup{"shotgun", 12}, false, std::nullopt, 12},
      {"pickup without rounds", kind::Pickup{"shotgun", std::nullopt}, false, std::nullopt, std::nullopt},
      {"model", kind::Model{"docks:crane", 2}, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const EntityDetails d = entity_details(definition(c.k), nullptr);
    EXPECT_EQ(d.flag, c.flag) << c.what;
    EXPECT_EQ(d.marker, c.marker) << c.what;
    EXPECT_EQ(d.value, c.value) << c.what;
  }

  // A model state gives the scale, the chain and, only while solid, the mass.
  ModelState state;
  state.scale = 2;
  state.chain = {"link_a", "link_b"};
  state.mass = 800;
  state.solid = true;
  const protocol::NetEntity model = definition(kind::Model{"docks:crane", 2});
  EXPECT_EQ(entity_details(model, &state).model_info, (protocol::ModelInfo{2, {"link_a", "link_b"}, 800.0f}));
  // The state still holds its mass of 800; only solid changes, so the missing mass can come from
  // nothing else.
  state.solid = false;
  EXPECT_EQ(entity_details(model, &state).model_info, (protocol::ModelInfo{2, {"link_a", "link_b"}, std::nullopt}));
}

// A bubble with one shown pedestrian (id 5) and one car (id 9), and a registry with a person
// standing in for that pedestrian, a tagged prop and a model on a path.
struct RegistryWorld {
  multisim::MultisimWorld world;
  EntityRegistry registry;
  ModVehicles vehicles;
  // Left empty, so no player's record joins the keys the test lists.
  std::map<std::uint32_t, PlayerState> states;

  RegistryWorld() {
    // The closing 3 is the number the bubble is stored under below. The person's link, the mod
    // vehicles and the expected car and pedestrian keys use it too, so change them together.
    world.grouping.groups = {{{1}, 0, 0, 0, 0, 3}};
    multisim::Bubble bubble;
    bubble.peds = std::make_unique<sim::PedSim>();
    bubble.peds->peds.population.models = {{"cast/ped.bnt"}};
    game::Ped ped;
    ped.id = {5};
    ped.real = 1;
    // Place and heading differ from the person's own (1, 2, 3) and 0.5, so the test can tell which
    // of the two the record took.
    ped.pos = {40, 0, 40};
    ped.heading = 2.0f;
    ped.vel = {0, 0, -1.5f};
    ped.state = game::activity::Cower{};
    bubble.peds->peds.peds.push_back(ped);
    // Pedestrian 6 copies 5 in all but the id, so only the person's claim can account for one
    // being left out and the other shown.
    ped.id = {6};
    bubble.peds->peds.peds.push_back(ped);
    bubble.traffic = std::make_unique<sim::TrafficSim>();
    bubble.traffic->traffic.models.resize(1);
    bubble.traffic->traffic.models[0].name = "taxi";
    bubble.traffic->traffic.cars.resize(1);
    bubble.traffic->traffic.cars[0].id = {9};
    world.bubble_map.emplace(3, std::move(bubble));

    PlacedEntity person;
    person.def = definition(kind::Person{"cast/vendor.bnt"});
    person.ped = PedLink{3, 5};
    // The entities go in as 2, 1, 4 while the table must list 1, 2, 4, so insertion order cannot
    // pass for id order.
    registry.entities.emplace(2, std::move(person));
    PlacedEntity prop;
    prop.def = definition(kind::Prop{"crate", false});
    prop.tag = "loot";
    registry.entities.emplace(1, std::move(prop));
    PlacedEntity model;
    model.def = definition(kind::Model{"docks:crane", 1});
    model.model = ModelState{};
    model.model->model = "docks:crane";
    // The path starts where definition() puts the model and turns once; its last point is the one
    // the test looks for.
    model.model->path = std::vector<game::Vec3>{{1, 2, 3}, {11, 2, 3}, {11, 2, 13}};
    model.model->current_speed = 3;
    registry.entities.emplace(4, std::move(model));

    // Both vehicles name car 9 of bubble 3, but only the second has a tag. The car must show "pace
    // car", so an untagged vehicle ahead of it must not leave the car without one.
    vehicles.vehicles.push_back({"racing", std::nullopt, std::nullopt, 3, {9}, 1, false});
    vehicles.vehicles.push_back({"racing", "pace car", std::nullopt, 3, {9}, 2, false});
  }
};

// Checks a mixed record: activity and velocity come from the claimed pedestrian, while model,
// position and rotation come from the placed definition. The same table is then rebuilt with the
// pedestrian gone, to see that the borrowed part falls back.
TEST(RegistryRecords, APersonShowsOnceWithItsPedestriansPoseAndItsOwnPlace) {
  RegistryWorld w;
  EntityTable table;
  rebuild_entity_table(table, w.world, w.registry, w.states, w.vehicles, {}, 1);
  std::vector<EntityKey> keys;
  for (const NetEntity& record : table.entities) keys.push_back(record.key);
  // The claimed pedestrian 5 is not replicated; 6 is. Placed entities by ascending id.
  EXPECT_EQ(keys, (std::vector<EntityKey>{car_key(3, 9), ped_key(3, 6), placed_key(1), placed_key(2), placed_key(4)}));

  // Goes from key to id to record, so this check does not depend on the car's position in the
  // table.
  const NetEntity& car = *entity_by_id(table, entity_id_of(table, car_key(3, 9)).value());
  ASSERT_TRUE(car.tag);
  EXPECT_EQ(*car.tag, "pace car");

  // The indexes used from here on rest on the key order expected above: 2, 3 and 4 hold placed
  // entities 1, 2 and 4.
  const NetEntity& person = table.entities[3];
  EXPECT_EQ(person.kind, protocol::EntityClass::Person);
  EXPECT_EQ(model_name(person), "cast/vendor.bnt");
  EXPECT_EQ(person.state.state, 5);  // cowering
  // The pedestrian's -1.5 along z, in hundredths.
  EXPECT_EQ(person.state.velocity, (protocol::Short3{0, 0, -150}));
  // Built from the definition's yaw of 0.5; the pedestrian's heading of 2.0 would give another
  // rotation.
  const protocol::EncodedRotation r = protocol::encode_rotation(heading_rotation(0.5f));
  EXPECT_EQ(person.state.pose, (protocol::NetPose{{100, 200, 300}, r.index, r.components}));
  ASSERT_TRUE(person.details);
  // This person was given no label or interactions, so the flag does not depend on them.
  EXPECT_TRUE(person.details->flag);

  const NetEntity& prop = table.entities[2];
  EXPECT_EQ(*prop.tag, "loot");
  EXPECT_EQ(prop.state.state, 1);

  const NetEntity& model = table.entities[4];
  EXPECT_EQ(model.kind, protocol::EntityClass::Model);
  ASSERT_TRUE(model.path);
  EXPECT_FALSE(model.path->empty());
  // Only the end point is compared exactly; the number of points before it is left open.
  EXPECT_EQ(model.path->back(), glm::vec3(11, 2, 13));
  EXPECT_TRUE(model.details->model_info);

  // The pedestrian gone from its bubble: the person keeps its place, standing.
  w.world.bubble_map.at(3).peds->peds.peds.clear();
  // The person's PedLink still names pedestrian 5, so this rebuild meets a link that leads to
  // nobody.
  rebuild_entity_table(table, w.world, w.registry, w.states, w.vehicles, {}, 2);
  // Looked up by key because clearing the bubble took pedestrian 6 out as well, which moves the
  // person from index 3 to 2.
  const NetEntity& standing = *entity_by_id(table, entity_id_of(table, placed_key(2)).value());
  EXPECT_EQ(standing.state.state, 1);
  // The velocity must drop to zero rather than keep the -150 of the last pass, or the person would
  // seem to move while its place stays fixed.
  EXPECT_EQ(standing.state.velocity, (protocol::Short3{0, 0, 0}));
}

}  // namespace
}  // namespace brenvik::net::server
