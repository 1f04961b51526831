/*
 * Sends spawns and other commands to the entity registry and checks which are refused, with what
 * text, and what the registry holds afterwards. Commands go through apply, or through ok when they
 * must succeed, and entity then reads the result back by way of two maps: owner and handle to an
 * id, and id to the entity. A spawn comes before a command that needs an entity, since that is
 * found by its owner and handle. The registry is new for each test and knows one game mod, docks,
 * with the model crane; the world is built once and shared.
 */
#include "brenvik/net/server/server/entity_registry.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "brenvik/assets/model_gltf/imported_model.hpp"
#include "brenvik/net/limits/command_limits.hpp"
#include "server/models/model_fixtures.hpp"
#include "server/server/server_world.hpp"

namespace brenvik::net::server {
namespace {

namespace cmd = protocol::entity_cmd;
namespace kind = protocol::entity_kind;
using entity_owner::Client;
using entity_owner::Mod;

EntityDef def_of(protocol::EntityKind what, protocol::Metres3 at = {0, 0, -50}) {
  EntityDef def;
  def.kind = std::move(what);
  def.position = at;
  def.flag = true;
  return def;
}
protocol::EntityKind person() { return kind::Person{"cast/ped_male_01.bnt"}; }
protocol::EntityKind prop() { return kind::Prop{"props/lamp.bnt", false}; }
protocol::EntityKind marker() { return kind::Marker{true, 2, {255, 0, 0, 255}}; }
// The default reference names the crane that the fixture writes under docks, so a mod's spawn of
// it is accepted.
protocol::EntityKind model(std::string reference = "docks:crane") { return kind::Model{std::move(reference), 1}; }
protocol::EntityKind pickup(std::string weapon = "AK") { return kind::Pickup{std::move(weapon), 30}; }

// Only builds the command: the registry changes when it is passed to apply or ok.
EntityCommand spawn(std::uint32_t handle, protocol::EntityKind what, protocol::Metres3 at = {0, 0, -50}) {
  return cmd::Spawn{handle, def_of(std::move(what), at)};
}

// The registry and its folder are members, so GoogleTest makes new ones for each test and no id or
// handle carries over from one to the next.
class EntityRegistryTest : public testing::Test {
 protected:
  // Built at the first call and kept for the whole run, so whatever a command changes in the world
  // is still there for later tests.
  static multisim::MultisimWorld& world() {
    static multisim::MultisimWorld w = test::server_world({});
    return w;
  }

  // The crane is on disk before the registry is given its folder, so the order holds whether the
  // folder is read at once or only later.
  EntityRegistryTest() {
    test::write_prop(dir / "docks", "crane", "glb");
    registry.models = new_model_registry({{"docks", dir / "docks"}});
  }

  // Returns the refusal's text, or nullopt when the command was carried out.
  std::optional<std::string> apply(const EntityOwner& owner, EntityCommand command) {
    return apply_entity_command(registry, owner, std::move(command), world());
  }
  // The ASSERT leaves only this helper, not the test that called it: after a failed ok the test
  // runs on, and a lookup of the entity may then throw.
  void ok(const EntityOwner& owner, EntityCommand command) {
    const auto refused = apply(owner, std::move(command));
    ASSERT_FALSE(refused) << *refused;
  }
  // Both lookups use at, so an unknown handle throws and fails the test. The reference points into
  // the registry and must not be used after the entity is removed or replaced.
  PlacedEntity& entity(const EntityOwner& owner, std::uint32_t handle) {
    return registry.entities.at(registry.keys.at({owner, handle}));
  }

