#pragma once
// Waiting for the bubbles' set-ups that run on their own threads (the world without load_at_once).

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "brenvik/multisim/world.hpp"
#include "world/bubble_setups.hpp"

namespace brenvik::multisim::test {

// One set-up pass, then further passes until no set-up is pending (at most ten seconds).
inline void finish_setups(MultisimWorld& world) {
  setup_bubble(world);
  for (int pass = 0; pass < 2000 && world.setups && !world.setups->pending.empty(); ++pass) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    setup_bubble(world);
  }
  if (world.setups) EXPECT_TRUE(world.setups->pending.empty());
}

}  // namespace brenvik::multisim::test
