// The between-step queues the network server fills from its clients: reports and hits for a
// player's police, hits on a bubble's pedestrians.
#include <cmath>
#include <string_view>
#include <variant>

#include "brenvik/game/combat/mod/combat_event.hpp"
#include "brenvik/game/world/vec_math.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "world_log.hpp"

namespace brenvik::multisim {
namespace {

// Refusals and drops are warned at most once a second of world clock.
constexpr double drop_warning_period = 1.0;

// Selects the counter and the wording that note_drop uses.
enum class Queue { reports, hits, ped_hits };

// Counts a dropped entry and perhaps warns about it. The owner is a player id for reports and
// hits, but a bubble id for pedestrian hits.
void note_drop(MultisimWorld& world, Queue queue, std::uint32_t owner, std::string_view why) {
  QueueDrops& drops = world.queue_drops;
  std::string_view what;
  switch (queue) {
    case Queue::reports:
      ++drops.reports;
      what = "a report for player";
      break;
    case Queue::hits:
      ++drops.hits;
      what = "a hit on a police character of player";
      break;
    case Queue::ped_hits:
      ++drops.ped_hits;
      what = "a pedestrian hit in bubble";
      break;
  }
  // One timestamp serves all three queues: a dropped report warned about at 5.0 silences a dropped
  // hit at 5.5, which still shows in the totals of the next warning.
  if (drops.warned_at && world.clock - *drops.warned_at < drop_warning_period) return;
  drops.warned_at = world.clock;
  world_log().warn("multisim: {} {} dropped ({}); so far {} reports, {} hits and {} pedestrian hits dropped", what,
                   owner, why, drops.reports, drops.hits, drops.ped_hits);
}

// Why the report cannot be used, or nothing when it can.
const char* report_refusal(const PlayerReport& report) {
  if (const auto* shot = std::get_if<player_report::Shot>(&report))
    return game::finite(shot->origin) && game::finite(shot->direction) ? nullptr : "not finite";
  // Whatever is not a shot is read as an offence; a further alternative in the variant would make
  // std::get throw here.
  const auto& offence = std::get<player_report::Offence>(report);
  // The limit is inclusive, so last_offence_kind itself passes.
  if (offence.kind > last_offence_kind) return "no such offence";
  return game::finite(offence.place) ? nullptr : "not finite";
}

bool hit_finite(const NpcHit& hit) {
  return std::isfinite(hit.damage) && game::finite(hit.from) && game::finite(hit.direction);
}

}  // namespace

// Reports for a player without a record are ignored and not counted as drops. Content is checked
// before space, so a bad report meeting a full queue is logged for its content.
void player_queue_event(MultisimWorld& world, std::uint32_t player, const PlayerReport& report) {
  const auto found = world.player_table.find(player);
  if (found == world.player_table.end()) return;
  if (const char* refusal = report_refusal(report)) return note_drop(world, Queue::reports, player, refusal);
  std::vector<PlayerReport>& queue = found->second.reports;
  // A full queue keeps its older entries and turns the new one away.
  if (queue.size() >= queued_reports_limit) return note_drop(world, Queue::reports, player, "queue full");
  queue.push_back(report);
}

void player_queue_item(MultisimWorld& world, std::uint32_t player, const NpcHit& hit) {
  const auto found = world.player_table.find(player);
  if (found == world.player_table.end()) return;
  if (!hit_finite(hit)) return note_drop(world, Queue::hits, player, "not finite");
  std::vector<NpcHit>& queue = found->second.items;
  if (queue.size() >= queued_hits_limit) return note_drop(world, Queue::hits, player, "queue full");
  queue.push_back(hit);
}

// Queues a player's hit on a pedestrian of the bubble. An unknown bubble or an event of another
// kind is ignored without being counted; the later refusals are counted against the bubble.
void bubble_push_input(MultisimWorld& world, std::uint32_t bubble_id, const game::CombatEvent& event,
                       std::uint32_t player) {
  Bubble* bubble = bubble_by_id(world, bubble_id);
  if (!bubble || event.kind != game::combat_event::hit) return;
  const auto* hit = std::get_if<game::HitEvent>(&event.payload);
  // Targets numbered below hit_owner_base are refused, so they never enter hit_owners.
  if (!hit || hit->target < hit_owner_base) return note_drop(world, Queue::ped_hits, bubble_id, "not a pedestrian");
  if (!std::isfinite(hit->amount) || !game::finite(hit->point) || !game::finite(hit->direction))
    return note_drop(world, Queue::ped_hits, bubble_id, "not finite");
  if (bubble->ped_hits.size() >= queued_ped_hits_limit)
    return note_drop(world, Queue::ped_hits, bubble_id, "queue full");
  // Written only after every check, so a refused hit leaves the owner alone. The latest hit wins:
  // if player 3 and then player 7 hit the same target, 7 is recorded.
  bubble->hit_owners.insert_or_assign(hit->target, player);
  bubble->ped_hits.push_back(event);
}

}  // namespace brenvik::multisim
