// The host functions' bodies on a mod state whose view the test fills: each check in order with
// its text, the commands queued with their fields, and the queries.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/game/combat/weapon/intern.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/server-mods/commands/budget.hpp"
#include "brenvik/server-mods/commands/host_bodies.hpp"
#include "brenvik/server-mods/host/mod_call.hpp"

namespace brenvik::server_mods {
namespace {

using wasm::ComponentValue;
using V = ComponentValue;
namespace mc = mod_command;
namespace proto = net::protocol;
namespace cmd = net::protocol::entity_cmd;

// An infinity equals itself but a NaN does not, so a queued command holding a NaN could not be
// matched by ==. The cases that expect a queued non-finite value therefore use inf.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

V u(std::uint32_t v) { return V::scalar(v); }
V fl(float v) { return V::f32(v); }
V s(std::string t) { return V::string(std::move(t)); }
// Records and lists are both plain aggregates of values, so this one helper builds either, and
// rec({}) is also the empty list.
V rec(std::vector<V> items) { return V::aggregate(std::move(items)); }
V vec3(float x, float y, float z) { return rec({fl(x), fl(y), fl(z)}); }
V some(V v) { return V::some(std::move(v)); }
V none() { return V::none(); }
V ok() { return V::ok(); }
V err(std::string t) { return V::err(std::move(t)); }

// A mod whose view holds two players 0 m and far from the origin, two car models, a weapon held,
// a sky and the default range.
class Bodies : public ::testing::Test {
 protected:
  // No engine or wasm file takes part here: the state is filled by hand and the bodies are called
  // directly on it.
  void SetUp() override {
    state.name = "probe";
    // With a range of 200 only ann, at the origin, is near the places the cases use, since bob
    // stands 1000 m away.
    state.view.players = {{1, "ann", {0, 0, 0}, false, 100}, {2, "bob", {1000, 0, 0}, true, 50}};
    state.view.car_models = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"banshee", "taxi_2"});
    state.view.time = 12 * double(0.033333335f);
    state.view.vehicle_by_player = {{2, "taxi_2"}, {3, "taxi_2"}};  // 3 rides with 2
    state.view.weapon_by_player = {{1, "pistol"}};
    // The view's sky carries five values, but the `sky` query answers with the first three of
    // them.
    state.view.sky = proto::Sky{7, 0.5f, 0.25f, 0.1f, 0.2f};
    state.view.player_range = 200;
    // Starts the counting of commands, bytes and log lines for the test. Tests that need a second
    // mod call begin it themselves.
    begin_mod_call(state);
  }

  // Three outcomes must be told apart: an error means the whole mod call fails, an empty optional
  // means the function has no result, and a refusal is an ordinary value built with err().
  core::Result<std::optional<V>> call(std::string_view function, std::vector<V> args) {
    auto body = host_bodies(state, function);
    // Only EXPECT can be used here, as the ASSERT macros return without a value and this function
    // has one to return.
    EXPECT_TRUE(body) << function;
    return body(args);
  }
  // The result of a call that did not fail.
  V reply(std::string_view function, std::vector<V> args) {
    auto r = call(function, std::move(args));
    EXPECT_TRUE(r) << (r ? "" : r.error().full());
    // A function without a result yields V{}, which is what the tables below list for commands
    // such as `remove-vehicle`.
    return r && *r ? **r : V{};
  }

  ModState state;
};

TEST_F(Bodies, EveryHostFunctionButStorageHasABody) {
  const std::vector<std::string_view> names = {
      "log", "time", "players", "chat", "send", "kick", "teleport", "set-health", "vehicle", "park-car",
      "set-skin", "restrain", "set-time", "set-weather", "give-weapon", "take-weapon", "weapon", "spawn", "place",
      "behave", "set-interactions", "say", "remove", "spawn-vehicle", "drive-to", "remove-vehicle", "tag-vehicle",
      "vehicles", "spawn-model", "move-along", "halt", "tag", "entities", "events", "place-pickup", "pickups-taken",
      "sky"};
  // The count makes an entry dropped from the list by mistake show up, which the loop alone would
  // not notice.
  EXPECT_EQ(names.size(), 37u);
  for (auto n : names) EXPECT_TRUE(host_bodies(state, n)) << n;
  // Storage functions get an empty body from here just as unknown names do, so the caller has to
  // find them elsewhere.
  EXPECT_FALSE(host_bodies(state, "storage-get"));
  EXPECT_FALSE(host_bodies(state, "no-such"));
}

