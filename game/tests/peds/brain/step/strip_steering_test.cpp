#include "brenvik/game/peds/brain/step/strip_steering.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>

#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

constexpr float infinite = std::numeric_limits<float>::infinity();
constexpr float not_a_number = std::numeric_limits<float>::quiet_NaN();

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// steer_past for each obstacle in turn, with the speed of one that goes along.
Steering one_at_a_time(const StripWalker& w, Steering st, const StripObstacles& c, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    const Vec3 vel{c.motion[k].vx, c.motion[k].vy, c.motion[k].vz};
    steer_past(w, st, c.ahead[k], c.side[k], vel, dot(vel, w.along) >= 0.2f ? c.motion[k].speed : 0.0f, 0.3f);
  }
  return st;
}

// steer_past_each against steer_past one obstacle at a time, to the bit: judging the obstacles four
// at a time, and eight at a time where this processor can (AVX2).
void expect_same(const StripWalker& w, const Steering& start, const StripObstacles& c, std::size_t n) {
  const Steering want = one_at_a_time(w, start, c, n);
  // Back on however this ends (a failed assertion returns early), for the tests after.
  struct Restore {
    ~Restore() { allow_wide_strip_steering(true); }
  } restore;
  for (const bool wide : {false, true}) {
    allow_wide_strip_steering(wide);
    ASSERT_EQ(wide_strip_steering(), wide && __builtin_cpu_supports("avx2"));
    StripObstacles copy = c;
    Steering got = start;
    steer_past_each(w, got, copy, n);
    EXPECT_EQ(bits(got.cap), bits(want.cap))
        << n << " obstacles, " << (wide ? "eight" : "four") << " at a time, cap " << got.cap << " against " << want.cap;
    EXPECT_EQ(bits(got.target), bits(want.target))
        << n << " obstacles, " << (wide ? "eight" : "four") << " at a time, target " << got.target << " against " << want.target;
  }
}

// Values at and around the rule's thresholds, signed zeros and the ones that are not finite.
float edgy(std::mt19937& rng) {
  static const float values[] = {0.0f, -0.0f, 0.15f, -0.15f, 0.2f, 0.4f, 1.0f, 1.2f, 0.5f, 1.3f, -1.0f,
                                 std::nextafter(1.0f, 0.0f), std::nextafter(1.2f, 2.0f), 3.0f, infinite, -infinite, not_a_number};
  return values[rng() % std::size(values)];
}

// A run of obstacles: mostly plain crowd values (walking speeds, places within the strip), now and
// then an edge value in any field.
StripObstacles run_of(std::mt19937& rng, std::size_t n, bool edges) {
  std::uniform_real_distribution<float> ahead(0.0f, 3.0f), side(-0.95f, 0.95f), v(-1.6f, 1.6f);
  StripObstacles c{};
  for (std::size_t k = 0; k < n; ++k) {
    c.ahead[k] = ahead(rng);
    c.side[k] = side(rng);
    c.motion[k].vx = v(rng);
    c.motion[k].vy = 0;
    c.motion[k].vz = v(rng);
    c.motion[k].speed = std::hypot(c.motion[k].vx, c.motion[k].vz);
    if (edges && rng() % 4 == 0) {
      float* fields[] = {&c.ahead[k], &c.side[k], &c.motion[k].vx, &c.motion[k].vy, &c.motion[k].vz, &c.motion[k].speed};
      *fields[rng() % 6] = edgy(rng);
    }
  }
  return c;
}

