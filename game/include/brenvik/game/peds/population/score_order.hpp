#pragma once
// The realisation's scoring and ranking of records: the reach test without the root for most
// lengths, and a radix sort that gives the order std::sort gives the (score, index) pairs, in
// time linear in their number.

#include <cstdint>
#include <utility>
#include <vector>

namespace brenvik::game {

using ScoredRecord = std::pair<float, std::uint32_t>;  // score, record index

// Whether std::hypot(dx, dz) <= bound, for a finite bound of at least the least normal float:
// told from the square in double when the length is surely on one side, by the root only near
// the bound.
bool hypot_within(float dx, float dz, float bound);

// Sorts `ranked` by score, equal scores (-0 and +0 among them) by index, as std::sort of the
// pairs does. The scores are not NaN, and the indices are distinct and ascending on entry.
// `scratch` is working space of any size and content.
void sort_by_score(std::vector<ScoredRecord>& ranked, std::vector<ScoredRecord>& scratch);

}  // namespace brenvik::game