// One call with its expected outcome: `result` is V{} where the function answers nothing, and
// `queued` is the complete list of commands, so an empty list asserts that a refusal queued none.
struct CheckCase {
  std::string function;
  std::vector<V> args;
  V result;
  std::vector<ModCommand> queued;
};

// `reply` comes in as a callable because it is a protected member of the fixture, out of reach for
// a free function but not for a lambda written inside a test.
void run_cases(Bodies& t, const std::vector<CheckCase>& cases, ModState& state,
               const std::function<V(std::string_view, std::vector<V>)>& reply) {
  for (const CheckCase& c : cases) {
    // Only the queue is emptied between cases. The budget counters run on, so the cases of one
    // table count as a single mod call.
    state.commands.clear();
    const V got = reply(c.function, c.args);
    EXPECT_EQ(got, c.result) << c.function << ": " << (got.has_payload() ? got.payload().text : "");
    EXPECT_EQ(state.commands, c.queued) << c.function;
  }
  (void)t;
}

TEST_F(Bodies, ParkCarChecksTheModelThePlaceAndThePlayersInOrder) {
  const std::string long_name(33, 'a');
  // Names are lower-cased before the lookup, so "BanShee" is queued as "banshee" and the refusal
  // for "TANK" quotes "tank". A space does not stand for the underscore: "taxi 2" is not "taxi_2".
  const std::vector<CheckCase> cases = {
      {"park-car", {s("banshee"), vec3(200, 0, 0), fl(1)}, ok(), {mc::ParkCar{"banshee", {200, 0, 0}, 1}}},
      {"park-car", {s("BanShee"), vec3(0, 0, 200), fl(0)}, ok(), {mc::ParkCar{"banshee", {0, 0, 200}, 0}}},
      {"park-car", {s("banshee"), vec3(200.1f, 0, 0), fl(0)}, err("no player within 200 m"), {}},
      {"park-car", {s(long_name), vec3(0, 0, 0), fl(0)}, err("no car model \"" + long_name + "\""), {}},
      {"park-car", {s("TANK"), vec3(0, 0, 0), fl(0)}, err("no car model \"tank\""), {}},
      {"park-car", {s("taxi 2"), vec3(0, 0, 0), fl(0)}, err("no car model \"taxi 2\""), {}},
      {"park-car", {s("banshee"), vec3(nan, 0, 0), fl(0)}, err("not a place"), {}},
      {"park-car", {s("banshee"), vec3(0, 0, 0), fl(inf)}, err("not a place"), {}},
      // The model is checked first: a bad model at a bad place is refused for its model.
      {"park-car", {s("tank"), vec3(nan, 0, 0), fl(0)}, err("no car model \"tank\""), {}},
  };
  run_cases(*this, cases, state, [&](auto f, auto a) { return reply(f, std::move(a)); });
}

TEST_F(Bodies, SpawnVehicleChecksItsTargetAfterTheCarSpawnCheck) {
  // The fourth case has both a spot 500 m above ann and an infinite target. It is answered with
  // the range text, which shows that the target is looked at last and that height counts in the
  // distance.
  const std::vector<CheckCase> cases = {
      {"spawn-vehicle", {u(4), s("TAXI_2"), vec3(0, 1, 0), fl(0.5f), some(vec3(5, 0, 5)), V::boolean(true)}, ok(),
       {mc::SpawnVehicle{4, "taxi_2", {0, 1, 0}, 0.5f, Vec3{5, 0, 5}, true}}},
      {"spawn-vehicle", {u(4), s("banshee"), vec3(0, 0, 0), fl(0), none(), V::boolean(false)}, ok(),
       {mc::SpawnVehicle{4, "banshee", {0, 0, 0}, 0, std::nullopt, false}}},
      {"spawn-vehicle", {u(4), s("banshee"), vec3(0, 0, 0), fl(0), some(vec3(inf, 0, 0)), V::boolean(false)},
       err("not a place"), {}},
      {"spawn-vehicle", {u(4), s("banshee"), vec3(0, 500, 0), fl(0), some(vec3(inf, 0, 0)), V::boolean(false)},
       err("no player within 200 m"), {}},
      {"drive-to", {u(4), vec3(nan, 0, 0)}, err("not a place"), {}},
      {"drive-to", {u(4), vec3(1, 2, 3)}, ok(), {mc::DriveTo{4, {1, 2, 3}}}},
      {"remove-vehicle", {u(4)}, V{}, {mc::RemoveVehicle{4}}},
  };
  run_cases(*this, cases, state, [&](auto f, auto a) { return reply(f, std::move(a)); });
}

