#pragma once
// The monotonic clock the simulation's periodic reports are timed by; tests hand in their own.

#include <chrono>

namespace brenvik::sim {

using MonotonicInstant = std::chrono::steady_clock::time_point;

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual MonotonicInstant now() const = 0;
};

// The process's steady clock.
const MonotonicClock& steady_clock();

// Seconds from `since` to `now`: whole seconds as f32 plus the nanoseconds / 1e9.
float seconds_between(MonotonicInstant since, MonotonicInstant now);

}  // namespace brenvik::sim
