// Eight armed characters against a player who walks to and fro in front of a row of walls,
// for sixty simulated seconds on the fake frame collision with the real on-foot
// controller. The trace of the run is folded into one hash and checked against the stored one,
// so that any change to what the characters do in this fight shows up.

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "brenvik/game/combat/state/state_rules.hpp"
#include "brenvik/game/combat/step/combat_step.hpp"
#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace brenvik::game {
namespace {

using testkit::sim::FakeFrameCollision;
using testkit::sim::FakeTriangle;

constexpr float pi = std::numbers::pi_v<float>;
constexpr float dt = 1.0f / 30;
constexpr int steps = 60 * 30;

// 64-bit FNV-1a over the values of the trace.
struct TraceHash {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void add(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 0x100000001b3ull;
    }
  }
  void add(float f) { add(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(f))); }
  void add(const Vec3& v) {
    add(v.x);
    add(v.y);
    add(v.z);
  }
};

void hash_npc(TraceHash& t, const ArmedNpc& n) {
  t.add(std::uint64_t{n.id});
  t.add(n.pos);
  t.add(n.body.yaw);
  t.add(n.body.velocity);
  t.add(n.facing);
  t.add(static_cast<std::uint64_t>(n.state.index()));
  t.add(n.vitals.health);
  t.add(std::uint64_t{n.weapon ? n.weapon->rounds : 0xFFFFFFFFu});
  t.add(std::uint64_t{n.weapon ? n.weapon->reserve : 0xFFFFFFFFu});
  t.add(std::uint64_t{n.raised} | std::uint64_t{n.crouch} << 1 | std::uint64_t{n.burst_left} << 8);
  t.add(n.fire_timer);
  t.add(n.pause);
  t.add(n.bloom);
  t.add(n.seen_time);
  t.add(n.since_seen);
  t.add(std::uint64_t{n.path.points.size()});
}

void hash_event(TraceHash& t, const CombatEvent& e) {
  t.add(std::uint64_t{e.kind});
  std::visit(
      [&t](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, ShotEvent>) {
          t.add(std::uint64_t{p.shooter});
          t.add(p.origin);
          t.add(p.direction);
        } else if constexpr (std::is_same_v<P, WorldImpactEvent>) {
          t.add(std::uint64_t{p.shooter});
          t.add(p.point);
        } else if constexpr (std::is_same_v<P, HitEvent>) {
          t.add(std::uint64_t{p.target} << 32 | p.attacker);
          t.add(p.amount);
          t.add(std::uint64_t{p.part});
        } else if constexpr (std::is_same_v<P, PlayerHealthEvent>) {
          t.add(p.health);
        } else if constexpr (std::is_same_v<P, NpcWeaponEvent>) {
          t.add(std::uint64_t{p.npc} << 16 | p.weapon);
        } else if constexpr (std::is_same_v<P, BarkEvent>) {
          t.add(std::uint64_t{p.npc} << 8 | p.code);
        }
      },
      e.payload);
}

// Four 2 m wide, 3 m high walls across the line of fire at z = 26.
FakeFrameCollision arena() {
  std::vector<FakeTriangle> t = testkit::sim::flat_floor().triangles();
  for (float x : {-9.0f, -3.0f, 3.0f, 9.0f}) testkit::sim::add_wall(t, {x - 1, 0, 26}, {x + 1, 0, 26}, 3);
  return FakeFrameCollision(std::move(t));
}

void place_player(CombatState& s, float time) {
  // To and fro along x between -6 and 6 at 1 m/s, facing the characters (+z).
  const float phase = std::fmod(time, 24.0f);
  const float x = phase < 12 ? -6 + phase : 6 - (phase - 12);
  const float speed = phase < 12 ? 1.0f : -1.0f;
  s.player.position = {x, 0, 0};
  s.player.velocity = {speed, 0, 0};
  s.player.heading = 0;
  s.player.capsules = hit_capsules(s.player.position, 0, false, false, 1);
}

struct FightTrace {
  std::uint64_t hash = 0;
  std::set<std::uint32_t> shooters;
  std::set<std::uint32_t> took_cover;
  int player_hits = 0;
  float last_reported_health = -1;
  float final_health = 0;
  std::vector<float> start_distance, end_distance;
};

