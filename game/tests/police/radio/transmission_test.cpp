/*
 * Checks which clips a radio message turns into, in which order, and how many random draws it
 * takes. The expected clips are worked out from a copy of the generator: draws_of repeats the
 * draws in the order radio_transmission makes them, and seed_where searches for a generator whose
 * draws fit the case. A full transmission runs opening, message, division, car, direction, extra
 * call, sign-off and heat call, with the middle parts left out when they do not apply. Division
 * points are shared state, so the fixture restores them after each test.
 */
#include "brenvik/game/police/radio/transmission.hpp"

#include <gtest/gtest.h>

#include "brenvik/game/police/radio/divisions.hpp"

namespace brenvik::game {
namespace {

// The draws a full transmission takes, in order, read off a copy of the generator.
struct Draws {
  // b picks between the two openings and between the two generic clips, v (1 to 3) is the
  // variation of the clips before the sign-off, e picks the extra call, w (1 to 3) is the
  // variation of the sign-off and heat call, and c (0 to 2) picks the sign-off.
  std::uint32_t b, v, e, w, c;
};
// Takes the generator by value, so the caller's own stays at the first draw and can still be
// handed to radio_transmission. The order of the lines is the order of the draws and must follow
// the code under test.
Draws draws_of(core::XorShift64Star rng) {
  Draws d{};
  d.b = static_cast<std::uint32_t>(rng.next() & 1);
  d.v = static_cast<std::uint32_t>(rng.next() % 3) + 1;
  d.e = static_cast<std::uint32_t>(rng.next() & 1);
  d.w = static_cast<std::uint32_t>(rng.next() % 3) + 1;
  d.c = static_cast<std::uint32_t>(rng.next() % 3);
  return d;
}

// A seed whose draws satisfy `want`.
template <class Want>
core::XorShift64Star seed_where(Want want) {
  // The generator is returned before any draw is taken. If no seed fits, the test is marked failed
  // but goes on with seed 1, so the caller still gets a usable generator.
  for (std::uint64_t seed = 1; seed < 10000; ++seed) {
    auto rng = core::XorShift64Star::seeded(seed);
    if (want(draws_of(rng))) return rng;
  }
  ADD_FAILURE() << "no seed found";
  return core::XorShift64Star::seeded(1);
}

class RadioTransmission : public ::testing::Test {
 protected:
  void TearDown() override { set_radio_divisions(std::nullopt); }
};

TEST_F(RadioTransmission, ShortMessagesAreOneClipAndTwoDraws) {
  struct Case {
    std::uint32_t message, voice, clip;
  };
  for (Case c : {Case{993, 1, 1150}, Case{993, 0, 993}, Case{1299, 1, 1119}, Case{2006, 1, 1966}, Case{2006, 0, 2006}}) {
    auto rng = core::XorShift64Star::seeded(42);
    auto after_two = rng;
    // A short message takes the first draw too, though it has no opening; the variation comes from
    // the second.
    after_two.next();
    const std::uint32_t v = static_cast<std::uint32_t>(after_two.next() % 3) + 1;
    const auto clips = radio_transmission(c.message, c.voice, rng, {});
    ASSERT_EQ(clips.size(), 1u) << c.message;
    EXPECT_EQ(clips[0], (RadioClip{c.clip, v})) << c.message;
    EXPECT_EQ(rng.state, after_two.state) << "two draws";
  }
}

TEST_F(RadioTransmission, OnFootAtTheOriginNotPursued) {
  // Division 6 at the origin; no car, no direction; the extra call only with variation 1.
  for (std::uint32_t want_v : {1u, 2u}) {
    auto rng = seed_where([&](Draws d) { return d.v == want_v && d.b == 0; });
    const Draws d = draws_of(rng);
    auto after = rng;
    for (int i = 0; i < 5; ++i) after.next();
    RadioDescription desc;
    desc.heat = 40;
    const auto clips = radio_transmission(1412, 0, rng, desc);
    std::vector<RadioClip> want{{1410, d.v}, {1412, d.v}, {1432, d.v}};
    // Heat 40 is below 71, so the extra call hangs on the variation alone. Its draw is taken even
    // when nothing is said, which is why both variations leave the generator five draws on.
    if (d.v == 1) want.push_back({d.e == 0 ? 1971u : 1974u, d.v});
    const std::uint32_t sign_off[] = {487, 488, 1008};
    want.push_back({sign_off[d.c], d.w});
    want.push_back({1028, d.w});
    EXPECT_EQ(clips, want) << "v " << d.v;
    EXPECT_EQ(rng.state, after.state) << "five draws";
  }
}

TEST_F(RadioTransmission, TheExtraCallFromHeat71WhateverTheVariation) {
  struct Case {
    float heat;
    std::uint32_t v;
    bool extra;
  };
  for (Case c : {Case{70.99f, 2, false}, Case{71.0f, 2, true}, Case{71.0f, 3, true}, Case{70.99f, 1, true}}) {
    auto rng = seed_where([&](Draws d) { return d.v == c.v; });
    const Draws d = draws_of(rng);
    RadioDescription desc;
    desc.heat = c.heat;
    const auto clips = radio_transmission(1412, 0, rng, desc);  // opening, message, division
    // Without the extra call there are opening, message, division, sign-off and heat call, which
    // makes 5; the extra call goes in at index 3, before the sign-off.
    ASSERT_EQ(clips.size(), c.extra ? 6u : 5u) << c.heat << " v " << c.v;
    if (c.extra) {
      EXPECT_EQ(clips[3], (RadioClip{d.e == 0 ? 1971u : 1974u, c.v})) << c.heat;
    }
  }
}

TEST_F(RadioTransmission, VoiceOneInAPursuitInACar) {
  auto rng = seed_where([](Draws d) { return d.v == 2 && d.b == 1; });
  const Draws d = draws_of(rng);
  RadioDescription desc;
  desc.pursued = true;
  desc.heat = 80;  // the extra call whatever the variation, heat band 2
  desc.x = 1875;
  desc.z = 875;  // division 9
  desc.vehicle = RadioVehicle{0, 1, 0.8f, 0, 0.6f};  // class 1; heading east
  const auto clips = radio_transmission(1412, 1, rng, desc);
  const std::uint32_t sign_off[] = {1165, 1166, 1167};
  // In order: opening, message 1412 as voice 1 says it, division 9, car class 1, direction east,
  // extra call, sign-off and heat call. The first six carry variation v, here 2, and the last two
  // carry w.
  const std::vector<RadioClip> want{{471, 2}, {1425, 2}, {1426, 2}, {1087, 2}, {475, 2},
                                    {d.e == 0 ? 1121u : 469u, 2}, {sign_off[d.c], d.w}, {1186, d.w}};
  EXPECT_EQ(clips, want);
  // An unknown message in voice 1 is the generic clip of the opening's bit.
  auto rng2 = seed_where([](Draws d) { return d.b == 1; });
  EXPECT_EQ(radio_transmission(4242, 1, rng2, {})[1].clip, 469u);
  auto rng3 = seed_where([](Draws d) { return d.b == 0; });
  EXPECT_EQ(radio_transmission(4242, 1, rng3, {})[1].clip, 1121u);
}

TEST_F(RadioTransmission, HeatBands) {
  struct Case {
    float heat;
    std::uint32_t clip;
  };
  // The heat call is the last clip. 51 starts the middle band and 76 the top one; a negative heat
  // or one that is not a number falls into the lowest.
  for (Case c : {Case{50.99f, 1028}, Case{51.0f, 1026}, Case{75.9f, 1026}, Case{76.0f, 1027}, Case{-5.0f, 1028},
                 Case{std::nanf(""), 1028}, Case{1e30f, 1027}}) {
    auto rng = core::XorShift64Star::seeded(7);
    RadioDescription desc;
    desc.heat = c.heat;
    EXPECT_EQ(radio_transmission(1412, 0, rng, desc).back().clip, c.clip) << c.heat;
  }
}

TEST_F(RadioTransmission, DirectionClasses) {
  struct Case {
    float hx, hz;
    std::uint32_t clip;
  };
  // One component has to pass a limit between 0.71 and 0.72 to name its direction. A diagonal such
  // as (0.71, 0.70) passes it on neither axis and gets 1437, the same clip as heading straight
  // along -z.
  for (Case c : {Case{-0.72f, 0.0f, 1450}, Case{0.72f, 0.0f, 1452}, Case{0.0f, 0.72f, 1453}, Case{0.0f, -1.0f, 1437},
                 Case{-0.70f, 0.71f, 1437}, Case{0.71f, 0.70f, 1437}}) {
    auto rng = core::XorShift64Star::seeded(3);
    RadioDescription desc;
    desc.vehicle = RadioVehicle{0, 0, c.hx, 0, c.hz};
    const auto clips = radio_transmission(1412, 0, rng, desc);  // not pursued: no car clip
    ASSERT_GE(clips.size(), 4u);
    EXPECT_EQ(clips[3].clip, c.clip) << c.hx << "," << c.hz;
  }
}

TEST_F(RadioTransmission, CarDescriptions) {
  // Gives the clip at index 3, which is the car's when the player is pursued. When the class,
  // group and variation have no clip of their own, the generic one is chosen by voice and b: 1304
  // or 1446 in voice 0, 1125 or 1126 in voice 1.
  auto car_clip = [](std::uint32_t model, std::uint32_t group, std::uint32_t voice, std::uint32_t want_v,
                     std::uint32_t want_b) {
    auto rng = seed_where([&](Draws d) { return d.v == want_v && d.b == want_b; });
    RadioDescription desc;
    desc.pursued = true;
    desc.vehicle = RadioVehicle{model, group, 0, 0, 1};
    return radio_transmission(1412, voice, rng, desc)[3].clip;
  };
  EXPECT_EQ(car_clip(48, 1, 0, 2, 0), 1287u);  // class 24, group 1
  EXPECT_EQ(car_clip(48, 1, 0, 3, 0), 1304u);  // ... not said at variation 3
  EXPECT_EQ(car_clip(48, 2, 0, 3, 0), 1039u);
  EXPECT_EQ(car_clip(31, 0, 1, 3, 0), 1095u);  // class 14
  EXPECT_EQ(car_clip(31, 0, 0, 2, 0), 1304u);  // class 14 has no voice-0 clip for group 0
  EXPECT_EQ(car_clip(32, 0, 1, 3, 0), 1125u);  // class 15, voice 1, group 0: 1101 not said at variation 3
  EXPECT_EQ(car_clip(45, 1, 0, 2, 0), 1031u);  // class 23
  EXPECT_EQ(car_clip(49, 1, 0, 3, 0), 1304u);  // class 25 group 1 is 1287: not said at variation 3
  EXPECT_EQ(car_clip(49, 1, 0, 2, 1), 1287u);
  EXPECT_EQ(car_clip(0, 0, 1, 3, 1), 1087u);
  EXPECT_EQ(car_clip(103, 0, 0, 2, 0), 1304u);  // no class from 103 on
  EXPECT_EQ(car_clip(3, 0, 1, 2, 1), 1126u);    // a model without a class
  EXPECT_EQ(car_clip(11, 2, 0, 2, 0), 1304u);   // class 6 has no clip for group 2
  EXPECT_EQ(car_clip(0, 3, 0, 2, 0), 1304u);    // group out of range
  EXPECT_EQ(car_clip(102, 0, 1, 2, 0), 1177u);  // class 40
  EXPECT_EQ(car_clip(96, 0, 0, 2, 0), 1032u);   // class 57
  // On foot and pursued: the generic description, and no direction.
  auto rng = seed_where([](Draws d) { return d.b == 1 && d.v == 2; });
  RadioDescription foot;
  foot.pursued = true;
  const auto clips = radio_transmission(1412, 0, rng, foot);
  EXPECT_EQ(clips[3].clip, 1446u);
  EXPECT_EQ(clips.size(), 6u);  // opening, message, division, car, sign-off, heat call
}

TEST_F(RadioTransmission, ModelClasses) {
  // Together the two lists name each model from 0 to 104 once, so a class table shifted by one
  // entry fails here.
  const std::uint32_t without[] = {3,  4,  5,  6,  7,  8,  13, 14, 15, 19, 23, 24, 25, 27, 28, 29, 30, 33,
                                   34, 37, 38, 43, 46, 47, 53, 54, 61, 62, 64, 67, 68, 72, 76, 78, 83, 85,
                                   87, 90, 92, 93, 95, 100, 101, 103, 104, 1000};
  for (std::uint32_t m : without) EXPECT_FALSE(radio_car_class(m).has_value()) << m;
  // Classes mostly rise with the model, with exceptions to keep: 16 and 17 share class 8, 50 and
  // 51 share 26, 102 goes back to 40 like 73, and 96 has 57 while 97 has 54.
  const std::pair<std::uint32_t, std::uint8_t> with[] = {
      {0, 1},   {1, 2},   {2, 3},   {9, 4},   {10, 5},  {11, 6},  {12, 7},  {16, 8},  {17, 8},  {18, 9},
      {20, 10}, {21, 11}, {22, 12}, {26, 13}, {31, 14}, {32, 15}, {35, 16}, {36, 17}, {39, 18}, {40, 19},
      {41, 20}, {42, 21}, {44, 22}, {45, 23}, {48, 24}, {49, 25}, {50, 26}, {51, 26}, {52, 27}, {55, 28},
      {56, 29}, {57, 30}, {58, 31}, {59, 32}, {60, 33}, {63, 34}, {65, 35}, {66, 36}, {69, 37}, {70, 38},
      {71, 39}, {73, 40}, {74, 41}, {75, 42}, {77, 43}, {79, 44}, {80, 45}, {81, 46}, {82, 47}, {84, 48},
      {86, 49}, {88, 50}, {89, 51}, {91, 52}, {94, 53}, {96, 57}, {97, 54}, {98, 55}, {99, 56}, {102, 40}};
  for (auto [m, cls] : with) EXPECT_EQ(radio_car_class(m), std::optional<std::uint8_t>(cls)) << m;
}

TEST_F(RadioTransmission, VoiceOneInDivisionZero) {
  RadioDescription desc;
  desc.x = -1875;
  desc.z = 875;  // built-in division 0: voice 1 has no clip for it
  auto rng = seed_where([](Draws d) { return d.v == 2 && d.b == 0; });
  auto clips = radio_transmission(1412, 1, rng, desc);
  EXPECT_EQ(clips.size(), 4u);  // opening, message, sign-off, heat call
  EXPECT_NE(clips[2].clip, 1960u);
  // Under a mod's points division 0 is said with clip 1960.
  set_radio_divisions(std::vector<RadioDivisionPoint>{{0, 0, 0}});
  // The first transmission moved the generator on, so it is fetched again to give both halves the
  // same draws.
  rng = seed_where([](Draws d) { return d.v == 2 && d.b == 0; });
  clips = radio_transmission(1412, 1, rng, desc);
  ASSERT_EQ(clips.size(), 5u);
  EXPECT_EQ(clips[2], (RadioClip{1960, 2}));
}

}  // namespace
}  // namespace brenvik::game
