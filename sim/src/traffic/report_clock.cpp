/*
 * Supplies a shared clock that reads std::chrono::steady_clock, and turns two instants into
 * seconds.
 */
#include "brenvik/sim/traffic/report_clock.hpp"

namespace brenvik::sim {
namespace {

class SteadyClock final : public MonotonicClock {
 public:
  MonotonicInstant now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const MonotonicClock& steady_clock() {
  static const SteadyClock clock;
  return clock;
}

float seconds_between(MonotonicInstant since, MonotonicInstant now) {
  // Whole seconds and the remainder become floats separately: 5.25 s is 5 plus 250000000 / 1e9.
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - since);
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = (elapsed - whole).count();
  return static_cast<float>(whole.count()) + static_cast<float>(nanos) / 1e9f;
}

}  // namespace brenvik::sim
