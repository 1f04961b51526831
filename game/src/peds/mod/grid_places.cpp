// The ped grid's places: made with the grid, kept current by the brain steps' notes, and read by
// the walkers' questions about the records in reach.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "brenvik/core/platform.hpp"
#include "brenvik/game/peds/mod/activity_rules.hpp"
#include "brenvik/game/peds/mod/operations.hpp"

namespace brenvik::game {
namespace {

constexpr float cell_size = 3.0f;
constexpr float inf = std::numeric_limits<float>::infinity();

// Widens the bounds to hold a place; a place that is not finite unbounds them.
void hold(PedBox& b, float x, float z) {
  if (!std::isfinite(x) || !std::isfinite(z)) {
    b = {-inf, inf, -inf, inf};
    return;
  }
  b.x0 = std::min(b.x0, x);
  b.x1 = std::max(b.x1, x);
  b.z0 = std::min(b.z0, z);
  b.z1 = std::max(b.z1, z);
}

bool overlaps(const PedBox& a, const PedBox& b) {
  return !((a.x1 < b.x0) | (a.x0 > b.x1) | (a.z1 < b.z0) | (a.z0 > b.z1));
}

PedMotion motion_of(const Ped& p) { return {p.vel, peds_math::hypot_2d(p.vel.x, p.vel.z), in_down_group(p.state)}; }

// The record's motion, and its place into its cell's arrays if the build listed it.
void note_place(PedsState& state, std::size_t index) {
  PedGridPlaces& g = state.grid_places;
  if (!g.built || index >= g.cell_of.size()) return;
  if (index >= state.peds.size() || g.cell_of[index] == PedGridPlaces::none) return;  // an empty slot is skipped
  g.motion[index] = motion_of(state.peds[index]);
  PedCellPlaces& c = g.cells[g.cell_of[index]];
  const Vec3& p = state.peds[index].pos;
  const std::uint32_t slot = g.slot_of[index];
  // A place kept to the bit was held by the bounds when it was written, and bounds only grow:
  // only the motion is new (as when a walker is blocked where it stands).
  if (std::bit_cast<std::uint32_t>(c.x[slot]) == std::bit_cast<std::uint32_t>(p.x) &&
      std::bit_cast<std::uint32_t>(c.z[slot]) == std::bit_cast<std::uint32_t>(p.z))
    return;
  c.x[slot] = p.x;
  c.z[slot] = p.z;
  hold(c.bounds, p.x, p.z);
  hold(c.part_bounds[c.part_of[slot]], p.x, p.z);
}

// The part of a cell (1 m squares, 3 a side) that holds a place, clamped into the cell.
std::uint8_t part_at(const PedCell& cell, float x, float z) {
  const auto third = [](float c, std::int32_t k) {
    const float f = std::floor(c - static_cast<float>(k) * cell_size);
    return f >= 2 ? 2 : (f >= 1 ? 1 : 0);  // NaN in the first
  };
  return static_cast<std::uint8_t>(third(x, cell.x) * 3 + third(z, cell.z));
}

// Appends to `out` (and `places`) the listed records whose place lies in the box, in list order:
// the parts that meet the box mark their hits, which are read out ascending. A place that is not
// finite is taken: it fails no comparison.
void take_in_box(const PedCellPlaces& c, const PedBox& box, std::vector<std::uint64_t>& hits,
                 std::vector<std::uint32_t>& out, std::vector<PedPlace>* places) {
  const float* xs = c.x.data();
  const float* zs = c.z.data();
  const std::size_t words = (c.indices.size() + 63) / 64;
  if (hits.size() < words) hits.resize(words);
  std::uint64_t* bits = hits.data();
  for (std::size_t k = 0; k < PedCellPlaces::parts; ++k) {
    if (!overlaps(c.part_bounds[k], box)) continue;
    for (std::uint32_t e = c.part_begin[k]; e < c.part_begin[k + 1]; ++e) {
      const std::uint32_t slot = c.by_part[e];
      const float x = xs[slot], z = zs[slot];
      const bool in = !((x < box.x0) | (x > box.x1) | (z < box.z0) | (z > box.z1));
      bits[slot / 64] |= static_cast<std::uint64_t>(in) << (slot % 64);
    }
  }
  for (std::size_t w = 0; w < words; ++w) {
    for (std::uint64_t b = bits[w]; b != 0; b &= b - 1) {
      const std::size_t slot = w * 64 + static_cast<std::size_t>(std::countr_zero(b));
      out.push_back(c.indices[slot]);
      if (places) places->push_back({xs[slot], zs[slot]});
    }
    bits[w] = 0;
  }
}

void take_whole(const PedsState& state, const std::vector<std::uint32_t>& list, std::vector<std::uint32_t>& out,
                std::vector<PedPlace>* places) {
  out.insert(out.end(), list.begin(), list.end());
  if (!places) return;
  for (const std::uint32_t j : list) {
    const Vec3 p = j < state.peds.size() ? state.peds[j].pos : Vec3{};
    places->push_back({p.x, p.z});
  }
}

// Whether the key comes before (x, z), cells x then z ascending (the place asked for may lie
// past the 32-bit range: a neighbour of an edge cell).
bool key_before(const PedCell& k, std::int64_t x, std::int64_t z) { return k.x < x || (k.x == x && k.z < z); }

// The index in cells of a cell of this build, or none: a search of the ordered keys.
std::uint32_t find_cell(const PedGridPlaces& g, std::int64_t x, std::int64_t z) {
  const auto it = std::partition_point(g.keys.begin(), g.keys.end(), [&](const PedCell& k) { return key_before(k, x, z); });
  if (it == g.keys.end() || it->x != x || it->z != z) return PedGridPlaces::none;
  return static_cast<std::uint32_t>(it - g.keys.begin());
}

}  // namespace

void peds_build_places(PedsState& state) {
  PedGridPlaces& g = state.grid_places;
  g.built = false;
  g.keys.clear();
  if (!g.on) return;
  const std::size_t n = state.peds.size();
  g.cell_of.assign(n, PedGridPlaces::none);
  g.slot_of.resize(n);
  g.motion.resize(n);
  if (g.cells.size() < state.ped_grid.size()) g.cells.resize(state.ped_grid.size());
  for (const auto& entry : state.ped_grid) g.keys.push_back(entry.first);
  std::sort(g.keys.begin(), g.keys.end(), [](const PedCell& a, const PedCell& b) { return key_before(a, b.x, b.z); });
  const std::uint32_t count = static_cast<std::uint32_t>(g.keys.size());
  for (std::uint32_t at = 0; at < count; ++at) {
    const PedCell cell = g.keys[at];
    const std::vector<std::uint32_t>& list = state.ped_grid.find(cell)->second;
    PedCellPlaces& c = g.cells[at];
    c.cell = cell;
    c.indices = list;
    const std::size_t padded = (list.size() + 3) / 4 * 4;
    c.x.assign(padded, 0.0f);
    c.z.assign(padded, 0.0f);
    c.bounds = {inf, -inf, inf, -inf};
    // Only lists in ascending order of valid indices, as peds_build_grid makes them, each record
    // in one cell (a walker's own place is dropped by its slot in its one cell); others are read
    // whole.
    c.whole = std::ranges::adjacent_find(list, std::greater_equal<>()) != list.end() || (!list.empty() && list.back() >= n) ||
              std::ranges::any_of(list, [&](std::uint32_t i) { return g.cell_of[i] != PedGridPlaces::none; });
    if (c.whole) {
      c.bounds = {-inf, inf, -inf, inf};
      continue;
    }
    c.part_of.resize(list.size());
    c.by_part.resize(list.size());
    c.part_begin.fill(0);
    c.part_bounds.fill({inf, -inf, inf, -inf});
    for (std::uint32_t k = 0; k < list.size(); ++k) {
      const std::uint32_t i = list[k];
      const Vec3& p = state.peds[i].pos;
      g.cell_of[i] = at;
      g.slot_of[i] = k;
      g.motion[i] = motion_of(state.peds[i]);
      c.x[k] = p.x;
      c.z[k] = p.z;
      hold(c.bounds, p.x, p.z);
      c.part_of[k] = part_at(cell, p.x, p.z);
      hold(c.part_bounds[c.part_of[k]], p.x, p.z);
      ++c.part_begin[c.part_of[k] + 1];
    }
    for (std::size_t k = 0; k < PedCellPlaces::parts; ++k) c.part_begin[k + 1] += c.part_begin[k];
    std::array<std::uint32_t, PedCellPlaces::parts> fill{};
    std::copy(c.part_begin.begin(), c.part_begin.end() - 1, fill.begin());
    for (std::uint32_t k = 0; k < list.size(); ++k) c.by_part[fill[c.part_of[k]]++] = k;
  }
  // The 3 x 3 around each cell in one sweep of the ordered keys per row offset: the first key at
  // or after (x + dx, z - 1) only moves forward as the cells do.
  g.around.resize(count);
  const PedCell* keys = g.keys.data();
  for (std::int64_t dx = -1; dx <= 1; ++dx) {
    std::uint32_t from = 0;
    for (std::uint32_t at = 0; at < count; ++at) {
      const std::int64_t x = std::int64_t{keys[at].x} + dx, z = std::int64_t{keys[at].z};
      while (from < count && key_before(keys[from], x, z - 1)) ++from;
      std::uint32_t* row = &g.around[at][static_cast<std::size_t>((dx + 1) * 3)];
      row[0] = row[1] = row[2] = PedGridPlaces::none;
      for (std::uint32_t k = from; k < count && keys[k].x == x && keys[k].z <= z + 1; ++k)
        row[keys[k].z - (z - 1)] = k;
    }
  }
  g.grid_cells = count;
  g.built = true;
}

void peds_note_moved(PedsState& state, std::size_t index) { note_place(state, index); }

void peds_note_replaced(PedsState& state, std::size_t index) { note_place(state, index); }

namespace {

// The cells of the (2 reach + 1)^2 around (x, z) in order, x then z ascending: `whole(list)` for
// a list to read whole, `in_box(cell)` for a cell of this build whose places are to be read
// (one whose bounds miss the box is passed over). `hint`: where in keys the cell of (x, z) may
// be (the cell a walker was listed in), or none.
template <class Whole, class InBox>
void visit_cells_near(const PedsState& state, float x, float z, std::int64_t reach, const PedBox& box, Whole&& whole,
                      InBox&& in_box, std::uint32_t hint = PedGridPlaces::none) {
  const PedGridPlaces& g = state.grid_places;
  const PedCell c = focus_cell_of({x, 0, z}, cell_size);
  const bool usable = g.built && g.grid_cells == state.ped_grid.size();
  // A cell of this build to read: whole if its list in ped_grid changed since, else its places.
  const auto take_listed = [&](std::uint32_t at) {
    const PedCellPlaces& cell = g.cells[at];
    const auto it = state.ped_grid.find(cell.cell);
    if (it == state.ped_grid.end()) return;
    if (cell.whole || it->second != cell.indices) whole(it->second);
    else in_box(cell);
  };
  // One whose bounds miss the box is passed over.
  const auto meets = [&](std::uint32_t at) { return g.cells[at].whole | overlaps(g.cells[at].bounds, box); };
  const auto take_cell = [&](std::uint32_t at) {
    if (meets(at)) take_listed(at);
  };
  if (usable && reach == 1) {
    const bool hinted = hint < g.grid_cells && g.keys[hint].x == c.x && g.keys[hint].z == c.z;
    const std::uint32_t centre = hinted ? hint : find_cell(g, c.x, c.z);
    if (centre != PedGridPlaces::none) {
      // Which of the 3 x 3 to read, as bits, then those in order: in a crowd the bounds meet the
      // box or not at random.
      const std::array<std::uint32_t, 9>& around = g.around[centre];
      unsigned take = 0;
      for (unsigned k = 0; k < 9; ++k) {
        const bool listed = around[k] != PedGridPlaces::none;
        take |= static_cast<unsigned>(listed & meets(listed ? around[k] : centre)) << k;
      }
      for (; take != 0; take &= take - 1) take_listed(around[static_cast<std::size_t>(std::countr_zero(take))]);
      return;
    }
  }
  if (usable) {
    // Row by row: the row's cells in reach follow one another in the ordered keys, z ascending.
    for (std::int64_t dx = -reach; dx <= reach; ++dx) {
      const std::int64_t cx = c.x + dx, z0 = std::int64_t{c.z} - reach, z1 = std::int64_t{c.z} + reach;
      auto it = std::partition_point(g.keys.begin(), g.keys.end(), [&](const PedCell& k) { return key_before(k, cx, z0); });
      for (; it != g.keys.end() && it->x == cx && it->z <= z1; ++it) take_cell(static_cast<std::uint32_t>(it - g.keys.begin()));
    }
    return;
  }
  for (std::int64_t dx = -reach; dx <= reach; ++dx)
    for (std::int64_t dz = -reach; dz <= reach; ++dz) {
      const std::int64_t cx = c.x + dx, cz = c.z + dz;
      if (cx < INT32_MIN || cx > INT32_MAX || cz < INT32_MIN || cz > INT32_MAX) continue;
      const auto it = state.ped_grid.find(PedCell{static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz)});
      if (it != state.ped_grid.end()) whole(it->second);
    }
}

// A place against the test, each value computed as the footway walker defines it.
struct Judged {
  PedNeighbour n;
  bool keep = false;
};
Judged judge(std::uint32_t j, float px, float pz, const PedStripTest& t) {
  const float dx = px - t.x, dz = pz - t.z;
  const bool close_by = dx * dx + dz * dz <= t.reach_squared;
  const float ahead = t.forward_x * dx + t.forward_z * dz, side = t.side_x * dx + t.side_z * dz;
  const bool in_strip = (ahead >= 0) & (ahead < t.ahead_below) & (std::fabs(side) <= t.aside_within);
  return {{j, ahead, side, close_by, in_strip, false}, close_by || in_strip};
}

// Whether every place the test keeps lies in the box, so that the box need not be tested place
// by place: the box holds the reach and the strip (the parallelogram of forward . d in [0,
// ahead_below) and |side . d| <= aside_within) with margins far above the rounding of the
// places' own tests. False wherever that rounding could grow to them: a walker far out, a
// direction far from unit length or a strip far from square, a long strip or reach, a value
// that is not a number.
bool box_holds_test(const PedBox& box, const PedStripTest& t) {
  constexpr float far_out = 16384.0f, longest = 2.0f, widest = 64.0f;
  const float det = t.forward_x * t.side_z - t.forward_z * t.side_x;
  const bool tame = (std::fabs(t.x) < far_out) & (std::fabs(t.z) < far_out) & (std::fabs(t.forward_x) <= longest) &
                    (std::fabs(t.forward_z) <= longest) & (std::fabs(t.side_x) <= longest) &
                    (std::fabs(t.side_z) <= longest) & (std::fabs(det) >= 0.25f) & (std::fabs(t.ahead_below) <= widest) &
                    (std::fabs(t.aside_within) <= widest) & (std::fabs(t.reach_squared) <= widest * widest);
  if (!tame) return false;
  const auto holds = [&](float x0, float x1, float z0, float z1) {
    return (box.x0 <= t.x + x0) & (box.x1 >= t.x + x1) & (box.z0 <= t.z + z0) & (box.z1 >= t.z + z1);
  };
  // The reach (none below zero).
  const float r = std::sqrt(std::max(t.reach_squared, 0.0f)) * 1.001f + 0.005f;
  if (!holds(-r, r, -r, r)) return false;
  if (!(t.ahead_below > 0) || !(t.aside_within >= 0)) return true;  // no place is in the strip
  // The strip, widened: d = (a side_z - s forward_z, s forward_x - a side_x) / det for a in
  // [a0, a1], s in [-w, w].
  constexpr float widen = 0.02f, margin = 0.01f;
  const float a0 = -widen, a1 = t.ahead_below + widen, w = t.aside_within + widen;
  const float ux = t.side_z / det, uz = -t.side_x / det, vx = std::fabs(t.forward_z / det), vz = std::fabs(t.forward_x / det);
  const float x0 = std::min(a0 * ux, a1 * ux) - w * vx - margin, x1 = std::max(a0 * ux, a1 * ux) + w * vx + margin;
  const float z0 = std::min(a0 * uz, a1 * uz) - w * vz - margin, z1 = std::max(a0 * uz, a1 * uz) + w * vz + margin;
  return holds(x0, x1, z0, z1);
}

#if defined(__SSE2__)
// One block's judgements, by lane: ahead, side, and the flags as the bytes close_by, in_strip,
// motion_kept of a PedNeighbour lay them out (SSE2 runs little-endian), with the padding byte
// after them, written with them.
constexpr std::size_t judged_block = 64;
struct JudgedBlock {
  alignas(32) float aheads[judged_block];
  alignas(32) float sides[judged_block];
  alignas(32) std::uint32_t flags[judged_block];
};
static_assert(sizeof(bool) == 1 && offsetof(PedNeighbour, in_strip) == offsetof(PedNeighbour, close_by) + 1 &&
              offsetof(PedNeighbour, motion_kept) == offsetof(PedNeighbour, close_by) + 2 &&
              sizeof(PedNeighbour) == offsetof(PedNeighbour, close_by) + 4);

// Judges the places at xs[k .. k + 4), each lane computing what judge() does in the same
// operations, into `out` at k; returns the keepers as 4 bits.
template <bool boxed>
[[gnu::always_inline]] inline unsigned judge_four(const float* xs, const float* zs, std::size_t k, const PedBox& box,
                                                  const PedStripTest& t, JudgedBlock& out) {
  const __m128 x = _mm_loadu_ps(xs + k), z = _mm_loadu_ps(zs + k);
  const __m128 dx = _mm_sub_ps(x, _mm_set1_ps(t.x)), dz = _mm_sub_ps(z, _mm_set1_ps(t.z));
  const __m128 close_by = _mm_cmple_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dz, dz)), _mm_set1_ps(t.reach_squared));
  const __m128 ahead = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(t.forward_x), dx), _mm_mul_ps(_mm_set1_ps(t.forward_z), dz));
  const __m128 side = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(t.side_x), dx), _mm_mul_ps(_mm_set1_ps(t.side_z), dz));
  const __m128 in_strip =
      _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(ahead, _mm_setzero_ps()), _mm_cmplt_ps(ahead, _mm_set1_ps(t.ahead_below))),
                 _mm_cmple_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), side), _mm_set1_ps(t.aside_within)));
  _mm_store_ps(out.aheads + k, ahead);
  _mm_store_ps(out.sides + k, side);
  _mm_store_si128(reinterpret_cast<__m128i*>(out.flags + k),
                  _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_castps_si128(close_by), _mm_set1_epi32(1)),
                                            _mm_and_si128(_mm_castps_si128(in_strip), _mm_set1_epi32(0x100))),
                               _mm_set1_epi32(0x10000)));
  __m128 keeps = _mm_or_ps(close_by, in_strip);
  if constexpr (boxed)
    keeps = _mm_andnot_ps(_mm_or_ps(_mm_or_ps(_mm_cmplt_ps(x, _mm_set1_ps(box.x0)), _mm_cmpgt_ps(x, _mm_set1_ps(box.x1))),
                                    _mm_or_ps(_mm_cmplt_ps(z, _mm_set1_ps(box.z0)), _mm_cmpgt_ps(z, _mm_set1_ps(box.z1)))),
                          keeps);
  return static_cast<unsigned>(_mm_movemask_ps(keeps));
}

