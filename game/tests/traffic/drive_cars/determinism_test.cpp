// A seeded run of the driving step with eight physical cars among kinematic traffic and riders
// gives bit-identical cars, riders and events whether the vehicle steps run one after another
// or on the frame thread pool, and again on a second run.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "brenvik/core/pool/worker_pool.hpp"
#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/physical/make_physical.hpp"
#include "traffic/drive_cars/city.hpp"

namespace brenvik::game::traffic {
namespace {

struct Hasher {
  std::uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  template <class T>
  void value(const T& v) {
    bytes(&v, sizeof v);
  }
  void vec(const Vec3& v) { value(v.x), value(v.y), value(v.z); }
  void quat(const Quat& q) { value(q.x), value(q.y), value(q.z), value(q.w); }
};

std::uint64_t state_hash(const TrafficState& s) {
  Hasher h;
  for (const TrafficCar& car : s.cars) {
    h.value(car.id.value);
    h.value(car.motion.index());
    if (const auto* b = std::get_if<Body>(&car.motion)) {
      const VehicleState& v = *b->state;
      h.vec(v.position), h.vec(v.velocity), h.vec(v.angular_velocity), h.quat(v.orientation);
      h.value(v.engine_rpm), h.value(v.gear);
      for (const auto& w : v.wheel_states) h.value(w.spin), h.value(w.suspension_length);
    } else {
      const KinematicPose& p = std::holds_alternative<LanePoint>(car.motion) ? std::get<LanePoint>(car.motion).pose
                                                                             : std::get<AxleTrack>(car.motion).pose;
      h.vec(p.position), h.quat(p.rotation);
    }
    h.value(car.s), h.value(car.v), h.value(car.lateral), h.value(car.damage), h.value(car.lights);
    h.value(car.blink_phase), h.value(car.order.index());
    h.value(car.committed), h.value(car.waiting), h.value(car.launch_wait), h.value(car.honk_timer);
    h.value(car.stall_timer), h.value(car.lane_wish_timer), h.value(car.lane_check_timer), h.value(car.replan_timer);
    for (SegmentId id : car.route) h.value(id);
  }
  for (const TrafficRider& r : s.riders) {
    h.value(r.id), h.vec(r.position), h.value(r.v), h.value(r.lean), h.value(r.crank_angle);
    h.value(r.committed), h.value(r.waiting), h.value(r.stopped_time), h.value(r.pass_timer);
    for (SegmentId id : r.path) h.value(id);
  }
  for (const TrafficEvent& e : s.events) {
    h.value(e.kind()), h.value(e.id);
    if (const auto* hit = std::get_if<event::Hit>(&e.payload)) {
      h.value(hit->striker), h.value(hit->struck), h.vec(hit->point), h.value(hit->closing_speed), h.value(hit->impulse);
    }
  }
  for (const auto& c : s.contacts) h.vec(c.point), h.vec(c.push);
  auto rng = s.rng;  // where the generator stands
  h.value(rng.next());
  return h.h;
}

struct Outcome {
  std::uint64_t hash = 0;
  std::size_t hits = 0;
};

Outcome drive_run(CarExecutor& executor, std::uint64_t seed = 777,
                  std::uint32_t split_speed_pass_at = TrafficState{}.split_speed_pass_at) {
  test::City c(seed);
  c.s.split_speed_pass_at = split_speed_pass_at;
  RiderSettings rs;
  rs.half_length = 0.9f, rs.wheel_radius = 0.34f, rs.wheelbase = 1.05f, rs.gear_ratio = 2.5f;
  c.s.rider_settings = rs;
  const auto lanes = c.long_lanes();
  // Eight pairs, each a physical car pushed hard into the kinematic car 12 m ahead of it on its
  // lane, and kinematic traffic on the other lanes.
  for (std::size_t k = 0; k < 8; ++k) {
    const std::size_t rear = c.place(lanes[k], 10, 8);
    c.place(lanes[k], 22, 8);
    make_car_physical(c.s, rear);
    push_car(c.s, c.s.cars[rear].id, {0, 0.4f, 1.5f}, car_forward(c.s.cars[rear]) * 20000.0f, 2);
  }
  for (std::size_t k = 8; k < lanes.size(); ++k) c.place(lanes[k], 15, 8);
  for (int r = 0; r < 4; ++r) {
    TrafficRider rider;
    rider.id = 100 + r;
    rider.path = {lanes[(r * 5) % lanes.size()]};
    rider.s = 20;
    rider.desired_speed = 5;
    rider.direction = {0, 0, 1};
    c.s.riders.push_back(rider);
  }
  c.step(600, &executor);
  Outcome out;
  out.hash = state_hash(c.s);
  for (const TrafficEvent& e : c.s.events) out.hits += e.kind() == 5;
  return out;
}

TEST(DriveCarsDeterminism, SerialAndPoolRunsAreBitIdentical) {
  ASSERT_GE(core::frame_thread_pool().thread_count(), 2u);
  SerialExecutor serial;
  PoolExecutor pool(core::frame_thread_pool());
  const Outcome a = drive_run(serial);
  const Outcome b = drive_run(pool);
  const Outcome c = drive_run(pool);
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_EQ(b.hash, c.hash);
  EXPECT_GT(a.hits, 8u);  // the pushes and at least one crash
  // Another seed drives differently: the hash sees the state.
  EXPECT_NE(drive_run(serial, 778).hash, a.hash);
}

// The speed pass with its look ahead in chunks on the pool gives the cars, riders, events and
// generator of the one-loop pass on the calling thread, to the bit.
TEST(DriveCarsDeterminism, SplitSpeedPassMatchesTheOneLoopPass) {
  ASSERT_GE(core::frame_thread_pool().thread_count(), 2u);
  SerialExecutor serial;
  PoolExecutor pool(core::frame_thread_pool());
  constexpr std::uint32_t never = std::numeric_limits<std::uint32_t>::max();
  const Outcome one_loop = drive_run(serial, 777, never);
  EXPECT_EQ(drive_run(pool, 777, 0).hash, one_loop.hash);
  EXPECT_EQ(drive_run(serial, 777, 0).hash, one_loop.hash);
  EXPECT_GT(one_loop.hits, 8u);
}

}  // namespace
}  // namespace brenvik::game::traffic
