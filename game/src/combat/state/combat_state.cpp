/*
 * Sets up the combat state, answers relation queries, adds and removes NPCs, and moves everything
 * when the world origin shifts. NPCs are known by an id that stays fixed, while their place in the
 * vector changes on removal. Other parts of the state refer to them by that id, so removal also
 * clears those references. Relations start from a constant table copied into the state, and
 * lookups read the copy.
 */
#include "brenvik/game/combat/state/combat_state.hpp"

#include <algorithm>
#include <limits>

namespace brenvik::game {
namespace {

void shift(Vec3& p, const Vec3& o) {
  p.x -= o.x;
  p.y -= o.y;
  p.z -= o.z;
}

// Row = observer faction. -1 allied, 0 indifferent, 1 conditional.
constexpr std::array<std::array<std::int8_t, 9>, 9> initial_relations{{
    {-1, -1, 0, 0, 0, 0, 0, 0, 0},
    {-1, -1, 1, 1, 1, 1, 1, -1, 1},
    {0, 1, -1, 1, 1, 1, 1, 1, 1},
    {0, 1, 1, -1, 1, 1, 1, 1, 1},
    {0, 1, 1, 1, -1, 1, 1, 1, 1},
    {-1, 1, 1, 1, 0, 1, 1, 1, 1},
    {-1, 1, 1, 0, -1, 1, 1, 1, 1},
    {1, -1, 1, 1, 1, 1, 1, 1, -1},
    {1, 0, 1, 1, 1, -1, 1, 1, 1},
}};

std::vector<ClipLength> initial_clips() {
  std::vector<ClipLength> c{{2079, 1.0667f}};
  // Both bounds are included, so each of these ranges adds four entries with the same length.
  for (std::uint32_t id = 3083; id <= 3086; ++id) c.push_back({id, 0.7333f});
  for (std::uint32_t id = 3087; id <= 3090; ++id) c.push_back({id, 1.0667f});
  c.push_back({2078, 0.7333f});
  // This id is already at the front with the same length, so a search by id gives 1.0667 whichever
  // entry it meets.
  c.push_back({2079, 1.0667f});
  for (std::uint32_t id : {498u, 499u, 500u, 501u}) c.push_back({id, 0});
  for (std::uint32_t id = 494; id <= 497; ++id) c.push_back({id, 1.0f});
  for (const ClipLength& e : {ClipLength{1124, 2.1667f}, {1131, 2.1667f}, {1135, 1.6667f}, {1133, 1.6667f},
                              {1132, 2.1667f}, {1134, 2.1667f}, {3483, 4.6667f}, {3484, 4.6667f}, {2075, 6.6f},
                              {2077, 5.5f}, {3485, 1.6667f}, {3489, 2.0f}, {3487, 2.0f}, {3486, 1.6667f},
                              {3488, 1.6667f}})
    c.push_back(e);
  for (std::uint32_t id : {502u, 503u, 504u, 785u, 783u, 784u, 786u, 787u}) c.push_back({id, 0});
  return c;
}

}  // namespace

CombatState new_combat_state(const CombatConfig& config, std::uint64_t seed) {
  CombatState state;
  state.player.capsules = hit_capsules({}, 0, false, false, 1.0f);
  state.player.vitals = player_vitals();
  state.spare_arrays[3].push_back({});
  // The same seed yields the same sequence of random numbers.
  state.rng = core::XorShift64Star::seeded(seed);
  state.combat_clips = initial_clips();
  state.combat_clip_values = {0.62f, 0.5f, 2.88f, 0.62f, 1.1f, 1.1f, 0.62f, 0.62f};
  state.reaction_clips = {{{1, 0.5333f, 0.32f, 0.32f},
                           {3, 0.6333f, 0.35f, 0.35f},
                           {14, 0.6f, 0.32f, 0.32f},
                           {15, 1.4667f, 0.23f, 0.98f}}};
  // With an infinite lifetime, no finite age can exceed it.
  state.combat_tuning.pickup_lifetime = std::numeric_limits<float>::infinity();
  state.relations = initial_relations;
  state.config = config;
  return state;
}

std::int8_t relation(const CombatState& state, std::uint8_t observer, std::uint8_t other) {
  // Factions above 8 share the last row and column, so faction 12 reads as 8 and the lookup stays
  // inside the table. The direction matters: at the start, 0 observing 7 gives 0, but 7 observing
  // 0 gives 1.
  const std::size_t row = observer > 8 ? 8 : observer;
  const std::size_t column = other > 8 ? 8 : other;
  return state.relations[row][column];
}

std::uint32_t spawn_armed_npc(CombatState& state, const NpcSpawnRequest& request) {
  // The counter only moves forward here, so removing an NPC does not free its id for the next one.
  const std::uint32_t id = state.next_npc_id++;
  // The vector may reallocate, so pointers and references to NPCs taken before a spawn must not be
  // used after it.
  state.npcs.push_back(new_armed_npc(id, request));
  return id;
}

bool remove_npc(CombatState& state, std::uint32_t id) {
  const auto it = std::find_if(state.npcs.begin(), state.npcs.end(), [&](const ArmedNpc& n) { return n.id == id; });
  // An unknown id changes nothing and returns false.
  if (it == state.npcs.end()) return false;
  state.npcs.erase(it);
  if (state.focus_npc == id) state.focus_npc.reset();
  if (state.relation_npc == id) state.relation_npc.reset();
  // A kind and id kept behind a clear flag still name the NPC: a later set flag would find them.
  for (ArmedNpc& other : state.npcs) {
    if (other.target_kind == 1 && other.target_id == id) {
      other.target = false;
      other.target_kind = 0;
      other.target_id = 0;
    }
  }
  return true;
}

// Subtracts the offset from the positions in the state, so a point at x 1000 with an offset of
// 1000 ends at 0. All of it must move in the same call, or distances between the parts would be
// wrong.
void rebase_combat(CombatState& state, const Vec3& offset) {
  PlayerView& p = state.player;
  shift_capsules(p.capsules, offset);
  shift(p.second_point, offset);
  shift(p.position, offset);
  shift(p.aim_origin, offset);
  for (ArmedNpc& npc : state.npcs) rebase_npc(npc, offset);
  for (OtherBody& body : state.bodies) shift_capsules(body.capsules, offset);
  for (SolidBody& body : state.solid_bodies) {
    // The homogeneous point is the translation column; it moves by w times the offset.
    glm::vec4& t = body.transform[3];
    // With w of 1 the column moves by the full offset; with w of 0 it would not move.
    t.x -= t.w * offset.x;
    t.y -= t.w * offset.y;
    t.z -= t.w * offset.z;
  }
  for (Pickup& pickup : state.pickups) shift(pickup.position, offset);
  for (PositionedRecord& record : state.positioned) shift(record.point, offset);
  // Events still waiting in the state are shifted too, so they match the new origin when they are
  // read.
  for (CombatEvent& event : state.events) shift_combat_event(event, offset);
  for (Route& route : state.routes) shift_route(route, offset);
}

}  // namespace brenvik::game