// judge_four for xs[k .. k + 8): the same operations lane for lane (each compare the SSE one's
// predicate; no fused multiply-add), so the same bits.
template <bool boxed>
[[gnu::target("avx2"), gnu::always_inline]] inline unsigned judge_eight(const float* xs, const float* zs, std::size_t k,
                                                                       const PedBox& box, const PedStripTest& t,
                                                                       JudgedBlock& out) {
  const __m256 x = _mm256_loadu_ps(xs + k), z = _mm256_loadu_ps(zs + k);
  const __m256 dx = _mm256_sub_ps(x, _mm256_set1_ps(t.x)), dz = _mm256_sub_ps(z, _mm256_set1_ps(t.z));
  const __m256 close_by = _mm256_cmp_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dz, dz)),
                                        _mm256_set1_ps(t.reach_squared), _CMP_LE_OS);
  const __m256 ahead =
      _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(t.forward_x), dx), _mm256_mul_ps(_mm256_set1_ps(t.forward_z), dz));
  const __m256 side = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(t.side_x), dx), _mm256_mul_ps(_mm256_set1_ps(t.side_z), dz));
  const __m256 in_strip = _mm256_and_ps(
      _mm256_and_ps(_mm256_cmp_ps(ahead, _mm256_setzero_ps(), _CMP_GE_OS),
                    _mm256_cmp_ps(ahead, _mm256_set1_ps(t.ahead_below), _CMP_LT_OS)),
      _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), side), _mm256_set1_ps(t.aside_within), _CMP_LE_OS));
  _mm256_store_ps(out.aheads + k, ahead);
  _mm256_store_ps(out.sides + k, side);
  _mm256_store_si256(reinterpret_cast<__m256i*>(out.flags + k),
                     _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_castps_si256(close_by), _mm256_set1_epi32(1)),
                                                     _mm256_and_si256(_mm256_castps_si256(in_strip), _mm256_set1_epi32(0x100))),
                                     _mm256_set1_epi32(0x10000)));
  __m256 keeps = _mm256_or_ps(close_by, in_strip);
  if constexpr (boxed)
    keeps = _mm256_andnot_ps(
        _mm256_or_ps(_mm256_or_ps(_mm256_cmp_ps(x, _mm256_set1_ps(box.x0), _CMP_LT_OS),
                                  _mm256_cmp_ps(x, _mm256_set1_ps(box.x1), _CMP_GT_OS)),
                     _mm256_or_ps(_mm256_cmp_ps(z, _mm256_set1_ps(box.z0), _CMP_LT_OS),
                                  _mm256_cmp_ps(z, _mm256_set1_ps(box.z1), _CMP_GT_OS))),
        keeps);
  return static_cast<unsigned>(_mm256_movemask_ps(keeps));
}

