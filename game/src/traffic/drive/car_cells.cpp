#include "brenvik/game/traffic/drive/car_cells.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/drive/car_route.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr std::ptrdiff_t short_column = 16;

// The quotients outside the 32-bit range, and NaN: out of line, so that the common case inlines.
[[gnu::noinline]] std::int32_t saturated_cell(float q) { return core::saturate_cast<std::int32_t>(std::floor(q)); }

std::int32_t cell_of(float coordinate) {
  const float q = coordinate / CarCells::cell_size;
  // Inside the 32-bit range the truncation is exact and so is its conversion back (below 2^23
  // every integer is a float, above it every float is an integer): floor is the truncation, one
  // less where that rounded a negative quotient up. Outside the range, and for NaN, saturate.
  if (q > -2147483648.0f && q < 2147483648.0f) {
    const auto truncated = static_cast<std::int32_t>(q);
    return static_cast<float>(truncated) > q ? truncated - 1 : truncated;
  }
  return saturated_cell(q);
}

// Column-major, both in signed order: column x 2^32 + (row + 2^31).
std::int64_t key_of(std::int32_t column, std::int32_t row) {
  return static_cast<std::int64_t>(column) * (std::int64_t{1} << 32) + (static_cast<std::int64_t>(row) + (std::int64_t{1} << 31));
}
std::int32_t column_of(std::int64_t key) { return static_cast<std::int32_t>(key >> 32); }
std::int32_t row_of(std::int64_t key) {
  return static_cast<std::int32_t>((key & 0xFFFFFFFF) - (std::int64_t{1} << 31));
}

}  // namespace

std::int32_t car_cell_of(float coordinate) { return cell_of(coordinate); }

void CarCells::build(std::span<const TrafficCar> cars) {
  entries_.clear();
  unfiled_.clear();
  urgent_.clear();
  min_column_ = 0;
  max_column_ = -1;
  for (std::size_t i = 0; i < cars.size(); ++i) {
    const Vec3 p = car_position(cars[i]);
    const auto index = static_cast<std::uint32_t>(i);
    const LaneCandidate& candidate = cars[i].lane_candidate;
    if (candidate.kind != LaneCandidate::none && candidate.urgent != 0) urgent_.push_back(index);
    if (!(std::isfinite(p.x) && std::isfinite(p.z))) {
      unfiled_.push_back(index);
      continue;
    }
    const std::int32_t column = cell_of(p.x);
    if (entries_.empty() || column < min_column_) min_column_ = column;
    if (entries_.empty() || column > max_column_) max_column_ = column;
    entries_.push_back({key_of(column, cell_of(p.z)), index});
  }
  const auto by_key_then_car = [](const Entry& a, const Entry& b) {
    return a.key != b.key ? a.key < b.key : a.car < b.car;
  };
  // The column table costs one slot per column: kept to a few per car, whatever the positions.
  column_starts_.clear();
  const std::int64_t span = static_cast<std::int64_t>(max_column_) - min_column_ + 1;
  if (entries_.empty() || span > 4 * static_cast<std::int64_t>(entries_.size()) + 64) {
    std::sort(entries_.begin(), entries_.end(), by_key_then_car);
    return;
  }
  // Filed by column with a counting pass, which keeps car order within a column; then each
  // column, a few cars, is put in row order. The order is the full sort's by key, then car.
  column_starts_.assign(static_cast<std::size_t>(span) + 1, 0);
  for (const Entry& e : entries_) ++column_starts_[static_cast<std::size_t>(column_of(e.key) - min_column_) + 1];
  for (std::size_t c = 1; c < column_starts_.size(); ++c) column_starts_[c] += column_starts_[c - 1];
  by_column_.resize(entries_.size());
  for (const Entry& e : entries_) {
    std::uint32_t& next = column_starts_[static_cast<std::size_t>(column_of(e.key) - min_column_)];
    by_column_[next++] = e;
  }
  // Each slot now holds its column's end, which is the next column's start: shift them back.
  for (std::size_t c = column_starts_.size() - 1; c > 0; --c) column_starts_[c] = column_starts_[c - 1];
  column_starts_[0] = 0;
  entries_.swap(by_column_);
  for (std::size_t c = 0; c + 1 < column_starts_.size(); ++c) {
    const auto first = entries_.begin() + column_starts_[c], end = entries_.begin() + column_starts_[c + 1];
    if (end - first > 32) {
      std::sort(first, end, by_key_then_car);
      continue;
    }
    for (auto it = first; it != end; ++it)  // insertion sort: stable, so cars stay in list order
      for (auto at = it; at != first && at->key < (at - 1)->key; --at) std::iter_swap(at, at - 1);
  }
}

void CarCells::collect(float x0, float z0, float x1, float z1, std::vector<std::uint32_t>& out) const {
  if (!unfiled_.empty()) out.insert(out.end(), unfiled_.begin(), unfiled_.end());
  if (entries_.empty() || !(x0 <= x1) || !(z0 <= z1)) return;
  const std::int32_t c0 = std::max(cell_of(x0), min_column_), c1 = std::min(cell_of(x1), max_column_);
  const std::int32_t r0 = cell_of(z0), r1 = cell_of(z1);
  if (c0 > c1) return;
  const auto by_key = [](const Entry& e, std::int64_t key) { return e.key < key; };
  // A window wider than the list holds entries is cheaper to filter in one pass.
  if (static_cast<std::int64_t>(c1) - c0 >= static_cast<std::int64_t>(entries_.size())) {
    for (const Entry& e : entries_) {
      const std::int32_t column = column_of(e.key), row = row_of(e.key);
      if (column >= c0 && column <= c1 && row >= r0 && row <= r1) out.push_back(e.car);
    }
    return;
  }
  const Entry* const all = entries_.data();
  const Entry* const all_end = all + entries_.size();
  for (std::int64_t column = c0; column <= c1; ++column) {
    const auto c = static_cast<std::int32_t>(column);
    const Entry* first = all;
    const Entry* end = all_end;
    if (!column_starts_.empty()) {
      const auto slot = static_cast<std::size_t>(column - min_column_);
      first = all + column_starts_[slot];
      end = all + column_starts_[slot + 1];
    }
    const std::int64_t low = key_of(c, r0), last = key_of(c, r1);
    // A column of a few cars is read from its start, cheaper than a search; a long one (or the
    // whole list, without the column table) is searched. The keys ascend: past the rows below the
    // window, then the window's own.
    const Entry* it = end - first <= short_column ? first : std::lower_bound(first, end, low, by_key);
    while (it != end && it->key < low) ++it;
    for (; it != end && it->key <= last; ++it) out.push_back(it->car);
  }
}

void candidates_near(const CarCells& cells, std::span<const CellCircle> circles, std::vector<std::uint32_t>& out) {
  out.clear();
  if (circles.empty()) return;
  float x0 = circles[0].x - circles[0].reach, x1 = circles[0].x + circles[0].reach;
  float z0 = circles[0].z - circles[0].reach, z1 = circles[0].z + circles[0].reach;
  for (const CellCircle& c : circles.subspan(1)) {
    x0 = core::fmin(x0, c.x - c.reach), x1 = core::fmax(x1, c.x + c.reach);
    z0 = core::fmin(z0, c.z - c.reach), z1 = core::fmax(z1, c.z + c.reach);
  }
  cells.collect(x0, z0, x1, z1, out);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

}  // namespace brenvik::game::traffic