float flat_distance(const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

FightTrace run_fight() {
  const FakeFrameCollision world = arena();
  CombatState s = new_combat_state(CombatConfig{}, 28282);
  s.player.vitals.health = s.player.vitals.max_health = 60;
  place_player(s, 0);
  struct Spawn {
    Vec3 at;
    NpcOrder order;
    WeaponIndex gun;
  };
  const Spawn spawns[] = {
      {{-9, 0, 29}, npc_order::Default{}, weapon::pistol},  {{-3, 0, 30}, npc_order::Default{}, weapon::smg},
      {{3, 0, 30}, npc_order::Aggressive{}, weapon::ak47},  {{9, 0, 29}, npc_order::Default{}, weapon::pistol},
      {{-14, 0, 24}, npc_order::Approach{7}, weapon::pistol}, {{14, 0, 24}, npc_order::Approach{7}, weapon::smg},
      {{-6, 0, 36}, npc_order::Approach{9}, weapon::ak47},  {{6, 0, 36}, npc_order::Approach{9}, weapon::pistol},
  };
  for (const Spawn& sp : spawns) {
    NpcSpawnRequest r;
    r.position = sp.at;
    r.heading = pi;  // facing the player
    r.order = sp.order;
    r.weapon = WeaponState{.rounds = 12, .reserve = 48, .weapon = sp.gun};
    r.engage = std::holds_alternative<npc_order::Approach>(sp.order);
    spawn_armed_npc(s, r);
  }
  FightTrace out;
  for (const ArmedNpc& n : s.npcs) out.start_distance.push_back(flat_distance(n.pos, s.player.position));

  TraceHash trace;
  for (int i = 1; i <= steps; ++i) {
    place_player(s, i * dt);
    s.player.vitals.since_hit += dt;  // the owner's clock
    combat_step(s, world, dt);
    for (const CombatEvent& e : s.events) {
      hash_event(trace, e);
      if (const auto* shot = std::get_if<ShotEvent>(&e.payload)) out.shooters.insert(shot->shooter);
      if (const auto* hit = std::get_if<HitEvent>(&e.payload); hit && hit->target == 0) ++out.player_hits;
      if (const auto* h = std::get_if<PlayerHealthEvent>(&e.payload)) out.last_reported_health = h->health;
    }
    s.events.clear();
    for (const ArmedNpc& n : s.npcs)
      if (std::holds_alternative<npc_state::InCover>(n.state)) out.took_cover.insert(n.id);
  }
  for (const ArmedNpc& n : s.npcs) {
    hash_npc(trace, n);
    out.end_distance.push_back(flat_distance(n.pos, s.player.position));
  }
  trace.add(s.rng.state);
  trace.add(std::uint64_t{s.next_npc_id} << 32 | s.next_pickup_id);
  trace.add(std::uint64_t{s.pickups.size()});
  trace.add(s.player.vitals.health);
  trace.add(s.substep);
  trace.add(s.action_cooldown);
  out.final_health = s.player.vitals.health;
  out.hash = trace.h;
  return out;
}

TEST(CombatScenario, EightCharactersApproachTakeCoverAndFireForAMinute) {
  const FightTrace run = run_fight();
  EXPECT_GE(run.shooters.size(), 6u);
  EXPECT_GE(run.took_cover.size(), 2u);
  EXPECT_GT(run.player_hits, 0);
  // The damage is reported: the last health event is the player's health now.
  EXPECT_EQ(run.last_reported_health, run.final_health);
  EXPECT_LT(run.final_health, 60.0f);
  // The Approach characters closed in on the player.
  for (std::size_t i = 4; i < 8; ++i) EXPECT_LT(run.end_distance[i], run.start_distance[i] - 5) << i;
  // The same fight twice is the same fight.
  EXPECT_EQ(run_fight().hash, run.hash);
  // The stored trace of this fight (seed 28282): the NPC records in list order, the state's
  // generator, counters, pickups and player health, and every event of every step.
  EXPECT_EQ(run.hash, 0xf4c08743cb3e6f6cull) << std::hex << run.hash;
}

}  // namespace
}  // namespace brenvik::game