// The keepers of a block of judgements (as bits) into out[kept ..], in list order: the lanes past
// the list (the places' padding) are dropped, and self. The motion of each one taken is fetched
// ahead of the walker.
[[gnu::always_inline]] inline void read_out(std::uint64_t keep, std::size_t b, std::size_t in_block, std::size_t self_slot,
                                            const std::uint32_t* js, const JudgedBlock& judged, const PedMotion* motions,
                                            PedNeighbour* out, std::size_t& kept) {
  if (in_block < judged_block) keep &= (std::uint64_t{1} << in_block) - 1;
  if (self_slot - b < judged_block) keep &= ~(std::uint64_t{1} << (self_slot - b));
  for (; keep != 0; keep &= keep - 1) {
    const std::size_t l = static_cast<std::size_t>(std::countr_zero(keep));
    const std::uint32_t j = js[b + l];
    __builtin_prefetch(motions + j);
    PedNeighbour& o = out[kept++];
    o.index = j;
    o.ahead = judged.aheads[l];
    o.side = judged.sides[l];
    std::memcpy(reinterpret_cast<unsigned char*>(&o) + offsetof(PedNeighbour, close_by), &judged.flags[l], 4);
  }
}
#endif

// Takes out of out[m .. kept) the records past the end, where the list holds some: it ascends, so
// only its last can be.
[[gnu::always_inline]] inline void drop_past_records(const std::uint32_t* js, std::size_t n, std::size_t count,
                                                     PedNeighbour* out, std::size_t m, std::size_t& kept) {
  if (n == 0 || js[n - 1] < count) return;
  std::size_t to = m;
  for (std::size_t k = m; k < kept; ++k) {
    out[to] = out[k];
    to += out[k].index < count;
  }
  kept = to;
}