TEST_F(Bodies, TagsAreOneTo64BytesWithoutControlCharacters) {
  const std::string refused = "a tag of 1 to 64 bytes, no control characters";
  for (std::string function : {"tag", "tag-vehicle"}) {
    // Both functions share the same rule and texts and differ only in the command they queue,
    // which this helper chooses.
    auto queued = [&](std::optional<std::string> tag) -> std::vector<ModCommand> {
      if (function == "tag") return {mc::Tag{9, tag}};
      return {mc::TagVehicle{9, tag}};
    };
    // U+0085 is a control character that takes two bytes in UTF-8, so a check of single bytes
    // below 0x20 would miss it. U+00A0 lies just past that range and passes. An empty tag is
    // refused, whereas none is accepted and queued as a command without a tag.
    const std::vector<CheckCase> cases = {
        {function, {u(9), some(s(std::string(64, 'x')))}, ok(), queued(std::string(64, 'x'))},
        {function, {u(9), some(s(std::string(65, 'x')))}, err(refused), {}},
        {function, {u(9), some(s("a\tb"))}, err(refused), {}},
        {function, {u(9), some(s("a\nb"))}, err(refused), {}},
        {function, {u(9), some(s("a\u0085b"))}, err(refused), {}},
        {function, {u(9), some(s("a\u00a0b"))}, ok(), queued("a\u00a0b")},
        {function, {u(9), some(s(""))}, err(refused), {}},
        {function, {u(9), none()}, ok(), queued(std::nullopt)},
    };
    run_cases(*this, cases, state, [&](auto f, auto a) { return reply(f, std::move(a)); });
  }
}

// The fields must stay in the order in which the body reads them: name, position, yaw, scale,
// chain, solid, mass, label. Only the name, chain and mass vary; the rest is fixed and reappears
// in the expected commands.
V model_record(std::string ref, std::vector<std::string> chain, std::optional<float> mass) {
  std::vector<V> nodes;
  for (auto& n : chain) nodes.push_back(s(n));
  return rec({s(std::move(ref)), vec3(1, 2, 3), fl(0.5f), fl(2), rec(std::move(nodes)), V::boolean(true),
              mass ? some(fl(*mass)) : none(), some(s("gate"))});
}

TEST_F(Bodies, SpawnModelQueuesThreeCommandsOrNone) {
  std::vector<std::string> seventeen(17, "node");
  // An accepted model queues Spawn, Chain and Solid in that order. Chain is queued even when it is
  // empty, and Solid carries an extent only if a mass was given.
  const std::vector<CheckCase> cases = {
      {"spawn-model", {u(3), model_record("barrier", {}, std::nullopt)},
       err("model barrier: name the game mod that has it (\"<mod>:barrier\")"), {}},
      {"spawn-model", {u(3), model_record("city:barrier", seventeen, std::nullopt)}, err("a chain of at most 16 nodes"),
       {}},
      {"spawn-model", {u(3), model_record("city:barrier", {"arm"}, 0.0f)}, err("mass 0..=1000000 kg"), {}},
      {"spawn-model",
       {u(3), model_record("city:barrier", {"arm", "hand"}, 800.0f)},
       ok(),
       {mc::Entity{cmd::Spawn{3, proto::NetEntity{proto::entity_kind::Model{"city:barrier", 2}, {1, 2, 3}, 0.5f,
                                                  proto::behaviour::Hold{}, {}, "gate", true}}},
        mc::Entity{cmd::Chain{3, {"arm", "hand"}}},
        mc::Entity{cmd::Solid{3, true, proto::Extent{800, 375000, 667000}}}}},
      {"spawn-model",
       {u(3), model_record("city:barrier", {}, std::nullopt)},
       ok(),
       {mc::Entity{cmd::Spawn{3, proto::NetEntity{proto::entity_kind::Model{"city:barrier", 2}, {1, 2, 3}, 0.5f,
                                                  proto::behaviour::Hold{}, {}, "gate", true}}},
        mc::Entity{cmd::Chain{3, {}}}, mc::Entity{cmd::Solid{3, true, std::nullopt}}}},
  };
  run_cases(*this, cases, state, [&](auto f, auto a) { return reply(f, std::move(a)); });
}

