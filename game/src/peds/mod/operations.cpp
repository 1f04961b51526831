/*
 * Changes the pedestrian records in PedsState on behalf of callers, who name a pedestrian by its
 * id or, in a few cases, by its index. A spawn request is checked, given an id and queued; it
 * becomes a record once a model is found for it. Removal fills the freed slot with the last
 * record, so an index or pointer is good only until the next removal, while an id stays with its
 * pedestrian. Results go out as entries appended to state.events. The later functions shift places
 * to a new origin, move lane numbers to a new footway graph, take in records from elsewhere and
 * list the model paths wanted.
 */
#include "brenvik/game/peds/mod/operations.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/core/log.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/game/peds/footway/footway_queries.hpp"
#include "brenvik/game/peds/footway/lane_sampling.hpp"
#include "brenvik/game/peds/mod/placement.hpp"
#include "brenvik/game/peds/mod/vec_math.hpp"

namespace brenvik::game {

using namespace peds_math;

namespace {

const core::log::Logger& peds_log() {
  static const core::log::Logger logger("brenvik_game::peds");
  return logger;
}

// Only A to Z change, whatever the locale; other bytes pass through. Model names are compared in
// this form.
std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Only the log line is rate limited: while the timer is below 1 the warning is dropped, and the
// caller still refuses the request.
void refuse(PedsState& state, std::string_view why) {
  if (state.refusal_log_timer < 1.0f) return;
  state.refusal_log_timer = 0;
  peds_log().warn("peds: spawn request refused: {}", why);
}

// Null when no record has the id, which includes a request still waiting in the queue. The pointer
// goes stale as soon as peds grows or shrinks.
Ped* find_ped(PedsState& state, PedId id) {
  for (Ped& p : state.peds)
    if (p.id == id) return &p;
  return nullptr;
}

Vec3 above(const Vec3& p, float h) { return {p.x, p.y + h, p.z}; }

void rebase_command(PedCommand& command, const Vec3& o) {
  std::visit(
      [&](auto& k) {
        using K = std::decay_t<decltype(k)>;
        // Only these commands carry a place; the others pass unchanged. A floor is a bare height,
        // so it takes just the y of the shift.
        if constexpr (std::is_same_v<K, ped_commands::GoTo>) k.target = sub(k.target, o);
        else if constexpr (std::is_same_v<K, ped_commands::Flee>) k.from = sub(k.from, o);
        else if constexpr (std::is_same_v<K, ped_commands::OutOfCar>) {
          k.from = sub(k.from, o);
          k.floor -= o.y;
        }
      },
      command);
}

void rebase_event(SimEvent& event, const Vec3& o) {
  std::visit(
      [&](auto& e) {
        // Decided at compile time for each event type; events without a position member are left
        // alone.
        if constexpr (requires { e.position; }) e.position = sub(e.position, o);
      },
      event);
}

// Builds the pedestrian of a request whose model is known and appends it.
void fulfil(PedsState& state, const PedSpawnRequest& request, std::size_t model) {
  Ped ped = new_ped(state, request.id, model, request.position, request.heading);
  ped.keep = request.keep;
  ped.scripted = request.scripted;
  ped.real = 1;
  // The held and rider sets are keyed by id, so an id can be listed while its request still waits;
  // the marks reach the record here.
  ped.held = state.held_ids.contains(request.id.value) ? 1 : 0;
  const FootwayGraph& graph = footways_of(state);
  // A rider gets an empty ride slot and no lane. Others join the nearest lane found within 6, or
  // start without one.
  if (state.rider_ids.contains(request.id.value)) {
    ped.ride = RideSlot{};
  } else if (const auto near = nearest_footway_lane(graph, request.position, 6.0f)) {
    const LanePoint at = lane_point_at(lane_at(graph, near->lane), near->s);
    ped.lane = near->lane;
    ped.s = near->s;
    // The heading's direction (sin, cos) projected on the lane's tangent. Heading 0 on a tangent
    // of (0, 0, -1) gives -1, so the pedestrian walks the lane backwards; one facing squarely
    // across gets 0 and walks forwards.
    const float along = std::sin(request.heading) * at.tangent.x + std::cos(request.heading) * at.tangent.z;
    ped.dir = along >= 0 ? 1.0f : -1.0f;
    // The signed sideways distance from the lane's point, held within 1.1 either way: a request 3
    // to the side gets 1.1. The record's own position is not moved here.
    ped.lat = ped.home_lat =
        core::fclamp(dot(sub(request.position, at.point), lane_side(at.tangent)), -1.1f, 1.1f);
  }
  apply_ped_command(ped, request.command, graph);
  state.peds.push_back(std::move(ped));
  peds_note_replaced(state, state.peds.size() - 1);  // perhaps a slot the grid listed, freed since
  state.events.push_back(sim_event::Spawned{request.id});
}

// Every number of a handed-over record that the step reads as a place, a motion or a state.
bool finite_hand_over(const Ped& ped) {
  return std::isfinite(ped.s) && std::isfinite(ped.lat) && std::isfinite(ped.home_lat) && finite(ped.pos) &&
         std::isfinite(ped.heading) && finite(ped.vel) && std::isfinite(ped.fear) && std::isfinite(ped.walked) &&
         std::isfinite(ped.vitals.health);
}

}  // namespace

bool valid_ped_model_path(std::string_view path) {
  const std::string p = lowered(path);
  constexpr std::string_view head = "cast/", tail = ".bnt";
  // The shortest path accepted has 10 characters, 5 of head, 1 of name and 4 of tail. The length
  // test comes first, so the subtraction below cannot wrap when head and tail would overlap.
  if (p.size() < head.size() + tail.size() + 1 || !p.starts_with(head) || !p.ends_with(tail)) return false;
  const std::string_view name = std::string_view(p).substr(head.size(), p.size() - head.size() - tail.size());
  if (name.empty() || name.size() > 32) return false;
  // With neither slash nor dot allowed, the name cannot lead into another folder or carry a second
  // extension.
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Returns the id at once, though the record may come later; id 0 means refused. The id is taken
// after the checks, so a refused request uses none up.
PedId ped_spawn_request(PedsState& state, PedSpawnRequest request) {
  // A NaN heading or place would stay in the pedestrian and reach combat through its capsules.
  if (!finite(request.position) || !std::isfinite(request.heading)) {
    refuse(state, "the position or heading is not finite");
    return PedId{0};
  }
  if (state.spawn_requests.size() >= max_spawn_requests) {
    refuse(state, "64 requests are already waiting");
    return PedId{0};
  }
  if (request.model) {
    if (!valid_ped_model_path(*request.model)) {
      refuse(state, "the model path is not of the form cast/{name}.bnt");
      return PedId{0};
    }
    const std::string name = lowered(*request.model);
    auto& requested = state.population.requested;
    // Names are kept lowered and without repeats, so a name already listed is accepted even when
    // the list is full.
    if (std::find(requested.begin(), requested.end(), name) == requested.end()) {
      if (requested.size() >= max_requested_models) {
        refuse(state, "64 model names are already requested");
        return PedId{0};
      }
      requested.push_back(name);
    }
  }
  request.id = take_ped_id(state);
  // Copied before the request is moved into the queue, since the queue may be reordered or emptied
  // by the call below.
  const PedId id = request.id;
  state.spawn_requests.push_back(std::move(request));
  // If the model is already there, the record and its Spawned event exist before this function
  // returns.
  peds_spawn_pending(state);
  return id;
}

// Tries each waiting request once. Those without a model stay queued, and the queue's order is not
// kept.
void peds_spawn_pending(PedsState& state) {
  auto& queue = state.spawn_requests;
  std::size_t i = 0;
  while (i < queue.size()) {
    const PedSpawnRequest& r = queue[i];
    std::optional<std::size_t> model;
    if (r.model) model = ped_model_find(state.population, *r.model);
    else model = choose_ped_model(state.population, r.position.x, r.position.y, r.position.z, state.rng);
    if (!model) {
      ++i;  // not loaded yet: the rest do not wait behind it
      continue;
    }
    // Moved out first, because r refers to the slot that is about to be overwritten. With A, B, C
    // queued and B ready, C moves to slot 1 and i stays 1, so C is tried next.
    PedSpawnRequest request = std::move(queue[i]);
    if (i + 1 != queue.size()) queue[i] = std::move(queue.back());
    queue.pop_back();
    fulfil(state, request, *model);
  }
}

// Requests that named this model are dropped without an event, so their ids never get a record
// from them. Erasing the name also makes room for another; requests that named no model stay.
void peds_model_failed(PedsState& state, std::string_view path) {
  const std::string name = lowered(path);
  std::erase_if(state.spawn_requests, [&](const PedSpawnRequest& r) { return r.model && lowered(*r.model) == name; });
  std::erase(state.population.requested, name);
}

// The id may belong to a waiting request or to a record, so both are searched. Only a removed
// record produces a Despawned event.
void ped_remove(PedsState& state, PedId id) {
  state.held_ids.erase(id.value);
  state.rider_ids.erase(id.value);
  std::erase_if(state.spawn_requests, [&](const PedSpawnRequest& r) { return r.id == id; });
  for (std::size_t i = 0; i < state.peds.size(); ++i)
    if (state.peds[i].id == id) {
      ped_despawn(state, i);
      return;
    }
}

// Removes by moving the last record into the gap: with 5 records, removing index 1 puts record 4
// there. A loop over indices must therefore look at the same index again. The held and rider sets
// are not touched, so callers that need them cleared do it first.
void ped_despawn(PedsState& state, std::size_t index) {
  // at() throws on a bad index, an empty list included, before the size below could wrap. The id
  // is copied now because the slot is overwritten before the event is pushed.
  const PedId id = state.peds.at(index).id;
  const std::size_t last = state.peds.size() - 1;
  if (index != last) state.peds[index] = std::move(state.peds.back());
  state.peds.pop_back();
  // The slot took the last record (the last slot, now empty, every reader skips).
  if (index != last) peds_note_replaced(state, index);
  state.events.push_back(sim_event::Despawned{id});
}

void peds_drop_ambient(PedsState& state) {
  std::erase_if(state.spawn_requests, [](const PedSpawnRequest& r) { return r.scripted != 1 && r.keep == 0; });
  std::size_t i = 0;
  while (i < state.peds.size()) {
    const Ped& p = state.peds[i];
    // The index advances only past a record that stays; after a despawn the slot holds another
    // record that has not been checked yet.
    if (p.held || p.scripted || p.keep) ++i;
    else ped_despawn(state, i);
  }
}

void ped_command(PedsState& state, PedId id, const PedCommand& command) {
  if (Ped* p = find_ped(state, id)) apply_ped_command(*p, command, footways_of(state));
}

// Succeeds once per record while the claim stands, and only for one that is knocked down or dead.
// ped_hit_by_car acts on claimed records alone.
bool ped_claim(PedsState& state, PedId id) {
  Ped* p = find_ped(state, id);
  if (!p || p->claimed) return false;
  if (!std::holds_alternative<activity::Knocked>(p->state) && !is_dead(p->state)) return false;
  p->claimed = 1;
  p->released = 0;
  return true;
}

void ped_hit_by_car(PedsState& state, PedId id, const Vec3& position, const Vec3& velocity, bool sound) {
  // A NaN position would make the record virtual and freeze its corpse timer.
  if (!finite(position) || !finite(velocity)) return;
  Ped* p = nullptr;
  for (Ped& q : state.peds)
    if (q.id == id && q.claimed) {
      p = &q;
      break;
    }
  if (!p) return;
  p->pos = position;
  p->vel = velocity;
  p->ground = position.y;
  // A speed above 7 kills: (6, 0, 4) has length 7.2 and does, exactly 7 does not. Only the health
  // is set, the activity stays as it is, which is why the death test below looks at both.
  if (p->vitals.health > 0 && !is_dead(p->state) && length(velocity) > 7.0f) {
    p->vitals.health = 0;
    p->vitals.since_hit = 0;
    state.events.push_back(sim_event::Hurt{id, p->last_hurt.value_or(hurt::Other{}), position, true});
  }
  // landed makes the sound play once; it must be cleared, as a dismount in ped_hurt does, before
  // another can be heard.
  if (sound && !p->landed) {
    p->landed = 1;
    const bool dead = p->vitals.health <= 0 || is_dead(p->state);
    state.events.push_back(sim_event::Sound{id, dead ? "NPC_HITCAR_SPLAT" : "BODYFALL", above(position, 1.0f)});
  }
}

void peds_hit_shapes_near(const PedsState& state, const Vec3& point, float radius, std::vector<PedHitShape>& out) {
  for (const Ped& p : state.peds) {
    // The negated comparisons also skip a record whose health or distance is NaN. The distance
    // runs to the record's position, not to the surface of its capsules.
    if (!p.real || !(p.vitals.health > 0) || in_down_group(p.state) || !(distance(p.pos, point) <= radius)) continue;
    const bool cowering = std::holds_alternative<activity::Cower>(p.state);
    out.push_back({p.id.value + ped_actor_base, hit_capsules(p.pos, p.heading, cowering, false, p.capsule_scale)});
  }
}

// A living rider is thrown off first, then damage is applied, then the activity is chosen from
// what is left: dead, knocked off, or fleeing.
void ped_hurt(PedsState& state, PedId id, float amount, std::uint8_t part, const Vec3& direction, HurtCause cause) {
  Ped* p = find_ped(state, id);
  if (!p) return;
  bool dismounted = false;
  if (p->ride && p->vitals.health > 0 && !is_dead(p->state)) {
    p->ride.reset();
    // The hold must go here, or the held test below would return before the thrown rider took
    // damage. The speed is kept in push for the fall.
    p->held = 0;
    p->keep = 0;
    p->push = p->vel;
    state.held_ids.erase(id.value);
    state.rider_ids.erase(id.value);
    state.events.push_back(sim_event::Dismounted{id, p->pos});
    dismounted = true;
  }
  if (p->vitals.health <= 0 || is_dead(p->state)) return;
  // A held pedestrian only records the direction of the blow: no damage, no events.
  if (p->held) {
    p->impact_dir = direction;
    return;
  }
  p->impact_dir = direction;
  vitals_take_damage(p->vitals, amount, part);
  p->last_hurt = cause;
  bool killed = false;
  if (p->vitals.health <= 0) {
    enter_activity(*p, activity::Dead{});
    // A rider killed on the way off keeps the ride's speed; anyone else stops dead in place.
    p->vel = dismounted ? p->push : Vec3{};
    killed = true;
  } else if (dismounted) {
    p->vel = add(p->push, {0, 1, 0});
    p->lane.reset();
    p->landed = 0;
    p->ground = p->pos.y;
    p->fear = 30 * p->timidity;
    // A point 5 back against the blow: at (10, 0, 0) hit along (1, 0, 0), the threat is at (5, 0,
    // 0). Fear scales with timidity, so 0.5 gives 15.
    p->threat = sub(p->pos, scale(direction, 5));
    enter_activity(*p, activity::Knocked{0});
  } else if (!std::holds_alternative<activity::Knocked>(p->state) &&
             !std::holds_alternative<activity::Down>(p->state) && !std::holds_alternative<activity::GetUp>(p->state) &&
             !p->cop) {
    // Cops, and those already knocked, down or getting up, skip this branch and keep their
    // activity, fear and threat.
    p->fear = 30 * p->timidity;
    p->threat = sub(p->pos, scale(direction, 5));
    enter_activity(*p, activity::Flee{p->threat});
  }
  state.events.push_back(sim_event::Hurt{id, cause, p->pos, killed});
  state.events.push_back(sim_event::Sound{id, p->woman ? "NPC_F_GRUNT" : "NPC_GRUNT", above(p->pos, 1.0f)});
}

void ped_witness(PedsState& state, std::size_t index, Crime crime) {
  const Ped& p = state.peds.at(index);
  if (p.cop) return;
  // The cooldown belongs to the crime, not to the witness: one report silences all others of that
  // crime until its timer reaches 1. A crime with no entry yet passes.
  const auto it = state.witness_cooldowns.find(crime);
  if (it != state.witness_cooldowns.end() && it->second < 1.0f) return;
  state.witness_cooldowns[crime] = 0;
  state.events.push_back(sim_event::Witness{p.id, crime, p.pos});
}

void ped_bark(PedsState& state, std::size_t index, BarkKind kind) {
  Ped& p = state.peds.at(index);
  if (!p.real) return;
  if (state.own_focus.has_view() && !focus_sees(state.own_focus, p.pos)) return;
  const std::uint32_t h = ped_hash(p.id.value);
  // Each pedestrian has its own pause of 10 to 14, fixed by its id: a hash of 13 gives 13 % 5 = 3,
  // so 13. bark_time is shared, so at least 5 must also pass between any two speakers.
  if (!(p.since_bark >= 10.0f + static_cast<float>(h % 5)) || !(state.bark_time >= 5.0f)) return;
  if (state.bark_context.bark_taken) return;
  BarkSpeaker speaker;
  speaker.look = p.model < state.population.models.size() ? state.population.models[p.model].look : 0;
  speaker.variant = static_cast<std::uint8_t>(1 - (p.id.value % 2));
  speaker.near = state.player && distance(state.player->position, p.pos) <= 15.0f;
  const auto* curious = std::get_if<activity::Curious>(&p.state);
  speaker.speaker_flag_a = state.bark_context.alt_lines && curious && curious->car;
  speaker.speaker_flag_b = state.player && state.player->player_flag && p.fear > 0;
  const auto line = choose_bark_line(kind, speaker, state.bark_context, state.rng, state.last_track);
  // With no line found the timers are left alone, so another pedestrian may still speak.
  if (!line) return;
  p.since_bark = 0;
  state.bark_time = 0;
  state.last_track = line->track;
  if (state.bark_context.barked) return;
  state.bark_context.barked = true;
  state.bark_context.bark_taken = true;
  // Variants 0 and 1 get a take from 1 to 3, the same for a given pedestrian each time: a hash of
  // 13 gives 13 % 3 + 1 = 2. Other variants get 0.
  const std::uint32_t take = line->variant == 0 || line->variant == 1 ? h % 3 + 1 : 0;
  state.events.push_back(sim_event::Bark{p.id, kind, line->track, take, above(p.pos, 1.6f)});
}

void ped_push_sound(PedsState& state, std::size_t index, std::string_view id) {
  const Ped& p = state.peds.at(index);
  state.events.push_back(sim_event::Sound{p.id, id, above(p.pos, 1.0f)});
}

// Appends the whole lists of the 3 by 3 cells around the point, without clearing out or testing
// distance. Cells are 3 wide, so callers must filter, and places are those at the last grid build.
void peds_in_cells_near(const PedsState& state, float x, float z, std::vector<std::uint32_t>& out) {
  const PedCell c = focus_cell_of({x, 0, z}, 3.0f);
  for (std::int64_t dx = -1; dx <= 1; ++dx)
    for (std::int64_t dz = -1; dz <= 1; ++dz) {
      // Summed in 64 bits so that a cell at the edge of the 32-bit range cannot overflow;
      // neighbours beyond the range are skipped.
      const std::int64_t cx = c.x + dx, cz = c.z + dz;
      if (cx < INT32_MIN || cx > INT32_MAX || cz < INT32_MIN || cz > INT32_MAX) continue;
      const auto it = state.ped_grid.find(PedCell{static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz)});
      if (it != state.ped_grid.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    }
}

// o is the new origin in the old frame and is subtracted from each place: with o at x = 100, a
// place at x = 105 becomes 5. A new field holding a frame position must be added here, or it stays
// behind by o.
void peds_rebase(PedsState& state, const Vec3& o) {
  for (Ped& p : state.peds) ped_rebase(p, o);
  for (SimEvent& e : state.events) rebase_event(e, o);
  state.own_focus.position = sub(state.own_focus.position, o);
  state.own_focus.eye = sub(state.own_focus.eye, o);
  for (FocusPoint& f : state.focus) {
    f.position = sub(f.position, o);
    if (f.has_view()) f.eye = sub(f.eye, o);
  }
  if (state.focus_grid)
    for (Vec3& p : state.focus_grid->positions) p = sub(p, o);
  for (NoSpawnCircle& c : state.no_spawn) c.centre = sub(c.centre, o);
  for (PedSpawnRequest& r : state.spawn_requests) {
    r.position = sub(r.position, o);
    rebase_command(r.command, o);
  }
  // The corpse and the player's corpse are frame positions too.
  state.corpse_focus.position = sub(state.corpse_focus.position, o);
  state.player_corpse.position = sub(state.player_corpse.position, o);
}

void peds_rehome(PedsState& state, const Vec3& offset, std::shared_ptr<const FootwayGraph> footways,
                 std::span<const std::optional<std::uint32_t>> remap) {
  peds_rehome(state, offset, std::move(footways), [&](std::uint32_t lane) -> std::optional<std::uint32_t> {
    // A lane past the end of the table counts as gone, just like an empty entry.
    return lane < remap.size() ? remap[lane] : std::nullopt;
  });
}

void peds_rehome(PedsState& state, const Vec3& offset, std::shared_ptr<const FootwayGraph> footways,
                 const LaneRemap& map) {
  // A null graph becomes an empty one, so footways is not left null for its readers.
  state.footways = footways ? std::move(footways) : std::make_shared<const FootwayGraph>();
  peds_rebase(state, offset);
  std::size_t i = 0;
  while (i < state.peds.size()) {
    if (ped_remap_ids(state.peds[i], map)) {
      ++i;
      continue;
    }
    // Cleared before the despawn, which leaves these sets alone and then puts another record at
    // index i.
    state.held_ids.erase(state.peds[i].id.value);
    state.rider_ids.erase(state.peds[i].id.value);
    ped_despawn(state, i);
  }
  // Built apart from the old map because old and new numbers overlap: with 1 to 2 and 2 to 3,
  // renaming in place could overwrite lane 2 before it was read. Lanes that map to nothing are
  // dropped.
  std::unordered_map<std::uint32_t, bool> populated;
  for (const auto& [lane, allowed] : state.populated_lanes)
    if (const auto to = map(lane)) populated[*to] = allowed;
  state.populated_lanes = std::move(populated);
  std::unordered_set<std::uint32_t> closed;
  for (const std::uint32_t lane : state.closed_lanes)
    if (const auto to = map(lane)) closed.insert(*to);
  state.closed_lanes = std::move(closed);
}

// Returns old id, new id and model index for each record taken in, so the caller can translate its
// references. Gaps and refused records have no entry, so positions in the result need not match
// those in records. No Spawned event is pushed.
std::vector<HandOverIds> peds_insert_handed_over(PedsState& state,
                                                 std::span<const std::optional<HandedOverPed>> records) {
  std::vector<HandOverIds> out;
  for (const auto& record : records) {
    if (!record) continue;  // a gap does not lose the records after it
    const Ped& in = record->ped;
    // A place, motion or state that is not a number would never heal; such a record is refused
    // like a gap.
    if (!finite_hand_over(in)) continue;
    // The sender's model index means nothing here, so the model is added to this population and
    // its index used. This follows the check above, so a refused record adds no model.
    const std::size_t model = ped_model_add(state.population, record->model);
    Ped ped = record->ped;
    const PedId old_id = ped.id;
    ped.id = take_ped_id(state);
    ped.model = model;
    out.push_back({old_id, ped.id, model});
    state.peds.push_back(std::move(ped));
    peds_note_replaced(state, state.peds.size() - 1);  // perhaps a slot the grid listed, freed since
  }
  return out;
}

// The pointers refer to strings inside state.population and go stale when its lists change.
// Without a focus point the result is empty, even if names are requested.
void peds_wanted_model_paths(PedsState& state, std::vector<const std::string*>& out) {
  // Each focus point's list is the wanted paths grown so far, the requested names and the zone
  // model: without repeats, the first point's wanted paths, the requested and zone names, then
  // the paths the later points added. Once the wanted list can grow no more, the later points
  // add nothing.
  out.clear();
  if (state.focus.empty()) return;
  PedPopulation& population = state.population;
  std::size_t first = 0;
  for (const FocusPoint& f : state.focus) {
    if (&f != &state.focus.front() && wanted_ped_models_full(population)) break;
    grow_wanted_ped_models(population, f.position.x, f.position.y, f.position.z, state.rng);
    // Marks where the first point's paths end. If it wants A and B, a later point adds C, and D is
    // requested, the order is A, B, D, C.
    if (&f == &state.focus.front()) first = population.wanted.size();
  }
  const auto add = [&](const std::string& name) {
    if (std::ranges::none_of(out, [&](const std::string* listed) { return *listed == name; })) out.push_back(&name);
  };
  for (std::size_t i = 0; i < first; ++i) add(population.wanted[i]);
  for (const std::string& name : population.requested) add(name);
  if (population.zone_model) add(*population.zone_model);
  for (std::size_t i = first; i < population.wanted.size(); ++i) add(population.wanted[i]);
}

// Copies the paths, so the result stays valid when the population changes later.
std::vector<std::string> peds_wanted_models(PedsState& state) {
  std::vector<const std::string*> paths;
  peds_wanted_model_paths(state, paths);
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const std::string* path : paths) out.push_back(*path);
  return out;
}

}  // namespace brenvik::game
