#pragma once
// The main loop's time source: the steady clock in the program, scripted readings in tests.

#include <chrono>

namespace brenvik::server {

using LoopInstant = std::chrono::steady_clock::time_point;

class LoopClock {
 public:
  virtual ~LoopClock() = default;
  virtual LoopInstant now() = 0;
  virtual void sleep_until(LoopInstant deadline) = 0;
};

// The steady clock and a real sleep.
LoopClock& steady_loop_clock();

}  // namespace brenvik::server
