/*
 * Decides which player's police hears of each pedestrian event. `ped_event_owner` names at most
 * one player per event, from the recorded hit owners or by distance. `attributed_ped_events` asks
 * it afresh for one player, while `PedEventsByOwner` files owners found beforehand so that many
 * players can each fetch theirs. Both give a player's events in their original order.
 */
#include "brenvik/multisim/police/ped_events.hpp"

#include <algorithm>
#include <limits>

namespace brenvik::multisim {
namespace {

float squared_distance(const Vec3& a, const Vec3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

std::optional<std::uint32_t> nearest_player(std::span<const PolicePlayer> players, const Vec3& at, bool drivers_only) {
  std::optional<std::uint32_t> nearest;
  float best = std::numeric_limits<float>::infinity();
  for (const PolicePlayer& player : players) {
    if (drivers_only && !player.in_car) continue;
    const float d = squared_distance(player.position, at);
    // The first listed player keeps a tie; a NaN is never nearer.
    if (d < best || (!nearest && d == best)) {
      best = d;
      nearest = player.player_id;
    }
  }
  return nearest;
}

}  // namespace

std::optional<std::uint32_t> ped_event_owner(const game::SimEvent& event, std::span<const PolicePlayer> players,
                                             const std::unordered_map<std::uint32_t, std::uint32_t>& hit_owners) {
  if (const auto* witness = std::get_if<game::sim_event::Witness>(&event))
    return nearest_player(players, witness->position, false);
  const auto* hurt = std::get_if<game::sim_event::Hurt>(&event);
  if (hurt == nullptr) return std::nullopt;
  // Only drivers are considered for a car's hit, so with nobody driving the event has no owner.
  if (std::holds_alternative<game::hurt::PlayerCar>(hurt->cause)) return nearest_player(players, hurt->position, true);
  if (std::holds_alternative<game::hurt::PlayerShot>(hurt->cause) ||
      std::holds_alternative<game::hurt::PlayerMelee>(hurt->cause)) {
    // A shot or blow belongs to the recorded hit owner however far off he is; without an entry it
    // falls through to the nearest player, driving or not.
    const auto owner = hit_owners.find(hurt->ped.value + hit_owner_base);
    if (owner != hit_owners.end()) return owner->second;
  }
  return nearest_player(players, hurt->position, false);
}

void attributed_ped_events(std::span<const game::SimEvent> events, std::span<const PolicePlayer> players,
                           const std::unordered_map<std::uint32_t, std::uint32_t>& hit_owners, std::uint32_t player,
                           std::vector<game::SimEvent>& out) {
  for (const game::SimEvent& event : events)
    if (ped_event_owner(event, players, hit_owners) == player) out.push_back(event);
}

void PedEventsByOwner::build(std::span<const std::optional<std::uint32_t>> owners) {
  entries.clear();
  for (std::size_t i = 0; i < owners.size(); ++i)
    if (owners[i]) entries.emplace_back(*owners[i], static_cast<std::uint32_t>(i));
  // Sorting the (owner, index) pairs puts each owner's events side by side, in event order.
  std::sort(entries.begin(), entries.end());
}

void PedEventsByOwner::append_events_of(std::uint32_t player, std::span<const game::SimEvent> events,
                                        std::vector<game::SimEvent>& out) const {
  // Index 0 is the lowest, so the search lands on the player's first entry.
  const auto first = std::lower_bound(entries.begin(), entries.end(), std::pair<std::uint32_t, std::uint32_t>{player, 0});
  for (auto it = first; it != entries.end() && it->first == player; ++it)
    if (it->second < events.size()) out.push_back(events[it->second]);
}

}  // namespace brenvik::multisim
