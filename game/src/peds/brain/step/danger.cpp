/*
 * Works out how one pedestrian answers cars, aiming players, keep-away zones and reactions waiting
 * on a delay. file_near_cars sorts the car list into a grid kept in state.near_cars,
 * look_at_cars_and_aims notes in a PedSight what matters from the current place, and perceive_cars
 * and notice_aiming_players use that note to skip work while the pedestrian has not moved. A car
 * that matters ends in touch_car or watch_car, and from there in knock_down or dodge_car. Cars are
 * asked in list order, because the first one that ends the loop decides the outcome. The filing
 * must come before the look, and the look before the perceiving.
 */
#include "brenvik/game/peds/brain/step/danger.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "brenvik/core/num.hpp"
#include "brenvik/game/peds/mod/activity_rules.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/peds/mod/placement.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

using namespace peds_math;

namespace {

constexpr float sight_reach = 26.4f;

// A horizontal direction as a unit (x, z) pair, or the fallback when it has no finite inverse
// length.
Vec3 unit_or(float x, float z, Vec3 fallback) {
  // A zero length gives an infinite inverse, an infinite length gives 0 and NaN fails both
  // comparisons, so each of them takes the fallback.
  const float inv = 1.0f / std::hypot(x, z);
  if (!(std::isfinite(inv) && inv > 0)) return fallback;
  return {x * inv, 0, z * inv};
}

// Zero counts as positive, so a pedestrian exactly on the car's centre line still gets a direction
// to be pushed in.
float sign_of(float v) { return v >= 0 ? 1.0f : -1.0f; }

bool reacting_to_danger(const PedActivity& s) {
  return holds_any<activity::Flee, activity::Cower, activity::HandsUp, activity::StepAside, activity::Dive,
                   activity::Flatten>(s);
}

bool at_ease(const PedActivity& s) {
  return holds_any<activity::Walk, activity::Idle, activity::Blocked, activity::Watch>(s);
}

// Rule 1.3: inside the car body grown by 0.3 m. Returns true when the car loop ends.
bool touch_car(PedsState& state, std::size_t index, const NearCar& car, float pa, float pb, float a, float b,
               Vec3 forward, Vec3 side, float v) {
  Ped& p = state.peds[index];
  // Pushes out through the nearer face. With half length 2.2, half width 0.9, a = 1.0 and b = 0.8,
  // pa is 1.5 and pb is 0.4, so the push is 0.4 m sideways and leaves the pedestrian 1.2 m from
  // the centre line, just at the grown edge.
  const Vec3 axis = pa > pb ? side : forward;
  const Vec3 n = scale(axis, sign_of(pa > pb ? b : a));
  const float pen = core::fmin(pa, pb);
  // A body already down is shifted by at most 5 cm a call and cannot be knocked down again; the
  // loop goes on to the next car.
  if (in_down_group(p.state)) {
    p.pos = add(p.pos, scale(n, core::fmin(pen, 0.05f)));
    return false;
  }
  p.pos = add(p.pos, scale(n, pen));
  // Speed of the car towards the pedestrian along the push. A car sliding past at 10 m/s touches
  // with its side and has a closing speed of 0, so it nudges instead of knocking down.
  const float closing = n.x * car.velocity.x + n.z * car.velocity.z;
  if (closing > 2.0f) {
    // The closing speed is handed on, not the car's full speed, so the choice between injury and
    // death in knock_down also depends on the angle of the hit.
    knock_down(state, index, car, closing);
    return true;
  }
  if (v > 0.3f) {
    p.vel.x += n.x * 1.5f;
    p.vel.z += n.z * 1.5f;
    if (!reacting_to_danger(p.state) && !p.scripted) {
      // There is one pending slot: this replaces a reaction that was still waiting.
      p.pending = PendingReaction{0, 2, car.position};
      ped_bark(state, index, BarkKind::Bumped);
    }
  }
  return false;
}

// Rule 1.4: a car outside the body. Returns true when the car loop ends.
bool watch_car(PedsState& state, std::size_t index, const NearCar& car, Vec3 d, float v,
               const PedStepInput& input) {
  Ped& p = state.peds[index];
  const bool alt = state.config.alt_walker != 0;
  // Cars that are not dynamic are ignored unless alt_walker is set. The negated health test also
  // turns away a NaN health.
  if (std::holds_alternative<activity::Cross>(p.state) || (!car.dynamic && !alt) || p.scripted ||
      !(p.vitals.health > 0) || in_down_group(p.state))
    return false;
  // Below walking pace the car is an obstacle rather than a threat: a walker facing it stops, and
  // the loop goes on to the other cars.
  if (v < 1.0f) {
    if (car.dynamic && std::holds_alternative<activity::Walk>(p.state) &&
        blocked_ahead(p, std::span<const NearCar>(&car, 1))) {
      p.vel = {};
      enter_activity(p, activity::Blocked{0, true});
    }
    return false;
  }
  // A pedestrian already getting out of the way is left alone, otherwise each step would restart
  // its timer and pick a new target.
  if (v < 1.2f || holds_any<activity::StepAside, activity::Dive, activity::Flatten>(p.state)) return false;
  // Measures to where the car will be in 4 s, not to where it is. A car 50 m off and coming
  // straight on at 10 m/s is judged at 10 m.
  const float gx = car.position.x + 4 * car.velocity.x - p.pos.x;
  const float gz = car.position.z + 4 * car.velocity.z - p.pos.z;
  const float g2 = gx * gx + gz * gz;
  float r2 = v > 3.5f ? sight_reach * sight_reach : 8.8f * 8.8f;
  const float g = std::sqrt(g2);
  const float looking = g > 0 ? (std::sin(p.heading) * gx + std::cos(p.heading) * gz) / g : 0.0f;
  // A cosine under 0.5 means the spot lies more than 60 degrees off the heading. Scaling the
  // squared radius by 0.3 shortens 26.4 m to about 14.5 m, and 8.8 m to about 4.8 m.
  if (looking < 0.5f) r2 *= 0.3f;
  if (g2 > r2) return false;
  // The early return above leaves v at 1.2 or more, so the division cannot be by zero.
  const Vec3 u{car.velocity.x / v, 0, car.velocity.z / v};
  const Vec3 across{-u.z, 0, u.x};
  // d points from the car to the pedestrian, so this drops pedestrians the car has already passed
  // by more than half its length.
  if (dot_2d(d, u) < -car.half_length) return false;
  // The danger strip runs along the direction of travel. A dynamic car of half width 0.9 threatens
  // 3.4 m to each side of its centre line, another one 1.7 m.
  if (std::fabs(dot_2d(d, across)) > car.half_width + (car.dynamic ? 2.5f : 0.8f)) return false;
  dodge_car(state, index, car, input.collision);
  return true;
}

}  // namespace

