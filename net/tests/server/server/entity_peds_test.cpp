// Person entities and their pedestrians on the generated city (streets every 150 m): players
// stand on the street z = 450 m.

#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/peds/mod/peds_state.hpp"
#include "brenvik/net/server/server/entity_registry.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "server/server/server_world.hpp"

namespace brenvik::net::server {
namespace {

namespace cmd = protocol::entity_cmd;
constexpr float street = 450;
constexpr const char* walker = "cast/genericmale.bnt";

class EntityPeds : public testing::Test {
 protected:
  EntityPeds() : world(test::server_world({true, false, true})) {}

  void spawn_person(std::uint32_t handle, float x, protocol::Behaviour behaviour = protocol::behaviour::Hold{},
                    const char* model = walker) {
    EntityDef def;
    def.kind = protocol::entity_kind::Person{model};
    def.position = {x, 0, street};
    def.behaviour = behaviour;
    const auto refused = apply_entity_command(registry, owner, cmd::Spawn{handle, def}, world);
    ASSERT_FALSE(refused) << *refused;
  }
  PlacedEntity& person(std::uint32_t handle) { return registry.entities.at(registry.keys.at({owner, handle})); }
  game::PedsState& peds_of(std::uint32_t bubble) { return world.bubble_map.at(bubble).peds->peds; }
  // The linked pedestrian's record or spawn request.
  const game::Ped* linked_ped(const PlacedEntity& entity) {
    if (!entity.ped) return nullptr;
    for (const game::Ped& ped : peds_of(entity.ped->bubble).peds)
      if (ped.id.value == entity.ped->ped) return &ped;
    return nullptr;
  }
  const game::PedSpawnRequest* linked_request(const PlacedEntity& entity) {
    if (!entity.ped) return nullptr;
    for (const game::PedSpawnRequest& request : peds_of(entity.ped->bubble).spawn_requests)
      if (request.id.value == entity.ped->ped) return &request;
    return nullptr;
  }
  bool linked(const PlacedEntity& entity) { return linked_ped(entity) || linked_request(entity); }

