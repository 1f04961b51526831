/*
 * Chooses which model and paint a newly spawned lane car gets, then builds the car and adds it to
 * the traffic state. pick_lane_model settles the model, either by quota scoring or by the taxi and
 * bus branch, and its result can be handed to new_lane_car, which picks the paint, sets a starting
 * speed and appends the car. The two share state: the random generator, the taxi countdown, the
 * last spawned model and the car list whose per-model counts drive the next quota choice.
 */
#include "brenvik/game/traffic/spawn/car_choice.hpp"

#include <cmath>
#include <vector>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/drive/kinematic_motion.hpp"

namespace brenvik::game::traffic {
namespace {

// Codes take three bits per paint; a packed value at or above this bound is treated as carrying
// none.
constexpr std::uint32_t no_paint_codes = 0x40000000;

std::optional<std::uint64_t> loaded(const TrafficState& state, const char* name) {
  const auto found = state.model_names.find(name);
  if (found == state.model_names.end()) return std::nullopt;
  return found->second;
}

bool fleeing(const TrafficCar& car) {
  const auto* route = std::get_if<order::Route>(&car.order);
  return route != nullptr && std::holds_alternative<PlanGuide>(route->guide);
}

// The first try penalises the neighbour's model and the last spawned one. If that leaves no
// candidate, the second drops both penalties, so variety never blocks a spawn that the quotas
// allow.
std::optional<std::uint64_t> normal_pick(const TrafficState& state, std::span<const std::uint64_t> models,
                                         const AdjacentCar& adjacent) {
  std::vector<ModelRoom> room;
  room.reserve(models.size());
  for (const std::uint64_t m : models) {
    if (m >= state.models.size()) index_out_of_bounds("traffic model", m, state.models.size());
    std::uint32_t count = 0;
    for (const TrafficCar& car : state.cars) count += car.model == m ? 1 : 0;
    const float quota = state.quota_factor * static_cast<float>(state.models[m].quota);
    room.push_back({m, core::round_saturate<std::uint32_t>(quota), count});
  }
  const auto avoid_a = adjacent.present ? std::optional(adjacent.model) : std::nullopt;
  if (auto m = model_with_room(room, avoid_a, state.last_spawned_model)) return m;
  return model_with_room(room, std::nullopt, std::nullopt);
}

}  // namespace

// A model with no cars scores 34 whatever its quota; others score their remaining quota. Avoidance
// costs 10 once, even if both match, so it is a preference: quota 12 with 1 car still scores 1.
// Slack admits models up to two over quota, but only when a stricter round found nothing.
std::optional<std::uint64_t> model_with_room(std::span<const ModelRoom> candidates, std::optional<std::uint64_t> avoid_a,
                                             std::optional<std::uint64_t> avoid_b) {
  const auto score = [&](const ModelRoom& c, std::int64_t slack) {
    std::int64_t s = c.count == 0 ? 34 : std::int64_t{c.quota} - std::int64_t{c.count} + slack;
    if (c.model == avoid_a || c.model == avoid_b) s -= 10;
    return s;
  };
  for (std::int64_t slack = 0; slack <= 2; ++slack) {
    std::optional<std::uint64_t> best;
    std::int64_t best_score = -1;
    for (const ModelRoom& c : candidates) {
      const std::int64_t s = score(c, slack);
      if (s < 0) continue;
      // Ties go to the lower model index, making the result independent of list order. Scores here
      // are at least 0 and best_score starts at -1, so best is set before it is dereferenced.
      if (s > best_score || (s == best_score && c.model < *best)) {
        best = c.model;
        best_score = s;
      }
    }
    if (best) return best;
  }
  return std::nullopt;
}

std::uint32_t pick_paint(const TrafficModel& model, core::XorShift64Star& rng, std::optional<std::uint32_t> avoid_code,
                         std::optional<std::uint32_t> excluded) {
  const std::uint32_t fallback = std::min(model.paint_count - 1, model.first_paint);  // count 0 wraps, as stored
  std::vector<std::uint32_t> list;
  if (model.name == "taxi") {
    // Paint 0 enters twice, doubling its odds: with three paints the list is 0, 0, 1, 2.
    list.push_back(0);
    for (std::uint32_t i = 0; i < model.paint_count; ++i) list.push_back(i);
  } else {
    if (model.first_paint >= model.paint_count) return fallback;
    for (std::uint32_t i = model.first_paint; i < model.paint_count; ++i) list.push_back(i);
  }
  const bool avoid = avoid_code && *avoid_code != 0 && model.paint_codes < no_paint_codes;
  std::erase_if(list, [&](std::uint32_t i) {
    if (excluded && i == *excluded) return true;
    return avoid && ((model.paint_codes >> ((3 * i) % 32)) & 7) == *avoid_code;
  });
  // The fallback ignores both filters and draws no random number.
  if (list.empty()) return fallback;
  const auto high = static_cast<std::uint32_t>(rng.next() >> 32);
  return list[high % list.size()];
}

std::optional<std::uint64_t> pick_lane_model(TrafficState& state, std::span<const std::uint64_t> models,
                                             std::uint8_t flags, const AdjacentCar& adjacent, float x, float z) {
  const auto taxi = loaded(state, "taxi");
  // Without this flag taxis are left out, unless the list holds nothing else.
  if ((flags & 0x04) == 0) {
    std::vector<std::uint64_t> without_taxi;
    for (const std::uint64_t m : models)
      if (m != taxi) without_taxi.push_back(m);
    return normal_pick(state, without_taxi.empty() ? models : std::span<const std::uint64_t>(without_taxi), adjacent);
  }
  if ((flags & 0x08) != 0) {
    state.taxi_countdown -= 1;
    if (state.taxi_countdown > 0) return normal_pick(state, models, adjacent);
    // Restarts at 15 to 30, so that many flagged calls pass before the next taxi or bus turn.
    state.taxi_countdown = 15 + static_cast<std::int32_t>((state.rng.next() >> 32) & 15);
  }
  if (!taxi) return normal_pick(state, models, adjacent);
  // A circle of radius 2242 around (3330, 2242), compared squared to avoid a root.
  const bool south_district = (x - 3330) * (x - 3330) + (z - 2242) * (z - 2242) <= 5026564.0f;
  const auto bus = loaded(state, south_district ? "sdbus" : "ddbus");
  if (!bus) return taxi;
  for (const TrafficCar& car : state.cars)
    if (fleeing(car)) return taxi;
  // Three in four draws give the bus.
  return ((state.rng.next() >> 32) & 3) != 0 ? bus : taxi;
}

LaneCarChoice new_lane_car(TrafficState& state, const RoadGraph& graph, std::uint64_t model, SegmentId lane, float s,
                           const AdjacentCar& adjacent) {
  if (model >= state.models.size()) index_out_of_bounds("traffic model", model, state.models.size());
  state.last_spawned_model = model;
  const TrafficModel& m = state.models[model];
  std::optional<std::uint32_t> avoid;
  // Only a neighbour of the same model matters, since codes are read from this model's own table;
  // 0 turns the avoidance off in pick_paint.
  if (adjacent.present && adjacent.model == model)
    avoid = m.paint_codes >= no_paint_codes ? 0u : (m.paint_codes >> ((3 * adjacent.paint_index) % 32)) & 7;
  const auto known = state.model_paint.find(model);
  const auto excluded = known != state.model_paint.end() ? std::optional(known->second) : std::nullopt;
  const std::uint32_t paint = pick_paint(m, state.rng, avoid, excluded);
  const CarId id = next_id(state);
  TrafficCar car = new_traffic_car(state, id, model, paint, mode_ambient, order::None{}, {lane}, s);
  const RoadSegment& segment = segment_at(graph, lane);
  if (segment.speed_limit > 0) {
    const float limited = core::fmin(segment.speed_limit * car.limit_factor, 0.95f * m.top_speed);
    // A limit of 20 with factor 1 and top speed 40 gives 14; the floor of 2 keeps the start at 1.4
    // or more.
    car.v = 0.7f * core::fmax(2.0f, limited);
  }
  move_car_on_lane(car, graph, car_axles(m), 0, 0, 1.0f, state.settings.axle_motion != 0);
  state.events.push_back({id.value, event::Spawned{m.name}});
  // Appending may reallocate the list, so references into state.cars do not survive this call.
  state.cars.push_back(std::move(car));
  return {model, paint};
}

}  // namespace brenvik::game::traffic
