#pragma once
// A block database that answers the pedestrians' clip queries: in the pedestrians' grid column,
// each descriptor's number is the clip id it names, and its bytes are those that tell apart the
// kinds that query the same grid row (walking, running and standing; the gestures and dives;
// lying down).

#include <cstdint>
#include <span>
#include <vector>

#include "brenvik/testkit/anim/blockdb_writer.hpp"

namespace brenvik::testkit {

struct PedBlockSpec {
  std::uint32_t clip = 0;     // the descriptor's number
  std::uint8_t row = 0;       // the query's row byte it answers: 0, 6, 18, 20 or 32
  std::int8_t gait = 0;       // byte 35, criterion 0: 1 walking, 3 running, 0 standing
  std::int8_t pose = 1;       // byte 45, criterion 4: 5 lying down, else 1
  std::int8_t gesture = 0;    // byte 46, criterion 9 in row 32: 7 look, 4 yawn, 6 fist, 42/41 dive right/left
};

// Slot 0 of each row's cell in the pedestrians' column runs over that row's clips, which must be
// consecutive numbers; the generic column is empty.
BlockDbSpec ped_block_database(std::span<const PedBlockSpec> blocks);

// The answers of the sample disc's database: walk 1, run 2, stand 3, look 4, yawn 5, fist 6,
// dive right 7, dive left 8, hands up (and cower) 9, fall 10, down 11.
std::vector<PedBlockSpec> sample_ped_blocks();

}  // namespace brenvik::testkit