TEST_F(Bodies, EntityImportsPassTheCommandLimits) {
  // Variants are given by case number. Here case 0 of the kind is a person, and case 2 of the
  // behaviour, with a target and a flag, becomes GoTo.
  const V person = rec({V::case_of(0, s("cast/ped_cop.bnt")), vec3(1, 0, 2), fl(0), V::case_of(2, rec({vec3(4, 0, 4), V::boolean(true)})),
                        rec({rec({s("talk"), s("Talk"), fl(2)})}), none()});
  // Differs from an acceptable person only in its x of 100000, so the refusal can come from the
  // position alone.
  const V far = rec({V::case_of(0, s("cast/ped_cop.bnt")), vec3(100000, 0, 2), fl(0), V::case_of(0), rec({}), none()});
  // A model the pedestrians refuse would wait for its pedestrian for ever.
  const V guard = rec({V::case_of(0, s("ped_guard")), vec3(1, 0, 2), fl(0), V::case_of(0), rec({}), none()});
  const V marker = rec({V::case_of(2, rec({V::boolean(true), fl(0), rec({u(1), u(2), u(3), u(4)})})), vec3(0, 0, 0),
                        fl(0), V::case_of(1), rec({}), none()});
  // `remove` and `halt` answer ok for handle 8 although nothing was spawned under it: they queue
  // the command without looking the handle up. In `say` the text is limited to 120 characters,
  // while a negative duration passes through unchanged.
  const std::vector<CheckCase> cases = {
      {"spawn", {u(1), person}, ok(),
       {mc::Entity{cmd::Spawn{1, proto::NetEntity{proto::entity_kind::Person{"cast/ped_cop.bnt"}, {1, 0, 2}, 0,
                                                  proto::behaviour::GoTo{{4, 0, 4}, true},
                                                  {{"talk", "Talk", 2}}, std::nullopt, true}}}}},
      {"spawn", {u(1), far}, err("position: not a place in the city"), {}},
      {"spawn", {u(1), guard}, err("person model \"ped_guard\": not a cast file cast/{name}.bnt"), {}},
      {"spawn", {u(1), marker}, err("marker radius 0..=50 m"), {}},
      {"place", {u(1), vec3(0, nan, 0), fl(0)}, err("position: not a place in the city"), {}},
      {"place", {u(1), vec3(5, 6, 7), fl(1)}, ok(), {mc::Entity{cmd::Place{1, {5, 6, 7}, 1}}}},
      {"behave", {u(1), V::case_of(1)}, ok(), {mc::Entity{cmd::Behave{1, proto::behaviour::Wander{}}}}},
      {"set-interactions", {u(1), rec({})}, ok(), {mc::Entity{cmd::SetInteractions{1, {}}}}},
      {"say", {u(1), s(std::string(121, 'a')), fl(2)}, err("line: at most 120 characters"), {}},
      {"say", {u(1), s("hi"), fl(-1)}, ok(), {mc::Entity{cmd::Say{1, "hi", -1}}}},
      {"remove", {u(8)}, ok(), {mc::Entity{cmd::Remove{8}}}},
      {"halt", {u(8)}, ok(), {mc::Entity{cmd::Halt{8}}}},
      {"move-along", {u(1), rec({}), fl(1), V::case_of(0), none()}, err("a path of 1..=1024 points"), {}},
      {"move-along", {u(1), rec({vec3(1, 0, 1)}), fl(0), V::case_of(0), none()}, err("speed 0..=100 m/s"), {}},
      {"move-along", {u(1), rec({vec3(1, 0, 1)}), fl(3), V::case_of(2), some(rec({fl(10.5f), V::boolean(true), V::boolean(false)}))},
       err("accel 0..=10 m/s²"), {}},
      {"move-along", {u(1), rec({vec3(1, 0, 1)}), fl(3), V::case_of(1), some(rec({fl(2), V::boolean(true), V::boolean(false)}))},
       ok(), {mc::Entity{cmd::MoveAlong{1, {{1, 0, 1}}, 3, proto::PathEnd::End, false, proto::DriveStyle{2, true, false}}}}},
  };
  run_cases(*this, cases, state, [&](auto f, auto a) { return reply(f, std::move(a)); });
}