namespace {

constexpr float car_cell = 32.0f;
// A car is filed under the cells of its reach grown by `filed_margin`; the filed cars answer for
// a pedestrian as long as it stays within `moved_margin` of where the question started.
constexpr float filed_margin = 2.0f;
// Has to stay below filed_margin: a larger value would let a pedestrian step into the reach of a
// car that its starting cell does not list.
constexpr float moved_margin = 1.0f;
constexpr std::int64_t widest_filing = 16;  // cells a side; wider reaches go to every cell

std::int64_t car_cell_of(float v) {
  // Rounding down rather than towards zero keeps cells equally wide across the origin: -1 m falls
  // in cell -1 and 1 m in cell 0.
  return core::saturate_cast<std::int64_t>(std::floor(v / car_cell));
}

std::uint64_t car_cell_key(std::int64_t x, std::int64_t z) {
  // x takes the high half and z the low half, so sorting by key groups cells by x first. Negative
  // cells wrap to large unsigned values. Cells 2^32 apart share a key, which only adds candidates,
  // since perceive_car measures the real distance.
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) | static_cast<std::uint32_t>(z);
}

// Must cover the farthest case of watch_car, which looks 4 s ahead and then up to sight_reach; a
// change to either belongs here too. With half length 2.2 at 10 m/s the reach is 2.2 + 4 + 40 +
// 26.4 = 72.6 m.
float reach_of(const NearCar& car, float v) { return car.half_length + 4 + 4 * v + sight_reach; }

// Whether a pedestrian at `at` lies within the car's sight reach (level within 4 m): a car
// beyond it has no rule for the pedestrian.
bool in_sight_reach(const Vec3& at, const NearCar& car, float v) {
  const Vec3 d{at.x - car.position.x, 0, at.z - car.position.z};
  return !(std::hypot(d.x, d.z) > reach_of(car, v) || std::fabs(at.y - car.position.y) > 4);
}

