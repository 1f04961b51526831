/*
 * Keeps the client's record of received snapshot ticks and works out which tick to show, 3 ticks
 * behind the newest.
 */
#include "brenvik/net/protocol/client_clock.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"

namespace brenvik::net::protocol {

// Bit i of ack_bits stands for tick ack - 1 - i. With ack 10, tick 12 shifts the bits by 2 and
// sets bit 1 for tick 10; a late 11 then sets bit 0.
void SnapshotAcks::receive(std::uint32_t tick) {
  if (tick > ack) {
    const std::uint32_t shift = tick - ack;
    // Shifting a 32-bit value by 32 or more is undefined in C++.
    ack_bits = shift >= 32 ? 0 : ack_bits << shift;
    if (ack != 0 && shift <= 32) ack_bits |= std::uint32_t{1} << (shift - 1);
    ack = tick;
  } else if (tick < ack && ack - tick <= 32) {
    ack_bits |= std::uint32_t{1} << (ack - tick - 1);
  }
  // The same tick again, or one older by more than 32 ticks, changes nothing.
}

std::uint32_t clock_field(double shown_tick) {
  // Hundredths of a tick, 3 ticks ahead of the shown one: 10.25 becomes 1325, and anything below
  // -3 becomes 0.
  return core::saturate_cast<std::uint32_t>(core::fmax((shown_tick + 3.0) * 100.0, 0.0));
}

double ShownTick::update(double seconds_since_newest, std::uint32_t ack, double elapsed_seconds) {
  const double raw = seconds_since_newest / kTickSeconds + static_cast<double>(ack) - 3.0;
  double shown = raw;
  if (shown_) {
    const double predicted = *shown_ + elapsed_seconds / kTickSeconds;
    // A gap of up to 4 ticks is closed gradually: 0.1 s closes 20% of it, 0.5 s or more all of it.
    // A larger gap jumps straight to raw.
    if (std::fabs(raw - predicted) <= 4.0)
      shown = predicted + (raw - predicted) * core::fmin(2.0 * elapsed_seconds, 1.0);
  }
  shown_ = shown;
  return shown;
}

}  // namespace brenvik::net::protocol