TEST(StripSteering, ARunOfObstaclesSteersTheWalkerAsEachInTurnDoes) {
  std::mt19937 rng(2718);
  std::uniform_real_distribution<float> lat(-1.1f, 1.1f), pace(0.8f, 1.8f), room(0.0f, 1.1f), turn(-3.2f, 3.2f);
  int capped = 0, retargeted = 0;
  for (int run = 0; run < 4000; ++run) {
    const float a = turn(rng);
    StripWalker w{lat(rng), rng() % 2 ? 1.0f : -1.0f, pace(rng), -room(rng), room(rng), {std::cos(a), 0, std::sin(a)}};
    const bool edges = run % 2 == 1;
    if (edges && run % 8 == 1) w.pace = edgy(rng);
    if (edges && run % 8 == 3) w.lat = edgy(rng);
    if (edges && run % 8 == 5) w.lo = edgy(rng), w.hi = edgy(rng);
    if (edges && run % 8 == 7) w.along.y = 0.5f;
    Steering start{w.pace, 0.25f};
    if (edges && run % 16 == 9) start.cap = edgy(rng);
    const std::size_t n = static_cast<std::size_t>(rng() % (StripObstacles::size + 1));
    const StripObstacles c = run_of(rng, n, edges);
    SCOPED_TRACE(run);
    expect_same(w, start, c, n);
    const Steering plain = one_at_a_time(w, start, c, n);
    capped += plain.cap < start.cap;
    retargeted += bits(plain.target) != bits(start.target);
  }
  // The runs cover what the rule does: slowing the walker and moving its target.
  EXPECT_GT(capped, 1000);
  EXPECT_GT(retargeted, 1000);
}

TEST(StripSteering, AWideStepAnywhereInARunSteersAsEachInTurnDoes) {
  // Runs of every length up to 23 with a wide step close by at each place in turn (and another
  // three later): around it ones to follow or not at the cap so far, ones right ahead capping to
  // their speed, and ones capping to a signed zero, with paces that halve to one.
  const StripWalker base{0.0f, 1.0f, 1.5f, -1.1f, 1.1f, {1, 0, 0}};
  int halved = 0;
  for (const float pace : {1.5f, 0.0f, -0.0f, 2.6f})
    for (std::size_t n = 1; n <= 23; ++n)
      for (std::size_t wide = 0; wide < n; ++wide) {
        StripWalker w = base;
        w.pace = pace;
        StripObstacles c{};
        for (std::size_t k = 0; k < n; ++k) {
          const float u = static_cast<float>(k % 5);
          float ahead = 2.0f, side = 0.1f, vx = 1.0f + 0.1f * u, speed = vx;  // followed at a cap up to 1.25 + u / 8
          switch ((k * 7 + n) % 4) {
            case 1: ahead = 1.1f, vx = speed = 1.3f - 0.05f * static_cast<float>(k); break;  // right ahead
            case 2: vx = speed = 0.9f; break;  // followed once the cap is down to 1.125
            case 3: ahead = 1.1f, speed = k % 2 ? -0.0f : 0.0f; break;  // right ahead, capping to a zero
            default: break;
          }
          // Close by, too slow to follow at the pace but not at half of it, or coming: a wide step.
          if (k == wide) ahead = 0.5f, vx = speed = 1.0f;
          if (k == wide + 3) ahead = 0.5f, vx = -1.0f, speed = 1.0f;
          c.ahead[k] = ahead;
          c.side[k] = side;
          c.motion[k].vx = vx;
          c.motion[k].speed = speed;
        }
        SCOPED_TRACE(testing::Message() << "pace " << pace << " n " << n << " wide at " << wide);
        const Steering start{pace, 0.25f};
        expect_same(w, start, c, n);
        halved += pace > 0 && one_at_a_time(w, start, c, n).cap <= 0.5f * pace;
      }
  // The runs at a walking pace do halve it.
  EXPECT_GT(halved, 400) << halved;
}

TEST(StripSteering, APassOntoABoundOfNoRoomKeepsTheSignsOfTheRule) {
  // No room on one side (a bound of +0 or -0), and a pass that lands on zero exactly (0.9 aside,
  // passed on the other side by 0.9): the clamp ties the bound, and the rule's fmin and fmax keep
  // the pass's +0 against a bound of -0.
  const float pass = StripObstacles::radius + 0.6f;
  int on_zero = 0;
  for (const auto& [lo, hi] : {std::pair{-0.0f, 0.0f}, std::pair{-0.0f, 1.1f}, std::pair{-1.1f, -0.0f},
                               std::pair{0.0f, 1.1f}, std::pair{-1.1f, 0.0f}, std::pair{-1.1f, 1.1f}})
    for (const float side : {pass, -pass}) {
      const StripWalker w{0.0f, 1.0f, 1.5f, lo, hi, {1, 0, 0}};
      StripObstacles c{};
      for (std::size_t k = 0; k < 5; ++k) {
        c.ahead[k] = 2.0f - 0.3f * static_cast<float>(k);
        c.side[k] = k % 2 ? side : -side;
        c.motion[k].vx = -1.0f;  // coming: passed, never followed
        c.motion[k].speed = 1.0f;
      }
      for (std::size_t n = 1; n <= 5; ++n) {
        SCOPED_TRACE(testing::Message() << "room " << lo << " " << hi << " side " << side << " n " << n);
        expect_same(w, Steering{1.5f, 0.25f}, c, n);
        const float target = one_at_a_time(w, Steering{1.5f, 0.25f}, c, n).target;
        on_zero += target == 0;
      }
    }
  EXPECT_GT(on_zero, 20);
}

