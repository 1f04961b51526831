#include "brenvik/game/traffic/physical/contact_passes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/brenviks/flee_rules.hpp"
#include "brenvik/game/traffic/car/body_contact.hpp"
#include "brenvik/game/traffic/drive/pursuit.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/physical/car_boxes.hpp"
#include "brenvik/game/traffic/physical/make_physical.hpp"

namespace brenvik::game::traffic {
namespace {

VehicleState* body_of(TrafficCar& car) {
  auto* body = std::get_if<Body>(&car.motion);
  return body ? body->state.get() : nullptr;
}

// The point in the body's own frame, relative to its model origin.
Vec3 to_car_frame(const VehicleState& body, Vec3 point) {
  const Quat& q = body.orientation;
  return rotate(conjugate(q), point - body_origin(body));
}

void body_against_player(TrafficState& state, std::size_t j, VehicleState& player) {
  TrafficCar& car = state.cars[j];
  VehicleState& body = *body_of(car);
  const Vec3 before = body.velocity, player_before = player.velocity;
  const auto hit = body_pair_contact(player, body);
  if (!hit) return;
  if (car.reserved) {
    const Vec3 received = (body.velocity - before) * body.params.mass;
    car.wake = state.clock + 1.0;
    state.events.push_back({car.id.value, event::ReservedStruck{to_car_frame(body, hit->point), received,
                                                                hit->closing_speed}});
  }
  take_hit(state, j, hit->closing_speed);
  update_flee_plan(state.cars, j, player_before, before, hit->point);
  state.events.push_back(
      {car.id.value, event::Hit{1, 0, 0, car.id.value, hit->point, hit->normal, hit->closing_speed, hit->impulse}});
}

void report_articulated(TrafficState& state, std::uint32_t striker_kind, CarId striker,
                        const std::vector<ArticulatedContact>& records) {
  for (const ArticulatedContact& r : records)
    state.events.push_back({r.key, event::Hit{striker_kind, striker.value, 2, r.key, r.point, r.normal,
                                              r.closing_speed, r.normal_impulse}});
}

struct Cell {
  std::int32_t row = 0, col = 0;
  auto operator<=>(const Cell&) const = default;
};

constexpr float grid_cell = 16.0f;
constexpr float far_cells = 62500.0f;  // 1,000 km in cells

std::int32_t cell_of(float v) { return core::saturate_cast<std::int32_t>(std::floor(v / grid_cell)); }

void insert_sorted(std::vector<std::size_t>& list, std::size_t value) {
  const auto at = std::lower_bound(list.begin(), list.end(), value);
  if (at == list.end() || *at != value) list.insert(at, value);
}

// The candidates j > i of car i: its 3 x 3 cells and the far cars, or, for a far car, every
// later car (a body) or every later body (a kinematic car).
void candidates_of(const TrafficState& state, std::size_t i, const std::vector<std::tuple<Cell, std::size_t>>& grid,
                   const std::vector<Cell>& cells, const std::vector<std::uint8_t>& far,
                   const std::vector<std::size_t>& far_list, const std::vector<std::size_t>& bodies,
                   std::vector<std::size_t>& out) {
  out.clear();
  if (far[i]) {
    if (std::holds_alternative<Body>(state.cars[i].motion)) {
      for (std::size_t j = i + 1; j < state.cars.size(); ++j) out.push_back(j);
    } else {
      for (std::size_t j : bodies)
        if (j > i) out.push_back(j);
    }
    return;
  }
  const Cell c = cells[i];
  for (std::int64_t row = std::int64_t{c.row} - 1; row <= std::int64_t{c.row} + 1; ++row) {
    if (row < INT32_MIN || row > INT32_MAX) continue;
    const auto r = static_cast<std::int32_t>(row);
    const std::int32_t col_lo = c.col == INT32_MIN ? c.col : c.col - 1;
    const std::int32_t col_hi = c.col == INT32_MAX ? c.col : c.col + 1;
    auto at = std::lower_bound(grid.begin(), grid.end(), std::tuple<Cell, std::size_t>{Cell{r, col_lo}, 0});
    for (; at != grid.end() && std::get<0>(*at).row == r && std::get<0>(*at).col <= col_hi; ++at)
      if (std::get<1>(*at) > i) out.push_back(std::get<1>(*at));
  }
  for (std::size_t j : far_list)
    if (j > i) out.push_back(j);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

}  // namespace

bool articulated_touches_box(const ArticulatedSet& set, const CarBox& box) {
  for (const auto& [key, body] : set.bodies)
    for (const ArticulatedPart& part : body.parts)
      if (car_box_contact(part_box(part), box)) return true;
  return false;
}

bool is_fleeing(const TrafficCar& car) {
  const auto* route = std::get_if<order::Route>(&car.order);
  return route != nullptr && std::holds_alternative<PlanGuide>(route->guide);
}

void player_car_contacts(TrafficState& state, VehicleState& player) {
  const CarBox player_box = body_car_box(player);
  const Vec3 player_point = body_origin(player);
  for (std::size_t j = 0; j < state.cars.size(); ++j) {
    TrafficCar& car = state.cars[j];
    if (car.held || !(distance(car_origin(car), player_point) < contact_reach)) continue;
    if (!std::holds_alternative<Body>(car.motion)) {
      if (!car_box_contact(player_box, car_box(state, j))) continue;
      make_car_physical(state, j);
    }
    body_against_player(state, j, player);
  }
  if (state.articulated.bodies.empty()) return;
  std::vector<ArticulatedContact> records;
  articulated_contacts(state.articulated, player, records);
  report_articulated(state, 1, CarId{0}, records);
}

void articulated_car_contacts(TrafficState& state) {
  if (state.articulated.bodies.empty()) return;
  std::vector<ArticulatedContact> records;
  for (std::size_t i = 0; i < state.cars.size(); ++i) {
    TrafficCar& car = state.cars[i];
    if (car.reserved || car.held) continue;
    if (!std::holds_alternative<Body>(car.motion)) {
      if (!articulated_touches_box(state.articulated, car_box(state, i))) continue;
      make_car_physical(state, i);
    }
    records.clear();
    articulated_contacts(state.articulated, *body_of(state.cars[i]), records);
    for (const ArticulatedContact& r : records) {
      take_hit(state, i, r.closing_speed);
      state.events.push_back({r.key, event::Hit{0, state.cars[i].id.value, 2, r.key, r.point, r.normal,
                                                r.closing_speed, r.normal_impulse}});
    }
  }
}

void traffic_car_contacts(TrafficState& state) {
  const std::size_t n = state.cars.size();
  std::vector<std::size_t> bodies, far_list, candidates;
  for (std::size_t i = 0; i < n; ++i)
    if (std::holds_alternative<Body>(state.cars[i].motion)) bodies.push_back(i);
  // Every contact has a body in it: without one there is nothing to file.
  if (bodies.empty()) return;
  std::vector<std::uint8_t> far(n, 0);
  std::vector<Cell> cells(n);
  std::vector<std::tuple<Cell, std::size_t>> grid;
  grid.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3 p = car_origin(state.cars[i]);
    if (!(std::fabs(p.x / grid_cell) < far_cells) || !(std::fabs(p.z / grid_cell) < far_cells)) {
      // NaN lands here too: such a car is tested against everything and the reach cut decides.
      far[i] = 1;
      far_list.push_back(i);
      continue;
    }
    cells[i] = {cell_of(p.z), cell_of(p.x)};
    grid.emplace_back(cells[i], i);
  }
  std::sort(grid.begin(), grid.end());

