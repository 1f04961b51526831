/*
 * Names, sums and compares the time spent in the phases of server updates.
 */
#include "brenvik/net/server/server/update_phases.hpp"

namespace brenvik::net::server {

// The names must stand in the order of the enum, since the phase is used as an unchecked index.
std::string_view update_phase_name(UpdatePhase phase) {
  static constexpr std::array<std::string_view, update_phase_count> names{
      "reads", "clients", "players", "registry", "world", "table", "snapshots", "blobs", "sends"};
  return names[std::size_t(phase)];
}

double UpdatePhases::total() const {
  double sum = 0;
  for (const double s : seconds) sum += s;
  return sum;
}

// Subtracts two readings of running totals, so before must be the earlier one.
UpdatePhases phases_since(const UpdatePhases& before, const UpdatePhases& after) {
  UpdatePhases since;
  for (std::size_t i = 0; i < update_phase_count; ++i) since.seconds[i] = after.seconds[i] - before.seconds[i];
  since.updates = after.updates - before.updates;
  since.steps = after.steps - before.steps;
  since.police_job_seconds = after.police_job_seconds - before.police_job_seconds;
  return since;
}

// On a tie the earlier phase wins; with all times zero it is the first.
UpdatePhase slowest_phase(const UpdatePhases& phases) {
  std::size_t slowest = 0;
  for (std::size_t i = 1; i < update_phase_count; ++i) {
    if (phases.seconds[i] > phases.seconds[slowest]) slowest = i;
  }
  return UpdatePhase(slowest);
}

}  // namespace brenvik::net::server
