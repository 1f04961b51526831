#include "brenvik/game/police/radio_choice.hpp"

#include <gtest/gtest.h>

namespace brenvik::game {
namespace {

constexpr float tick = 1.0f / 30.0f;

// One police tick of the radio with `reasons` set, the way the step clears them first.
void radio_tick(PoliceState& p, std::uint32_t reasons, const Suspect& s = {}, bool voice_busy = false) {
  p.reasons = reasons;
  radio_choice(p, tick, s, voice_busy);
}

TEST(RadioChoice, TheReasonTable) {
  const std::pair<std::uint32_t, std::uint32_t> radioed[] = {{4, 1434},  {5, 1436},  {6, 1451},  {7, 1297},
                                                             {9, 990},   {10, 1321}, {11, 1443}, {12, 1412},
                                                             {13, 1444}, {14, 998},  {15, 1411}, {24, 1299},
                                                             {25, 993}};
  for (auto [reason, message] : radioed) EXPECT_EQ(radio_reason_message(reason), message) << reason;
  for (std::uint32_t quiet : {0u, 1u, 2u, 3u, 8u, 16u, 20u, 23u, 26u}) EXPECT_FALSE(radio_reason_message(quiet)) << quiet;
}

TEST(RadioChoice, AReasonIsQuietForFifteenSecondsAfterItsTurn) {
  PoliceState p = new_police_state(true, true, 3);
  radio_tick(p, 1u << 12);
  EXPECT_EQ(p.radio_last, 12u);
  EXPECT_FLOAT_EQ(p.radio_cooldowns[12], 15.0f);
  std::uint64_t rng = p.rng.state;
  // Witnessed again every tick, and never the last reason (which has its own rule): nothing is
  // composed until the 15 s have run out.
  int ticks = 0;
  for (; ticks < 30 * 16; ++ticks) {
    p.radio_last.reset();
    radio_tick(p, 1u << 12);
    if (p.rng.state != rng) break;
  }
  // 15 s of ticks of 1/30 s, within the float rounding of the cooldown's count-down.
  EXPECT_GE(ticks, 449);
  EXPECT_LE(ticks, 451);
  EXPECT_EQ(p.radio_last, 12u);
}

TEST(RadioChoice, TwoReasonsInOneTickTheHigherIsSaidAndBothRest) {
  PoliceState p = new_police_state(true, true, 3);
  radio_tick(p, (1u << 12) | (1u << 14));
  EXPECT_EQ(p.radio_last, 14u);
  EXPECT_FLOAT_EQ(p.radio_cooldowns[12], 15.0f);
  EXPECT_FLOAT_EQ(p.radio_cooldowns[14], 15.0f);
  ASSERT_FALSE(p.radio_out.empty());
}

TEST(RadioChoice, ALoneRepeatOfTheLastReasonSaysNothingButRestartsItsRest) {
  PoliceState p = new_police_state(true, true, 3);
  p.radio_last = 14;
  const std::uint64_t rng = p.rng.state;
  radio_tick(p, 1u << 14);
  EXPECT_TRUE(p.radio_out.empty());
  EXPECT_TRUE(p.radio_queue.empty());
  EXPECT_EQ(p.rng.state, rng);
  EXPECT_FLOAT_EQ(p.radio_cooldowns[14], 15.0f);
}

TEST(RadioChoice, LowReasonsGoQuietAboveTheRadioHeat) {
  PoliceState p = new_police_state(true, true, 3);
  p.heat = 80;
  radio_tick(p, 1u << 7);
  EXPECT_FALSE(p.radio_last);
  EXPECT_TRUE(p.radio_out.empty());
  radio_tick(p, (1u << 7) | (1u << 12));
  EXPECT_EQ(p.radio_last, 12u);
  PoliceState at = new_police_state(true, true, 3);
  at.heat = 75;  // not above the radio heat
  radio_tick(at, 1u << 7);
  EXPECT_EQ(at.radio_last, 7u);
}

TEST(RadioChoice, OneMessageATickAndALateTransmissionIsLost) {
  PoliceState p = new_police_state(true, true, 3);
  Suspect s;
  s.in_car = true;
  s.vehicle = SuspectVehicle{0, 0};
  s.heading = {1, 0, 0};
  p.pursuit = true;
  radio_tick(p, 1u << 12, s);
  const std::size_t total = p.radio_out.size() + p.radio_queue.size();
  EXPECT_EQ(p.radio_out.size(), 1u);
  EXPECT_GE(total, 6u);  // opening, message, division, car, direction, sign-off, heat
  for (std::size_t i = 1; i < total; ++i) {
    if (i == 2) radio_tick(p, 1u << 14, s);  // a second transmission while the first plays
    else radio_tick(p, 0, s);
    EXPECT_EQ(p.radio_out.size(), i + 1);
  }
  EXPECT_TRUE(p.radio_queue.empty());
  EXPECT_EQ(p.radio_last, 14u);  // chosen, but its messages were dropped
  radio_tick(p, 0, s);
  EXPECT_EQ(p.radio_out.size(), total);
  for (const VoiceOut& v : p.radio_out) EXPECT_EQ(v.kind, 0u);
  // Reason 12's transmission: an opening of either voice, then message 1412 in that voice.
  const bool voice0 = p.radio_out[0].a == 1410 || p.radio_out[0].a == 1445;
  EXPECT_TRUE(voice0 || p.radio_out[0].a == 1423 || p.radio_out[0].a == 471) << p.radio_out[0].a;
  EXPECT_EQ(p.radio_out[1].a, voice0 ? 1412u : 1425u);
}

TEST(RadioChoice, NothingPlaysWhileAnOfficerSpeaks) {
  PoliceState p = new_police_state(true, true, 3);
  radio_tick(p, 1u << 12, {}, true);
  EXPECT_TRUE(p.radio_out.empty());
  EXPECT_FALSE(p.radio_queue.empty());
  const std::size_t queued = p.radio_queue.size();
  radio_tick(p, 0, {}, false);
  EXPECT_EQ(p.radio_out.size(), 1u);
  EXPECT_EQ(p.radio_queue.size(), queued - 1);
}

TEST(RadioChoice, TheChaseLostOnceWhenTheLastChaserGoes) {
  PoliceState p = new_police_state(true, true, 3);
  p.units.resize(2);
  p.units[0].tactic = tactic::Chase{};
  p.units[1].tactic = tactic::Patrol{};
  radio_tick(p, 0);
  EXPECT_EQ(p.chasing_last, 1u);
  p.units[0].tactic = tactic::Leave{};
  radio_tick(p, 0);
  EXPECT_EQ(p.radio_last, 25u);
  EXPECT_EQ(p.chasing_last, 0u);
  ASSERT_FALSE(p.radio_out.empty());
  radio_tick(p, 0);
  EXPECT_EQ(p.reasons & (1u << 25), 0u);
  // While hidden the lost chase is not said, but counts as said.
  PoliceState hidden = new_police_state(true, true, 3);
  hidden.units.resize(1);
  hidden.units[0].tactic = tactic::Trail{};
  radio_tick(hidden, 0);
  hidden.units.clear();
  Suspect s;
  s.hidden = true;
  const std::uint64_t rng = hidden.rng.state;
  radio_tick(hidden, 0, s);
  EXPECT_EQ(hidden.radio_last, 25u);
  EXPECT_TRUE(hidden.radio_out.empty() && hidden.radio_queue.empty());
  EXPECT_EQ(hidden.rng.state, rng);
}

}  // namespace
}  // namespace brenvik::game
