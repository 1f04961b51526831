#include "brenvik/game/traffic/physical/contact_passes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>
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

// What the pass keeps of its cars: the bodies and the far cars (both sorted), and which are far.
// A car that meets another is filed far from then on, so that it is paired with every later car.
// `origins`, where filled, holds each car's origin as it stands (put back for the two cars of each
// contact, which move them): a parked crowd's pairs then read no body's rotation for the reach cut.
struct PassCars {
  std::vector<std::size_t> bodies, far_list;
  std::vector<std::uint8_t> far;
  std::vector<Vec3> origins;

  Vec3 origin(const TrafficState& state, std::size_t i) const {
    return origins.empty() ? car_origin(state.cars[i]) : origins[i];
  }
};

// Cars i < j against each other: nothing unless one is a body and neither is held, they are within
// reach and their boxes touch; then a kinematic one becomes physical, the contact is resolved and
// reported.
void meet_pair(TrafficState& state, std::size_t i, std::size_t j, PassCars& pass) {
  TrafficCar& a = state.cars[i];
  TrafficCar& b = state.cars[j];
  if (!std::holds_alternative<Body>(a.motion) && !std::holds_alternative<Body>(b.motion)) return;
  if (a.held || b.held || !(distance(pass.origin(state, i), pass.origin(state, j)) <= contact_reach)) return;
  const auto contact = car_box_contact(contact_box(state, i), contact_box(state, j));
  if (!contact) return;
  for (std::size_t k : {i, j}) {
    insert_sorted(pass.bodies, k);
    insert_sorted(pass.far_list, k);
    pass.far[k] = 1;
    make_car_physical(state, k);
  }
  const float fa = is_fleeing(a) ? 5.0f : 1.0f, fb = is_fleeing(b) ? 5.0f : 1.0f;
  const Vec3 va = body_of(a)->velocity, vb = body_of(b)->velocity;
  const auto hit = resolve_body_contact(*body_of(a), *body_of(b), *contact, fa, fb);
  if (!pass.origins.empty()) {
    pass.origins[i] = car_origin(a);
    pass.origins[j] = car_origin(b);
  }
  if (!hit) return;
  take_hit(state, i, hit->closing_speed);
  take_hit(state, j, hit->closing_speed);
  if (is_fleeing(b)) a.hit_pause.reset();
  if (is_fleeing(a)) b.hit_pause.reset();
  update_flee_plan(state.cars, i, va, vb, hit->point);
  update_flee_plan(state.cars, j, vb, va, hit->point);
  state.events.push_back({b.id.value, event::Hit{0, a.id.value, 0, b.id.value, hit->point, hit->normal,
                                                 hit->closing_speed, hit->impulse}});
}

// The grid: every car not far as (cell, index), sorted, and its runs of one cell each. A cell's
// 3 x 3 neighbourhood is three stretches of the sorted list (one a row), found once for the cell
// and shared by its cars.
struct CarGrid {
  std::vector<std::tuple<Cell, std::size_t>> entries;
  struct Run {
    Cell cell;
    std::size_t begin = 0, end = 0;
    bool found = false;                                       // whether `rows` is filled in
    std::array<std::pair<std::size_t, std::size_t>, 3> rows;  // [begin, end) of rows -1, 0, +1
  };
  std::vector<Run> runs;
  std::vector<std::size_t> run_of;  // of each car not far

