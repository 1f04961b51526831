/*
 * Writes the periodic log reports on the pedestrians. write_peds_reports decides whether a report
 * is due, and the helpers above it build the text from the simulation's state and counters.
 */
#include <map>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "brenvik/core/text.hpp"
#include "brenvik/game/world/vec_math.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/peds/simulation/peds_tick.hpp"
#include "peds_log.hpp"

namespace brenvik::sim {
namespace {

// An activity's name: its debug form cut before the first space or brace.
std::string activity_name(const game::PedActivity& activity) {
  std::string text = game::debug_text(activity);
  // Without a space or brace the search gives npos, and the minimum keeps the whole text.
  text.resize(std::min(text.find_first_of(" {"), text.size()));
  return text;
}

// The map keeps the names sorted, so successive reports list the states in the same order.
std::string state_counts(const game::PedsState& peds) {
  std::map<std::string, std::uint64_t> counts;
  for (const game::Ped& p : peds.peds)
    if (p.real) ++counts[activity_name(p.state)];
  std::string out = "{";
  for (const auto& [name, count] : counts) {
    if (out.size() > 1) out += ", ";
    out += fmt::format("{}: {}", core::quote(name), count);
  }
  return out + "}";
}

std::string lane_text(const std::optional<std::uint32_t>& lane) {
  return lane ? fmt::format("Some({})", *lane) : std::string("None");
}

void log_debug_report(const PedSim& sim, const Vec3& focus) {
  peds_log().info("peds: states {}", state_counts(sim.peds));
  for (const game::Ped& p : sim.peds.peds) {
    // Written as a negated <= so that a NaN distance is skipped too.
    if (!p.real || !(game::distance(p.pos, focus) <= ped_debug_radius)) continue;
    peds_log().info("ped {} {} at [{:.1f}, {:.1f}, {:.1f}] lane {} s {:.1f} dir {} lat {:.2f} fear {:.1f}",
                    game::debug_text(p.id), game::debug_text(p.state), p.pos.x, p.pos.y, p.pos.z, lane_text(p.lane),
                    p.s, core::format_float(p.dir, core::FloatForm::display), p.lat, p.fear);
  }
}

void log_timing_report(const PedSim& sim) {
  const game::PedsStats& stats = sim.peds.stats;
  // Seconds to microseconds per step: 0.002 s over 10 steps gives 200. Before the first step the
  // divisor is 1.
  const double per_step = stats.seconds * 1e6 / static_cast<double>(std::max<std::uint64_t>(stats.steps, 1));
  peds_log().info(
      "peds: {} records ({} real) on {} lanes, {} models, {:.1f} µs per update, {} posed this frame ({:.0f} µs "
      "animation), {} drawn ({} draws)",
      stats.records, stats.real, stats.lanes, sim.model_ready.size(), per_step, sim.pose_cache.posed,
      sim.anim_seconds * 1e6, sim.drawn, sim.draws);
}

}  // namespace

void write_peds_reports(PedSim& sim, const Vec3& focus, const MonotonicClock& clock) {
  // Profiling alone gives the timing line; debugging adds the states and the pedestrians near the
  // focus. Both share last_report, so one period paces them.
  if (!sim.debug && !sim.profile) return;
  const MonotonicInstant now = clock.now();
  if (!(seconds_between(sim.last_report, now) >= ped_report_period)) return;
  if (sim.debug) log_debug_report(sim, focus);
  sim.last_report = now;
  log_timing_report(sim);
}

}  // namespace brenvik::sim