TEST_F(Bodies, WeaponsAreLookedUpInTheRegistry) {
  game::reset_weapon_registry_for_tests();
  // Written in the registry's order, because the refusal of `give-weapon` lists the names in that
  // order.
  const std::string builtin = "pistol, shotgun, ak47, twin_pistols, smg, sawn_off, twin_smg, truncheon, cleaver, bat, crowbar";
  // Aliases and capitals resolve to the registry's name before queueing, so "MP" becomes "smg".
  // `give-weapon` accepts 100000 rounds, while `place-pickup` refuses 10000, and its refusal of an
  // unknown weapon leaves out the list of names.
  const std::vector<CheckCase> cases = {
      {"give-weapon", {u(1), s("rocket"), u(5)}, err("no weapon \"rocket\" (one of " + builtin + ")"), {}},
      {"give-weapon", {u(1), s("MP"), u(5)}, ok(), {mc::GiveWeapon{1, mc::WeaponGift{"smg", 5}}}},
      {"give-weapon", {u(1), s("Shotgun"), u(100000)}, ok(), {mc::GiveWeapon{1, mc::WeaponGift{"shotgun", 100000}}}},
      {"take-weapon", {u(2)}, V{}, {mc::GiveWeapon{2, std::nullopt}}},
      {"place-pickup", {u(6), s("rocket"), none(), vec3(0, 0, 0)}, err("no weapon \"rocket\""), {}},
      {"place-pickup", {u(6), s("AK"), some(u(10000)), vec3(0, 0, 0)}, err("rounds 0..=9999"), {}},
      {"place-pickup", {u(6), s("MP"), some(u(30)), vec3(1, 0, 1)}, ok(),
       {mc::Entity{cmd::Spawn{6, proto::NetEntity{proto::entity_kind::Pickup{"smg", 30}, {1, 0, 1}, 0,
                                                  proto::behaviour::Hold{}, {}, std::nullopt, true}}}}},
      {"place-pickup", {u(6), s("bat"), none(), vec3(inf, 0, 1)}, err("position: not a place in the city"), {}},
  };
  run_cases(*this, cases, state, [&](auto f, auto a) { return reply(f, std::move(a)); });
}

TEST_F(Bodies, AModWeaponIsListedAfterTheBuiltInOnesAndGiven) {
  game::reset_weapon_registry_for_tests();
  // The weapons appended inside the callback are added to the built-in ones; clearing the merge
  // first does not remove those, as the list in the refusal below shows.
  const auto merged = game::merge_weapons([](game::WeaponMerge& m) -> core::Result<void> {
    m.clear();
    // Starting from a copy of a built-in weapon gives the new one usable values for the fields
    // this test does not care about.
    game::WeaponDef harpoon = game::builtin_weapons()[0];
    harpoon.name = game::intern_name("harpoon");
    harpoon.single.reset();
    harpoon.pairs.reset();
    // Returns the error from the callback at once if the append fails, and the assertion after the
    // merge then prints it.
    BRENVIK_TRY(m.append(harpoon));
    return {};
  });
  ASSERT_TRUE(merged) << merged.error().full();
  EXPECT_EQ(reply("give-weapon", {u(1), s("rocket"), u(1)}),
            err("no weapon \"rocket\" (one of pistol, shotgun, ak47, twin_pistols, smg, sawn_off, twin_smg, truncheon, "
                "cleaver, bat, crowbar, harpoon)"));
  EXPECT_EQ(reply("give-weapon", {u(1), s("HARPOON"), u(3)}), ok());
  EXPECT_EQ(state.commands, (std::vector<ModCommand>{mc::GiveWeapon{1, mc::WeaponGift{"harpoon", 3}}}));
  // Puts the process-wide registry back, so that the harpoon does not show up in later tests.
  // Those that compare the list also reset it at their start, which covers an early exit from this
  // one.
  game::reset_weapon_registry_for_tests();
}

