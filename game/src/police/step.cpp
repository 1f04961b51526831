/*
 * Runs one tick of the police simulation in a fixed order, with results passed along through the
 * shared PoliceState. Per-step fields are cleared first; then offences are read from the events
 * and the units are refreshed from their cars, so the heat and pursuit code works on this tick's
 * sightings. Spawning, chasing, officers, speech and road blocks follow. The radio comes last
 * because it takes into account whether an officer has spoken. A disabled state is left untouched.
 */
#include "brenvik/game/police/step.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/police/heat/heat.hpp"
#include "brenvik/game/police/offences.hpp"
#include "brenvik/game/police/officers/characters.hpp"
#include "brenvik/game/police/officers/on_foot.hpp"
#include "brenvik/game/police/pursuit/pursuit.hpp"
#include "brenvik/game/police/radio_choice.hpp"
#include "brenvik/game/police/road_blocks.hpp"
#include "brenvik/game/police/seated/seated.hpp"
#include "brenvik/game/police/spawning.hpp"
#include "brenvik/game/police/upkeep.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

constexpr float longest_step = 0.25f;
constexpr float wrong_way_speed = 8.6f;
constexpr float presence_reach = 50.0f;
constexpr float unobserved_limit = 10.0f;
constexpr float wrong_way_seen = 1.0f;
constexpr float trail_sample = 0.5f;
constexpr float trail_spacing = 2.0f;
constexpr std::uint32_t spawn_permission = 1u << 1;

// A NaN, infinite or negative time becomes 0 and a long frame counts as a quarter second, so the
// timers fed from it cannot be spoiled or run backwards.
float clamped_step(float dt) {
  if (!std::isfinite(dt)) return 0;
  return std::clamp(dt, 0.0f, longest_step);
}

bool driving_wrong_way(const traffic::TrafficState& traffic, const Suspect& suspect) {
  const float speed = std::hypot(suspect.velocity.x, suspect.velocity.z);
  // Height changes do not count as speed. The null test on road_graph has to stay ahead of the
  // call that dereferences it.
  return speed > wrong_way_speed && suspect.in_car && traffic.road_graph &&
         traffic::road_direction_at(*traffic.road_graph, suspect.position, suspect.heading);
}

// Whether some unit that sees the player, or some free living officer, is within 50 m.
bool police_near(const PoliceState& police, const CombatState& combat, const Vec3& player) {
  for (const PoliceUnit& unit : police.units)
    if (unit.sees && flat_distance(unit.position, player) < presence_reach) return true;
  for (const OfficerOnFoot& officer : police.officers) {
    const ArmedNpc* npc = find_character(combat, officer.npc);
    // npc is dereferenced only after character_alive has passed it, so the order of these tests
    // matters.
    if (character_alive(npc) && !npc->clip_motion && flat_distance(npc->pos, player) < presence_reach) return true;
  }
  return false;
}

void presence_and_heat(PoliceState& police, float dt, PoliceStepInput& input) {
  const Suspect& suspect = input.suspect;
  std::uint8_t near = 0;
  if (police_near(police, input.combat, suspect.position)) {
    police.unobserved_time = 0;
    near = 1;
    if (police.pursuit) police.met_in_pursuit = true;
  } else {
    police.unobserved_time += dt;
  }
  // A watched suspect gets 1 or 0 as police are near or not. An unwatched one gets 2, dropping to
  // 0 only after being met in a pursuit, with witnesses set and over 10 s without police near: at
  // 9.9 s it is still 2, at 10.1 s it is 0.
  std::uint8_t presence = near;
  if (!suspect.watched)
    presence = police.met_in_pursuit && police.witnesses && police.unobserved_time > unobserved_limit ? 0 : 2;
  const bool looks = (suspect.in_car && police.wrong_way_time > wrong_way_seen) || (!suspect.in_car && suspect.threat);
  // The sight test is made only when there is something to notice: more than 1 s of wrong-way
  // driving in a car, or a threat on foot.
  const bool seen = looks && police_sees(police, input.combat.npcs);
  const std::uint8_t zone = input.zone == 3 ? 2 : input.zone;
  heat_step(police, dt, suspect, seen, presence, zone, (police.allowed & spawn_permission) != 0, 1);
}

// Compares the flag with the value reported last time, so a chase yields one start and one end
// event however long it lasts. A change made later in the tick is reported on the next one.
void pursuit_events(PoliceState& police) {
  if (police.pursuit && !police.pursuit_reported) police.events.emplace_back(police_event::PursuitStarted{});
  if (!police.pursuit && police.pursuit_reported) {
    police.events.emplace_back(police_event::PursuitEnded{});
    police.met_in_pursuit = false;
  }
  police.pursuit_reported = police.pursuit;
  if (police.pursuit)
    for (PoliceUnit& unit : police.units) unit.alerted = true;
}

void sample_trail(PoliceState& police, float dt, const Vec3& player) {
  police.trail_tick -= dt;
  if (police.trail_tick > 0) return;
  // The timer restarts before the tests below, so a refused sample waits another half second. The
  // overshoot is dropped: with steps of 0.2 s a sample is due on the third step.
  police.trail_tick = trail_sample;
  // A position that is not a place cannot be followed back: it is left off the trail.
  if (!finite(player)) return;
  if (!police.trail.empty() && distance(police.trail.back(), player) <= trail_spacing) return;
  police.trail.push_back(player);
  if (police.trail.size() > police_trail_capacity) police.trail.pop_front();
}

}  // namespace

void police_step(PoliceState& police, float dt, PoliceStepInput& input) {
  if (!police.enabled) return;
  const float step = clamped_step(dt);
  police.clock += step;
  // What the caller took after the last step is this step's to refill.
  police.switches.clear();
  police.released.clear();
  const Suspect& suspect = input.suspect;
  police.player_pos = suspect.position;
  police.player_hidden = suspect.hidden;
  // Cleared before unit_upkeep ORs in its bits, so that a reason does not linger from the step
  // before.
  police.reasons = 0;
  input.voice.barked = false;  // no officer has spoken yet this tick

  if (driving_wrong_way(input.traffic, suspect))
    police.wrong_way_time += step;
  else
    police.wrong_way_time = 0;

  offences_from_events(police, input.combat, input.combat_events, input.traffic_events, input.sim_events);
  const std::optional<std::uint32_t> target_section =
      input.suspect_section ? *input.suspect_section : input.collision.frame_point_query_b(suspect.position);
  // Must precede the presence check: police_near reads the positions and sightings refreshed here.
  unit_upkeep(police, step, input.traffic, input.camera, input.collision, suspect, target_section);
  presence_and_heat(police, step, input);
  pursuit_events(police);
  sample_trail(police, step, suspect.position);
  police_car_spawning(police, step, input.traffic, input.collision, suspect, input.camera);
  pursuit_step(police, step, input.traffic, input.combat, input.collision, suspect, input.camera);
  if (police.witnesses && (police.allowed & spawn_permission) != 0 && !suspect.hidden)
    trail_police_car(police, step, input.traffic, input.collision, suspect, input.camera);
  officers_on_foot(police, step, input.traffic, input.combat, input.collision, suspect, input.combat_events);
  seated_officers_step(police, step, input.traffic, input.combat);
  officers_speech(police, step, input.combat, suspect, input.camera, input.combat_events, input.pedestrians,
                  input.speech, input.voice);
  road_blocks_step(police, step, input.traffic, input.combat, input.camera);
  radio_choice(police, step, suspect, input.voice.barked);
}

}  // namespace brenvik::game
