#pragma once
// A monotonic clock for tests of the periodic reports.

#include <chrono>

#include "brenvik/sim/traffic/report_clock.hpp"

namespace brenvik::testkit::sim {

// A test's monotonic clock: it stands still until advanced.
class ManualClock : public brenvik::sim::MonotonicClock {
 public:
  brenvik::sim::MonotonicInstant now() const override { return now_; }
  void advance(double seconds) {
    now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  }

 private:
  brenvik::sim::MonotonicInstant now_{std::chrono::hours(1)};
};

}  // namespace brenvik::testkit::sim
