#pragma once
// The phases of one server update, in the order they run, and the seconds each took, summed over
// the updates until the program's statistics read and zero them. Together they account for the
// whole of `server_update`: the transports' reads, the clients' messages and states, each world
// step's phases (as many steps as the update made), the blob pieces and the sends.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brenvik::net::server {

enum class UpdatePhase : std::uint8_t {
  reads,      // the transports pumped, their connection events handled
  clients,    // refusals timed out, every client's messages and states read
  players,    // each step: the players moved to their last states
  registry,   // each step: the placed entities' pass before the world and their feedback after it
  world,      // each step: the shared world's step
  table,      // each step: rides, the replicated table rebuilt, controls, respawns, speech, map
  snapshots,  // each step: every client's snapshot made and queued
  blobs,      // blob pieces served
  sends,      // every transport's packets sent
};
inline constexpr std::size_t update_phase_count = 9;

std::string_view update_phase_name(UpdatePhase phase);

struct UpdatePhases {
  std::array<double, update_phase_count> seconds{};
  std::uint32_t updates = 0;  // server updates summed
  std::uint32_t steps = 0;    // world steps they made (none to four each)
  // The police updates inside those steps' bubble jobs, summed over the jobs: time on the pool's
  // threads, so no part of the world phase's wall time and possibly more than it.
  double police_job_seconds = 0;

  double& operator[](UpdatePhase phase) { return seconds[std::size_t(phase)]; }
  double operator[](UpdatePhase phase) const { return seconds[std::size_t(phase)]; }
  double total() const;
};

// What `after` summed beyond `before` (the phases of the updates between the two readings).
UpdatePhases phases_since(const UpdatePhases& before, const UpdatePhases& after);

// Adds the time since its last lap (or its making, or restart) to a phase.
class PhaseClock {
 public:
  explicit PhaseClock(UpdatePhases& phases) : phases_(phases), last_(std::chrono::steady_clock::now()) {}
  void lap(UpdatePhase phase) {
    const auto now = std::chrono::steady_clock::now();
    if (now > last_) phases_[phase] += std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }
  void restart() { last_ = std::chrono::steady_clock::now(); }

 private:
  UpdatePhases& phases_;
  std::chrono::steady_clock::time_point last_;
};

// The phase that took the longest; the first in order on a tie.
UpdatePhase slowest_phase(const UpdatePhases& phases);

}  // namespace brenvik::net::server
