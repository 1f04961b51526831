/*
 * Runs one step of the police of every listed player in a bubble. `update_bubble_police` matches
 * the records to the player list, applies the queued hits and reads the pedestrians once, then
 * gives each player his turn: his suspect and combat entry are set up, the combat step runs, its
 * events and the queued reports feed the police step, and what that leaves behind becomes notices,
 * pedestrians and car marks. Traffic, pedestrians and marks are shared by the turns, while queues
 * such as `reports` and `npc_hits` are emptied as they are read, so no entry is handled twice.
 */
#include "brenvik/multisim/police/police_update.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "brenvik/game/combat/hitbox/capsules.hpp"
#include "brenvik/game/combat/state/damage.hpp"
#include "brenvik/game/combat/step/combat_step.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/police/heat/heat.hpp"
#include "brenvik/game/police/officers/characters.hpp"
#include "brenvik/game/police/reset.hpp"
#include "brenvik/game/police/road_block_site.hpp"
#include "brenvik/game/police/step.hpp"
#include "brenvik/multisim/police/ped_events.hpp"
#include "brenvik/multisim/police/player_suspect.hpp"
#include "brenvik/sim/car_clips/car_clips.hpp"
#include "brenvik/sim/peds/simulation/ped_handover.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/stream/road_blocks.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "police_log.hpp"
#include "presence.hpp"

namespace brenvik::multisim {
namespace {

using HitOwners = std::unordered_map<std::uint32_t, std::uint32_t>;

constexpr std::uint32_t arrest_clip_from_front = 2076;  // from behind: 2075
constexpr float arrest_fallback_seconds = 7.0f;
constexpr float health_floor = 0.01f;

const PoliceSummary default_summary{};

// What the update reads of the bubble's pedestrians once, before any player's police runs.
struct PedsReading {
  std::vector<game::SimEvent> events;
  PedEventsByOwner by_owner;  // the events filed by their owners, found once for all players
  std::vector<Vec3> witnesses;
  game::QuietSpeech quiet;  // the speech record of a bubble without pedestrians
  std::optional<game::SpeechRecord> speech;
  game::VoiceFlags voice{};

