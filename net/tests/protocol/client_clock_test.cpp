// Acknowledgement bits and the clock field that a client puts into its state.
#include <gtest/gtest.h>

#include "brenvik/net/protocol/client_clock.hpp"

namespace brenvik::net::protocol {
namespace {

TEST(SnapshotAcks, TicksInAnyOrder) {
  struct Case {
    std::vector<std::uint32_t> ticks;
    std::uint32_t ack, bits;
  };
  const Case cases[] = {
      {{10, 12, 11}, 12, 3},                   // bit 0 for tick 11, bit 1 for tick 10
      {{10}, 10, 0},                           // the first snapshot sets no bit
      {{10, 10}, 10, 0},                       // the same tick again is dropped
      {{10, 11, 12, 13}, 13, 7},
      {{5, 37}, 37, 1u << 31},                 // 32 newer: the old ack lands in bit 31
      {{5, 38}, 38, 0},                        // 33 newer: everything shifted out
      {{40, 8}, 40, 1u << 31},                 // 32 older: bit 31
      {{40, 7}, 40, 0},                        // 33 older: dropped
      {{10, 11, 20}, 20, (1u << 8) | (1u << 9)},  // 11 and 10 move up with the shift
  };
  for (const auto& c : cases) {
    SnapshotAcks acks;
    for (auto t : c.ticks) acks.receive(t);
    EXPECT_EQ(acks.ack, c.ack);
    EXPECT_EQ(acks.ack_bits, c.bits);
  }
}

TEST(ClockField, ClampsToTheU32Range) {
  EXPECT_EQ(clock_field(-3.5), 0u);
  EXPECT_EQ(clock_field(-3.0), 0u);
  EXPECT_EQ(clock_field(0.0), 300u);
  EXPECT_EQ(clock_field(10.25), 1325u);
  EXPECT_EQ(clock_field(5e7), 4294967295u);
}

TEST(ShownTick, FollowsTheNewestSnapshot) {
  ShownTick shown;
  // First update: the raw value, 3 ticks behind the newest snapshot plus the time since it.
  EXPECT_DOUBLE_EQ(shown.update(0.1, 100, 0.0), 100.0);  // 0.1 s = 3 ticks
  // Predicted 101 after 1/30 s; raw 102 is within 4: moved towards it by 2 × elapsed.
  const double dt = 1.0 / 30.0;
  EXPECT_NEAR(shown.update(0.1 + 2 * dt, 100, dt), 101.0 + 1.0 * (2 * dt), 1e-9);
  // A jump of more than 4 ticks takes the raw value.
  EXPECT_NEAR(shown.update(0.0, 200, dt), 197.0, 1e-9);
}

}  // namespace
}  // namespace brenvik::net::protocol