// Writes to out[m ..] the cell's records in the box that pass the test (other than self and
// within the records), in list order, and counts them into m. The places are judged four at a
// time, 64 places to a block whose keepers are then read out by their bits: a crowd keeps about
// one place in four, at random, which no branch per place predicts. With `boxed` false the box is
// known to hold every place the test keeps and is not tested. Self, at `self_slot` of the list
// (or none), is dropped with the block's padding. Every record of a cell read by its places is
// listed at the build, so its motion is kept.
template <bool boxed>
[[gnu::always_inline]] inline void take_near_or_ahead(const PedCellPlaces& c, const PedBox& box, const PedStripTest& t,
                                                      std::size_t self_slot, std::size_t count, const PedMotion* motions,
                                                      PedNeighbour* out, std::size_t& m) {
  const std::size_t n = c.indices.size();
  const float* xs = c.x.data();
  const float* zs = c.z.data();
  const std::uint32_t* js = c.indices.data();
  std::size_t kept = m;
#if defined(__SSE2__)
  JudgedBlock judged;
  for (std::size_t b = 0; b < n; b += judged_block) {
    const std::size_t in_block = std::min(judged_block, n - b);
    std::uint64_t keep = 0;
    for (std::size_t k = 0; k < in_block; k += 4)
      keep |= static_cast<std::uint64_t>(judge_four<boxed>(xs + b, zs + b, k, box, t, judged)) << k;
    read_out(keep, b, in_block, self_slot, js, judged, motions, out, kept);
  }
#else
  static_cast<void>(motions);
  for (std::size_t k = 0; k < n; ++k) {
    const Judged r = judge(js[k], xs[k], zs[k], t);
    const bool in_box = !boxed || !((xs[k] < box.x0) | (xs[k] > box.x1) | (zs[k] < box.z0) | (zs[k] > box.z1));
    out[kept] = r.n;
    out[kept].motion_kept = true;
    kept += r.keep & in_box & (k != self_slot);
  }
#endif
  drop_past_records(js, n, count, out, m, kept);
  m = kept;
}