// One car's rules for the pedestrian; true when the car loop ends.
bool perceive_car(PedsState& state, std::size_t index, const NearCar& car, float v, const PedStepInput& input) {
  const Ped& p = state.peds[index];
  const Vec3 d{p.pos.x - car.position.x, 0, p.pos.z - car.position.z};
  if (!in_sight_reach(p.pos, car, v)) return false;
  const Vec3 f = unit_or(car.forward.x, car.forward.z, {0, 0, 1});
  const Vec3 s = unit_or(-f.z, f.x, {1, 0, 0});
  const float a = dot_2d(d, f), b = dot_2d(d, s);
  // How deep the pedestrian is inside the body grown by 0.3 m, along its length and across it.
  // Both must be positive to touch; one negative value means it stands outside.
  const float pa = car.half_length + 0.3f - std::fabs(a), pb = car.half_width + 0.3f - std::fabs(b);
  return pa > 0 && pb > 0 ? touch_car(state, index, car, pa, pb, a, b, f, s, v) : watch_car(state, index, car, d, v, input);
}

// The cars of the list from `from` on, each asked.
void perceive_all(PedsState& state, std::size_t index, const PedStepInput& input, std::size_t from) {
  for (std::size_t i = from; i < input.cars.size(); ++i) {
    const NearCar& car = input.cars[i];
    if (!car_finite(car)) continue;
    if (perceive_car(state, index, car, std::hypot(car.velocity.x, car.velocity.z), input)) return;
  }
}

// Whether the filed cars are those of the input's list.
bool filed_for(const NearCarCells& filed, const PedStepInput& input) {
  // Compares the address and length, not the contents: cars changed in place still match, so such
  // a list has to be filed again before it is used.
  return filed.cars == input.cars.data() && filed.count == input.cars.size();
}

// The cars filed under the cell of a place and those filed everywhere, in list order: every
// other car's reach ends more than the margin away.
struct FiledWalk {
  // Both spans point into the filing's own vectors, so filing again while a walk is in progress
  // would leave them dangling.
  std::span<const std::pair<std::uint64_t, std::uint32_t>> cell;
  std::span<const std::uint32_t> wide;
  std::size_t c = 0, w = 0;  // the next of each

  FiledWalk(const NearCarCells& filed, const Vec3& at) : wide(filed.everywhere) {
    const std::uint64_t key = car_cell_key(car_cell_of(at.x), car_cell_of(at.z));
    // The binary search relies on the ascending key order that order_filed leaves behind.
    const auto near = std::ranges::equal_range(filed.cells, key, {}, &std::pair<std::uint64_t, std::uint32_t>::first);
    cell = {near.begin(), near.end()};
  }
  bool done() const { return c == cell.size() && w == wide.size(); }
  std::uint32_t take() {
    // Merges two ascending lists: with 2 and 7 in the cell and 4 filed everywhere, the walk gives
    // 2, 4, 7. Call it only while done() is false, as it does not check for the end itself.
    const bool from_cell = w == wide.size() || (c != cell.size() && cell[c].second < wide[w]);
    return from_cell ? cell[c++].second : wide[w++];
  }
};

// The chest test of an aiming player's ray: within 0.9 m of the line, 0.5 to 25 m along it.
bool aim_passes(const FocusPlayer& player, const Vec3& at) {
  if (!finite(player.aim_origin) || !finite(player.aim_direction)) return false;
  const Vec3 d = sub(add(at, {0, 1.3f, 0}), player.aim_origin);
  // t is a distance in metres only if aim_direction has unit length. The point tested is 1.3 m
  // above the pedestrian's position.
  const float t = dot(player.aim_direction, d);
  return t > 0.5f && t < 25.0f && length(sub(d, scale(player.aim_direction, t))) < 0.9f;
}

}  // namespace