TEST_F(Bodies, SkyCommandsAreCheckedAndTheSkyAnswersFromTheView) {
  // Palette 49 is the last one accepted and 50 is refused. Two absent values are still a valid
  // `set-time` and queue an empty SetTime. A NaN rain is refused with the same text as a value out
  // of range.
  const std::vector<CheckCase> cases = {
      {"set-time", {some(u(50)), none()}, err("sky palette 0..50"), {}},
      {"set-time", {some(u(49)), some(fl(1))}, ok(), {mc::SetTime{49, 1.0f}}},
      {"set-time", {none(), none()}, ok(), {mc::SetTime{}}},
      {"set-weather", {some(fl(nan))}, err("rain: 0..=1"), {}},
      {"set-weather", {some(fl(0.5f))}, ok(), {mc::SetWeather{0.5f}}},
  };
  run_cases(*this, cases, state, [&](auto f, auto a) { return reply(f, std::move(a)); });
  // The sky after a set-time of the same call is still the view's.
  EXPECT_EQ(reply("sky", {}), rec({some(u(7)), some(fl(0.5f)), some(fl(0.25f))}));
}

TEST_F(Bodies, QueriesAnswerFromTheViewAlikeWithinACall) {
  // Kept as the baseline: the same query is compared with it after a teleport has been queued.
  const V players = reply("players", {});
  EXPECT_EQ(players, rec({rec({u(1), s("ann"), vec3(0, 0, 0), V::boolean(false), fl(100)}),
                          rec({u(2), s("bob"), vec3(1000, 0, 0), V::boolean(true), fl(50)})}));
  // The teleport is only queued. The view does not change within the call, so ann is still
  // reported at the origin.
  ASSERT_TRUE(call("teleport", {u(1), vec3(5, 5, 5)}));
  EXPECT_EQ(reply("players", {}), players);
  // The expected value repeats the expression from SetUp, widening the float before multiplying,
  // so the two doubles are exactly equal.
  EXPECT_EQ(reply("time", {}), V::f64(12 * double(0.033333335f)));
  EXPECT_EQ(reply("time", {}), reply("time", {}));
  EXPECT_EQ(reply("vehicle", {u(3)}), some(s("taxi_2")));  // a passenger: the driver's car
  EXPECT_EQ(reply("vehicle", {u(1)}), none());
  EXPECT_EQ(reply("weapon", {u(1)}), some(s("pistol")));
  EXPECT_EQ(reply("weapon", {u(9)}), none());
  // `vehicles` answers from the mod's own state and not from the view, so it is set here directly.
  state.vehicles = {{4, {1, 2, 3}, 0.5f, 7}};
  EXPECT_EQ(reply("vehicles", {}), rec({rec({u(4), vec3(1, 2, 3), fl(0.5f), fl(7)})}));
  EXPECT_EQ(reply("entities", {}), rec({}));
}

// `players` refills its last answer in place when the binding keeps it: whatever the previous
// answer held (more players, fewer, longer names, another shape), the refilled one equals a
// fresh one, view after view.
TEST_F(Bodies, PlayersRefilledOverAnyPreviousAnswerEqualsAFreshOne) {
  auto body = host_bodies(state, "players");
  // target() gives a pointer only if the function object holds exactly this type, so the assertion
  // below fails if `players` stops offering a refill. The pointer refers into `body`, which must
  // outlive it.
  const auto* refilling = body.target<wasm::RefillingBody>();
  ASSERT_NE(refilling, nullptr);
  std::vector<std::vector<PlayerInfo>> views;
  // The sizes make the kept answer shrink, become empty and grow again, which covers both leftover
  // and newly needed items.
  for (std::uint32_t n : {64u, 3u, 0u, 5u, 64u}) {
    std::vector<PlayerInfo> players;
    // Shifting by n changes ids, name lengths and flags between views at the same index. For i =
    // 2, n = 64 gives 66, divisible by 3, and so a name of 40 letters, while n = 3 gives 5 and the
    // short "p2".
    for (std::uint32_t i = 0; i < n; ++i)
      players.push_back({i + n, (i + n) % 3 == 0 ? std::string(40, char('a' + i % 26)) : "p" + std::to_string(i),
                         {float(i), -float(n), 0.5f * float(i)}, (i + n) % 2 == 0, 100.0f - float(i)});
    views.push_back(std::move(players));
  }
  V kept = rec({s("not an answer"), V::case_of(3, rec({u(1), u(2)}))});  // a leftover of another shape
  for (const auto& players : views) {
    SCOPED_TRACE(players.size());
    state.view.players = players;
    // `kept` is deliberately not reset between views, so each refill has to overwrite what the one
    // before left behind.
    ASSERT_TRUE(refilling->refill({}, kept));
    const auto fresh = body({});
    ASSERT_TRUE(fresh && *fresh);
    EXPECT_EQ(kept, **fresh);
    // Comparing with a fresh answer only shows that the two paths agree, so the items are also
    // checked against the view itself. The size has to match before the loop may index them.
    ASSERT_EQ(kept.items.size(), players.size());
    for (std::size_t i = 0; i < players.size(); ++i)
      EXPECT_EQ(kept.items[i], rec({u(players[i].id), s(players[i].name),
                                    vec3(players[i].position.x, players[i].position.y, players[i].position.z),
                                    V::boolean(players[i].driving), fl(players[i].health)}));
  }
}

