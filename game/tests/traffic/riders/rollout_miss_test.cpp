#include "brenvik/game/traffic/riders/rollout_miss.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brenvik/core/rng.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

Rollout rollout_of(Vec3 origin, Vec3 forward, float reach) {
  Rollout r;
  r.origin = origin;
  r.forward = forward;
  r.reach = reach;
  r.half_length = 0.9f;
  return r;
}

// Whether rollout_point_hit keeps the point when a sample lies on it: a sample on the point is
// beside it, so only the test made before the samples can turn it away.
bool kept_beside_a_sample(Rollout r, const Vec3& p, float a) {
  r.samples = {{p, 0, {1, 0, 0}, 0}};
  return rollout_point_hit(r, p, {}, a, 0.5f).has_value();
}

// Random roll-outs and points around them, among them points just inside and just outside each
// of the three limits: no point that rollout_point_hit keeps is called missed, and most that it
// turns away are.
TEST(SurelyMissedByRollout, NeverCallsAKeptPointMissed) {
  auto rng = core::XorShift64Star::seeded(91);
  int kept = 0, missed = 0, turned_away = 0;
  for (int n = 0; n < 20000; ++n) {
    const float yaw = rng.uniform(0, 6.2831855f), tilt = n % 7 == 0 ? rng.uniform(-0.3f, 0.3f) : 0.0f;
    const Vec3 forward{std::sin(yaw) * std::cos(tilt), std::sin(tilt), std::cos(yaw) * std::cos(tilt)};
    const Vec3 origin{rng.uniform(-3000, 3000), rng.uniform(-20, 20), rng.uniform(-3000, 3000)};
    const Rollout r = rollout_of(origin, forward, rng.uniform(0, 60));
    const float a = rng.uniform(0.3f, 3.0f), span = r.reach + a + 8;
    const Vec3 side{forward.z, 0, -forward.x};
    const float limit = r.reach + a + 3;
    const Vec3 points[] = {
        origin + Vec3{rng.uniform(-span, span), rng.uniform(-5, 5), rng.uniform(-span, span)},
        origin + forward * std::nextafter(limit, inf),
        origin + forward * std::nextafter(limit, 0.0f),
        origin - forward * a + side * rng.uniform(-5, 5),
        origin - forward * std::nextafter(a, inf) + side * rng.uniform(-5, 5),
        origin + forward * rng.uniform(0, r.reach) + Vec3{0, 3, 0},
        origin + forward * rng.uniform(0, r.reach) + Vec3{0, std::nextafter(-3.0f, -inf), 0},
    };
    for (const Vec3& p : points) {
      const bool is_kept = kept_beside_a_sample(r, p, a);
      const bool is_missed = surely_missed_by_rollout(r, p, a);
      ASSERT_FALSE(is_kept && is_missed) << n << " " << p.x << " " << p.y << " " << p.z;
      kept += is_kept;
      if (&p != &points[0]) continue;  // the margins keep points just past a limit on purpose
      turned_away += !is_kept;
      missed += is_missed;
    }
  }
  EXPECT_GT(kept, 20000);
  EXPECT_GT(turned_away, 5000);
  EXPECT_GT(missed, turned_away * 9 / 10);
}

TEST(SurelyMissedByRollout, TurnsAwayBehindAboveAndBeyondButNeverANaN) {
  const Rollout r = rollout_of({0, 0, 0}, {0, 0, 1}, 20);
  EXPECT_TRUE(surely_missed_by_rollout(r, {0, 0, -10}, 2));  // behind
  EXPECT_TRUE(surely_missed_by_rollout(r, {0, 4, 10}, 2));   // above
  EXPECT_TRUE(surely_missed_by_rollout(r, {0, 0, 30}, 2));   // beyond
  EXPECT_FALSE(surely_missed_by_rollout(r, {0, 0, 10}, 2));
  for (const Vec3 p : {Vec3{nan, 0, 0}, Vec3{0, nan, 0}, Vec3{0, 0, nan}})
    EXPECT_FALSE(surely_missed_by_rollout(r, p, 2)) << p.x << " " << p.y << " " << p.z;
  EXPECT_FALSE(surely_missed_by_rollout(r, {0, 0, 30}, nan));
  EXPECT_FALSE(surely_missed_by_rollout(rollout_of({0, 0, 0}, {0, 0, 1}, nan), {0, 0, 30}, 2));
  EXPECT_FALSE(surely_missed_by_rollout(rollout_of({0, 0, 0}, {nan, 0, 1}, 20), {0, 0, -10}, 2));
}

}  // namespace
}  // namespace brenvik::game::traffic
