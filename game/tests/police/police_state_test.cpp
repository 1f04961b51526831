/*
 * Checks the bookkeeping of the police state without running a pursuit: its starting values, the
 * shift of its positions, the renaming of its cars, the removal of units and the taking down of
 * the police. Each test fills a PoliceState by hand and calls one operation on it. The tests of
 * dissolving and disbanding add small traffic and combat states, because units name cars by id and
 * officers name characters by id, and all three must agree afterwards. Pool counts are not derived
 * from the unit list here, so a test that cares about them sets them itself.
 */
#include "brenvik/game/police/police_state.hpp"

#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game {
namespace {

// Adding the result to a state leaves the pools' active counts alone. The site and gang arguments
// matter because they decide which count a later removal lowers.
PoliceUnit unit(std::uint32_t car, std::optional<std::uint32_t> site = std::nullopt, bool gang = false) {
  PoliceUnit u;
  u.model = "cfiesta";
  u.car = CarId{car};
  u.site = site;
  u.gang = gang;
  return u;
}

// Keeps the list order, so a comparison also shows which slot each unit ended up in after a
// removal.
std::vector<std::uint32_t> unit_cars(const PoliceState& p) {
  std::vector<std::uint32_t> cars;
  for (const PoliceUnit& u : p.units) cars.push_back(u.car.value);
  return cars;
}

// There is no road graph (null), so the cars serve for lookups and bookkeeping, not for driving.
traffic::TrafficState traffic_with_cars(std::initializer_list<std::uint32_t> ids) {
  traffic::TrafficState s = traffic::new_traffic_state({}, nullptr, std::nullopt, 600, 24301);
  for (std::uint32_t id : ids) {
    traffic::TrafficCar car;
    car.id = CarId{id};
    car.route = {0};
    // The hold on a car is recorded twice, here and in reserved_ids below. Both are set so that a
    // test can see whether each is given back.
    car.kept = car.reserved = 1;
    s.cars.push_back(std::move(car));
    s.reserved_ids.insert(CarId{id});
  }
  return s;
}

// The returned id is the one the combat state assigned, so it can go straight into an officer, a
// seated entry or a gang member.
ActorId add_character(CombatState& combat) {
  NpcSpawnRequest r;
  r.order = npc_order::Passive{};
  return ActorId{spawn_armed_npc(combat, r)};
}

// Searches the character list itself, so it tells a character that was really removed from one the
// police merely dropped from their own lists.
bool has_character(const CombatState& combat, ActorId id) {
  for (const ArmedNpc& n : combat.npcs)
    if (n.id == id.value) return true;
  return false;
}

// xorshift64* written out, to check the police generator against.
std::uint64_t reference_first_output(std::uint64_t seed) {
  // Multiplication binds tighter than the bitwise or, so the lowest bit is set last. That keeps
  // the state from being zero, from which the shifts below could never leave. Seed 1 gives the
  // multiplier itself, as it is already odd.
  std::uint64_t x = (seed == 0 ? 1 : seed) * 0x9E3779B97F4A7C15ULL | 1;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  // Only the output is multiplied; the generator's stored state would be x before this step.
  return x * 0x2545F4914F6CDD1DULL;
}

TEST(PoliceState, NewStateFieldByField) {
  // The two flags differ, so swapping them on the way in would fail the checks of enabled and
  // witnesses below.
  const PoliceState p = new_police_state(true, false, 5);
  // The heat record as a whole equals its defaults; the tuning and pool defaults spelled out.
  EXPECT_TRUE(static_cast<const Heat&>(p) == Heat{});
  for (const ReinforcementPool* pool : {&p.police_pool, &p.gang_pool}) {
    EXPECT_TRUE(pool->pending.empty());
    EXPECT_EQ(pool->ready, 1u);
    EXPECT_EQ(pool->wanted, 0u);
    EXPECT_EQ(pool->active, 0u);
  }
  for (float c : p.cooldowns) EXPECT_EQ(c, 0.0f);
  EXPECT_EQ(p.low_heat, 25.0f);
  EXPECT_EQ(p.pursuit_heat, 50.0f);
  EXPECT_EQ(p.radio_heat, 75.0f);
  EXPECT_EQ(p.hostile_heat, 60.0f);
  EXPECT_EQ(p.decay, 1.0f);
  EXPECT_EQ(p.floor_percent, 25.0f);
  EXPECT_EQ(p.reinforce_delay, 30.0f);
  EXPECT_EQ(p.pressure_time, 40.0f);
  EXPECT_EQ(p.heat, 0.0f);
  EXPECT_EQ(p.peak_heat, 0.0f);
  EXPECT_EQ(p.last_heat, 0.0f);
  EXPECT_EQ(p.reasons, 0u);
  EXPECT_EQ(p.escalate_time, 0.0f);
  EXPECT_EQ(p.escalation, 0u);
  EXPECT_EQ(p.heat_time, 0.0f);
  EXPECT_EQ(p.car_tier, 0u);
  EXPECT_EQ(p.alarm_time, 0.0f);
  EXPECT_EQ(p.pressure, 0.0f);
  for (float a : p.alarms) EXPECT_EQ(a, 0.0f);
  EXPECT_EQ(p.spawn_delay, 0.0f);
  EXPECT_FALSE(p.pursuit);
  EXPECT_FALSE(p.crossed_80);
  EXPECT_FALSE(p.chased_seen);
  // The rest of the record.
  EXPECT_TRUE(p.enabled);
  EXPECT_FALSE(p.witnesses);
  EXPECT_TRUE(p.units.empty() && p.officers.empty() && p.road_block_sites.empty() && p.events.empty());
  EXPECT_TRUE(p.switches.empty() && p.radio_out.empty() && p.radio_queue.empty() && p.released.empty());
  EXPECT_TRUE(p.gang_members.empty() && p.seated.empty() && p.trail.empty() && p.road_blocks.empty());
  EXPECT_FALSE(p.arrest);
  // Equality with a freshly seeded generator also shows that building the state draws no random
  // number.
  EXPECT_EQ(p.rng.state, core::XorShift64Star::seeded(5).state);
  for (float c : p.radio_cooldowns) EXPECT_EQ(c, 0.0f);
  EXPECT_FALSE(p.radio_last);
  EXPECT_EQ(p.chasing_last, 0u);
  EXPECT_EQ(p.allowed, 0xFFFFFFFFu);
  EXPECT_EQ(p.origin, (Vec3{}));
  EXPECT_EQ(p.roadblock_delay, 0.0f);
  EXPECT_EQ(p.clock, 0.0f);
  EXPECT_EQ(p.spawn_tick, 0.0f);
  EXPECT_EQ(p.roadblock_tick, 0.0f);
  EXPECT_EQ(p.unobserved_time, 0.0f);
  EXPECT_EQ(p.pursuit_tick, 0.0f);
  EXPECT_EQ(p.player_pos, (Vec3{}));
  EXPECT_EQ(p.wrong_way_time, 0.0f);
  EXPECT_EQ(p.trail_tick, 0.0f);
  EXPECT_EQ(p.search_time, 0.0f);
  EXPECT_FALSE(p.met_in_pursuit);
  EXPECT_FALSE(p.busted_raised);
  EXPECT_FALSE(p.pursuit_reported);
  EXPECT_FALSE(p.player_hidden);
  EXPECT_FALSE(p.seen_by_others);
}

// Seed 0 is replaced by 1 before mixing, so both give the same sequence; 42 covers a seed that is
// used as it is.
TEST(PoliceState, SeedsZeroAndOneGiveOneGenerator) {
  EXPECT_EQ(new_police_state(true, true, 0).rng.state, 0x9E3779B97F4A7C15ULL);
  EXPECT_EQ(new_police_state(true, true, 1).rng.state, 0x9E3779B97F4A7C15ULL);
  for (std::uint64_t seed : {0ULL, 1ULL, 42ULL}) {
    PoliceState p = new_police_state(true, true, seed);
    EXPECT_EQ(p.rng.next(), reference_first_output(seed)) << seed;
  }
  // The product must be taken in 64 bits: 3 * 2654435769 is 7963307307, already more than 32 bits
  // can hold. The second case does the same with the largest 32-bit input.
  EXPECT_EQ(police_seed(3), (3ULL * 2654435769ULL) ^ 0xC0BULL);
  EXPECT_EQ(police_seed(0xFFFFFFFFu), (0xFFFFFFFFULL * 2654435769ULL) ^ 0xC0BULL);
}

// A rebase subtracts the offset from each stored position and adds it to the origin, so origin
// plus position stays put. For the unit, x is 2048 + 10 before and 2058 + 0 after. A position that
// missed the shift would be left in the old frame.
TEST(PoliceState, RebaseMovesEveryFramePosition) {
  PoliceState p = new_police_state(true, true, 1);
  p.units.push_back(unit(1));
  p.units[0].position = {10, 1, 10};
  p.units[0].last_seen = Vec3{20, 0, 0};
  RoadBlockSite site;
  site.position = {100, 0, 100};
  // Setup items mix entries with and without a place. The plain value must pass through untouched,
  // while the placed item holds its coordinates in hundredths of a unit.
  site.items = {SetupValue{7}, PlacedSetupItem{"cfiesta", 1000, 0, 0, 0.5f, 0}};
  p.road_block_sites.push_back(site);
  RoadBlock block;
  block.spawned = SpawnedSetup{{}, {{{5, 0, 5}, 1.0f}}, {}};
  p.road_blocks[9] = block;
  p.trail = {{1, 0, 1}, {2, 0, 2}};
  p.player_pos = {3, 0, 3};
  OfficerOnFoot officer;
  officer.post = {30, 0, 30};
  p.officers.push_back(officer);
  p.arrest = Arrest{ActorId{4}, {40, 0, 40}, 0, false};
  p.released.push_back({"cast/cop1.bnt", {50, 0, 50}, 0});
  p.origin = {2048, 0, 0};

  police_rebase(p, {10, 0, -5});
  EXPECT_EQ(p.units[0].position, (Vec3{0, 1, 15}));
  EXPECT_EQ(p.units[0].last_seen, (Vec3{10, 0, 5}));
  EXPECT_EQ(p.road_block_sites[0].position, (Vec3{90, 0, 105}));
  EXPECT_EQ(std::get<SetupValue>(p.road_block_sites[0].items[0]).value, 7u);
  const auto& item = std::get<PlacedSetupItem>(p.road_block_sites[0].items[1]);
  // The offset is scaled by 100 for setup items: x is 1000 - 10 * 100 = 0, and z below is 0 + 5 *
  // 100 = 500. The heading is not a position and stays.
  EXPECT_EQ(item.x, 0.0f);
  EXPECT_EQ(item.y, 0.0f);
  EXPECT_EQ(item.z, 500.0f);
  EXPECT_EQ(item.heading, 0.5f);
  EXPECT_EQ(p.road_blocks[9].spawned->points[0].position, (Vec3{-5, 0, 10}));
  EXPECT_EQ(p.trail[0], (Vec3{-9, 0, 6}));
  EXPECT_EQ(p.trail[1], (Vec3{-8, 0, 7}));
  EXPECT_EQ(p.player_pos, (Vec3{-7, 0, 8}));
  EXPECT_EQ(p.officers[0].post, (Vec3{20, 0, 35}));
  EXPECT_EQ(p.arrest->at, (Vec3{30, 0, 45}));
  EXPECT_EQ(p.released[0].position, (Vec3{40, 0, 55}));
  EXPECT_EQ(p.origin, (Vec3{2058, 0, -5}));
}

// Units, officers on foot, seated officers and gang members each hold a car id, and they do not
// treat a car missing from the map alike: the unit is removed, the officer on foot loses the link,
// and the other two keep the old id.
TEST(PoliceState, RemapReplacesOrRemovesUnitsInSwapOrder) {
  PoliceState p = new_police_state(true, true, 1);
  for (std::uint32_t car : {1, 2, 3, 4}) p.units.push_back(unit(car));
  p.police_pool.active = 4;
  OfficerOnFoot with_car, lost_car, without;
  with_car.car = CarId{3};
  lost_car.car = CarId{2};
  p.officers = {with_car, lost_car, without};
  p.seated = {{ActorId{7}, CarId{1}}, {ActorId{8}, CarId{2}}};
  p.gang_members = {{ActorId{9}, CarId{4}, 1}, {ActorId{10}, CarId{2}, 1}};

  // Removing car 2 moves the last unit into its slot, and that slot has to be looked at again.
  // Moving on at once would leave car 4 with its old id.
  police_remap_cars(p, {{CarId{1}, CarId{11}}, {CarId{3}, CarId{13}}, {CarId{4}, CarId{14}}});
  // Car 2 is gone: car 4 took its slot and was remapped in turn.
  EXPECT_EQ(unit_cars(p), (std::vector<std::uint32_t>{11, 14, 13}));
  EXPECT_EQ(p.police_pool.active, 3u);
  EXPECT_EQ(p.officers[0].car, CarId{13});
  EXPECT_FALSE(p.officers[1].car);
  EXPECT_FALSE(p.officers[2].car);
  EXPECT_EQ(p.seated[0].car, CarId{11});
  EXPECT_EQ(p.seated[1].car, CarId{2});  // not in the map: kept
  EXPECT_EQ(p.gang_members[0].car, CarId{14});
  EXPECT_EQ(p.gang_members[1].car, CarId{2});

  // An empty map means that no car survived, so every unit goes and the active count falls from 3
  // to 0 with them.
  police_remap_cars(p, {});
  EXPECT_TRUE(p.units.empty());
  EXPECT_EQ(p.police_pool.active, 0u);
  EXPECT_FALSE(p.officers[0].car);
  EXPECT_EQ(p.seated[0].car, CarId{11});
}

// The gang flag decides first: a gang unit lowers the gang pool with or without a site. Of the
// others, only a unit without a site lowers the police pool, so the second case, site 5 and no
// gang, leaves both counts at 2.
TEST(PoliceState, RemoveUnitLowersOnePoolAndNeverBelowZero) {
  struct Case {
    std::optional<std::uint32_t> site;
    bool gang;
    std::uint32_t police_active, gang_active;  // after removal, from 2 and 2
  };
  for (const Case& c : {Case{std::nullopt, false, 1, 2}, Case{5u, false, 2, 2}, Case{std::nullopt, true, 2, 1},
                        Case{5u, true, 2, 1}}) {
    PoliceState p = new_police_state(true, true, 1);
    p.units = {unit(1, c.site, c.gang), unit(2)};
    p.police_pool.active = 2;
    p.gang_pool.active = 2;
    remove_unit(p, 0);
    EXPECT_EQ(unit_cars(p), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(p.police_pool.active, c.police_active) << c.site.has_value() << c.gang;
    EXPECT_EQ(p.gang_pool.active, c.gang_active) << c.site.has_value() << c.gang;
  }
  PoliceState p = new_police_state(true, true, 1);
  // Both counts are still 0 here although there are units, so each removal must stop at zero
  // instead of wrapping round. The higher index goes first, which keeps index 0 valid for the
  // second call.
  p.units = {unit(1), unit(2, std::nullopt, true)};
  remove_unit(p, 1);
  remove_unit(p, 0);
  EXPECT_EQ(p.police_pool.active, 0u);
  EXPECT_EQ(p.gang_pool.active, 0u);
}

TEST(PoliceState, RemoveUnitLogsTheCarAtDebugLevel) {
  core::log::CaptureSink sink;
  // The line is logged at debug level, so the general info level alone would not let it through to
  // the sink.
  core::log::set_filter(core::log::parse_filter("info,brenvik_game::police=debug", core::log::Level::info));
  PoliceState p = new_police_state(true, true, 1);
  p.units = {unit(17)};
  p.units[0].tactic = tactic::BoxIn{1.5f};
  remove_unit(p, 0);
  EXPECT_TRUE(sink.contains("police: car CarId(17) (\"cfiesta\", gang false) gone from the traffic in BoxIn { time: 1.5 }"));
  // The filter outlives this test and would change what later ones log. The check above is an
  // EXPECT, so this line is reached even when the text differs.
  core::log::set_filter(core::log::parse_filter("info", core::log::Level::info));
}

TEST(PoliceState, RemoveUnitPastTheEndStops) {
  PoliceState p = new_police_state(true, true, 1);
  p.units = {unit(1)};
  // Index 1 equals the size, the first one out of range. The death check runs the call in a child
  // process and matches the text against its error output.
  EXPECT_DEATH(remove_unit(p, 1), "police unit");
}

// The site separates what goes from what stays: units and officers of block 8 are taken down,
// while those without a site carry on.
TEST(PoliceState, DissolveTakesDownRoadBlocksAndKeepsTheChase) {
  PoliceState p = new_police_state(true, true, 1);
  traffic::TrafficState traffic = traffic_with_cars({1, 20, 21});
  CombatState combat = new_combat_state(CombatConfig{}, 1);
  const ActorId chaser = add_character(combat);
  const ActorId guard = add_character(combat);
  // The focus is on the guard who is about to be removed, so it has to be cleared or it would name
  // a character that no longer exists.
  combat.focus_npc = guard.value;

  // The chasing unit stands between the block's two. A pass that filled slot 0 from the end and
  // went straight on would leave car 21 behind.
  p.units = {unit(20, 8u), unit(1), unit(21, 8u)};
  p.units[1].tactic = tactic::Chase{};
  // Only the unit without a site is counted, which is why the count must still be 1 after two
  // units have gone.
  p.police_pool.active = 1;
  OfficerOnFoot on_foot, at_block;
  on_foot.npc = chaser;
  at_block.npc = guard;
  at_block.site = 8;
  p.officers = {on_foot, at_block};
  RoadBlock block;
  block.site = 8;
  block.spawned = SpawnedSetup{{CarId{20}, CarId{21}}, {}, {101, 102}};
  p.road_blocks[8] = block;
  p.heat = 70;
  p.trail = {{1, 0, 1}};

  police_dissolve_units(p, traffic, combat);
  EXPECT_EQ(unit_cars(p), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(p.police_pool.active, 1u);
  ASSERT_EQ(p.officers.size(), 1u);
  EXPECT_EQ(p.officers[0].npc, chaser);
  EXPECT_TRUE(has_character(combat, chaser));
  EXPECT_FALSE(has_character(combat, guard));
  EXPECT_FALSE(combat.focus_npc);
  EXPECT_TRUE(p.road_blocks.empty());
  // The ids in the third list of the block's setup come back as switches to 0, in the same order.
  EXPECT_EQ(p.switches, (std::vector<SetupSwitch>{{101, 0}, {102, 0}}));
  // The block's cars are ordinary traffic again; the chasing car stays the police's.
  for (const traffic::TrafficCar& car : traffic.cars) EXPECT_EQ(car.kept, car.id.value == 1 ? 1 : 0) << car.id.value;
  EXPECT_TRUE(traffic.reserved_ids.contains(CarId{1}));
  EXPECT_FALSE(traffic.reserved_ids.contains(CarId{20}));
  // Heat and trail survive, which is where dissolving differs from disbanding below.
  EXPECT_EQ(p.heat, 70.0f);
  EXPECT_EQ(p.trail.size(), 1u);
}

TEST(PoliceState, DisbandResetsTheHeatAndTakesEverythingDown) {
  PoliceState p = new_police_state(true, false, 9);
  // Car 30 belongs to the road block alone and has no unit, so its hold must be given up through
  // the block.
  traffic::TrafficState traffic = traffic_with_cars({1, 2, 30});
  CombatState combat = new_combat_state(CombatConfig{}, 1);
  const ActorId officer = add_character(combat), seated = add_character(combat), member = add_character(combat);
  // Belongs to no police list, so it shows that only the police's own characters are removed.
  const ActorId bystander = add_character(combat);
  combat.focus_npc = seated.value;
  combat.player.flags[4] = 1;

  // Set away from its default of 25, so a reset of the whole heat record to defaults would show
  // up.
  p.low_heat = 10;  // tuning
  p.heat = 80;
  p.peak_heat = 90;
  p.pursuit = true;
  p.cooldowns[3] = 2;
  p.police_pool = {{1.0f}, 3, 3, 2};
  p.gang_pool.active = 1;
  p.allowed = 0;
  p.units = {unit(1), unit(2)};
  p.officers.push_back(OfficerOnFoot{});
  p.officers[0].npc = officer;
  p.seated = {{seated, CarId{1}}};
  p.gang_members = {{member, CarId{2}, 3}};
  p.released.push_back({"cast/cop1.bnt", {}, 0});
  p.arrest = Arrest{officer, {}, 0, true};
  RoadBlock block;
  block.spawned = SpawnedSetup{{CarId{30}}, {}, {5}};
  p.road_blocks[4] = block;
  p.busted_raised = p.pursuit_reported = true;
  p.unobserved_time = 3;
  p.radio_cooldowns[2] = 4;
  p.radio_last = 7;
  p.radio_queue = {{1410, 1}};
  p.trail = {{1, 0, 1}};
  p.clock = 12;
  p.events.emplace_back(std::in_place_type<police_event::PursuitStarted>);
  // One draw moves the generator off its seeded state, so seeding it again during the disband
  // would be noticed.
  p.rng.next();
  const std::uint64_t rng = p.rng.state;

  police_disband(p, traffic, combat);
  EXPECT_EQ(p.heat, 0.0f);
  EXPECT_EQ(p.peak_heat, 0.0f);
  EXPECT_FALSE(p.pursuit);
  EXPECT_EQ(p.cooldowns[3], 0.0f);
  EXPECT_EQ(p.police_pool, ReinforcementPool{});
  EXPECT_EQ(p.gang_pool, ReinforcementPool{});
  EXPECT_EQ(p.low_heat, 10.0f);
  EXPECT_EQ(p.allowed, 0xFFFFFFFFu);
  EXPECT_TRUE(p.units.empty() && p.officers.empty() && p.seated.empty() && p.gang_members.empty());
  EXPECT_TRUE(p.released.empty());
  for (const traffic::TrafficCar& car : traffic.cars) EXPECT_EQ(car.kept, 0) << car.id.value;
  EXPECT_TRUE(traffic.reserved_ids.empty());
  EXPECT_FALSE(has_character(combat, officer) || has_character(combat, seated) || has_character(combat, member));
  EXPECT_TRUE(has_character(combat, bystander));
  EXPECT_FALSE(combat.focus_npc);
  EXPECT_EQ(combat.player.flags[4], 0);
  EXPECT_FALSE(p.arrest);
  EXPECT_TRUE(p.road_blocks.empty());
  EXPECT_EQ(p.switches, (std::vector<SetupSwitch>{{5, 0}}));
  EXPECT_FALSE(p.busted_raised || p.pursuit_reported);
  EXPECT_EQ(p.unobserved_time, 0.0f);
  EXPECT_EQ(p.radio_cooldowns[2], 0.0f);
  EXPECT_FALSE(p.radio_last);
  EXPECT_TRUE(p.radio_queue.empty());
  // Kept: the switch, the ambient mode, the trail, the clock, the events and the generator.
  EXPECT_TRUE(p.enabled);
  EXPECT_FALSE(p.witnesses);
  EXPECT_EQ(p.trail.size(), 1u);
  EXPECT_EQ(p.clock, 12.0f);
  EXPECT_EQ(p.events.size(), 1u);
  EXPECT_EQ(p.rng.state, rng);
}

// Without an arrest the call leaves busted_raised unset too, so an arrest that comes later can
// still raise the event. After that the flag stops the second call.
TEST(PoliceState, BustedOncePerArrestAndNoneWithout) {
  PoliceState p = new_police_state(true, true, 1);
  police_raise_busted(p);
  EXPECT_TRUE(p.events.empty());
  EXPECT_FALSE(p.busted_raised);
  p.arrest = Arrest{ActorId{3}, {}, 0, false};
  police_raise_busted(p);
  police_raise_busted(p);
  ASSERT_EQ(p.events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<police_event::Busted>(p.events[0]));
  EXPECT_EQ(debug_text(p.events[0]), "Busted");
}

// The texts are compared in full, so their form is fixed: whole floats keep a decimal (2.0),
// strings are quoted, and nested records are written out inside their parent.
TEST(PoliceState, DebugTexts) {
  EXPECT_EQ(debug_text(PoliceTactic{tactic::Patrol{}}), "Patrol");
  EXPECT_EQ(debug_text(PoliceTactic{tactic::Alongside{-1.0f, 0.25f}}), "Alongside { side: -1.0, squeeze: 0.25 }");
  EXPECT_EQ(debug_text(PoliceTactic{tactic::Stopped{2.0f, true, false}}),
            "Stopped { wait: 2.0, reboard: true, forced: false }");
  EXPECT_EQ(debug_text(PoliceTactic{tactic::Leave{}}), "Leave");
  EXPECT_EQ(debug_text(PoliceEvent{police_event::CarSpawned{CarId{4}, "cfiesta"}}),
            "CarSpawned { car: CarId(4), model: \"cfiesta\" }");
  EXPECT_EQ(debug_text(PoliceEvent{police_event::RoadBlock{12, 5}}), "RoadBlock { tile: 12, mode: 5 }");
  EXPECT_EQ(debug_text(PoliceEvent{police_event::Arrested{Arrest{ActorId{7}, {1, 2.5f, -3}, 0.5f, true}}}),
            "Arrested(Arrest { officer: ActorId(7), at: Vec3(1.0, 2.5, -3.0), facing: 0.5, from_behind: true })");
  // Trail counts as chasing as well as Chase; a stopped or patrolling unit does not.
  EXPECT_TRUE(is_chasing(tactic::Chase{}));
  EXPECT_TRUE(is_chasing(tactic::Trail{}));
  EXPECT_FALSE(is_chasing(tactic::Patrol{}));
  EXPECT_FALSE(is_chasing(tactic::Stopped{}));
}

}  // namespace
}  // namespace brenvik::game