// Changes nothing in the state and writes only to the sight. It leaves taken, id and at alone,
// though sight_for requires them to match before it hands the sight out.
void look_at_cars_and_aims(const PedsState& state, std::size_t index, const PedStepInput& input, PedSight& sight) {
  const Vec3 at = state.peds[index].pos;
  const NearCarCells& filed = state.near_cars;
  sight.cars_known = filed_for(filed, input) && finite(at);
  sight.car_in_reach = false;
  if (sight.cars_known) {
    FiledWalk walk(filed, at);
    std::size_t next = 0;
    while (!walk.done()) {
      // The cursors are saved as they were before the take, so a walk resumed from them asks this
      // same car first.
      const std::size_t c = walk.c, w = walk.w;
      const std::uint32_t i = walk.take();
      if (in_sight_reach(at, input.cars[i], filed.speeds[i])) {
        sight.car_in_reach = true;
        sight.cell_from = static_cast<std::uint32_t>(c);
        sight.wide_from = static_cast<std::uint32_t>(w);
        sight.next_from = static_cast<std::uint32_t>(next);
        break;
      }
      next = std::size_t{i} + 1;
    }
  }
  sight.aim_may_reach = (player_aims(input.own.player, true) && aim_passes(input.own.player, at)) ||
                        std::ranges::any_of(input.others, [&](const FocusRecord& r) {
                          return player_aims(r.player, false) && aim_passes(r.player, at);
                        });
}

// Null means there is no usable note, and callers then do the full work. A note is good for the
// same pedestrian at exactly the same place, so a push from an earlier rule makes it stale.
const PedSight* sight_for(const PedsState& state, std::size_t index) {
  if (index >= state.sights.size()) return nullptr;
  const PedSight& sight = state.sights[index];
  const Ped& p = state.peds[index];
  // Compares bits rather than values: equal NaNs match, while 0 and -0 do not, which merely costs
  // the shortcut.
  const auto same = [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); };
  if (!sight.taken || sight.id != p.id.value || !same(sight.at.x, p.pos.x) || !same(sight.at.y, p.pos.y) ||
      !same(sight.at.z, p.pos.z))
    return nullptr;
  return &sight;
}