#if defined(__SSE2__) && defined(__x86_64__)
constexpr bool wide_built = true;
// take_near_or_ahead judging the places eight at a time while they last (they are padded to whole
// fours, so perhaps a four after them), for processors with AVX2.
template <bool boxed>
[[gnu::target("avx2"), gnu::noinline]] void take_near_or_ahead_wide(const PedCellPlaces& c, const PedBox& box,
                                                                    const PedStripTest& t, std::size_t self_slot,
                                                                    std::size_t count, const PedMotion* motions,
                                                                    PedNeighbour* out, std::size_t& m) {
  const std::size_t n = c.indices.size();
  const float* xs = c.x.data();
  const float* zs = c.z.data();
  const std::uint32_t* js = c.indices.data();
  std::size_t kept = m;
  JudgedBlock judged;
  for (std::size_t b = 0; b < n; b += judged_block) {
    const std::size_t in_block = std::min(judged_block, n - b), fours = (in_block + 3) / 4 * 4;
    std::uint64_t keep = 0;
    std::size_t k = 0;
    for (; k + 8 <= fours; k += 8)
      keep |= static_cast<std::uint64_t>(judge_eight<boxed>(xs + b, zs + b, k, box, t, judged)) << k;
    if (k < fours) keep |= static_cast<std::uint64_t>(judge_four<boxed>(xs + b, zs + b, k, box, t, judged)) << k;
    read_out(keep, b, in_block, self_slot, js, judged, motions, out, kept);
  }
  drop_past_records(js, n, count, out, m, kept);
  m = kept;
}
bool wide_supported() { return core::processor_has_avx2(); }
#else
constexpr bool wide_built = false;
template <bool boxed>
void take_near_or_ahead_wide(const PedCellPlaces& c, const PedBox& box, const PedStripTest& t, std::size_t self_slot,
                             std::size_t count, const PedMotion* motions, PedNeighbour* out, std::size_t& m) {
  take_near_or_ahead<boxed>(c, box, t, self_slot, count, motions, out, m);
}
bool wide_supported() { return false; }
#endif