  // A kinematic car meets only bodies: without a body among its candidates nothing can happen in
  // its turn, so the common case costs a look at the (few) bodies.
  const auto body_in_reach = [&](std::size_t i) {
    for (std::size_t j : bodies) {
      if (j <= i) continue;
      if (far[i] || far[j]) return true;
      const std::int64_t dr = std::int64_t{cells[j].row} - cells[i].row, dc = std::int64_t{cells[j].col} - cells[i].col;
      if (dr >= -1 && dr <= 1 && dc >= -1 && dc <= 1) return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::holds_alternative<Body>(state.cars[i].motion) && !body_in_reach(i)) continue;
    candidates_of(state, i, grid, cells, far, far_list, bodies, candidates);
    for (std::size_t j : candidates) {
      TrafficCar& a = state.cars[i];
      TrafficCar& b = state.cars[j];
      if (!std::holds_alternative<Body>(a.motion) && !std::holds_alternative<Body>(b.motion)) continue;
      if (a.held || b.held || !(distance(car_origin(a), car_origin(b)) <= contact_reach)) continue;
      const auto contact = car_box_contact(contact_box(state, i), contact_box(state, j));
      if (!contact) continue;
      for (std::size_t k : {i, j}) {
        insert_sorted(bodies, k);
        insert_sorted(far_list, k);
        far[k] = 1;
        make_car_physical(state, k);
      }
      const float fa = is_fleeing(a) ? 5.0f : 1.0f, fb = is_fleeing(b) ? 5.0f : 1.0f;
      const Vec3 va = body_of(a)->velocity, vb = body_of(b)->velocity;
      const auto hit = resolve_body_contact(*body_of(a), *body_of(b), *contact, fa, fb);
      if (!hit) continue;
      take_hit(state, i, hit->closing_speed);
      take_hit(state, j, hit->closing_speed);
      if (is_fleeing(b)) a.hit_pause.reset();
      if (is_fleeing(a)) b.hit_pause.reset();
      update_flee_plan(state.cars, i, va, vb, hit->point);
      update_flee_plan(state.cars, j, vb, va, hit->point);
      state.events.push_back({b.id.value, event::Hit{0, a.id.value, 0, b.id.value, hit->point, hit->normal,
                                                     hit->closing_speed, hit->impulse}});
    }
  }
}

}  // namespace brenvik::game::traffic