namespace {

// The order of one half of a key (a cell's low 32 bits, unsigned) over the values present: the
// values below 2^31 in one run, those above in another after it.
struct KeyHalfRanks {
  // Two runs are needed because cells around the origin wrap. For cells -1, 0 and 2 the low run
  // spans 3 and the high run 1, four ranks in all, with -1 ranked 3; a single run would span
  // nearly 2^32.
  std::uint64_t low_min = UINT32_MAX, low_max = 0, high_min = UINT32_MAX, high_max = 0;
  bool low = false, high = false;
  void add(std::uint32_t v) {
    if (v < 0x8000'0000u) {
      low = true;
      low_min = std::min<std::uint64_t>(low_min, v);
      low_max = std::max<std::uint64_t>(low_max, v);
    } else {
      high = true;
      high_min = std::min<std::uint64_t>(high_min, v);
      high_max = std::max<std::uint64_t>(high_max, v);
    }
  }
  std::uint64_t low_span() const { return low ? low_max - low_min + 1 : 0; }
  std::uint64_t span() const { return low_span() + (high ? high_max - high_min + 1 : 0); }
  // Holds only for values already given to add(); others could rank outside the span and index
  // past the buckets.
  std::uint64_t rank(std::uint32_t v) const { return v < 0x8000'0000u ? v - low_min : low_span() + v - high_min; }
};

// The filed pairs in ascending order, as a sort of them leaves them. Their cells lie in a small
// span around the cars: the pairs are counted into one bucket a cell, in key order, each bucket
// keeping the pairs in the order they were filed (car index order, as the cars are filed one
// after another). A span of many more cells than pairs is sorted instead.
void order_filed(NearCarCells& filed) {
  auto& cells = filed.cells;
  KeyHalfRanks xs, zs;
  for (const auto& [key, car] : cells) {
    xs.add(static_cast<std::uint32_t>(key >> 32));
    zs.add(static_cast<std::uint32_t>(key));
  }
  const std::uint64_t wide = zs.span();
  // Dividing the limit instead of multiplying the spans avoids overflow, as each span can come
  // near 2^32. With 100 pairs the limit is 1424, so a z span of 20 allows an x span of up to 71.
  if (cells.empty() || xs.span() > (4 * cells.size() + 1024) / std::max<std::uint64_t>(wide, 1)) {
    std::ranges::sort(cells);
    return;
  }
  const auto bucket = [&](std::uint64_t key) {
    return xs.rank(static_cast<std::uint32_t>(key >> 32)) * wide + zs.rank(static_cast<std::uint32_t>(key));
  };
  filed.starts.assign(xs.span() * wide + 1, 0);
  // Counts go one slot higher, so that the running sum turns them into start positions: bucket
  // sizes 2, 0, 1 become 0, 2, 2, 3.
  for (const auto& entry : cells) ++filed.starts[bucket(entry.first) + 1];
  for (std::size_t b = 1; b < filed.starts.size(); ++b) filed.starts[b] += filed.starts[b - 1];
  filed.ordering.resize(cells.size());
  // Each write moves its bucket's start along by one. Taking the pairs in filed order keeps car
  // indices ascending within a cell, which FiledWalk's merge depends on.
  for (const auto& entry : cells) filed.ordering[filed.starts[bucket(entry.first)]++] = entry;
  cells.swap(filed.ordering);
}

}  // namespace

// Keeps the address of the list, not a copy. The vectors are cleared rather than replaced, so
// their storage is used again at the next filing.
void file_near_cars(PedsState& state, std::span<const NearCar> cars) {
  NearCarCells& filed = state.near_cars;
  filed.cars = cars.data();
  filed.count = cars.size();
  filed.speeds.clear();
  filed.cells.clear();
  filed.everywhere.clear();
  for (std::size_t i = 0; i < cars.size(); ++i) {
    const NearCar& car = cars[i];
    const float v = std::hypot(car.velocity.x, car.velocity.z);
    // Stored for skipped cars as well, since speeds is indexed by place in the list.
    filed.speeds.push_back(v);
    if (!car_finite(car)) continue;  // never asked
    const float r = reach_of(car, v) + filed_margin;
    const std::int64_t x0 = car_cell_of(car.position.x - r), x1 = car_cell_of(car.position.x + r);
    const std::int64_t z0 = car_cell_of(car.position.z - r), z1 = car_cell_of(car.position.z + r);
    const auto id = static_cast<std::uint32_t>(i);
    // Limits a car to 16 by 16 cells, or 256 entries. Written as a negated comparison, the first
    // test also sends a NaN or infinite reach to the list that is asked from each cell.
    if (!(r < car_cell * widest_filing) || x1 - x0 >= widest_filing || z1 - z0 >= widest_filing) {
      filed.everywhere.push_back(id);
      continue;
    }
    for (std::int64_t x = x0; x <= x1; ++x)
      for (std::int64_t z = z0; z <= z1; ++z) filed.cells.emplace_back(car_cell_key(x, z), id);
  }
  order_filed(filed);
}

void forget_near_cars(PedsState& state) {
  state.near_cars.cars = nullptr;
  state.near_cars.count = 0;
}

void perceive_cars(PedsState& state, std::size_t index, const PedStepInput& input) {
  const NearCarCells& filed = state.near_cars;
  const Vec3 start = state.peds[index].pos;
  if (!filed_for(filed, input) || !finite(start)) {
    perceive_all(state, index, input, 0);
    return;
  }
  // The filed cars of the pedestrian's cell; a pedestrian pushed farther than the margin asks
  // the rest of the list. The cars before the first within reach are passed over untouched
  // (nothing moves the pedestrian meanwhile), so a sight from this place starts there.
  FiledWalk walk(filed, start);
  std::size_t next = 0;  // the list index after the last car asked
  // The saved cursors are positions in the filing the sight was taken from; filing again between
  // the look and this call would make them point at other cars.
  if (const PedSight* sight = sight_for(state, index); sight != nullptr && sight->cars_known) {
    if (!sight->car_in_reach) return;
    walk.c = sight->cell_from;
    walk.w = sight->wide_from;
    next = sight->next_from;
  }
  const auto moved = [&] {
    const Vec3& at = state.peds[index].pos;
    // The negated comparison counts a NaN position as moved, which leads to the full list.
    return !(std::hypot(at.x - start.x, at.z - start.z) <= moved_margin);
  };
  while (!walk.done()) {
    const std::uint32_t i = walk.take();
    // The car just taken has not been asked yet and next still stands before it, so the pass over
    // the rest of the list picks it up. If car 2 pushes the pedestrian 1.4 m and 7 is taken next,
    // the list is asked from 3.
    if (moved()) break;
    if (perceive_car(state, index, input.cars[i], filed.speeds[i], input)) return;
    next = std::size_t{i} + 1;
  }
  // Also needed when the walk has run out: the last filed car may have pushed the pedestrian into
  // the reach of a later one that was not filed here.
  if (moved()) perceive_all(state, index, input, next);
}

void knock_down(PedsState& state, std::size_t index, const NearCar& car, float speed) {
  Ped& p = state.peds[index];
  // Direction of travel, or where the car points if it stands still, or +z if that has no
  // direction either.
  const Vec3 d = unit_or(car.velocity.x, car.velocity.z, unit_or(car.forward.x, car.forward.z, {0, 0, 1}));
  const bool killed = speed >= 6.0f;
  const float factor = killed ? 0.9f : 0.5f;
  // A fatal hit at 10 m/s throws the body up at 3 m/s; one that is survived lifts it at 1 m/s
  // whatever the speed.
  const float lift = killed ? 0.15f * speed + 1.5f : 1.0f;
  // Gives -1, 0 or 1 from the id, so bodies scatter to the left, straight on or to the right
  // without a draw from the random generator.
  const float m = static_cast<float>(static_cast<int>(p.id.value % 3) - 1);
  const Vec3 side = unit_or(-d.z, d.x, {1, 0, 0});
  // Closes 90% of the gap between push and the car's velocity on a fatal hit, and half of it
  // otherwise: with no push, a car at 10 m/s that kills leaves the body at 9 m/s along its path.
  p.vel.x = p.push.x + (car.velocity.x - p.push.x) * factor + side.x * m * 0.6f;
  p.vel.z = p.push.z + (car.velocity.z - p.push.z) * factor + side.z * m * 0.6f;
  p.vel.y = p.push.y + lift;
  p.impact_dir = {d.x, 0, d.z};
  p.impact_vel = car.velocity;
  p.claimed = 0;
  p.heading = std::atan2(-d.x, -d.z);
  p.lane.reset();
  p.landed = 0;
  // Gives handle_knocked a floor to land on from the first step.
  p.ground = p.pos.y;
  p.fear = 30 * p.timidity;
  p.threat = car.position;
  enter_activity(p, activity::Knocked{0});
  if (killed) {
    // The body still enters Knocked and flies; settle_body turns it to Dead once it comes to rest
    // with no health.
    p.vitals.health = 0;
    p.vitals.since_hit = 0;
  }
  const HurtCause cause = car.player ? HurtCause(hurt::PlayerCar{speed}) : HurtCause(hurt::TrafficCar{speed});
  p.last_hurt = cause;
  state.events.push_back(sim_event::Hurt{p.id, cause, p.pos, killed});
  ped_push_sound(state, index, "NPC_HITCAR");
  if (car.player) ped_witness(state, index, Crime::RunOver);
}

bool blocked_ahead(const Ped& p, std::span<const NearCar> cars) {
  const Vec3 h = facing(p.heading);
  for (const NearCar& car : cars) {
    if (!car.dynamic || !car_finite(car) || !(std::hypot(car.velocity.x, car.velocity.z) < 1.0f)) continue;
    const Vec3 f = unit_or(car.forward.x, car.forward.z, {0, 0, 1});
    const Vec3 s = unit_or(-f.z, f.x, {1, 0, 0});
    const Vec3 rel{p.pos.x - car.position.x, 0, p.pos.z - car.position.z};
    // Clamping the pedestrian's offset to the half sizes gives the point of the car body nearest
    // to it. 3 m to the side of a car of half width 0.9, that point is 2.1 m away.
    const float along_s = core::fclamp(dot_2d(rel, s), -car.half_width, car.half_width);
    const float along_f = core::fclamp(dot_2d(rel, f), -car.half_length, car.half_length);
    const Vec3 q{car.position.x + s.x * along_s + f.x * along_f, 0, car.position.z + s.z * along_s + f.z * along_f};
    const Vec3 to_q{q.x - p.pos.x, 0, q.z - p.pos.z};
    const float k = dot_2d(h, to_q);
    // k is the distance ahead along the heading, and the remainder is how far the point lies off
    // that line. A pedestrian inside the body has k = 0 and is not blocked; touch_car handles it.
    if (k > 0 && k < 5 && std::hypot(to_q.x - h.x * k, to_q.z - h.z * k) < 0.6f) return true;
  }
  return false;
}

void dodge_car(PedsState& state, std::size_t index, const NearCar& car, const FrameCollision* collision) {
  Ped& p = state.peds[index];
  const Vec3 u = unit_or(car.velocity.x, car.velocity.z, unit_or(car.forward.x, car.forward.z, {0, 0, 1}));
  const Vec3 n{-u.z, 0, u.x};
  // Keeps the pedestrian on the side of the car's path where it already stands, so the dodge does
  // not cross in front of the car.
  const float r = dot_2d(n, sub(p.pos, car.position)) >= 0 ? 1.0f : -1.0f;
  const Vec3 t = scale(n, r);
  const bool easy = at_ease(p.state);
  Vec3 target;
  if (easy) {
    // Goes 2 m aside and up to 1 m along the car's travel. This branch draws once from the shared
    // generator and the other twice, so altering either shifts the draws that follow.
    const float e = 0.5f * state.rng.uniform();
    target = {p.pos.x + (u.x * e + t.x) * 2, p.pos.y, p.pos.z + (u.z * e + t.z) * 2};
  } else {
    const float u1 = state.rng.uniform(), u2 = state.rng.uniform();
    target = {p.pos.x + 2 * t.x + 6 * u.x + 5 * u1 - 2.5f, p.pos.y, p.pos.z + 2 * t.z + 6 * u.z + 5 * u2 - 2.5f};
  }
  FrameHit hit;
  if (collision) hit = collision->frame_segment_cast(add(p.pos, {0, 1, 0}), t, 2.0f);
  p.fear = core::fmax(p.fear, 5.0f);
  p.threat = car.position;
  const bool had_lane = p.lane.has_value();
  // A calm pedestrian with a wall within 2 m has no room to step aside: it is set 0.35 m off the
  // wall with its back to it. One that was not calm steps aside regardless.
  if (easy && hit.hit() && finite(hit.point)) {
    p.pos.x = hit.point.x - t.x * 0.35f;
    p.pos.z = hit.point.z - t.z * 0.35f;
    p.heading = std::atan2(-t.x, -t.z);
    p.vel.x = p.vel.z = 0;
    enter_activity(p, activity::Flatten{5});
  } else {
    enter_activity(p, activity::StepAside{target, 2});
  }
  p.lane.reset();
  if (had_lane && car.player) ped_witness(state, index, Crime::RecklessDriving);
}

void take_pending_reaction(PedsState& state, std::size_t index, float dt) {
  Ped& p = state.peds[index];
  if (p.pending.kind == no_reaction) return;
  p.pending.delay -= dt;
  if (p.pending.delay > 0) return;
  const PendingReaction r = p.pending;
  // Cleared before the checks below, so a reaction that comes due while the pedestrian is down is
  // dropped, not tried again.
  p.pending.kind = no_reaction;
  // A point that is not finite starts nothing.
  if (!(p.vitals.health > 0) || in_down_group(p.state) || !finite(r.point)) return;
  if (r.kind == 0) {
    p.alarmed = 0.0f;
    if (holds_any<activity::Walk, activity::Idle, activity::Blocked, activity::Wait>(p.state)) {
      p.vel = {};
      // Watches for 4 to 7 s depending on the id: id 3 gives 4 s, id 2 gives 7 s.
      enter_activity(p, activity::Watch{r.point, 4.0f + static_cast<float>((p.id.value + 1) % 4)});
    }
    return;
  }
  if (p.cop) {
    p.threat = r.point;
    p.alarmed = 0.0f;
    return;
  }
  // Read before the fear is raised, so that Panic is sent when a calm pedestrian takes fright and
  // not for each further scare.
  const float old = p.fear;
  p.fear = 30 * p.timidity;
  p.threat = r.point;
  p.alarmed = 0.0f;
  if (holds_any<activity::Cross, activity::Cower, activity::HandsUp>(p.state)) return;
  if (!p.lane) snap_to_footway(p, footways_of(state), 10.0f);
  // One already fleeing flees from the new point. Of the others, ids with remainder 3 flee and the
  // remaining three in four keep away.
  if (std::holds_alternative<activity::Flee>(p.state) || p.id.value % 4 == 3)
    enter_activity(p, activity::Flee{r.point});
  else
    enter_activity(p, activity::KeepAway{r.point, 10});
  if (old <= 0) state.events.push_back(sim_event::Panic{p.id, p.pos});
}

bool player_aims(const FocusPlayer& player, bool own_focus) {
  // The two rules differ on a single value: 0xFFFFFFFF counts as aiming in another player's record
  // but not for the own focus.
  if (own_focus) return player.presence == 1 || (player.presence >= 3 && player.presence != 0xFFFFFFFFu);
  return player.presence != 0 && player.presence != 2;
}

void notice_aiming_players(PedsState& state, std::size_t index, const PedStepInput& input) {
  // A reaction leaves the place as it is: with no ray passing from here, none reacts.
  if (const PedSight* sight = sight_for(state, index); sight != nullptr && !sight->aim_may_reach) return;
  const auto aim = [&](const FocusPlayer& player) {
    Ped& p = state.peds[index];
    if (!(p.vitals.health > 0) || in_down_group(p.state)) return;
    if (!aim_passes(player, p.pos)) return;
    if (holds_any<activity::Cross, activity::Cower, activity::Dive>(p.state)) return;
    // While the aim lasts, the timer is topped up without another Panic event; a second player
    // aiming in the same call ends here too.
    if (auto* up = std::get_if<activity::HandsUp>(&p.state)) {
      up->timer = 1.5f;
      return;
    }
    enter_activity(p, activity::HandsUp{1.5f});
    p.vel = {};
    state.events.push_back(sim_event::Panic{p.id, p.pos});
  };
  if (player_aims(input.own.player, true)) aim(input.own.player);
  for (const FocusRecord& r : input.others)
    if (player_aims(r.player, false)) aim(r.player);
}

void notice_keep_away_zones(PedsState& state, std::size_t index) {
  Ped& p = state.peds[index];
  if (!std::holds_alternative<activity::Walk>(p.state) || p.fear > 0) return;
  for (const KeepAwayZone& z : state.keep_away) {
    // The edges belong to the zone and height is ignored. The first zone that matches and has a
    // finite point wins, so overlapping zones depend on their order.
    if (!(z.x0 <= p.pos.x && p.pos.x <= z.x1 && z.z0 <= p.pos.z && p.pos.z <= z.z1)) continue;
    if (!finite(z.point)) continue;
    enter_activity(p, activity::KeepAway{z.point, 20});
    return;
  }
}

void update_bark_mood(PedsState& state, std::size_t index) {
  Ped& p = state.peds[index];
  if (is_dead(p.state) || !(p.vitals.health > 0)) return;
  std::uint8_t mood = 0;
  if (const auto* c = std::get_if<activity::Cross>(&p.state); c && std::holds_alternative<cross_pace::Dive>(c->pace))
    mood = 15;
  else if (holds_any<activity::StepAside, activity::Dive>(p.state)) mood = 15;
  else if (std::holds_alternative<activity::Flee>(p.state)) mood = 13;
  else if (holds_any<activity::Cower, activity::HandsUp>(p.state)) mood = 5;
  else if (std::holds_alternative<activity::Curious>(p.state)) mood = 7;
  // Compared before the new mood is stored; the other way round it would never differ.
  const bool changed = mood != p.bark_mood;
  p.bark_mood = mood;
  // Pleading and panic repeat after 20 to 24 s, spread by a hash of the id so that a crowd does
  // not call out in unison.
  const bool due = (mood == 5 || mood == 13) && p.since_bark > 20.0f + static_cast<float>(ped_hash(p.id.value) % 5);
  // Comes before the change test, so the bark is requested on each call spent in these states.
  if (std::holds_alternative<activity::Knocked>(p.state) ||
      (std::holds_alternative<activity::Down>(p.state) && p.last_hurt)) {
    ped_bark(state, index, BarkKind::KnockedDown);
    return;
  }
  if (!(changed || due)) return;
  switch (mood) {
    case 5: ped_bark(state, index, BarkKind::Plead); break;
    case 7: ped_bark(state, index, BarkKind::Curious); break;
    case 13: ped_bark(state, index, BarkKind::Panic); break;
    case 15: ped_bark(state, index, BarkKind::FastCar); break;
    default: break;
  }
}

std::optional<FocusPlayer> nearest_player(const PedStepInput& input, const Vec3& point) {
  std::optional<FocusPlayer> best;
  float best_d2 = 0;
  const auto consider = [&](const FocusPlayer& player) {
    if (!finite(player.position)) return;
    const Vec3 v = sub(player.position, point);
    const float d2 = dot(v, v);
    // Strictly nearer, so on a tie the player considered first stays, and the own player comes
    // before the others.
    if (!best || d2 < best_d2) {
      best = player;
      best_d2 = d2;
    }
  };
  if (input.own.player.presence != 2 && input.own.player.presence != 0xFFFFFFFFu) consider(input.own.player);
  for (const FocusRecord& r : input.others)
    if (r.player.presence != 2) consider(r.player);
  return best;
}

}  // namespace brenvik::game
