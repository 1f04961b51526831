/*
 * Gives the main loop its real time source: the steady clock, which never goes back, as one object
 * shared by the whole process.
 */
#include "brenvik/server/run/loop_clock.hpp"

#include <thread>

namespace brenvik::server {

namespace {

class SteadyLoopClock final : public LoopClock {
 public:
  LoopInstant now() override { return std::chrono::steady_clock::now(); }
  void sleep_until(LoopInstant deadline) override { std::this_thread::sleep_until(deadline); }
};

}  // namespace

LoopClock& steady_loop_clock() {
  static SteadyLoopClock clock;
  return clock;
}

}  // namespace brenvik::server
