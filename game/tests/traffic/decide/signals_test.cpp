#include "brenvik/game/traffic/decide/signals.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace brenvik::game::traffic