  void build(std::size_t cars) {
    // The tuples' order (row, column, car), with the cell read as one unsigned 64-bit number.
    const auto key = [](const Cell& c) {
      return std::uint64_t{static_cast<std::uint32_t>(c.row) ^ 0x80000000u} << 32 |
             (static_cast<std::uint32_t>(c.col) ^ 0x80000000u);
    };
    std::sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
      const std::uint64_t ka = key(std::get<0>(a)), kb = key(std::get<0>(b));
      return ka != kb ? ka < kb : std::get<1>(a) < std::get<1>(b);
    });
    run_of.assign(cars, 0);
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const Cell c = std::get<0>(entries[e]);
      if (runs.empty() || runs.back().cell != c) runs.push_back({c, e, e, false, {}});
      runs.back().end = e + 1;
      run_of[std::get<1>(entries[e])] = runs.size() - 1;
    }
  }

  // The stretch of row `row` from column col_lo to col_hi.
  std::pair<std::size_t, std::size_t> row_stretch(std::int32_t row, std::int32_t col_lo, std::int32_t col_hi) const {
    auto at = std::lower_bound(runs.begin(), runs.end(), Cell{row, col_lo},
                               [](const Run& r, const Cell& c) { return r.cell < c; });
    const std::size_t begin = at == runs.end() ? entries.size() : at->begin;
    std::size_t end = begin;
    for (; at != runs.end() && at->cell.row == row && at->cell.col <= col_hi; ++at) end = at->end;
    return {begin, end};
  }

  const Run& neighbourhood(std::size_t car) {
    Run& run = runs[run_of[car]];
    if (run.found) return run;
    const Cell c = run.cell;
    const std::int32_t col_lo = c.col == INT32_MIN ? c.col : c.col - 1;
    const std::int32_t col_hi = c.col == INT32_MAX ? c.col : c.col + 1;
    for (int d = -1; d <= 1; ++d) {
      const std::int64_t row = std::int64_t{c.row} + d;
      run.rows[std::size_t(d + 1)] = row < INT32_MIN || row > INT32_MAX
                                         ? std::pair<std::size_t, std::size_t>{0, 0}
                                         : row_stretch(static_cast<std::int32_t>(row), col_lo, col_hi);
    }
    run.found = true;
    return run;
  }
};

// The candidates j > i of car i: its 3 x 3 cells and the far cars, or, for a far car, every
// later car (a body) or every later body (a kinematic car).
void candidates_of(const TrafficState& state, std::size_t i, CarGrid& grid, const PassCars& pass,
                   std::vector<std::size_t>& out) {
  out.clear();
  if (pass.far[i]) {
    if (std::holds_alternative<Body>(state.cars[i].motion)) {
      for (std::size_t j = i + 1; j < state.cars.size(); ++j) out.push_back(j);
    } else {
      for (std::size_t j : pass.bodies)
        if (j > i) out.push_back(j);
    }
    return;
  }
  for (const auto& [begin, end] : grid.neighbourhood(i).rows)
    for (std::size_t e = begin; e < end; ++e)
      if (std::get<1>(grid.entries[e]) > i) out.push_back(std::get<1>(grid.entries[e]));
  for (std::size_t j : pass.far_list)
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
  PassCars pass;
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < n; ++i)
    if (std::holds_alternative<Body>(state.cars[i].motion)) pass.bodies.push_back(i);
  // Every contact has a body in it: without one there is nothing to file.
  if (pass.bodies.empty()) return;
  pass.far.assign(n, 0);
  pass.origins.resize(n);
  CarGrid grid;
  grid.entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3 p = pass.origins[i] = car_origin(state.cars[i]);
    if (!(std::fabs(p.x / grid_cell) < far_cells) || !(std::fabs(p.z / grid_cell) < far_cells)) {
      // NaN lands here too: such a car is tested against everything and the reach cut decides.
      pass.far[i] = 1;
      pass.far_list.push_back(i);
      continue;
    }
    grid.entries.emplace_back(Cell{cell_of(p.z), cell_of(p.x)}, i);
  }
  grid.build(n);

  // A kinematic car meets only bodies: without a body among its candidates nothing can happen in
  // its turn, so the common case costs a look at its 3 x 3 cells (found once a cell, and kept for
  // the candidates) and at the far cars, not at every body after it: many parked bodies cost a
  // kinematic car only those near it.
  const auto later_body = [&](std::size_t i, std::size_t j) {
    return j > i && std::holds_alternative<Body>(state.cars[j].motion);
  };
  const auto body_in_reach = [&](std::size_t i) {
    if (pass.far[i]) return pass.bodies.back() > i;
    for (std::size_t j : pass.far_list)
      if (later_body(i, j)) return true;
    for (const auto& [begin, end] : grid.neighbourhood(i).rows)
      for (std::size_t e = begin; e < end; ++e)
        if (later_body(i, std::get<1>(grid.entries[e]))) return true;
    return false;
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::holds_alternative<Body>(state.cars[i].motion) && !body_in_reach(i)) continue;
    candidates_of(state, i, grid, pass, candidates);
    for (std::size_t j : candidates) meet_pair(state, i, j, pass);
  }
}

void traffic_car_contacts_every_pair(TrafficState& state) {
  PassCars pass;
  pass.far.assign(state.cars.size(), 0);
  for (std::size_t i = 0; i < state.cars.size(); ++i)
    for (std::size_t j = i + 1; j < state.cars.size(); ++j) meet_pair(state, i, j, pass);
}

}  // namespace brenvik::game::traffic
