#include "brenvik/game/peds/brain/step/peds_step.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <span>

#include "brenvik/core/num.hpp"
#include "brenvik/core/pool/worker_pool.hpp"
#include "brenvik/game/focus/queries.hpp"
#include "brenvik/game/path/zones.hpp"
#include "brenvik/game/peds/brain/step/alarm.hpp"
#include "brenvik/game/peds/brain/step/danger.hpp"
#include "brenvik/game/peds/brain/step/footway_walk.hpp"
#include "brenvik/game/peds/footway/footway_queries.hpp"
#include "brenvik/game/peds/footway/lane_sampling.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/peds/mod/placement.hpp"
#include "brenvik/game/peds/mod/vec_math.hpp"
#include "brenvik/game/peds/population/score_order.hpp"

namespace brenvik::game {

using namespace peds_math;

namespace {

constexpr float spawn_period = 0.25f;
constexpr float candidate_reach = 200.0f;
constexpr float realise_reach = 400.0f;
constexpr float real_score_limit = 10000.0f;
constexpr float corpse_after = 1.5f;
constexpr float corpse_unseen_despawn = 30.0f;
constexpr float player_corpse_kept = 60.0f;
constexpr std::size_t sight_chunk = 16;  // pedestrians a task of the sights looks around for

template <class... A>
bool holds_any(const PedActivity& s) {
  return (std::holds_alternative<A>(s) || ...);
}

bool any_focus_sees(const PedsState& state, const Vec3& p) {
  for (const FocusPoint& f : state.focus)
    if (focus_sees(f, p)) return true;
  return false;
}

float nearest_focus_distance(const PedsState& state, const Vec3& p) {
  if (state.focus_grid) {
    const auto n = grid_nearest(*state.focus_grid, p);
    return n ? n->distance : std::numeric_limits<float>::infinity();
  }
  float best = std::numeric_limits<float>::infinity();
  for (const FocusPoint& f : state.focus) best = core::fmin(best, distance_2d(p, f.position));
  return best;
}

// Whether a lane is in the active zone of one focus point.
bool lane_active_for(const PavementLane& lane, const FocusPoint& f, float inner, float outer) {
  // The nearest lane point lies in the box of the lane's points, but for the rounding of its
  // interpolation, a few units in the last place of the largest coordinate: a focus point
  // farther outside the box along x or z than both radii, a metre and a millionth of that
  // coordinate is surely beyond them. A coordinate that is not finite never passes the test.
  const Vec3& at_f = f.position;
  const float largest = core::fmax(core::fmax(core::fmax(std::fabs(lane.min_x), std::fabs(lane.max_x)),
                                              core::fmax(std::fabs(lane.min_z), std::fabs(lane.max_z))),
                                   core::fmax(std::fabs(at_f.x), std::fabs(at_f.z)));
  const float margin = 1.0f + 0x1p-20f * largest;
  const float beyond = core::fmax(inner, outer) + margin;
  if (at_f.x < lane.min_x - beyond || at_f.x > lane.max_x + beyond || at_f.z < lane.min_z - beyond ||
      at_f.z > lane.max_z + beyond)
    return false;
  // By the same token the nearest lane point is no nearer than the box less the margin and no
  // farther than the box's far corner and the margin: a box wholly beyond the outer radius, or
  // wholly within the inner one (or the outer one, for a focus point without a view), tells
  // the answer without the projection. Only a box across a radius needs it.
  const double fx = at_f.x, fz = at_f.z;
  const double gap_x = std::max({static_cast<double>(lane.min_x) - fx, fx - lane.max_x, 0.0});
  const double gap_z = std::max({static_cast<double>(lane.min_z) - fz, fz - lane.max_z, 0.0});
  const double far_x = std::max(std::fabs(fx - lane.min_x), std::fabs(fx - lane.max_x));
  const double far_z = std::max(std::fabs(fz - lane.min_z), std::fabs(fz - lane.max_z));
  // Compared in squares, each side at least 0.
  const double nearest = gap_x * gap_x + gap_z * gap_z, farthest = far_x * far_x + far_z * far_z;
  const auto square = [](double v) { return v * v; };
  if (std::isfinite(nearest) && std::isfinite(farthest)) {
    if (nearest >= square(outer + margin)) return false;
    // (The callers' inner radius is never beyond the outer one.)
    const bool within_inner = inner > margin && farthest < square(inner - margin);
    const bool within_outer = outer > margin && farthest < square(outer - margin);
    if (within_inner || (within_outer && !f.has_view())) return true;
    // Beyond the inner radius only a point the focus sees makes the lane active, and a level
    // view sees nothing behind the eye: a box whose corners all lie behind it by the margin
    // holds no such point (the points that test are lane points, in the box). The margin holds
    // for a look of unit length, as views are given; a longer one takes the projection.
    if (f.has_view() && f.look.y == 0 && square(f.look.x) + square(f.look.z) <= 1.01 && nearest >= square(inner + margin)) {
      const auto behind = [&](double x, double z) {
        return (x - f.eye.x) * f.look.x + (z - f.eye.z) * f.look.z < -margin;
      };
      if (behind(lane.min_x, lane.min_z) && behind(lane.min_x, lane.max_z) && behind(lane.max_x, lane.min_z) &&
          behind(lane.max_x, lane.max_z))
        return false;
    }
  }
  const LaneProjection proj = lane_project(lane, f.position.x, f.position.z);
  const Vec3 at = lane_point_at(lane, proj.s).point;
  const float d = distance_2d(at, f.position);
  if (d < inner) return true;
  if (!(d < outer)) return false;
  if (!f.has_view()) return true;
  return focus_sees(f, at) || focus_sees(f, lane_point_at(lane, proj.s - 40).point) ||
         focus_sees(f, lane_point_at(lane, proj.s + 40).point);
}

bool near_a_player(const PedsState& state, const PedStepInput& input, const Vec3& p) {
  if (state.player && distance(state.player->position, p) <= 2.0f) return true;
  for (const FocusRecord& r : input.others)
    if (player_present(r.player, false) && distance(r.player.position, p) <= 2.0f) return true;
  return false;
}

std::optional<std::size_t> zone_model_for(PedsState& state, const Vec3& p) {
  if (!state.zone_rule || !state.population.zone_model) return std::nullopt;
  const auto zone = ped_model_find(state.population, *state.population.zone_model);
  if (!zone) return std::nullopt;
  std::uint64_t odds = 20;
  if (state.zone_rule->use_zones) {
    const std::uint8_t mode = zone_mode_at(p.x, p.z, state.zone_rule->progress, state.zone_rule->selector != 0);
    if (mode == 2) odds = 20;
    else if (mode == 3) odds = 10;
    else return std::nullopt;
  }
  return state.rng.below(odds) == 0 ? zone : std::nullopt;
}

void populate_lane(PedsState& state, const PedStepInput& input, std::uint32_t l) {
  const FootwayGraph& graph = footways_of(state);
  const PavementLane& lane = lane_at(graph, l);
  const float spacing = (lane.link_flags & 0x10) != 0 ? state.wide_spacing : state.narrow_spacing;
  const std::uint64_t count = core::saturate_cast<std::uint64_t>(std::trunc(lane.length / spacing));
  const std::uint64_t limit = state.focus.size() * state.capacity;
  for (std::uint64_t k = 0; k < count && state.peds.size() < limit; ++k) {
    const float u = state.rng.uniform();
    const float s = lane.length * u;
    const LanePoint at = lane_point_at(lane, s);
    const Vec3 p = at.point;
    bool blocked = false;
    for (const NoSpawnCircle& c : state.no_spawn)
      if (distance_2d(c.centre, p) <= c.radius) blocked = true;
    if (blocked || near_a_player(state, input, p)) continue;
    auto model = choose_ped_model(state.population, p.x, p.y, p.z, state.rng);
    if (!model) return;
    if (const auto zone = zone_model_for(state, p)) model = zone;
    const PedId id = take_ped_id(state);
    const float sign = (static_cast<std::int64_t>(u * 100) % 2) == 0 ? 1.0f : -1.0f;
    // place_on_lane sets the heading along the lane, so new_ped's is never read.
    Ped ped = new_ped(state, id, *model, p, 0);
    place_on_lane(ped, graph, l, s, sign, ped.home_lat);
    state.peds.push_back(std::move(ped));
    state.events.push_back(sim_event::Spawned{id});
  }
}

// A candidate focus point of the realisation: its place, and itself when it has a view.
struct ScoringFocus {
  Vec3 position;
  const FocusPoint* viewer = nullptr;
};

// The realisation score of one pedestrian against the candidate focus points. With a grid, only
// the points that its walk within the reach gives count: those with a finite position at most
// the reach away in 2-D. The points are tested for that directly, which gives the same points
// without the walk's cell lookups; the best score is the same in any order. (A point beyond the
// reach scores about 400² / 16 = 10000 or more even when it sees the record, so the test changes
// a rank only by rounding at the reach's edge; mostly it saves work.)
template <bool within_reach_only>
float realise_score(std::span<const ScoringFocus> candidates, const Vec3& at) {
  float best = std::numeric_limits<float>::infinity();
  for (const ScoringFocus& f : candidates) {
    if (within_reach_only && (flat_surely_beyond(at, f.position, realise_reach) ||
                              !hypot_within(at.x - f.position.x, at.z - f.position.z, realise_reach)))
      continue;
    float q = distance_2d_squared(at, f.position);
    if (f.viewer && focus_sees(*f.viewer, at)) q *= 0.0625f;
    const float dy = std::fabs(at.y - f.position.y);
    if (dy > 4.0f) q *= 0.5f * dy;
    // The best is never NaN (it starts at infinity and takes only a q below it), so this is
    // core::fmin(best, q), which keeps the best against a NaN q and on a tie.
    if (q < best) best = q;
  }
  return best;
}

void start_watch(Ped& p, const Vec3& at, float timer) { enter_activity(p, activity::Watch{at, timer}); }

// The tick's combat events: alarms around shots, hits and impacts, hurts, a killed player's
// corpse and the witness of the player's blow.
void take_combat_events(PedsState& state, const PedStepInput& input) {
  // A blow event names the striker first (`npc`) and the one struck second (0, the player, in
  // every blow the combat step reports), so an armed character's blow on the player is never
  // taken for the player's blow on someone.
  const auto blow_between = [&](std::uint32_t attacker, std::uint32_t victim) {
    for (const CombatEvent& e : input.combat)
      if (e.kind == combat_event::player_blow)
        if (const auto* b = std::get_if<PlayerBlowEvent>(&e.payload); b && b->npc == attacker && b->zero == victim)
          return true;
    return false;
  };
  for (const CombatEvent& e : input.combat) {
    switch (e.kind) {
      case combat_event::shot:
        if (const auto* s = std::get_if<ShotEvent>(&e.payload))
          alarm_peds_near(state, s->origin, 30.0f, true, s->shooter == 0);
        break;
      case 0:
      case 1:
        if (const auto* b = std::get_if<BodyHitEvent>(&e.payload))
          alarm_peds_near(state, b->point, 24.0f, false, b->shooter == 0);
        break;
      case combat_event::world_impact:
      case combat_event::world_impact_b:
        if (const auto* w = std::get_if<WorldImpactEvent>(&e.payload))
          alarm_peds_near(state, w->point, 24.0f, false, w->shooter == 0);
        break;
      case combat_event::hit:
        if (const auto* h = std::get_if<HitEvent>(&e.payload)) {
          if (h->target >= ped_actor_base) {
            HurtCause cause = hurt::PlayerShot{};
            if (h->attacker != 0) cause = hurt::Other{};
            else if (blow_between(h->attacker, h->target)) cause = hurt::PlayerMelee{};
            ped_hurt(state, PedId{h->target - ped_actor_base}, h->amount, h->part, h->direction, cause);
          }
          alarm_peds_near(state, h->point, 18.0f, true, h->attacker == 0);
        }
        break;
      case combat_event::killed:
        if (const auto* k = std::get_if<KilledEvent>(&e.payload);
            k && k->target == 0 && state.player && state.player->player_flag == 0)
          state.player_corpse = PlayerCorpse{1, state.player->position, 0};
        break;
      case combat_event::player_blow:
        if (const auto* b = std::get_if<PlayerBlowEvent>(&e.payload)) {
          const Vec3 place = state.player ? state.player->position : state.own_focus.position;
          const bool by_player = b->npc == 0 && b->zero != 0;
          alarm_peds_near(state, place, 6.0f, true, by_player);
          if (by_player)
            for (std::size_t i = 0; i < state.peds.size(); ++i)
              if (state.peds[i].real && distance(state.peds[i].pos, place) <= 20.0f) {
                ped_witness(state, i, Crime::Assault);
                break;
              }
        }
        break;
      default:
        break;
    }
  }
}

// Walkers near an attention point stop and watch it.
void attend(PedsState& state, const PedStepInput& input) {
  for (const Vec3& point : input.attention)
    for (Ped& p : state.peds)
      if (p.real && !p.scripted && p.fear <= 0 && std::holds_alternative<activity::Walk>(p.state) &&
          distance(p.pos, point) <= 20.0f) {
        start_watch(p, point, static_cast<float>((p.id.value + 1) % 4) + 3.0f);
        p.vel = {};
      }
}

// Calm pedestrians near a player who draws attention watch them or raise a fist.
void react_to_threats(PedsState& state, const PedStepInput& input) {
  std::vector<Vec3> threats;
  if (player_present(input.own.player, true) && input.own.player.draws_attention)
    threats.push_back(input.own.player.position);
  for (const FocusRecord& r : input.others)
    if (player_present(r.player, false) && r.player.draws_attention) threats.push_back(r.player.position);
  for (const Vec3& threat : threats)
    for (Ped& p : state.peds) {
      if (!p.real || p.scripted || p.fear > 0 || p.id.value * 1432210607u + 1770733523u < 0x55555556u) continue;
      if (!(distance(p.pos, threat) <= 30.0f) || !in_calm_group(p.state)) continue;
      const std::uint64_t k = state.rng.below(15);
      if (k < 2) {
        start_watch(p, threat, 2.0f);
      } else if (k == 3) {
        const float dx = threat.x - p.pos.x, dz = threat.z - p.pos.z, l = std::hypot(dx, dz);
        if (l > 0 && std::sin(p.heading) * dx / l + std::cos(p.heading) * dz / l > 0.70710677f) {
          enter_activity(p, activity::Idle{IdleKind::Fist, 2.0f});
          p.vel = {};
        }
      }
    }
}

// The corpse the bubble's pedestrians gather round, and the player's corpse.
void track_corpses(PedsState& state, const PedStepInput& input, float t) {
  CorpseFocus& focus = state.corpse_focus;
  if (focus.state != CorpseFocusState::none) {
    focus.timer += t;
    const bool noise = std::any_of(input.combat.begin(), input.combat.end(), [](const CombatEvent& e) {
      return e.kind == combat_event::shot || e.kind == combat_event::world_impact;
    });
    if (!input.attention.empty() || noise) focus.state = CorpseFocusState::reset;
  }
  if (state.player_corpse.flag) {
    state.player_corpse.timer += t;
    // No input says the player lives again; an old corpse is let go.
    if (state.player_corpse.timer > player_corpse_kept) state.player_corpse = PlayerCorpse{};
  }
  const auto focus_on = [&](std::optional<PedId> id, const Vec3& at) {
    if (focus.state != CorpseFocusState::focused || focus.ped != id) focus = {CorpseFocusState::focused, id, at, 0};
  };
  for (const Ped& p : state.peds)
    if (p.real && is_dead(p.state) && p.corpse_time >= corpse_after) focus_on(p.id, p.pos);
  if (state.player_corpse.flag && state.player_corpse.timer >= corpse_after)
    focus_on(std::nullopt, state.player_corpse.position);
}

// Every other tick, pedestrians near a car point or a fresh corpse go to look.
void curious_pass(PedsState& state, float t) {
  state.curious_timer += t;
  const bool was = state.alternate_tick;
  state.alternate_tick = !state.alternate_tick;
  const CorpseFocus& focus = state.corpse_focus;
  const bool corpse_active = focus.state != CorpseFocusState::none && focus.timer < 5.0f;
  if (was || !(corpse_active || !state.car_points.empty())) return;
  for (Ped& p : state.peds) {
    if (!p.real || p.scripted || !p.curious_ok || p.fear > 0 || !(p.vitals.health > 0) || in_down_group(p.state))
      continue;
    std::optional<Vec3> target;
    bool car = false;
    if (p.id.value * 332905u + 1921433573u >= 0x33333334u)
      for (const Vec3& c : state.car_points)
        if (distance(c, p.pos) <= 20.0f) {
          target = c;
          car = true;
          break;
        }
    if (!target && corpse_active && distance(focus.position, p.pos) <= 15.0f) target = focus.position;
    if (!target) continue;
    if (!holds_any<activity::Walk, activity::Idle, activity::Blocked, activity::Watch, activity::ToPavement,
                   activity::Cower>(p.state))
      continue;
    if (state.curious_timer > 30.0f) state.curious_timer = 0;
    else if (state.curious_timer >= 20.0f) return;
    const float stop = static_cast<float>(ped_hash(p.id.value) % 15) * 0.1f + (car ? 2.5f : 1.5f);
    enter_activity(p, activity::Curious{*target, stop, car, std::nullopt});
    p.curious_ok = 0;
    p.lane.reset();
  }
}

}  // namespace

void peds_set_focus(PedsState& state, const PedStepInput& input) {
  state.focus.clear();
  FocusPoint own;
  own.view = input.own.view;
  own.eye = input.own.eye;
  own.look = input.own.look;
  own.id = 0;
  own.position = input.own.position;
  state.focus.push_back(own);
  for (const FocusRecord& r : input.others) state.focus.push_back(r.point);
  state.focus_grid = build_focus_grid(state.focus, 128.0f);
  state.own_focus = own;
}

void peds_spawn_pass(PedsState& state, const PedStepInput& input) {
  const FootwayGraph& graph = footways_of(state);
  const std::size_t lane_count = graph.lanes.size();
  // Each lane's focus points in ascending order: a chain of links from first[lane] to
  // last[lane], and a bit of `listed` for each lane with one, so the lanes come in ascending
  // order as a sort of the (lane, focus) pairs gives them. A lane comes once for each of its
  // points in the cells; each focus point's repeats end at the chain's last link. An entry
  // naming no lane of the graph is kept aside in a pair, to come after every lane.
  // Links are counted from 1, so that 0 is none and the arrays by lane, kept from pass to pass,
  // are cleared where this pass set them.
  struct Link {
    std::uint32_t focus = 0, next = 0;
  };
  constexpr std::uint32_t none = 0;
  SpawnScratch& scratch = state.spawn_scratch;
  const std::size_t words = (lane_count + 63) / 64;
  if (scratch.first.size() != lane_count || scratch.listed.size() != words) {
    scratch.first.assign(lane_count, none);
    scratch.last.assign(lane_count, none);
    scratch.listed.assign(words, 0);
    scratch.active.assign(words, 0);
  }
  std::vector<std::uint32_t>& first = scratch.first;
  std::vector<std::uint32_t>& last = scratch.last;
  std::vector<std::uint64_t>& listed = scratch.listed;
  std::vector<std::uint64_t>& active = scratch.active;
  std::vector<Link> links;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> strays;
  std::vector<std::span<const LanePointRef>> runs;
  for (std::uint32_t f = 0; f < state.focus.size(); ++f) {
    runs.clear();
    footway_cell_runs_near(graph, state.focus[f].position, candidate_reach, runs);
    for (const auto& run : runs)
      for (const LanePointRef& e : run) {
        if (e.lane >= lane_count) {
          strays.emplace_back(e.lane, f);
          continue;
        }
        std::uint32_t& tail = last[e.lane];
        if (tail != none && links[tail - 1].focus == f) continue;
        links.push_back({f, none});
        const auto at = static_cast<std::uint32_t>(links.size());
        if (tail == none) {
          first[e.lane] = at;
          listed[e.lane / 64] |= std::uint64_t{1} << (e.lane % 64);
        } else {
          links[tail - 1].next = at;
        }
        tail = at;
      }
  }
  std::sort(strays.begin(), strays.end());
  strays.erase(std::unique(strays.begin(), strays.end()), strays.end());
  const std::size_t wanted = state.population.wanted.size();
  const bool allowed = state.config.enabled == 1 && state.spawning_on && !state.ambient_off &&
                       state.population.models.size() >= std::min<std::size_t>(std::max<std::size_t>(wanted, 1), 4);
  // `active_for` answers for the lane's focus points in ascending order until one is active.
  const auto consider = [&](std::uint32_t l, auto&& active_for) {
    if (state.closed_lanes.contains(l)) return;
    const PavementLane& lane = lane_at(graph, l);
    const auto entry = state.populated_lanes.find(l);
    const float m = entry != state.populated_lanes.end() ? 50.0f : 0.0f;
    if (!active_for(lane, m)) return;
    active[l / 64] |= std::uint64_t{1} << (l % 64);  // l is a lane of the graph: lane_at above stops on any other
    if (!(entry != state.populated_lanes.end() && entry->second)) {
      if (allowed) populate_lane(state, input, l);
      state.populated_lanes[l] = allowed;
    }
  };
  for (std::size_t w = 0; w < listed.size(); ++w) {
    for (std::uint64_t bits = listed[w]; bits != 0; bits &= bits - 1) {
      const auto l = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
      consider(l, [&](const PavementLane& lane, float m) {
        for (std::uint32_t k = first[l]; k != none; k = links[k - 1].next)
          if (lane_active_for(lane, state.focus[links[k - 1].focus], 75.0f + m, 150.0f + m)) return true;
        return false;
      });
      first[l] = last[l] = none;
    }
    listed[w] = 0;
  }
  for (std::size_t i = 0; i < strays.size();) {
    std::size_t j = i;
    while (j < strays.size() && strays[j].first == strays[i].first) ++j;
    consider(strays[i].first, [&](const PavementLane& lane, float m) {
      for (std::size_t k = i; k < j; ++k)
        if (lane_active_for(lane, state.focus[strays[k].second], 75.0f + m, 150.0f + m)) return true;
      return false;
    });
    i = j;
  }
  std::erase_if(state.populated_lanes, [&](const auto& e) {
    return !(e.first < lane_count && (active[e.first / 64] >> (e.first % 64) & 1) != 0);
  });
  std::fill(active.begin(), active.end(), 0);
}

void peds_despawn_pass(PedsState& state) {
  std::size_t i = 0;
  while (i < state.peds.size()) {
    const Ped& p = state.peds[i];
    bool remove = false;
    if (!p.keep) {
      // The nearest focus point is sought only when the answer depends on it: a record on a
      // lane goes with its lane, and a real one also needs the focus 75 m away.
      std::optional<float> nearest;
      const auto d = [&] { return nearest ? *nearest : *(nearest = nearest_focus_distance(state, p.pos)); };
      const bool gone = p.lane ? !state.populated_lanes.contains(*p.lane) : d() > candidate_reach;
      remove = p.real ? gone && d() >= 75.0f : gone;
      // A corpse nobody looks at goes after a while, whatever its place.
      if (!remove && !p.held && is_dead(p.state) && p.corpse_time > corpse_unseen_despawn &&
          !any_focus_sees(state, p.pos))
        remove = true;
    }
    if (remove) ped_despawn(state, i);
    else ++i;
  }
}

void peds_realise_pass(PedsState& state) {
  const std::size_t n = state.peds.size();
  const bool within_reach_only = state.focus_grid.has_value();
  std::vector<ScoringFocus> counted;
  for (const FocusPoint& f : state.focus)
    if (!within_reach_only || finite(f.position)) counted.push_back({f.position, f.has_view() ? &f : nullptr});
  const std::uint64_t slots = state.focus.size() * state.spawn_batch;
  const std::uint64_t budget = slots > state.reserved ? slots - state.reserved : 0;
  const FootwayGraph& graph = footways_of(state);
  const auto settle = [&](std::size_t i, bool real) {
    Ped& p = state.peds[i];
    if (p.real && !real) {
      p.vel = {};
      if (!p.lane && !in_down_group(p.state)) snap_to_footway(p, graph, 10.0f);
    }
    p.real = real ? 1 : 0;
  };
  // The kept records score -1, below every other score, and are real: they come first, in index
  // order. The other records under the limit follow in ascending score, ties by index, while the
  // budget lasts. Every record left is let go, each by itself, so those need no order. No score
  // is NaN, so this is the order a stable sort of all the records by score gives.
  // Settling one record touches no other, so each is settled as soon as its place is known.
  std::vector<ScoredRecord> ranked, scratch;
  ranked.reserve(n);
  std::uint64_t c = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Ped& p = state.peds[i];
    if (p.keep) {
      ++c;
      settle(i, true);
      continue;
    }
    const float score = within_reach_only ? realise_score<true>(counted, p.pos) : realise_score<false>(counted, p.pos);
    if (score < real_score_limit) ranked.emplace_back(score, static_cast<std::uint32_t>(i));
    else settle(i, false);
  }
  sort_by_score(ranked, scratch);
  state.realisation_scores.clear();
  for (const auto& [score, i] : ranked) state.realisation_scores.push_back(score);
  for (const auto& [score, i] : ranked) {
    const bool real = c < budget;
    if (real) ++c;
    settle(i, real);
  }
}

