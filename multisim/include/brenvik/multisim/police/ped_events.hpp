#pragma once
// Which player a pedestrian event of the tick belongs to. Only witnesses and hurts count: a
// witness goes to the player nearest the event; a hurt by a player's car to the nearest player
// in a car (nobody when none drives); a hurt by a player's shot or blow to the player who hit
// that pedestrian, else the nearest; any other hurt to the nearest.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "brenvik/game/world/sim_types.hpp"
#include "brenvik/multisim/police/police_update.hpp"

namespace brenvik::multisim {

// The player the event belongs to, or none. Distances are squared 3-D, the first listed player
// winning a tie; a distance that is not a number never counts as nearer.
std::optional<std::uint32_t> ped_event_owner(const game::SimEvent& event, std::span<const PolicePlayer> players,
                                             const std::unordered_map<std::uint32_t, std::uint32_t>& hit_owners);

// Appends to `out`, in order, the events that belong to `player`.
void attributed_ped_events(std::span<const game::SimEvent> events, std::span<const PolicePlayer> players,
                           const std::unordered_map<std::uint32_t, std::uint32_t>& hit_owners, std::uint32_t player,
                           std::vector<game::SimEvent>& out);

// The events' indices filed by owner, so that each player's events are found without a walk of
// every event for every player: `owners` holds each event's owner (ped_event_owner's answer).
struct PedEventsByOwner {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // (owner, event index), in that order

  void build(std::span<const std::optional<std::uint32_t>> owners);
  // Appends to `out`, in order, the events of `events` (those `owners` was built from) that
  // belong to `player`: what attributed_ped_events gives.
  void append_events_of(std::uint32_t player, std::span<const game::SimEvent> events,
                        std::vector<game::SimEvent>& out) const;
};

}  // namespace brenvik::multisim
