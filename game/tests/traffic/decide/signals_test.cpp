#include "brenvik/game/traffic/decide/signals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace brenvik::game::traffic {
namespace {

using enum SignalState;

TEST(SignalStateAt, FollowsEachSlotMaskOverTheCycle) {
  struct Case {
    std::uint8_t lights;
    float t;
    SignalState state;
  };
  const std::vector<Case> cases = {
      {0, 0, Green},         {0, 50, Green},
      // Slot 0 alone.
      {1, 0, RedAmber},      {1, 1.99f, RedAmber},  {1, 2, Green},      {1, 11.99f, Green},
      {1, 12, Amber},        {1, 13.99f, Amber},    {1, 14, Red},       {1, 95, Red},
      {1, 96.5f, RedAmber},  {1, -90, Green},  // before the start: the remainder is made positive
      // Slot 3 alone: 36 s on.
      {8, 35.9f, Red},       {8, 36.5f, RedAmber},  {8, 40, Green},     {8, 49, Amber},  {8, 50, Red},
      // Slots 0 and 1: one long green, slot 1's red-amber covered by slot 0's last 2 s.
      {3, 12.5f, Green},     {3, 13.5f, Green},     {3, 14, Green},     {3, 24.5f, Amber}, {3, 26, Red},
      // Slot 7 wraps to slot 0.
      {0x81, 94, Green},     {0x81, 95.5f, Green},  {0x81, 96.5f, RedAmber},
      {0x80, 97, Amber},
      // Every slot: red-amber in the first 2 s of the cycle, green after.
      {255, 0, RedAmber},    {255, 1.9f, RedAmber}, {255, 2, Green},    {255, 13, Green},  {255, 14, Green},
      {255, 50, Green},      {255, 97, RedAmber},   {255, 95.9f, Green},
  };
  for (const auto& c : cases)
    EXPECT_EQ(signal_state_at(c.lights, c.t), c.state) << int(c.lights) << " at " << c.t;
}

TEST(CanClearSignal, GoesWhenTheGreenLeftCoversTheWayToTheLine) {
  struct Case {
    const char* name;
    std::uint8_t lights;
    float now, distance, speed, deceleration;
    bool go;
  };
  const std::vector<Case> cases = {
      {"red", 1, 50, 0, 10, 3, false},
      {"red-amber", 1, 1, 0, 0, 3, false},
      // 10 s of green left: 20 m from standing at 1.8 m/s² takes 4.7 s, x 1.25 + 0.3 = 6.2 s.
      {"early green", 1, 2, 20, 0, 3, true},
      // 1 s of green left (amber to 14): the same way does not fit ...
      {"late amber", 1, 12.75f, 20, 0, 3, false},
      // ... unless the car is closer than v² / 7.
      {"too close to stop", 1, 12.75f, 20, 13, 3, true},
      // No signal: 20 s of green is the most counted; 100 m from standing takes 10.5 s.
      {"no signal, far", 0, 0, 100, 0, 3, true},
      {"no signal, very far", 0, 0, 400, 0, 3, false},
      {"negative distance", 1, 12.75f, -5, 0, 3, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(can_clear_signal(c.lights, c.now, c.distance, c.speed, c.deceleration), c.go) << c.name;
}

// The whole walk of the go time left, as the rule reads, against the walk that stops once the
// time needed is covered: the same answer over masks, times across slot edges, distances,
// speeds and decelerations (NaN included).
bool can_clear_by_whole_walk(std::uint8_t lights, float now, float distance, float speed, float deceleration) {
  const auto go = [](SignalState s) { return s == Green || s == Amber; };
  if (!go(signal_state_at(lights, now))) return false;
  float tau = 0.25f;
  for (; tau < 20.0f; tau += 0.25f)
    if (!go(signal_state_at(lights, now + tau))) break;
  if (tau > 20.0f) tau = 20.0f;
  const float a = std::fmax(0.6f * deceleration, 0.1f);
  const float f = std::fmax(distance, 0.0f);
  return tau >= 1.25f * (std::sqrt(2 * a * f + speed * speed) - speed) / a + 0.3f || f < speed * speed / 7;
}

TEST(CanClearSignal, StoppingTheWalkEarlyGivesTheWholeWalksAnswer) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  int go = 0, stop = 0;
  for (const std::uint8_t lights : {0, 1, 3, 8, 0x81, 0x55, 255})
    for (float now = -13.0f; now < 100.0f; now += 0.37f)
      for (const float distance : {-3.0f, 0.0f, 2.0f, 14.5f, 40.0f, 120.0f, 400.0f, nan})
        for (const float speed : {0.0f, 3.0f, 9.5f, 17.0f, nan})
          for (const float deceleration : {0.0f, 3.0f, 7.5f}) {
            const bool expected = can_clear_by_whole_walk(lights, now, distance, speed, deceleration);
            ASSERT_EQ(can_clear_signal(lights, now, distance, speed, deceleration), expected)
                << int(lights) << " at " << now << ", " << distance << " m at " << speed << " m/s, " << deceleration;
            ++(expected ? go : stop);
          }
  EXPECT_GT(go, 1000);  // both answers are well represented
  EXPECT_GT(stop, 1000);
}

}  // namespace
}  // namespace brenvik::game::traffic