  // Falls back to `quiet` when no pedestrians were read, so the police step gets a record either
  // way.
  game::SpeechRecord speech_record() { return speech ? *speech : quiet.record(); }
};

// What the update shares with each player's turn.
struct SharedInputs {
  sim::TrafficSim& traffic;
  sim::PedSim* peds;
  const HitOwners& hit_owners;
  PoliceMarks& marks;
  const PoliceContext& context;
  PedsReading& pedestrians;
  const std::vector<PolicePresence>& presence;
  const UnitsByX& units;
};

void drop_leavers(PoliceRecords& police, sim::TrafficSim& traffic, std::span<const PolicePlayer> players) {
  // The listed ids sorted once: a crowd's every record looked up among every player adds up.
  std::vector<std::uint32_t> ids;
  ids.reserve(players.size());
  for (const PolicePlayer& p : players) ids.push_back(p.player_id);
  std::sort(ids.begin(), ids.end());
  for (auto it = police.begin(); it != police.end();) {
    const std::uint32_t id = it->first;
    const bool listed = std::binary_search(ids.begin(), ids.end(), id);
    if (listed) {
      ++it;
      continue;
    }
    // Disbanding needs the record's state and combat, so it comes before the erase; the traffic
    // outlives the record.
    game::police_disband(it->second.state, traffic.traffic, it->second.combat);
    it = police.erase(it);
  }
}

void add_joiners(PoliceRecords& police, const PoliceContext& context) {
  for (const PolicePlayer& player : context.players)
    if (!police.contains(player.player_id))
      police.emplace(player.player_id,
                     new_player_police(context.police_on, context.witnesses, game::police_seed(player.player_id),
                                       context.origin, context.officer_car_clips));
}

}  // namespace

// Lands the hits queued on each record's characters, then charges kills to the shooters. Kills are
// gathered first because the offence goes on the shooter's own record, which may be any in the
// map.
void apply_police_hits(PoliceRecords& police) {
  struct Kill {
    std::uint32_t shooter = 0;
    Vec3 from;
  };
  std::vector<Kill> kills;
  for (auto& [player, record] : police) {
    const std::vector<NpcHit> hits = std::exchange(record.npc_hits, {});
    for (const NpcHit& hit : hits) {
      // The character is looked up before and after the damage, so just the hit that ends its life
      // counts as a kill, not later ones on the body.
      const bool alive_before = game::character_alive(game::find_character(record.combat, game::ActorId{hit.npc}));
      // Id 0 stands for the record's own player in its combat state; anyone else shares one marker
      // id, which `take_combat_events` filters by.
      const std::uint32_t attacker = hit.shooter == player ? 0 : other_player_attacker_id;
      game::damage_npc(record.combat, hit.npc, attacker, hit.part, hit.damage, hit.from, hit.direction);
      const bool dead_after = !game::character_alive(game::find_character(record.combat, game::ActorId{hit.npc}));
      if (alive_before && dead_after && hit.shooter != player) kills.push_back({hit.shooter, hit.from});
    }
  }
  // A shooter without a record here is passed over. Within `update_bubble_police` the report is
  // handled in his turn of the same update.
  for (const Kill& kill : kills)
    if (const auto shooter = police.find(kill.shooter); shooter != police.end())
      shooter->second.reports.push_back(player_report::Offence{officer_killed_offence, kill.from});
}

namespace {

void read_pedestrians(sim::PedSim* peds, std::span<const PolicePlayer> players, const HitOwners& hit_owners,
                      PedsReading& out) {
  if (peds == nullptr) return;
  sim::PedsPoliceView view = sim::ped_positions_for_police(*peds);
  // Copied out, so the list that the filed indices refer to stays as it is while the players'
  // turns run.
  out.events.assign(view.ped_events.begin(), view.ped_events.end());
  std::vector<std::optional<std::uint32_t>> owners;
  owners.reserve(out.events.size());
  for (const game::SimEvent& event : out.events) owners.push_back(ped_event_owner(event, players, hit_owners));
  out.by_owner.build(owners);
  out.witnesses = std::move(view.witnesses);
  out.speech.emplace(view.speech);
  out.voice = view.voice;
}

void merge_road_blocks(PlayerPolice& record, const std::optional<PoliceRoadBlocks>& blocks) {
  // The revision saves the search once a set has been merged. A new revision only adds sites with
  // unseen ids; sites already known stay as they are, even if the new set lacks them.
  if (!blocks || record.road_block_revision == blocks->revision) return;
  auto& sites = record.state.road_block_sites;
  for (const sim::RoadBlockGroup& group : blocks->groups) {
    const bool known =
        std::any_of(sites.begin(), sites.end(), [&](const game::RoadBlockSite& s) { return s.id == group.id; });
    if (!known) sites.push_back(game::road_block_site(group.id, group.centre, group.records));
  }
  record.road_block_revision = blocks->revision;
}

// The player's entry in his police's combat state. His hit clock runs here: the combat step runs
// only its characters' clocks, and a hit stops the next one until the clock passes the delay.
void place_player(game::CombatState& combat, const PolicePlayer& player, const PoliceSummary& summary,
                  const Vec3& heading_dir, float dt) {
  game::PlayerView& view = combat.player;
  // A NaN or infinite step would spoil the clock for good and a negative one would turn it back,
  // so these are skipped.
  if (std::isfinite(dt) && dt > 0) view.vitals.since_hit += dt;
  view.position = player.position;
  view.velocity = player.velocity;
  view.heading = std::atan2(heading_dir.x, heading_dir.z);
  const bool crouching = !player.in_car && summary.crouching != 0;
  view.flags[2] = crouching ? 1 : 0;
  view.capsules = game::hit_capsules(player.position, view.heading, crouching, false, 1.0f);
  view.aiming = player.aim.has_value();
  if (player.aim) {
    view.aim_origin = player.aim->position;
    view.aim_direction = player.aim->direction;
  }
  // The target weight scales the full health: a NaN health counts as the floor.
  const float weight = std::fmin(std::fmax(summary.health / 100.0f, health_floor), 1.0f);
  // Health 50 gives half of `max_health` and 150 the full amount; a present player at 0 still gets
  // 1 per cent, and one who is not present gets none.
  view.vitals.health = summary.present != 0 ? weight * view.vitals.max_health : 0.0f;
}

// The combat step's events as the police step takes them: hits on the player become notices,
// shots count in `shots_fired`; kills by characters and hits by other players are left out.
std::vector<game::CombatEvent> take_combat_events(PlayerPolice& record) {
  std::vector<game::CombatEvent> events = std::exchange(record.combat.events, {});
  // This pass must come before the erasing below, as it counts from the full list. Id 0 is the
  // player: hits on him by anyone else give a notice, and shots by anyone else are counted.
  for (const game::CombatEvent& event : events) {
    if (event.kind == game::combat_event::hit)
      if (const auto* hit = std::get_if<game::HitEvent>(&event.payload); hit && hit->target == 0 && hit->attacker != 0)
        record.notices.push_back(police_notice::PlayerHit{hit->amount});
    if (event.kind == game::combat_event::shot)
      if (const auto* shot = std::get_if<game::ShotEvent>(&event.payload); shot && shot->shooter != 0)
        ++record.shots_fired[shot->shooter];
  }
  // The player's own kills, with attacker 0, stay in the list, as do hits by him and by
  // characters.
  std::erase_if(events, [](const game::CombatEvent& event) {
    if (event.kind == game::combat_event::killed)
      if (const auto* killed = std::get_if<game::KilledEvent>(&event.payload)) return killed->attacker != 0;
    if (event.kind == game::combat_event::hit)
      if (const auto* hit = std::get_if<game::HitEvent>(&event.payload))
        return hit->attacker == other_player_attacker_id;
    return false;
  });
  return events;
}

// Reported shots join the combat events as fired by id 0. They are added after
// `take_combat_events` has done its counting, and reach the police step of the same turn.
void handle_reports(PlayerPolice& record, const PoliceSummary& summary, std::vector<game::CombatEvent>& events) {
  const std::vector<PlayerReport> reports = std::exchange(record.reports, {});
  for (const PlayerReport& report : reports) {
    if (const auto* shot = std::get_if<player_report::Shot>(&report)) {
      events.push_back({game::combat_event::shot,
                        game::ShotEvent{0, shot->origin, shot->direction, summary.weapon.value_or(0)}});
    } else {
      // Kinds below 8, above 15 or with the police off are refused by the heat itself.
      game::report_offence(record.state, std::get<player_report::Offence>(report).kind, record.combat);
    }
  }
}

float arrest_seconds(const sim::CarClips& clips, bool from_behind) {
  // Subtracting 1 selects 2075 for an arrest from behind; with the clip missing the arrest still
  // runs out, after 7 seconds.
  const auto clip = clips.tracks.find(arrest_clip_from_front - (from_behind ? 1 : 0));
  return clip != clips.tracks.end() ? clip->second.duration : arrest_fallback_seconds;
}

// Times the arrest the police state holds. Its first step sends the notice and starts the clock at
// 0; once the clip's length is reached the bust is raised. With steps of 0.5 s and the 7 s
// fallback that is the 14th step, since the first one adds its own time too.
void run_arrest(PlayerPolice& record, const PoliceContext& context) {
  const std::optional<game::Arrest>& arrest = record.state.arrest;
  if (!arrest) {
    // An arrest that ends early clears the flag, so the next one sends its own notice and starts a
    // new clock.
    record.arrest_notice_sent = false;
    return;
  }
  if (!record.arrest_notice_sent) {
    record.notices.push_back(police_notice::Arresting{arrest->from_behind});
    record.arrest_notice_sent = true;
    record.arrest_timer = 0;
  }
  record.arrest_timer += context.dt;
  if (record.arrest_timer >= arrest_seconds(context.officer_car_clips, arrest->from_behind))
    game::police_raise_busted(record.state);
}

void log_events(std::uint32_t player, PlayerPolice& record, sim::TrafficSim& traffic) {
  // Taken out first, so the loop is untouched by what `police_reset` does to the state.
  const std::vector<game::PoliceEvent> events = std::exchange(record.state.events, {});
  for (const game::PoliceEvent& event : events) {
    if (std::holds_alternative<game::police_event::PursuitStarted>(event) ||
        std::holds_alternative<game::police_event::PursuitEnded>(event)) {
      police_log().info("multisim: player {}: {} (heat {:.1f})", player, game::debug_text(event), record.state.heat);
    } else if (std::holds_alternative<game::police_event::Busted>(event)) {
      police_log().info("multisim: player {} busted", player);
      record.notices.push_back(police_notice::Busted{});
      // Cleared here so that an arrest starting before the next `run_arrest` is treated as new.
      record.arrest_notice_sent = false;
      game::police_reset(record.state, traffic.traffic, record.combat);
    } else {
      police_log().debug("multisim: player {}: police {}", player, game::debug_text(event));
    }
  }
}

void queue_cues(PlayerPolice& record) {
  const std::vector<game::VoiceOut> cues = std::exchange(record.state.radio_out, {});
  for (const game::VoiceOut& cue : cues) {
    if (cue.kind == 1)
      record.notices.push_back(police_notice::PlacedCue{cue.a, cue.b, cue.position});
    else
      record.notices.push_back(police_notice::Cue{cue.a, cue.b});
  }
}

// Released officers walk on as pedestrians; without pedestrians, or refused, they are gone.
void release_officers(PlayerPolice& record, sim::PedSim* peds) {
  // The list is emptied even without pedestrians, or the officers would pile up until some exist.
  const std::vector<game::ReleasedOfficer> released = std::exchange(record.state.released, {});
  if (peds == nullptr) return;
  for (const game::ReleasedOfficer& officer : released) {
    game::PedSpawnRequest request;
    request.model = officer.model;
    request.command = game::ped_commands::Wander{};
    request.position = officer.position;
    request.heading = officer.heading;
    game::ped_spawn_request(peds->peds, std::move(request));
  }
}

void queue_heat_notice(PlayerPolice& record) {
  const std::uint8_t heat = notice_heat(record.state.heat);
  const std::uint8_t pursuit = record.state.pursuit ? 1 : 0;
  // The comparison uses the rounded heat: going from 42.1 to 42.4 sends nothing, while 42.6 sends
  // 43.
  if (heat == record.last_heat && pursuit == record.last_pursuit) return;
  record.last_heat = heat;
  record.last_pursuit = pursuit;
  record.notices.push_back(police_notice::HeatChanged{heat, pursuit});
}

bool given_up(const game::PoliceTactic& tactic) {
  return std::holds_alternative<game::tactic::Stopped>(tactic) || std::holds_alternative<game::tactic::CrewOut>(tactic);
}

// Marks are shared by all players' police, and the outcome does not depend on whose turn comes
// first: chasing overwrites a mark, blocking adds one only where none is. A car blocking for one
// player and chasing for another ends as chasing. Wrecked, patrolling, leaving and given-up units
// add nothing.
void mark_police_cars(const game::PoliceState& state, PoliceMarks& marks) {
  for (const game::PoliceUnit& unit : state.units) {
    if (unit.wrecked) continue;
    const game::PoliceTactic& tactic = unit.tactic;
    if (std::holds_alternative<game::tactic::Patrol>(tactic) || std::holds_alternative<game::tactic::Leave>(tactic))
      continue;
    if (std::holds_alternative<game::tactic::Blocking>(tactic)) {
      marks.try_emplace(unit.car, PoliceMark{1, 0});
    } else if (!given_up(tactic)) {
      PoliceMark& mark = marks[unit.car];
      mark.in_action = 1;
      mark.chasing = 1;
    }
  }
}

void update_player(const PolicePlayer& player, PlayerPolice& record, SharedInputs& bubble) {
  const PoliceContext& context = bubble.context;
  // A listed player without a summary runs on the defaults instead of being skipped.
  const auto found = context.summaries.find(player.player_id);
  const PoliceSummary& summary = found != context.summaries.end() ? found->second : default_summary;

  merge_road_blocks(record, context.road_blocks);
  record.last_in_car = player.in_car ? 1 : 0;

  game::Suspect suspect = player_suspect(player, summary, context.car_models);
  std::optional<std::optional<std::uint32_t>> section;  // the suspect's, asked once for both
  record.state.seen_by_others =
      seen_by_other_police(bubble.presence, &bubble.units, player.player_id, suspect, context.collision, section);

  std::vector<game::SimEvent> ped_events;
  bubble.pedestrians.by_owner.append_events_of(player.player_id, bubble.pedestrians.events, ped_events);

  // The player's entry must be current before the combat step runs against it, and the reports and
  // the arrest must be dealt with before the police step.
  place_player(record.combat, player, summary, suspect.heading, context.dt);
  game::combat_step(record.combat, context.collision, context.dt);
  std::vector<game::CombatEvent> combat_events = take_combat_events(record);
  handle_reports(record, summary, combat_events);
  run_arrest(record, context);

  game::PoliceStepInput input{bubble.traffic.traffic,
                              record.combat,
                              context.collision,
                              combat_events,
                              bubble.traffic.events,
                              ped_events,
                              bubble.pedestrians.witnesses,
                              bubble.pedestrians.speech_record(),
                              suspect,
                              player.aim,
                              bubble.pedestrians.voice,
                              police_zone(player.position, context.origin, summary.zone_class),
                              section};
  game::police_step(record.state, context.dt, input);

  // A bust resets the state in here, so the heat notice and car marks below describe the police
  // after it.
  log_events(player.player_id, record, bubble.traffic);
  queue_cues(record);
  release_officers(record, bubble.peds);
  queue_heat_notice(record);
  mark_police_cars(record.state, bubble.marks);
}

// Drops the counters of characters that have left the combat state, which would otherwise gather
// as officers come and go.
void prune_shot_counters(PlayerPolice& record) {
  std::erase_if(record.shots_fired, [&](const auto& entry) {
    return game::find_character(record.combat, game::ActorId{entry.first}) == nullptr;
  });
}

}  // namespace

// Records are matched to the list before the hits land, so leavers' officers take none and a
// newcomer can already be charged with a kill. Presence is collected after the hits and before the
// first turn, as each turn asks what the other players' police see.
void update_bubble_police(PoliceRecords& police, sim::TrafficSim& traffic, sim::PedSim* peds,
                          const HitOwners& hit_owners, PoliceMarks& marks, const PoliceContext& context) {
  drop_leavers(police, traffic, context.players);
  add_joiners(police, context);
  apply_police_hits(police);

  PedsReading pedestrians;
  read_pedestrians(peds, context.players, hit_owners, pedestrians);
  std::vector<PolicePresence> presence;
  collect_police_presence(police, presence);
  UnitsByX units;
  order_units_by_x(presence, units);
  // Marks are rebuilt from nothing each step, so a car whose unit left or gave up loses its mark.
  if (!marks.empty()) marks.clear();

  SharedInputs bubble{traffic, peds, hit_owners, marks, context, pedestrians, presence, units};
  for (const PolicePlayer& player : context.players) {
    const auto record = police.find(player.player_id);
    if (record != police.end()) update_player(player, record->second, bubble);
  }
  for (auto& [player, record] : police) prune_shot_counters(record);
}

}  // namespace brenvik::multisim
