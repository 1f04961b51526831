/*
 * Lengthens a car's route at its end until the distance ahead of the car reaches a look-ahead that
 * grows with speed. Each round of the loop in extend_route takes one exit of the last segment,
 * picked evenly among the open ones or, for cars without an order when lane logic is on, by
 * weighing the roads that the whole lane row leads to. The weighted pick may leave a lane
 * requirement on the car, which limits later picks to the route's own lane. Both picks draw from
 * the generator in the traffic state, so the order in which cars are extended affects the outcome.
 */
#include "brenvik/game/traffic/drive/extend_route.hpp"

#include <optional>
#include <vector>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/graph/segment.hpp"
#include "brenvik/game/traffic/lanes/exit_choice.hpp"
#include "brenvik/game/traffic/mod/car_services.hpp"

namespace brenvik::game::traffic {
namespace {

// A road that can follow, listed once however many lanes lead to it. direct is empty when the
// route's last lane has no open exit to it.
struct RoadOption {
  SegmentId road = 0;
  std::optional<ExitToRoad> direct;
  std::optional<ExitToRoad> other;  // from another lane of the row: the car needs to change
  float weight = 0;
};

std::optional<SegmentId> uniform_exit(const RoadGraph& graph, const ExitIsOpen& open, SegmentId last,
                                      core::XorShift64Star& rng) {
  const auto& next = segment_at(graph, last).next;
  std::uint32_t n = 0;
  for (const SegmentId id : next) n += open(id) ? 1 : 0;
  if (n == 0) return std::nullopt;
  // k counts down over the open exits only. With three open exits and k = 1, the first is passed
  // over and the second returned.
  std::uint32_t k = rng.index_below(n);
  for (const SegmentId id : next)
    if (open(id) && k-- == 0) return id;
  index_out_of_bounds("an open exit", k, n);
}

// The chosen exit, or none to stop; may set the car's lane requirement.
std::optional<SegmentId> lane_aware_exit(const RoadGraph& graph, const TrafficState& state, TrafficCar& car,
                                         const ExitIsOpen& open, bool exempt, SegmentId last,
                                         core::XorShift64Star& rng) {
  std::vector<SegmentId> lanes;
  // A car already bound to a lane weighs only its own exits, so a second requirement is never set
  // over the first.
  if (car.lane_requirement) {
    lanes = {last};
  } else {
    for (const SegmentId lane : lane_row(graph, last))
      if (exempt || lane == last || !segment_at(graph, lane).restricted) lanes.push_back(lane);
  }
  std::vector<RoadOption> options;
  for (const SegmentId m : lanes) {
    for (const SegmentId exit : segment_at(graph, m).next) {
      const SegmentId reached = lane_reached(graph, exit);
      if (state.closed_lanes.contains(reached)) continue;
      if (!exempt && segment_at(graph, exit).restricted) continue;
      const RoadSegment& r = segment_at(graph, reached);
      bool known = false;
      for (const RoadOption& o : options) known = known || o.road == r.road;
      if (known) continue;
      // The road may have been found through a neighbouring lane, so the exit from the car's own
      // lane is looked up separately and can be missing.
      RoadOption option{r.road, exit_to_road(graph, last, r.road, open), std::nullopt, 0};
      for (const SegmentId lane : lanes) {
        if (lane == last) continue;
        const auto found = exit_to_road(graph, lane, r.road, open);
        if (found && (!option.other || found->shift < option.other->shift)) option.other = found;
      }
      // Denser and wider roads draw more cars: density 2 with three lanes weighs (1 + 1) * 3 = 6,
      // density 0 with one lane weighs 1.
      option.weight = (static_cast<float>(r.density) * 0.5f + 1) * static_cast<float>(lane_row(graph, reached).size());
      options.push_back(option);
    }
  }
  // The own lane's open exit with the least shift is the fallback when the chosen road cannot be
  // reached directly.
  std::optional<SegmentId> own;
  float own_shift = 0;
  for (const SegmentId exit : segment_at(graph, last).next) {
    if (!open(exit)) continue;
    const float shift = segment_shift(graph, exit);
    if (!own || shift < own_shift) own = exit, own_shift = shift;
  }
  if (options.empty()) return std::nullopt;

  float total = 0;
  for (const RoadOption& o : options) total += o.weight;
  float remainder = rng.uniform() * total;
  // Starting from the last option covers rounding that leaves the remainder past every weight.
  // With weights 2 and 6 and a remainder of 4, the first is subtracted, leaving 2, and the second
  // is chosen.
  const RoadOption* chosen = &options.back();
  for (const RoadOption& o : options) {
    if (o.weight > remainder) {
      chosen = &o;
      break;
    }
    remainder -= o.weight;
  }
  const auto& direct = chosen->direct;
  if (direct && direct->shift <= 1) return direct->exit;
  const auto& other = chosen->other;
  // Changing lane must pay off: a direct shift of 3.5 loses to another lane's 1.2, being over 3.2,
  // while 2.5 is still driven directly.
  if (!car.lane_requirement && other && (!direct || other->shift <= 1 || direct->shift > other->shift + 2)) {
    car.lane_requirement = LaneRequirement{segment_at(graph, last).end_node, lane_reached(graph, other->exit)};
    if (direct && direct->shift <= 2) return direct->exit;
    return own;
  }
  if (direct) return direct->exit;
  return own;
}

}  // namespace

bool may_use_restricted(const TrafficState& state, const TrafficCar& car) { return state.restricted_ok.contains(car.id); }

void extend_route(TrafficState& state, TrafficCar& car) {
  if (car.route.empty()) index_out_of_bounds("car route", 0, 0);
  const RoadGraph& graph = *state.road_graph;
  const bool exempt = may_use_restricted(state, car);
  const bool lane_aware = state.lane_logic != 0 && std::holds_alternative<order::None>(car.order);
  // At 10 m/s this is 20 + 25 + 30 = 75 m, and the lane-aware minimum raises it to 200 m, leaving
  // room to change lanes before the exit.
  float look_ahead = 2 * car.v + 0.25f * car.v * car.v + 30;
  if (lane_aware) look_ahead = core::fmax(look_ahead, 14 * car.v + 60);
  const ExitIsOpen open{&state, exempt};
  // Segment lengths are not negative, so the sum only grows (or turns NaN): once it reaches the
  // look-ahead the route is long enough, and the records of the entries after need not be read.
  float ahead = -car.s;
  // The sum starts at minus car.s because that much of the front segment already lies behind the
  // car.
  for (const SegmentId id : car.route) {
    if (!(ahead < look_ahead)) return;
    ahead += segment_length(graph, id);
  }
  for (;;) {
    if (!(ahead < look_ahead)) return;  // a NaN look-ahead extends nothing
    if (car.route.size() >= max_route_entries) return;  // also for a route handed over that long
    const SegmentId last = car.route.back();
    if (car.stop_at || leads_nowhere(graph, last)) return;
    const bool lane = std::holds_alternative<Lane>(segment_at(graph, last).kind);
    const auto exit = lane_aware && lane ? lane_aware_exit(graph, state, car, open, exempt, last, state.rng)
                                         : uniform_exit(graph, open, last, state.rng);
    if (!exit) return;
    car.route.push_back(*exit);
    ahead += segment_at(graph, *exit).length;
  }
}

}  // namespace brenvik::game::traffic