TEST_F(Bodies, EventsAndPickupsDrain) {
  // One event of each of three kinds. They come back in queue order as cases 0, 1 and 2, the last
  // with a record as its payload.
  state.world_event_queue = {world_event::VehicleArrived{4}, world_event::VehicleGone{5}, world_event::Arrived{6, false}};
  state.pickups_taken = {{7, 1}, {8, 2}};
  EXPECT_EQ(reply("events", {}), rec({V::case_of(0, u(4)), V::case_of(1, u(5)),
                                      V::case_of(2, rec({u(6), V::boolean(false)}))}));
  // Reading empties the queue, so a mod that asks twice gets an empty list and not the same events
  // again.
  EXPECT_EQ(reply("events", {}), rec({}));
  EXPECT_EQ(reply("pickups-taken", {}), rec({rec({u(7), u(1)}), rec({u(8), u(2)})}));
  EXPECT_EQ(reply("pickups-taken", {}), rec({}));
}

TEST_F(Bodies, PlayerCommandsQueueUnchecked) {
  // These commands are queued just as given: a kick for player 99, who is not in the view, an
  // infinite teleport target, a health of 150, a skin name that keeps its capitals and a chat text
  // with its line break.
  const std::vector<CheckCase> cases = {
      {"chat", {none(), s("a\nb")}, V{}, {mc::Chat{std::nullopt, "a\nb"}}},
      {"send", {some(u(2)), s("ch"), s("data")}, V{}, {mc::Send{2u, "ch", "data"}}},
      {"kick", {u(99), s("bye")}, V{}, {mc::Kick{99, "bye"}}},
      {"teleport", {u(1), vec3(inf, 0, 0)}, V{}, {mc::Teleport{1, {inf, 0, 0}}}},
      {"set-health", {u(1), fl(150)}, V{}, {mc::SetHealth{1, 150}}},
      {"set-skin", {u(1), some(s("BOSS"))}, V{}, {mc::SetSkin{1, "BOSS"}}},
      {"restrain", {u(1), V::boolean(true)}, V{}, {mc::Restrain{1, true}}},
  };
  run_cases(*this, cases, state, [&](auto f, auto a) { return reply(f, std::move(a)); });
}

// Adds a log capture to the fixture. As a member the sink exists before SetUp runs, and lines()
// keeps only the records of the server mods' target.
class LogLines : public Bodies {
 protected:
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : sink.records())
      if (r.target == "brenvik_server_mods") out.push_back(r.text);
    return out;
  }
  core::log::CaptureSink sink;
};

TEST_F(LogLines, LogCutsAtAThousandCharactersAndEscapes) {
  std::string ascii(1500, 'a');
  std::string multi;
  // Each of these characters takes two bytes, so 1000 of them are 2000 bytes. They are written
  // uncut, which shows that the limit counts characters, and the "x" appended later is the 1001st
  // and is dropped.
  for (int i = 0; i < 1000; ++i) multi += "\u00e9";
  ASSERT_TRUE(call("log", {s(ascii)}));
  ASSERT_TRUE(call("log", {s(multi)}));
  ASSERT_TRUE(call("log", {s(multi + "x")}));
  ASSERT_TRUE(call("log", {s("one\ntwo")}));
  EXPECT_EQ(lines(), (std::vector<std::string>{"[probe] " + std::string(1000, 'a'), "[probe] " + multi,
                                               "[probe] " + multi, "[probe] one\\ntwo"}));
  // Logging has its own limit and puts nothing in the command queue.
  EXPECT_TRUE(state.commands.empty());
}

