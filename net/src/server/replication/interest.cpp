/*
 * Yields the entities within a horizontal radius of a point, one candidate per call, each with a
 * send priority. next() drains the current grid cell and asks next_cell() for another when it runs
 * out, then known_of() looks up the client's record of the entity, if there is one. Candidates
 * come in cell order, not by priority, so ranking is the caller's work. The walk holds a pointer
 * and an iterator into the table's grid, so the grid must not change until the walk ends.
 */
#include "brenvik/net/server/replication/interest.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/core/num.hpp"

namespace brenvik::net::server {

InterestWalk::InterestWalk(const EntityTable& table, const glm::vec3& point, float radius, std::uint32_t own_player,
                           std::unordered_map<std::uint32_t, KnownEntity>& known, std::uint32_t tick)
    : InterestWalk(table, point, radius, own_player, &known, nullptr, tick) {}

InterestWalk::InterestWalk(const EntityTable& table, const glm::vec3& point, float radius, std::uint32_t own_player,
                           const KnownSlots& known, std::uint32_t tick)
    : InterestWalk(table, point, radius, own_player, nullptr, &known, tick) {}

// Both public constructors end here with exactly one of the two known pointers set; known_of()
// chooses its lookup by that.
InterestWalk::InterestWalk(const EntityTable& table, const glm::vec3& point, float radius, std::uint32_t own_player,
                           std::unordered_map<std::uint32_t, KnownEntity>* known, const KnownSlots* known_slots,
                           std::uint32_t tick)
    : table_(table),
      known_(known),
      known_slots_(known_slots),
      point_(point),
      radius_squared_(radius * radius),
      own_player_(own_player),
      tick_(tick) {
  const GridCell centre = grid_cell_of(point.x, point.z);
  centre_x_ = centre.x;
  centre_z_ = centre.z;
  // Rounded up: a radius of 2.5 cells gives a reach of 3, so a square of 7 by 7, or 49 cells. The
  // cast saturates, so a huge radius stays in range.
  reach_ = core::saturate_cast<std::int32_t>(std::ceil(radius / grid_cell_size));
  if (reach_ < 0) reach_ = 0;
  // A square of cells larger than the grid itself: visit the grid's cells that lie in it instead,
  // so that a huge radius costs no more than the table's size.
  const double side = 2.0 * static_cast<double>(reach_) + 1.0;
  by_cells_ = side * side <= static_cast<double>(table.grid.size());
  dx_ = -reach_;
  // One short of the first cell, because next_cell() steps before it looks.
  dz_ = -reach_ - 1;
  grid_at_ = table.grid.begin();
  done_ = !(radius >= 0.0f);  // a negative or NaN radius holds nothing
}

bool InterestWalk::next_cell() {
  if (by_cells_) {
    while (true) {
      if (++dz_ > reach_) {
        dz_ = -reach_;
        if (++dx_ > reach_) return false;
      }
      const std::int64_t x = centre_x_ + dx_, z = centre_z_ + dz_;
      // Narrowing such a coordinate would wrap it to a cell on the far side of the world.
      if (x < INT32_MIN || x > INT32_MAX || z < INT32_MIN || z > INT32_MAX) continue;
      const auto found = table_.grid.find({static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)});
      if (found == table_.grid.end()) continue;
      cell_ = &found->second;
      in_cell_ = 0;
      return true;
    }
  }
  while (grid_at_ != table_.grid.end()) {
    const auto& [cell, positions] = *grid_at_++;
    if (std::abs(static_cast<std::int64_t>(cell.x) - centre_x_) > reach_ ||
        std::abs(static_cast<std::int64_t>(cell.z) - centre_z_) > reach_)
      continue;
    cell_ = &positions;
    in_cell_ = 0;
    return true;
  }
  return false;
}

// The id check guards against a slot that now stands for another entity. On null, last_sent is
// left as the caller set it.
KnownEntity* InterestWalk::known_of(const NetEntity& record, std::uint32_t& last_sent) const {
  if (known_slots_) {
    const std::vector<KnownSlot>& slots = known_slots_->slots;
    if (record.slot >= slots.size() || slots[record.slot].id != record.id) return nullptr;
    last_sent = slots[record.slot].last_sent;
    return slots[record.slot].known;
  }
  const auto found = known_->find(record.id);
  if (found == known_->end()) return nullptr;
  last_sent = found->second.last_sent;
  return &found->second;
}

std::optional<InterestCandidate> InterestWalk::next() {
  while (!done_) {
    if (!cell_ || in_cell_ >= cell_->size()) {
      if (!next_cell()) {
        done_ = true;
        break;
      }
      continue;
    }
    const NetEntity& record = table_.entities.at((*cell_)[in_cell_++]);
    const float dx = record.world.x - point_.x, dz = record.world.z - point_.z;
    // Cells reach past the circle, so each entity is tested, ignoring height. The negated form
    // also drops NaN positions.
    if (!(dx * dx + dz * dz <= radius_squared_)) continue;
    if (record.player && *record.player == own_player_) continue;
    float staleness = 1000.0f;
    std::uint32_t last = 0;
    KnownEntity* known = known_of(record, last);
    if (known) {
      staleness = static_cast<float>(std::max<std::uint32_t>(last > tick_ ? 0 : tick_ - last, 1));
    }
    const float dy = record.world.y - point_.y;
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Unknown entities count as 1000 ticks stale. Distance here includes height and halves the
    // priority at 25 units: last sent 10 ticks ago gives 5 there, unknown gives 500.
    return InterestCandidate{&record, staleness / (d / 25.0f + 1.0f), known};
  }
  return std::nullopt;
}

}  // namespace brenvik::net::server