// Whether the questions may judge eight places at a time (tests turn it off to hold the two
// scans equal).
std::atomic<bool> wide_allowed{true};

}  // namespace

void peds_allow_wide_scan(bool allowed) { wide_allowed.store(allowed, std::memory_order_relaxed); }

bool peds_wide_scan() { return wide_built && wide_allowed.load(std::memory_order_relaxed) && wide_supported(); }

void peds_in_box_near(const PedsState& state, float x, float z, std::int64_t reach, const PedBox& box,
                      std::vector<std::uint32_t>& out, std::vector<PedPlace>* places) {
  visit_cells_near(
      state, x, z, reach, box, [&](const std::vector<std::uint32_t>& list) { take_whole(state, list, out, places); },
      [&](const PedCellPlaces& cell) { take_in_box(cell, box, state.grid_places.hits, out, places); });
}

std::size_t peds_near_or_ahead(const PedsState& state, std::size_t self, const PedBox& box, const PedStripTest& test,
                               std::vector<PedNeighbour>& out) {
  const std::size_t count = state.peds.size();
  const PedGridPlaces& g = state.grid_places;
  const std::size_t listed = g.built ? g.cell_of.size() : 0;
  std::size_t m = 0;
  const bool boxed = !box_holds_test(box, test);
  const bool wide = peds_wide_scan();
  // Self is listed in the cell the build put it in, if any.
  const PedCellPlaces* const self_cell =
      self < listed && g.cell_of[self] != PedGridPlaces::none ? &g.cells[g.cell_of[self]] : nullptr;
  const auto room = [&](std::size_t more) {
    if (out.size() < m + more) out.resize(std::max(m + more, 2 * out.size()));
  };
  visit_cells_near(
      state, test.x, test.z, 1, box,
      [&](const std::vector<std::uint32_t>& list) {
        room(list.size());
        for (const std::uint32_t j : list) {
          const Vec3 p = j < count ? state.peds[j].pos : Vec3{};
          const Judged r = judge(j, p.x, p.z, test);
          out[m] = r.n;
          out[m].motion_kept = j < listed && g.cell_of[j] != PedGridPlaces::none;
          m += r.keep & (j != self) & (j < count);
        }
      },
      [&](const PedCellPlaces& cell) {
        room(cell.indices.size());
        const std::size_t self_slot = &cell == self_cell ? g.slot_of[self] : std::numeric_limits<std::size_t>::max();
        if (wide) {
          if (boxed) take_near_or_ahead_wide<true>(cell, box, test, self_slot, count, g.motion.data(), out.data(), m);
          else take_near_or_ahead_wide<false>(cell, box, test, self_slot, count, g.motion.data(), out.data(), m);
        } else if (boxed) {
          take_near_or_ahead<true>(cell, box, test, self_slot, count, g.motion.data(), out.data(), m);
        } else {
          take_near_or_ahead<false>(cell, box, test, self_slot, count, g.motion.data(), out.data(), m);
        }
      },
      self < g.cell_of.size() ? g.cell_of[self] : PedGridPlaces::none);
  return m;
}

std::optional<std::uint32_t> peds_least_in_box_near(const PedsState& state, float x, float z, std::int64_t reach,
                                                    const PedBox& box, const std::function<bool(std::uint32_t)>& meets) {
  std::optional<std::uint32_t> least;
  visit_cells_near(
      state, x, z, reach, box,
      [&](const std::vector<std::uint32_t>& list) {
        for (const std::uint32_t j : list)
          if ((!least || j < *least) && meets(j)) least = j;
      },
      [&](const PedCellPlaces& c) {
        // A cell read by its places lists ascending indices: it is read up to its first index that
        // meets, or to one not below the least so far. Its places are tested one by one (the
        // parts' bounds only pass over places outside the box).
        const float* xs = c.x.data();
        const float* zs = c.z.data();
        for (std::size_t slot = 0; slot < c.indices.size(); ++slot) {
          const std::uint32_t j = c.indices[slot];
          if (least && j >= *least) return;
          const float px = xs[slot], pz = zs[slot];
          const bool in = !((px < box.x0) | (px > box.x1) | (pz < box.z0) | (pz > box.z1));
          if (in && meets(j)) {
            least = j;
            return;
          }
        }
      });
  return least;
}

}  // namespace brenvik::game
