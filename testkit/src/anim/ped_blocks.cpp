/*
 * Turns a list of pedestrian clips into a block database spec. One pass writes each clip's
 * descriptor and tracks the lowest and highest clip of its row; a second turns each row's range
 * into one slot.
 */
#include "brenvik/testkit/anim/ped_blocks.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace brenvik::testkit {
namespace {

constexpr std::uint8_t ped_column = 4;  // the pedestrians' grid column of the database
constexpr std::uint8_t rows = 33;       // every row a pedestrian query names

}  // namespace

BlockDbSpec ped_block_database(std::span<const PedBlockSpec> blocks) {
  BlockDbSpec spec;
  spec.columns = ped_column + 1;
  spec.rows = rows;
  std::uint32_t count = 0;
  for (const auto& b : blocks) count = std::max(count, b.clip + 1);
  // Sized by the highest clip number, so numbers without a block keep the default descriptor.
  spec.descriptors.assign(count, block_descriptor(0));
  std::map<std::uint8_t, std::pair<std::uint32_t, std::uint32_t>> runs;  // row -> first, last
  for (const auto& b : blocks) {
    // Criterion 1 (byte 39) is 11 in every pedestrian query.
    spec.descriptors[b.clip] = block_descriptor(0, {{35, b.gait}, {39, 11}, {45, b.pose}, {46, b.gesture}});
    auto [it, fresh] = runs.try_emplace(b.row, b.clip, b.clip);
    it->second.first = std::min(it->second.first, b.clip);
    it->second.second = std::max(it->second.second, b.clip);
  }
  for (const auto& [row, run] : runs) {
    std::size_t in_row = 0;
    for (const auto& b : blocks) in_row += b.row == row;
    // A slot names its clips by count and first number, so gaps can't be expressed: clips 4 and 6
    // span 3 numbers but count 2, and throw.
    if (run.second - run.first + 1 != in_row) throw std::invalid_argument("a row's clips must be consecutive");
    spec.slot(ped_column, row, 0) = {run.second - run.first + 1, run.first, -1};
  }
  return spec;
}

std::vector<PedBlockSpec> sample_ped_blocks() {
  return {
      {1, 0, 1},           {2, 0, 3},           {3, 0, 0},           {4, 32, 0, 1, 7},  {5, 32, 0, 1, 4},
      {6, 32, 0, 1, 6},    {7, 32, 0, 1, 42},   {8, 32, 0, 1, 41},   {9, 20},           {10, 18},
      {11, 6, 0, 5},
  };
}

}  // namespace brenvik::testkit