void peds_build_grid(PedsState& state) {
  for (auto& [cell, list] : state.ped_grid) list.clear();
  for (std::uint32_t i = 0; i < state.peds.size(); ++i)
    if (state.peds[i].real) state.ped_grid[focus_cell_of(state.peds[i].pos, 3.0f)].push_back(i);
  std::erase_if(state.ped_grid, [](const auto& e) { return e.second.empty(); });
  peds_build_places(state);
}

void peds_look_around(PedsState& state, const PedStepInput& input) {
  state.sights.clear();
  const std::size_t n = state.peds.size();
  if (n < state.split_brain_at) return;
  state.sights.resize(n);
  const PedsState& seen = state;
  core::frame_thread_pool().for_each((n + sight_chunk - 1) / sight_chunk, [&](std::size_t k) {
    for (std::size_t i = k * sight_chunk; i < std::min(n, (k + 1) * sight_chunk); ++i) {
      const Ped& p = seen.peds[i];
      if (!p.real || p.held) continue;
      PedSight& sight = state.sights[i];
      sight.id = p.id.value;
      sight.at = p.pos;
      look_at_cars_and_aims(seen, i, input, sight);
      look_at_players(seen, i, input, sight);
      sight.taken = true;
    }
  });
}

void peds_brain_pass(PedsState& state, float t, const PedStepInput& input, const PedHandlerTable& handlers) {
  const int n = std::max(static_cast<int>(std::ceil(t / (1.0f / 30.0f))), 1);
  const float h = t / static_cast<float>(n);
  file_near_cars(state, input.cars);
  file_near_players(state, input.others);
  for (int pass = 0; pass < n; ++pass) {
    peds_look_around(state, input);
    std::size_t i = 0;
    while (i < state.peds.size()) {
      const Ped& p = state.peds[i];
      if (p.real && !p.held && ped_brain_step(state, i, h, input, handlers) == BrainEnd::despawned) continue;
      ++i;
    }
  }
  state.sights.clear();
  forget_near_cars(state);
  forget_near_players(state);
}