  // Declared before the registry, so it is destroyed after it and the folder outlasts the registry
  // that was given its path.
  testkit::TempDir dir;
  EntityRegistry registry;
  // The tag test passes the same name, "trains", as plain text; the two must stay equal.
  const EntityOwner mod = Mod{"trains"};
  const EntityOwner client = Client{4};
};

struct RefusalCase {
  std::string name;
  // Owns both the entity spawned first and the command under test, so a refusal never comes from a
  // mismatch of owners.
  EntityOwner owner;
  std::optional<protocol::EntityKind> existing;  // spawned under handle 1 first
  EntityCommand command;
  std::string refusal;  // empty: accepted
};

TEST_F(EntityRegistryTest, EveryCommandIsRefusedOrCarriedOutByVariantOwnerAndFound) {
  const std::string no_entity = "no such entity";
  const std::string paths = "only a server mod's models follow paths online (ADR 0237)";
  const std::string clips = "clips and watching are offline only (ADR 0167)";
  const std::string matrices = "LED matrices are the clients' to light (`net_entity`, ADR 0237)";
  const std::string vehicles = "a mod's vehicles are offline only (ADR 0176)";
  const std::string chains = "only a server mod's models have chains online (ADR 0237)";
  const std::string solids = "only a server mod's models are solid online (ADR 0237)";
  const std::string materials = "what entities are made of is offline only, as solid ones are (ADR 0198)";
  const EntityCommand move = cmd::MoveAlong{1, {{1, 0, 1}}, 2, protocol::PathEnd::Free, false, std::nullopt};
  const EntityCommand solid = cmd::Solid{1, true, protocol::Extent{500, 1, 1}};
  const EntityCommand chain = cmd::Chain{1, {"body"}};
  // The rows pin the order of the checks. Paths, chains and solids look the entity up first, so a
  // missing one gives "no such entity" and only a found one of the wrong kind gives the rule's
  // text. Clips, matrices, vehicles and materials are refused with their own text even when
  // nothing is found. Removing a missing entity is accepted.
  const std::vector<RefusalCase> cases = {
      {"place, not found", mod, {}, cmd::Place{1, {1, 0, 1}, 0}, no_entity},
      {"place, found", client, person(), cmd::Place{1, {1, 0, 1}, 0}, ""},
      {"behave, not found", client, {}, cmd::Behave{1, protocol::behaviour::Wander{}}, no_entity},
      {"behave, found", mod, person(), cmd::Behave{1, protocol::behaviour::Wander{}}, ""},
      {"interactions, not found", mod, {}, cmd::SetInteractions{1, {}}, no_entity},
      {"interactions, found", mod, prop(), cmd::SetInteractions{1, {{"use", "Use", 2}}}, ""},
      {"say, not found", client, {}, cmd::Say{1, "hello", 2}, no_entity},
      {"say, found", client, marker(), cmd::Say{1, "hello", 2}, ""},
      {"remove, not found", mod, {}, cmd::Remove{1}, ""},
      {"remove, found", mod, prop(), cmd::Remove{1}, ""},
      {"move along, not found", mod, {}, move, no_entity},
      {"move along, a person", mod, person(), move, paths},
      {"move along, a model", mod, model(), move, ""},
      {"halt, not found", mod, {}, cmd::Halt{1}, no_entity},
      {"halt, a prop", mod, prop(), cmd::Halt{1}, paths},
      {"halt, a model", mod, model(), cmd::Halt{1}, ""},
      {"clip, not found", mod, {}, cmd::Clip{1, "wave", false, 1, 0.5f}, clips},
      {"clip, found", mod, person(), cmd::Clip{1, "wave", false, 1, 0.5f}, clips},
      {"watch, not found", client, {}, cmd::Watch{1, 5}, clips},
      {"matrix, not found", mod, {}, cmd::LedMatrix{1, "sign", std::nullopt}, matrices},
      {"attach, not found", mod, {}, cmd::Vehicle{1, 3, false, {0, 0, 0}, 0}, vehicles},
      {"chain, not found", mod, {}, chain, no_entity},
      {"chain, a marker", mod, marker(), chain, chains},
      {"chain, a model", mod, model(), chain, ""},
      {"solid, not found", mod, {}, solid, no_entity},
      {"solid, a pickup", mod, pickup(), solid, solids},
      {"solid, a model", mod, model(), solid, ""},
      {"material, not found", mod, {}, cmd::MadeOf{1, std::nullopt}, materials},
      {"material, a model", mod, model(), cmd::MadeOf{1, std::nullopt}, materials},
      {"a client's model", client, {}, spawn(1, model()), "a client mod's own models are not shared online (ADR 0167)"},
      {"a client's pickup", client, {}, spawn(1, pickup()), "a client mod's pickups are not shared online (ADR 0264)"},
      {"a client's person", client, {}, spawn(1, person()), ""},
      {"a bare model name", mod, {}, spawn(1, model("crane")),
       "model crane: name the game mod that has it (\"<mod>:crane\")"},
      {"a mod the server does not play", mod, {}, spawn(1, model("harbour:crane")),
       "model \"harbour:crane\": the server plays no such game mod"},
      {"an unknown weapon", mod, {}, spawn(1, pickup("Nothing")), "no weapon \"Nothing\""},
      {"the argument check", mod, person(), cmd::Place{1, {1e9f, 0, 0}, 0},
       *limits::validate_command_args(cmd::Place{1, {1e9f, 0, 0}, 0})},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    EntityRegistry fresh;
    fresh.models = registry.models;
    // apply and ok work on the member, so the empty registry is swapped in for the case and the
    // fixture's own is parked in fresh until the swap at the end of the loop.
    std::swap(registry, fresh);
    if (c.existing) ok(c.owner, spawn(1, *c.existing));
    // Counted after the first spawn, so that the comparison below sees the effect of the command
    // alone.
    const auto entities = registry.entities.size();
    const auto keys = registry.keys.size();
    const auto refused = apply(c.owner, c.command);
    // The counts are not compared for an accepted command, since it may change them: the found
    // remove goes from one entity to none.
    if (c.refusal.empty()) {
      EXPECT_FALSE(refused) << *refused;
    } else {
      ASSERT_TRUE(refused);
      EXPECT_EQ(*refused, c.refusal);
      EXPECT_EQ(registry.entities.size(), entities);
      EXPECT_EQ(registry.keys.size(), keys);
    }
    std::swap(registry, fresh);
  }
}

TEST_F(EntityRegistryTest, ASpawnUnderAUsedHandleReplacesTheEntityWithANewId) {
  ok(mod, spawn(5, prop()));
  // A copy of the id, not a reference, since the next spawn changes what the key maps to.
  const std::uint32_t first = registry.keys.at({mod, 5});
  ok(mod, spawn(5, marker()));
  const std::uint32_t second = registry.keys.at({mod, 5});
  EXPECT_NE(first, second);
  EXPECT_FALSE(registry.entities.contains(first));
  EXPECT_EQ(count_entities(registry.entities, mod), 1u);
  EXPECT_TRUE(std::holds_alternative<kind::Marker>(registry.entities.at(second).def.kind));
  // A refused replacement leaves the old entity.
  EXPECT_TRUE(apply(mod, spawn(5, model("harbour:crane"))));
  // The id is unchanged, so the reference was checked before the old entity was given up; removing
  // and restoring it would have cost a new id.
  EXPECT_EQ(registry.keys.at({mod, 5}), second);
}

TEST_F(EntityRegistryTest, AnOwnerHasAtMost256EntitiesAndMayStillReplaceThem) {
  // Handles 0 to 255 fill the quota exactly, so handle 256 below would be the 257th entity.
  for (std::uint32_t h = 0; h < 256; ++h) ok(mod, spawn(h, prop()));
  EXPECT_EQ(apply(mod, spawn(256, prop())), std::optional<std::string>("at most 256 entities"));
  // Handle 17 is already taken, so the count stays at 256 and the limit does not apply.
  ok(mod, spawn(17, marker()));  // a replacement
  EXPECT_EQ(count_entities(registry.entities, mod), 256u);
  ok(client, spawn(256, prop()));  // another owner counts its own
  EXPECT_EQ(count_entities(registry.entities, client), 1u);
  // Owners whose keys sort right beside the full one's count their own too.
  for (const EntityOwner& other : {EntityOwner{Mod{"train"}}, EntityOwner{Mod{"trainsx"}}, EntityOwner{Client{3}},
                                   EntityOwner{Client{5}}}) {
    // A count that ran on into a neighbour's keys would show here: matching "train" as a prefix
    // would also take in the 256 of "trains" and give 257 instead of 1.
    ok(other, spawn(0, prop()));
    EXPECT_EQ(count_entities(registry.entities, other), 1u);
  }
  // The other owners' spawns have neither freed nor used a place of this one.
  EXPECT_EQ(apply(mod, spawn(300, prop())), std::optional<std::string>("at most 256 entities"));
}

TEST_F(EntityRegistryTest, OneHandleUnderTwoOwnersNamesTwoEntities) {
  const EntityOwner other = Mod{"trams"};
  ok(mod, spawn(1, prop()));
  ok(other, spawn(1, marker()));
  ok(client, spawn(1, person()));
  EXPECT_EQ(registry.entities.size(), 3u);
  ok(other, cmd::Remove{1});
  EXPECT_EQ(registry.entities.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<kind::Prop>(entity(mod, 1).def.kind));
  // Handle 1 still exists under two other owners, but the lookup needs the owner as well.
  EXPECT_EQ(apply(other, cmd::Place{1, {0, 0, 0}, 0}), std::optional<std::string>("no such entity"));
}

TEST_F(EntityRegistryTest, AClientsModelIsRefusedRightAfterTheArgumentCheck) {
  // The argument check comes first ...
  const EntityCommand bad_scale = cmd::Spawn{1, def_of(kind::Model{"harbour:crane", -1})};
  // This spawn breaks three rules at once: a scale of -1, a model from a client, and a mod that is
  // not played. The text must be the argument check's.
  EXPECT_EQ(apply(client, bad_scale), limits::validate_command_args(bad_scale));
  // ... then the client rule, before the reference is looked at, and the old entity stays.
  ok(client, spawn(1, person()));
  EXPECT_EQ(apply(client, spawn(1, model("crane"))),
            std::optional<std::string>("a client mod's own models are not shared online (ADR 0167)"));
  EXPECT_EQ(apply(client, spawn(1, pickup("Nothing"))),
            std::optional<std::string>("a client mod's pickups are not shared online (ADR 0264)"));
  EXPECT_TRUE(std::holds_alternative<kind::Person>(entity(client, 1).def.kind));
  // The counter holds the last model id given, so 0 means that no refused spawn used one up.
  EXPECT_EQ(registry.next_model_id, 0u);
}

TEST_F(EntityRegistryTest, APickupIsStoredUnderTheWeaponsOwnName) {
  for (const std::string name : {"AK", "ak", "Ak47"}) {
    ok(mod, spawn(1, pickup(name)));
    // Three spellings, one of them a short form, end up as the same stored name. Each spawn
    // replaces the one before it under handle 1.
    EXPECT_EQ(std::get<kind::Pickup>(entity(mod, 1).def.kind).model, "ak47") << name;
  }
}

TEST_F(EntityRegistryTest, ModelEntitiesGetTheirStateAndItsCommands) {
  ok(mod, spawn(1, kind::Model{"docks:crane", 2}, {3, 0, 4}));
  ok(mod, spawn(2, model()));
  // The reference is used to the end of the test, which works because entity 1 is commanded but
  // never replaced.
  ModelState& state = *entity(mod, 1).model;
  EXPECT_EQ(state.model, "docks:crane");
  EXPECT_EQ(state.scale, 2);
  EXPECT_EQ(state.model_id, 1u);
  // Model ids have a counter of their own, separate from the entity ids.
  EXPECT_EQ(entity(mod, 2).model->model_id, 2u);
  EXPECT_FALSE(state.solid);
  EXPECT_FALSE(state.links);
  // Solid false keeps no mass, even when one is given; true without one keeps none either.
  ok(mod, cmd::Solid{1, true, protocol::Extent{500, 1, 1}});
  EXPECT_EQ(state.mass, std::optional<float>(500));
  ok(mod, cmd::Solid{1, false, protocol::Extent{500, 1, 1}});
  EXPECT_FALSE(state.solid);
  EXPECT_FALSE(state.mass);
  ok(mod, cmd::Solid{1, true, std::nullopt});
  EXPECT_TRUE(state.solid);
  EXPECT_FALSE(state.mass);
  // The path starts where the entity is; a chain drops the links; a place starts from rest.
  ok(mod, cmd::MoveAlong{1, {{3, 0, 14}}, 2, protocol::PathEnd::Free, true, protocol::DriveStyle{1, true, false}});
  ASSERT_TRUE(state.path);
  // The command names only (3, 0, 14); the first point, (3, 0, 4), is the place given at the
  // spawn.
  EXPECT_EQ(state.path->front(), (Vec3{3, 0, 4}));
  EXPECT_TRUE(state.collide);
  // Links and speed are set by hand, so that the commands below have something to drop or keep.
  state.links.emplace();
  state.current_speed = 3;
  ok(mod, cmd::Chain{1, {"a", "b"}});
  EXPECT_FALSE(state.links);
  EXPECT_EQ(state.chain, (std::vector<std::string>{"a", "b"}));
  ok(mod, cmd::Halt{1});
  EXPECT_FALSE(state.path);
  // Halting drops the path but leaves the speed at 3; only the place that follows sets it to 0.
  EXPECT_EQ(state.current_speed, 3);
  ok(mod, cmd::Place{1, {9, 0, 9}, 1});
  EXPECT_EQ(state.current_speed, 0);
  EXPECT_EQ(entity(mod, 1).def.position, (protocol::Metres3{9, 0, 9}));
  ok(mod, cmd::Say{1, "all aboard", 3});
  ASSERT_EQ(registry.speech.size(), 1u);
  // Speech names the speaker by entity id, not by the owner's handle.
  EXPECT_EQ(registry.speech[0].entity, registry.keys.at({mod, 1}));
  // A model whose reference is loaded is known even when its mod is no longer played.
  registry.models.loaded.emplace("gone:crane", SharedModel(std::make_shared<const assets::ImportedModel>()));
  ok(mod, spawn(3, model("gone:crane")));
}

TEST_F(EntityRegistryTest, IdsWrapPastTheLastToOneSkippingIdsInUse) {
  ok(mod, spawn(1, prop()));  // id 1
  // The counter holds the last id given, so the next spawn gets UINT32_MAX itself and the one
  // after must wrap.
  registry.next_entity_id = UINT32_MAX - 1;
  ok(mod, spawn(2, prop()));
  EXPECT_EQ(registry.keys.at({mod, 2}), UINT32_MAX);
  ok(mod, spawn(3, prop()));
  EXPECT_EQ(registry.keys.at({mod, 3}), 2u);  // 1 is in use
  registry.next_model_id = UINT32_MAX;
  ok(mod, spawn(4, model()));
  ok(mod, spawn(5, model()));
  // No model was spawned before, so 1 is free here; 0 is skipped.
  EXPECT_EQ(entity(mod, 4).model->model_id, 1u);
  EXPECT_EQ(entity(mod, 5).model->model_id, 2u);
}

TEST_F(EntityRegistryTest, AnOwnersEntitiesGoTogether) {
  ok(mod, spawn(1, prop()));
  ok(mod, spawn(2, model()));
  ok(client, spawn(1, person()));
  remove_owner_entities(registry, mod, world());
  EXPECT_EQ(registry.entities.size(), 1u);
  // The key map must shrink along with the entities, or a handle would lead to an id that is gone.
  EXPECT_EQ(registry.keys.size(), 1u);
  EXPECT_EQ(count_entities(registry.entities, mod), 0u);
  remove_owner_entities(registry, client, world());
  EXPECT_TRUE(registry.entities.empty());
  EXPECT_TRUE(registry.keys.empty());
}

TEST_F(EntityRegistryTest, OnlyPickupsAreTaken) {
  ok(mod, spawn(7, pickup()));
  ok(mod, spawn(8, prop()));
  const std::uint32_t pickup_id = registry.keys.at({mod, 7});
  const std::uint32_t prop_id = registry.keys.at({mod, 8});
  EXPECT_FALSE(take_pickup(registry, prop_id, world()));
  // An id that was never given is answered like an entity of the wrong kind: nothing is taken and
  // nothing removed.
  EXPECT_FALSE(take_pickup(registry, 999, world()));
  EXPECT_EQ(registry.entities.size(), 2u);
  const auto taken = take_pickup(registry, pickup_id, world());
  ASSERT_TRUE(taken);
  // Owner and handle come back with the result, since the entity can no longer be looked up once
  // it is taken.
  EXPECT_EQ(taken->owner, mod);
  EXPECT_EQ(taken->handle, 7u);
  EXPECT_FALSE(registry.entities.contains(pickup_id));
  EXPECT_FALSE(registry.keys.contains({mod, 7}));
  // A second take of the same id yields nothing, so a pickup is handed out once.
  EXPECT_FALSE(take_pickup(registry, pickup_id, world()));
}

TEST_F(EntityRegistryTest, TagsAreShortTextsWithoutControlCharacters) {
  ok(mod, spawn(1, prop()));
  const std::string refused = "a tag of 1 to 64 bytes, no control characters";
  // The length is counted in bytes, with 64 as the last that fits. The overlong rows need more
  // than a search for control bytes: E0 82 85 carries the bits of 0x85, (2 << 6) | 5, in three
  // bytes instead of two.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"cargo", ""},
      {std::string(64, 'x'), ""},
      {"caf\xC3\xA9", ""},
      {std::string(65, 'x'), refused},
      {"", refused},
      {"a\nb", refused},
      {"a\x7F", refused},
      {"a\xC2\x85", refused},  // U+0085
      {"a\xC0\x80", refused},  // an overlong U+0000
      {"a\xE0\x82\x85", refused},  // an overlong U+0085
      {"a\xFF", refused},
      {"caf\xC3", refused},  // cut inside a character
      {std::nullopt, ""},
  };
  for (const auto& [tag, refusal] : cases) {
    const auto result = tag_entity(registry, "trains", 1, tag);
    // An accepted tag returns nullopt, which value_or turns into the empty text that marks
    // acceptance in the table.
    EXPECT_EQ(result.value_or(""), refusal) << tag.value_or("(none)");
    if (refusal.empty()) {
      // The last row passes no tag while an earlier one is still stored, so equality here shows
      // that nullopt clears it.
      EXPECT_EQ(entity(mod, 1).tag, tag);
    }
  }
  EXPECT_EQ(tag_entity(registry, "trains", 2, "x"), std::optional<std::string>("no such entity"));
  // Handle 1 exists, but under "trains": a mod cannot tag another mod's entity.
  EXPECT_EQ(tag_entity(registry, "trams", 1, "x"), std::optional<std::string>("no such entity"));
}

}  // namespace
}  // namespace brenvik::net::server
