/*
 * Runs one traffic tick: it takes in loaded models, places parked cars about once a second, asks
 * for models still needed, advances the traffic and publishes its events. The first player is the
 * focus of the step, and the others are passed as extra focus points. The host delivers models in
 * its own time, so a name requested in one tick is collected by a later one. Periodic reports are
 * written when the debug or profile switch is on.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fmt/ranges.h>

#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/spawn/traffic_step.hpp"
#include "brenvik/game/world/vec_math.hpp"
#include "brenvik/sim/traffic/traffic_tick.hpp"
#include "traffic_log.hpp"

namespace brenvik::sim {
namespace {

namespace traffic = game::traffic;

constexpr float report_period = 5.0f;
constexpr float debug_car_distance = 80.0f;
constexpr float debug_waiting = 1.0f;
constexpr float logged_hit_speed = 1.0f;
// A player on foot is an obstacle 0.7 m square.
constexpr float foot_half_extent = 0.35f;

// Kept per thread, so that a steady tick allocates nothing for the step's lists.
StepInputLists& tick_lists() {
  // Every call on a thread returns the same lists, so their contents last until the next fill on
  // that thread.
  thread_local StepInputLists lists;
  return lists;
}

void take_loaded_models(TrafficSim& sim, BubbleAssetHost& host) {
  for (LoadedVehicleModel& loaded : host.take_vehicle_models()) {
    if (!loaded.model) {
      // The name stays in requested_models, so a model that failed to load is not asked for again
      // by request_models.
      traffic_log().warn("traffic: no {}: {}", loaded.name, loaded.model.error().full());
      continue;
    }
    traffic::add_traffic_model(sim.traffic, std::move(*loaded.model));
    ++sim.models_added;
    traffic_log().debug("traffic: {} ready", loaded.name);
  }
}

void request_models(TrafficSim& sim, BubbleAssetHost& host) {
  for (std::string& name : traffic::traffic_model_names(sim.traffic)) {
    if (sim.requested_models.contains(name)) continue;
    // The request comes first because the insert below moves the name away.
    host.request_vehicle_model(name);
    sim.requested_models.insert(std::move(name));
  }
}

// A driving player is entered with the size and position of the car, one on foot with a small
// square. The last field tells the two apart: 0 for driving, 1 for on foot.
void fill_obstacles(std::vector<traffic::Obstacle>& out, std::span<const FocusItem> players,
                    std::span<const traffic::Obstacle> extra) {
  out.clear();
  for (const FocusItem& player : players) {
    if (player.driving())
      out.push_back({player.car_position, player.velocity, player.car_half_length, player.car_half_width, 0});
    else
      out.push_back({player.position, player.velocity, foot_half_extent, foot_half_extent, 1});
  }
  out.insert(out.end(), extra.begin(), extra.end());
}

void fill_other_players(std::vector<game::FocusPoint>& out, std::span<const FocusItem> players) {
  out.clear();
  // Starts at 1 because traffic_step_input passes the first player as the focus itself.
  for (std::size_t i = 1; i < players.size(); ++i) {
    game::FocusPoint point;
    point.id = players[i].viewer;
    point.position = players[i].position;
    out.push_back(point);
  }
}

// One side of a hit, as the log names it. The id is left out of the text for kind 1.
struct Party {
  std::uint32_t kind;
  std::uint32_t id;
};
auto format_as(Party party) {
  switch (party.kind) {
    case 0: return fmt::format("Car({})", party.id);
    case 1: return std::string("Player");
    default: return fmt::format("Model({})", party.id);
  }
}

void log_events(const std::vector<traffic::TrafficEvent>& events) {
  // Leaves early so that no text is formatted for messages that would be dropped.
  if (!traffic_log().enabled(core::log::Level::debug)) return;
  for (const traffic::TrafficEvent& event : events) {
    if (const auto* hit = std::get_if<traffic::event::Hit>(&event.payload)) {
      if (hit->closing_speed > logged_hit_speed)
        traffic_log().debug("traffic: {} hit {} at {:.1f} m/s", format_as({hit->striker_kind, hit->striker}),
                            format_as({hit->struck_kind, hit->struck}), hit->closing_speed);
    } else if (std::holds_alternative<traffic::event::Honk>(event.payload)) {
      // Here the event's id is the car's, so the kind is fixed at 0 to print it as a car.
      traffic_log().debug("traffic: {} honks", format_as({0, event.id}));
    } else if (std::holds_alternative<traffic::event::Swerves>(event.payload)) {
      traffic_log().debug("traffic: {} swerves out of the way of the player's car", format_as({0, event.id}));
    }
  }
}

// Indexed by traffic::kind_tag, so the order here must follow the tags.
constexpr std::string_view segment_kind_names[] = {"Lane", "Connector", "CyclePath", "CycleConnector"};

std::string vec_text(const Vec3& v, int decimals) {
  // The precision is passed once per coordinate: (1.26, 0, -3) with one decimal prints as (1.3,
  // 0.0, -3.0).
  return fmt::format("({:.{}f}, {:.{}f}, {:.{}f})", v.x, decimals, v.y, decimals, v.z, decimals);
}

void log_debug_cars(const TrafficSim& sim, const Vec3& viewer) {
  const traffic::RoadGraph& graph = *sim.traffic.road_graph;
  for (const traffic::TrafficCar& car : sim.traffic.cars) {
    const traffic::CarPose pose = traffic::car_pose(car);
    // A car is logged when it is near the viewer or has waited long enough. Written with negations
    // so that a distance that is not a number counts as far.
    if (!(game::length(pose.position - viewer) < debug_car_distance) && !(car.waiting > debug_waiting)) continue;
    // The first route entry indexes the segments below, so cars with no route or an id beyond the
    // graph are passed over.
    if (car.route.empty() || car.route.front() >= graph.segments.size()) continue;
    const traffic::RoadSegment& segment = graph.segments[car.route.front()];
    traffic_log().info(
        "traffic car {}: at {} fwd {} v {:.1f} seg {} ({}, s {:.1f}/{:.1f}, next {}, lights {}) committed {} waiting "
        "{:.1f} plan {}",
        car.id.value, vec_text(pose.position, 1), vec_text(pose.forward, 2), game::length(pose.velocity), car.route.front(),
        segment_kind_names[traffic::kind_tag(segment.kind)], car.s, segment.length, segment.next, segment.lights, car.committed != 0,
        car.waiting, car.route.size());
  }
}

void log_statistics(const TrafficSim& sim) {
  const traffic::TrafficState& t = sim.traffic;
  // Avoids a division by zero before the first step. With 0.5 s spent over 10000 steps the line
  // reports 50 µs.
  const double steps = t.steps_total == 0 ? 1.0 : static_cast<double>(t.steps_total);
  traffic_log().info("traffic: {} cars ({} simulated), {} models, {} visible tiles, {:.1f} µs per step", t.car_count,
                     t.body_count, sim.models_added, 0, t.drive_seconds * 1e6 / steps);
}

void write_reports(TrafficSim& sim, const Vec3& viewer, const MonotonicClock& clock) {
  if (!sim.debug && !sim.profile) return;
  const MonotonicInstant now = clock.now();
  if (sim.debug && seconds_between(sim.debug_timer, now) >= report_period) {
    // Set to the present and not advanced by one period, so a long pause yields one report and no
    // burst of overdue ones.
    sim.debug_timer = now;
    log_debug_cars(sim, viewer);
  }
  if (sim.profile && seconds_between(sim.report_timer, now) >= report_period) {
    sim.report_timer = now;
    log_statistics(sim);
  }
}

}  // namespace

// Needs at least one player, because the first is read without a check. The input points at world,
// which must outlive it.
traffic::TrafficStepInput traffic_step_input(const game::FrameCollision& world, std::span<const FocusItem> players,
                                             std::span<const traffic::Obstacle> extra_obstacles,
                                             bool left_hand_drive, StepInputLists& lists) {
  fill_obstacles(lists.obstacles, players, extra_obstacles);
  fill_other_players(lists.others, players);
  traffic::TrafficStepInput input;
  input.world = &world;
  input.obstacles = lists.obstacles;
  input.focus_others = lists.others;
  input.player_car = players.front().car;
  input.focus_position = players.front().position;
  // One player with flag 1 is enough, whether or not it is the focus.
  input.player_alert = std::ranges::any_of(players, [](const FocusItem& p) { return p.flag == 1; }) ? 1 : 0;
  input.left_hand_drive = left_hand_drive ? 1 : 0;
  return input;
}

void sim_traffic_tick(TrafficSim& sim, BubbleAssetHost& host, const game::FrameCollision& world, float dt,
                      std::span<const FocusItem> players, std::span<const traffic::Obstacle> extra_obstacles,
                      bool left_hand_drive, const MonotonicClock& clock) {
  if (players.empty()) return;
  // Taken in first, so that new models are there for the placement and the step of this same tick.
  take_loaded_models(sim, host);
  sim.parked_timer -= dt;
  // The timer is reset rather than topped up: steps of 0.02 s give a pass about every 50 ticks,
  // and a single step of 2.5 s still gives just one.
  if (!(sim.parked_timer > 0)) {
    sim.parked_timer = 1.0f;
    place_parked_cars(sim, world, players);
  }
  request_models(sim, host);

  const traffic::TrafficStepInput input = traffic_step_input(world, players, extra_obstacles, left_hand_drive, tick_lists());
  // Measured on the real steady clock; the clock passed in serves the reports alone.
  const auto started = std::chrono::steady_clock::now();
  traffic::traffic_step(sim.traffic, dt, input);
  sim.step_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // The swap publishes this tick's events without copying, and the previous list goes back to the
  // traffic state to be cleared and refilled. Readers of sim.events must be done before the next
  // swap.
  std::swap(sim.events, sim.traffic.events);
  sim.traffic.events.clear();
  log_events(sim.events);
  write_reports(sim, players.front().position, clock);
}

}  // namespace brenvik::sim