TEST_F(LogLines, LogWritesNothingAtWarnLevel) {
  core::log::set_filter(core::log::parse_filter("", core::log::Level::warn));
  ASSERT_TRUE(call("log", {s("hidden")}));
  // The filter applies beyond this test, so it is set back to info before the checks, and a
  // failing check cannot leave the level at warn.
  core::log::set_filter(core::log::parse_filter("", core::log::Level::info));
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(state.call_log_lines, 0u);  // a level that is off takes nothing from the budget
}

TEST_F(LogLines, ThreeHundredLogsWrite256LinesAndTheDroppedCount) {
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(call("log", {s("n")}));
  // The count of dropped lines is written when the mod call ends, so this must come before the
  // lines are read.
  end_mod_call(state);
  const auto written = lines();
  ASSERT_EQ(written.size(), 257u);
  EXPECT_EQ(written.back(), "[probe] 44 log lines of one call dropped");
}

// The command budget, between begin_mod_call and end_mod_call.
TEST_F(Bodies, TheFourThousandNinetySixthCommandPassesAndTheNextFailsTheCall) {
  // Uses up the budget exactly: the 4096th command still passes, and the one after the loop is the
  // first over the limit.
  for (std::uint64_t i = 0; i < max_commands_per_call; ++i) ASSERT_TRUE(call("remove-vehicle", {u(1)}));
  auto over = call("remove-vehicle", {u(1)});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().full(), "more than 4096 commands in one call");
  EXPECT_EQ(state.commands.size(), 4096u);
  begin_mod_call(state);  // the next call counts afresh
  EXPECT_TRUE(call("remove-vehicle", {u(1)}));
}

TEST_F(Bodies, SpawnModelCountsThreeAtTheEdge) {
  // Leaves room for exactly three commands: 4093 and the model's 3 make 4096.
  for (std::uint64_t i = 0; i < max_commands_per_call - 3; ++i) ASSERT_TRUE(call("halt", {u(1)}));
  ASSERT_TRUE(call("spawn-model", {u(3), model_record("city:barrier", {}, std::nullopt)}));
  EXPECT_EQ(state.commands.size(), 4096u);
  begin_mod_call(state);
  // Starting the next call resets the counters; the queue is emptied here by hand so that the size
  // checked at the end counts this round only.
  state.commands.clear();
  // Now there is room for two only, as 4094 and 3 would make 4097. The three commands are counted
  // together before the first is queued, so a model is not left without its chain or solid part.
  for (std::uint64_t i = 0; i < max_commands_per_call - 2; ++i) ASSERT_TRUE(call("halt", {u(1)}));
  auto over = call("spawn-model", {u(3), model_record("city:barrier", {}, std::nullopt)});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().full(), "more than 4096 commands in one call");
  EXPECT_EQ(state.commands.size(), 4094u);  // none of the three queued
}

TEST_F(Bodies, AMebibyteOfCommandsIsTheBound) {
  // Sixteen texts of 65,536 bytes make 1,048,576, the byte limit exactly, with a count of commands
  // far below its own limit.
  const std::string text(65'536, 'c');
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(call("chat", {none(), s(text)}));
  // Equality shows that a chat message is counted by its text alone, without a fixed cost per
  // command. One more byte therefore goes over the limit.
  EXPECT_EQ(state.call_command_bytes, max_command_bytes_per_call);
  auto over = call("chat", {none(), s("x")});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().full(), "more than 1048576 bytes of commands in one call");
  EXPECT_EQ(state.commands.size(), 16u);
  // List elements count 16 bytes each: a path of 1,024 points is 16 KiB.
  EXPECT_EQ(command_bytes(mc::Entity{cmd::MoveAlong{1, std::vector<proto::Metres3>(1024), 1, proto::PathEnd::Free, false, std::nullopt}}), 16'384u);
}

}  // namespace
}  // namespace brenvik::server_mods