namespace {

using Clock = std::chrono::steady_clock;

// Adds the time since `from` to `seconds` and restarts `from`.
void lap(Clock::time_point& from, double& seconds) {
  const auto now = Clock::now();
  seconds += std::chrono::duration<double>(now - from).count();
  from = now;
}

}  // namespace

void peds_step(PedsState& state, float dt, const PedStepInput& input, const PedHandlerTable& handlers) {
  const auto started = Clock::now();
  PedsStats& stats = state.stats;
  // A bubble barks at most once a tick.
  state.bark_context.barked = false;
  state.bark_context.bark_taken = false;
  peds_set_focus(state, input);
  if (state.ambient_off) peds_drop_ambient(state);
  const float t = core::fmin(core::fmax(dt, 0.0f), 0.1f);
  peds_spawn_pending(state);
  for (auto& [crime, since] : state.witness_cooldowns) since += t;
  state.bark_time += t;
  state.refusal_log_timer += t;
  if (player_present(input.own.player, true))
    state.player = PlayerCopy{input.own.player.position, input.own.player.player_flag};
  else
    state.player.reset();
  state.spawn_timer -= t;
  if (state.spawn_timer <= 0) {
    state.spawn_timer = spawn_period;
    auto phase = Clock::now();
    peds_spawn_pass(state, input);
    lap(phase, stats.spawn_seconds);
    peds_despawn_pass(state);
    lap(phase, stats.despawn_seconds);
    peds_realise_pass(state);
    lap(phase, stats.realise_seconds);
  }
  take_combat_events(state, input);
  attend(state, input);
  react_to_threats(state, input);
  track_corpses(state, input, t);
  curious_pass(state, t);
  peds_build_grid(state);
  auto brain = Clock::now();
  peds_brain_pass(state, t, input, handlers);
  lap(brain, stats.brain_seconds);
  for (Ped& p : state.peds)
    if (p.real && p.held) p.state_time += t;
  ++stats.steps;
  stats.seconds += std::chrono::duration<double>(Clock::now() - started).count();
  stats.records = state.peds.size();
  stats.real = static_cast<std::uint64_t>(std::count_if(state.peds.begin(), state.peds.end(), [](const Ped& p) { return p.real != 0; }));
  stats.lanes = state.populated_lanes.size();
}

}  // namespace brenvik::game
