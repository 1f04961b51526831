#pragma once
// How a client fills the acknowledgement and clock fields of its state: which snapshots it has
// received, and its estimate of the server tick that it is showing.

#include <cstdint>
#include <optional>

namespace brenvik::net::protocol {

// `ack` is the newest snapshot tick received; bit i of `ack_bits` the snapshot of tick ack - 1 - i.
struct SnapshotAcks {
  std::uint32_t ack = 0;
  std::uint32_t ack_bits = 0;
  void receive(std::uint32_t tick);
};

// (shown tick + 3) × 100, at least 0, saturating at the largest u32.
std::uint32_t clock_field(double shown_tick);

// The shown tick: the raw value from the newest snapshot and the time since it arrived,
// smoothed towards it while the two agree within 4 ticks.
class ShownTick {
 public:
  static constexpr double kTickSeconds = 1.0 / 30.0;
  double update(double seconds_since_newest, std::uint32_t ack, double elapsed_seconds);

 private:
  std::optional<double> shown_;
};

}  // namespace brenvik::net::protocol