  multisim::MultisimWorld world;
  EntityRegistry registry;
  const EntityOwner owner = entity_owner::Mod{"town"};
};

TEST_F(EntityPeds, APersonGetsAPedestrianOnceAPlayerIsWithin200Metres) {
  test::put(world, 1, 1000, street);
  test::step(world);
  ASSERT_TRUE(world.bubble_map.at(test::bubble_of(world, 1)).peds);
  spawn_person(1, 1201);  // 201 m away
  sync_entity_peds(registry, world);
  EXPECT_FALSE(person(1).ped);
  test::put(world, 1, 1002, street);  // 199 m: within
  test::step(world);
  sync_entity_peds(registry, world);
  ASSERT_TRUE(person(1).ped);
  EXPECT_EQ(person(1).ped->bubble, test::bubble_of(world, 1));
  EXPECT_TRUE(linked(person(1)));
  // The player walks away: the pedestrian goes.
  const PedLink link = *person(1).ped;
  test::put(world, 1, 900, street);
  test::step(world);
  sync_entity_peds(registry, world);
  EXPECT_FALSE(person(1).ped);
  for (const game::Ped& ped : peds_of(link.bubble).peds) EXPECT_NE(ped.id.value, link.ped);
}

// Players of two bubbles stand more than 400 m apart (twice the radius: nearer, they join), so a
// person cannot be at most 200 m from both: a tie between bubbles cannot arise, and ties within
// a bubble choose the same bubble.
TEST_F(EntityPeds, ThePedestrianGoesToTheNearerBubble) {
  // Players 1 and 2 in two bubbles (more than 400 m apart), the person between them.
  test::put(world, 1, 1000, street);
  test::put(world, 2, 1500, street);
  test::step(world);
  ASSERT_NE(test::bubble_of(world, 1), test::bubble_of(world, 2));
  spawn_person(1, 1300);  // 300 m from player 1, 200 m from player 2
  spawn_person(2, 1250);  // 250 m from both: beyond the radius of both
  spawn_person(3, 1180);  // 180 m from 1, 320 m from 2
  sync_entity_peds(registry, world);
  ASSERT_TRUE(person(1).ped);
  EXPECT_EQ(person(1).ped->bubble, test::bubble_of(world, 2));
  // Player 2's bubble floats at x 2048: the pedestrian is asked for in that frame.
  const multisim::Bubble& second = world.bubble_map.at(test::bubble_of(world, 2));
  ASSERT_EQ(second.origin_x, 2048);
  const game::Ped* placed = linked_ped(person(1));
  const game::PedSpawnRequest* asked = linked_request(person(1));
  ASSERT_TRUE(placed || asked);
  EXPECT_NEAR(placed ? placed->pos.x : asked->position.x, 1300 - 2048, 1e-3);
  EXPECT_FALSE(person(2).ped);
  ASSERT_TRUE(person(3).ped);
  EXPECT_EQ(person(3).ped->bubble, test::bubble_of(world, 1));
  // Player 2 leaves: no one is near person 1 any more; player 1 comes near: a new pedestrian in
  // player 1's bubble, the old one removed with its bubble.
  const PedLink old = *person(1).ped;
  multisim::remove_player(world, 2);
  test::step(world);
  sync_entity_peds(registry, world);
  EXPECT_FALSE(person(1).ped);
  test::put(world, 1, 1150, street);
  test::step(world);
  sync_entity_peds(registry, world);
  ASSERT_TRUE(person(1).ped);
  EXPECT_EQ(person(1).ped->bubble, test::bubble_of(world, 1));
  EXPECT_NE(person(1).ped->bubble, old.bubble);
}

// A mod's person of a model the pedestrians refuse is refused at once; a client's (its game mod
// names the model) is asked for on every pass, without a link.
TEST_F(EntityPeds, ARefusedRequestLeavesNoLinkAndIsAskedAgain) {
  test::put(world, 1, 1000, street);
  test::step(world);
  EntityDef def;
  def.kind = protocol::entity_kind::Person{"peds/Walker.bnt"};  // not a pedestrian model path
  def.position = {1010, 0, street};
  EXPECT_TRUE(apply_entity_command(registry, owner, cmd::Spawn{1, def}, world));
  const EntityOwner client = entity_owner::Client{1};
  ASSERT_FALSE(apply_entity_command(registry, client, cmd::Spawn{1, def}, world));
  PlacedEntity& refused = registry.entities.at(registry.keys.at({client, 1}));
  sync_entity_peds(registry, world);
  EXPECT_FALSE(refused.ped);
  sync_entity_peds(registry, world);
  EXPECT_FALSE(refused.ped);
  // Once the entity names a pedestrian model, the next pass links it.
  std::get<protocol::entity_kind::Person>(refused.def.kind).model = walker;
  sync_entity_peds(registry, world);
  EXPECT_TRUE(refused.ped);
}

TEST_F(EntityPeds, PlaceAndBehaveActOnThePedestrianAndTheEntityFollowsIt) {
  test::put(world, 1, 1000, street);
  test::step(world);
  spawn_person(1, 1010);
  sync_entity_peds(registry, world);
  ASSERT_TRUE(person(1).ped);
  // The spawn asks for the model; the steps load it and the pedestrian appears.
  for (int i = 0; i < 300 && !linked_ped(person(1)); ++i) {
    test::step(world);
    sync_entity_peds(registry, world);
  }
  const game::Ped* ped = linked_ped(person(1));
  ASSERT_NE(ped, nullptr);
  EXPECT_EQ(ped->keep, 1);
  EXPECT_EQ(ped->scripted, 1);
  const std::uint32_t bubble = person(1).ped->bubble;
  const multisim::Bubble& b = world.bubble_map.at(bubble);
  // Place: the pedestrian stands at the new place in its bubble's frame, facing the yaw.
  ASSERT_FALSE(apply_entity_command(registry, owner, cmd::Place{1, {1020, 0, street + 2}, 1.5f}, world));
  ped = linked_ped(person(1));
  ASSERT_NE(ped, nullptr);
  EXPECT_NEAR(ped->pos.x, 1020 - static_cast<float>(b.origin_x), 1e-3);
  EXPECT_NEAR(ped->pos.z, street + 2 - static_cast<float>(b.origin_z), 1e-3);
  EXPECT_FLOAT_EQ(ped->heading, 1.5f);
  // The entity follows its pedestrian.
  sync_entity_peds(registry, world);
  EXPECT_NEAR(person(1).def.position[0], 1020, 1e-3);
  EXPECT_NEAR(person(1).def.position[2], street + 2, 1e-3);
  // Behave: a go-to order with the target in the bubble's frame; the behaviour is kept.
  const protocol::behaviour::GoTo go{{1060, 0, street}, true};
  ASSERT_FALSE(apply_entity_command(registry, owner, cmd::Behave{1, go}, world));
  EXPECT_EQ(person(1).def.behaviour, protocol::Behaviour(go));
  for (int i = 0; i < 90; ++i) {
    test::step(world);
    sync_entity_peds(registry, world);
  }
  EXPECT_GT(person(1).def.position[0], 1022);  // on its way to 1060
}

}  // namespace
}  // namespace brenvik::net::server
