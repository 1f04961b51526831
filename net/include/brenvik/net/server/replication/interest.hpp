#pragma once
// The candidate walk of one client and tick: the records within the client's radius around its
// reference point, cell by cell of the table's grid, each with its priority, staleness / (d / 25 + 1).

#include <cstdint>
#include <optional>
#include <unordered_map>

#include <glm/vec3.hpp>

#include "brenvik/net/server/replication/entity_table.hpp"
#include "brenvik/net/server/replication/replication.hpp"

namespace brenvik::net::server {

// Lazy: each `next` yields the next candidate until none is left. The staleness is 1000 for an
// entity `known` does not hold, else the ticks since it was last sent, at least 1. The client's
// own player is never a candidate. Holds references into the table and `known`; each candidate
// points at its record in `known` (records stay where they are while others come and go).
// The second form finds the records through the client's slots, which must stand for `known`
// as it is (the replication keeps them so): the same candidates, without a hash lookup each.
class InterestWalk {
 public:
  InterestWalk(const EntityTable& table, const glm::vec3& point, float radius, std::uint32_t own_player,
               std::unordered_map<std::uint32_t, KnownEntity>& known, std::uint32_t tick);
  InterestWalk(const EntityTable& table, const glm::vec3& point, float radius, std::uint32_t own_player,
               const KnownSlots& known, std::uint32_t tick);
  std::optional<InterestCandidate> next();

 private:
  InterestWalk(const EntityTable& table, const glm::vec3& point, float radius, std::uint32_t own_player,
               std::unordered_map<std::uint32_t, KnownEntity>* known, const KnownSlots* known_slots,
               std::uint32_t tick);
  bool next_cell();
  KnownEntity* known_of(const NetEntity& record, std::uint32_t& last_sent) const;

  const EntityTable& table_;
  std::unordered_map<std::uint32_t, KnownEntity>* known_ = nullptr;  // one of the two
  const KnownSlots* known_slots_ = nullptr;
  glm::vec3 point_;
  float radius_squared_;
  std::uint32_t own_player_;
  std::uint32_t tick_;
  std::int64_t centre_x_, centre_z_, reach_;
  std::int64_t dx_, dz_;
  bool by_cells_;  // walk the square of cells; else (a square larger than the grid) the grid's cells
  const std::vector<std::uint32_t>* cell_ = nullptr;
  std::size_t in_cell_ = 0;
  decltype(EntityTable::grid)::const_iterator grid_at_;
  bool done_ = false;
};

inline InterestWalk interest_candidates(const EntityTable& table, const glm::vec3& point, float radius,
                                        std::uint32_t own_player,
                                        std::unordered_map<std::uint32_t, KnownEntity>& known,
                                        std::uint32_t tick) {
  return InterestWalk(table, point, radius, own_player, known, tick);
}

}  // namespace brenvik::net::server