TEST(StripSteering, AnObstacleAsideByNoNumberAgainstBoundsOfNoRoomSteersAsEachInTurnDoes) {
  // A side that is not a number makes a pass target that is not one either; against a bound of
  // +0, -0 or no number the rule's fmin and fmax then keep the bound. One such obstacle at every
  // place of runs up to 16 long, in the steps of eight and the trailing four alike.
  int kept_a_bound = 0;
  for (const float bound : {0.0f, -0.0f, not_a_number})
    for (const bool low : {false, true})
      for (std::size_t n = 1; n <= 16; ++n)
        for (std::size_t bad = 0; bad < n; ++bad) {
          const StripWalker w{0.2f, 1.0f, 1.5f, low ? bound : -1.1f, low ? 1.1f : bound, {1, 0, 0}};
          StripObstacles c{};
          for (std::size_t k = 0; k < n; ++k) {
            c.ahead[k] = 0.5f + 0.1f * static_cast<float>(k);
            c.side[k] = k == bad ? not_a_number : (k % 2 ? 0.3f : -0.3f);
            c.motion[k].vx = -1.0f;  // coming: passed, never followed
            c.motion[k].speed = 1.0f;
          }
          SCOPED_TRACE(testing::Message() << "bound " << bound << (low ? " low" : " high") << " n " << n << " bad at " << bad);
          const Steering start{1.5f, 0.25f};
          expect_same(w, start, c, n);
          const float target = one_at_a_time(w, start, c, n).target;
          kept_a_bound += bad == n - 1 && (bits(target) == bits(w.lo) || bits(target) == bits(w.hi));
        }
  // The last obstacle aside by no number leaves the walker's target on a bound.
  EXPECT_GT(kept_a_bound, 20) << kept_a_bound;
}

TEST(StripSteering, TheRuleFollowsAWalkerAheadOrPassesItOnTheFreeSide) {
  const StripWalker w{0.0f, 1.0f, 1.5f, -1.1f, 1.1f, {1, 0, 0}};
  struct Case {
    float ahead, side, vx, speed;
    float cap, target;  // after the one obstacle, from cap 1.5 and target 0.25
  };
  const Case cases[] = {
      {0.8f, 0.1f, 1.4f, 1.4f, 1.4f, 0.25f},   // going along no slower than 0.8 of the cap: fall in behind at its speed
      {2.0f, 0.1f, 1.4f, 1.4f, 1.5f, 0.25f},   // the same further on: the cap stays
      {2.0f, 0.5f, 1.0f, 1.0f, 1.5f, -0.4f},   // too slow: pass it on the side away from it
      {2.0f, -0.5f, -1.0f, 1.0f, 1.5f, 0.4f},  // coming the other way, on the left: pass on the right
      {0.5f, 0.1f, -1.0f, 1.0f, 0.75f, -0.8f}, // close by with a wide step aside: half the pace
  };
  for (const Case& c : cases) {
    StripObstacles o{};
    o.ahead[0] = c.ahead;
    o.side[0] = c.side;
    o.motion[0].vx = c.vx;
    o.motion[0].speed = c.speed;
    Steering st{1.5f, 0.25f};
    steer_past_each(w, st, o, 1);
    EXPECT_FLOAT_EQ(st.cap, c.cap) << c.ahead << " " << c.side;
    EXPECT_FLOAT_EQ(st.target, c.target) << c.ahead << " " << c.side;
  }
}

}  // namespace
}  // namespace brenvik::game
