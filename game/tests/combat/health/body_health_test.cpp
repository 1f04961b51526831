#include "brenvik/game/combat/health/body_health.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace brenvik::game {
namespace {

// 19 bones along +x, bone b at x = b, except the ones a test moves.
std::vector<Vec3> bones_along_x() {
  std::vector<Vec3> bones;
  for (int b = 0; b < 19; ++b) bones.push_back({static_cast<float>(b) * 10, 0, 0});
  return bones;
}

TEST(BodyHealth, TableHasSixTwoPartChains) {
  const BodyHealth h = new_body_health();
  ASSERT_EQ(h.parts.size(), 13u);
  ASSERT_EQ(h.levels.size(), 13u);
  EXPECT_EQ(h.parts[0].adjust, (Vec3{0, 0, 0}));
  const std::size_t bones[] = {16, 17, 4, 5, 3, 0};
  for (std::size_t c = 0; c < 6; ++c) {
    const BodyPart& head = h.parts[1 + 2 * c];
    const BodyPart& tail = h.parts[2 + 2 * c];
    EXPECT_EQ(head.bone, bones[c]);
    EXPECT_EQ(tail.bone, bones[c]);
    EXPECT_EQ(head.prev, 0u);
    EXPECT_EQ(head.next, 2 + 2 * c);
    EXPECT_EQ(tail.prev, 1 + 2 * c);
    EXPECT_EQ(tail.next, 0u);
    EXPECT_EQ(tail.adjust, (Vec3{-20, -64, -64}));
  }
}

TEST(BodyHealth, HitsSkipBone16AndMarkTheChainHead) {
  BodyHealth h = new_body_health();
  std::vector<Vec3> bones = bones_along_x();
  bones[0] = {100, 0, 0};
  bones[16] = {0, 0, 0};
  bones[17] = {1, 0, 0};
  hurt_body_part(h, {0, 0, 0}, bones, bones.size());
  EXPECT_EQ(h.levels[1].state, HurtState::unhurt);
  EXPECT_EQ(h.levels[2].state, HurtState::unhurt);
  EXPECT_EQ(h.levels[3].state, HurtState::rising);  // bone 17's head
  EXPECT_EQ(h.levels[4].state, HurtState::unhurt);

  // With bone 17 beyond the count the next eligible bone is taken.
  BodyHealth fewer = new_body_health();
  hurt_body_part(fewer, {0, 0, 0}, bones, 17);
  EXPECT_EQ(fewer.levels[3].state, HurtState::unhurt);
  EXPECT_EQ(fewer.levels[9].state, HurtState::rising);  // bone 3, at x = 30

  BodyHealth nan_hit = new_body_health();
  hurt_body_part(nan_hit, {std::numeric_limits<float>::quiet_NaN(), 0, 0}, bones, bones.size());
  hurt_body_part(nan_hit, {INFINITY, 0, 0}, bones, bones.size());
  for (const HurtLevel& l : nan_hit.levels) EXPECT_EQ(l.state, HurtState::unhurt);
}

TEST(BodyHealth, TailPartOfAChainMarksItsHead) {
  BodyHealth h = new_body_health();
  h.parts[6].bone = 7;  // give part 6 a bone of its own so that a hit lands on it
  std::vector<Vec3> bones = bones_along_x();
  hurt_body_part(h, bones[7], bones, bones.size());
  EXPECT_EQ(h.levels[5].state, HurtState::rising);
  EXPECT_EQ(h.levels[6].state, HurtState::unhurt);
}

TEST(BodyHealth, LevelsRiseSpreadFallAndRecover) {
  BodyHealth h = new_body_health();
  h.levels[5].state = HurtState::rising;
  // Small steps: part 6 waits until part 5 passes 0.075.
  update_body_health(h, 0.01f, 0, false);
  EXPECT_FLOAT_EQ(h.levels[5].level, 5 * 0.01f * 0.14f);
  EXPECT_EQ(h.levels[6].state, HurtState::unhurt);
  while (h.levels[5].level <= 0.075f) update_body_health(h, 0.01f, 0, false);
  EXPECT_EQ(h.levels[6].state, HurtState::rising);

  // dt 1.0 counts as 0.25: a head rises by 5 x 0.035 per update.
  BodyHealth fresh = new_body_health();
  fresh.levels[9].state = HurtState::rising;
  update_body_health(fresh, 1.0f, 0, false);
  EXPECT_FLOAT_EQ(fresh.levels[9].level, 0.175f);
  // NaN and infinite dt change nothing.
  const BodyHealth before = fresh;
  update_body_health(fresh, std::numeric_limits<float>::quiet_NaN(), 0, false);
  update_body_health(fresh, INFINITY, 0, false);
  EXPECT_EQ(fresh.levels[9].level, before.levels[9].level);
  EXPECT_EQ(fresh.levels[10].level, before.levels[10].level);

  // Reaching the cap: heads at 1.0, tails at 0.8, then falling; with recovery 0 the floor is
  // 1.0, so a falling part is held at 1.0.
  for (int i = 0; i < 100 && fresh.levels[10].state == HurtState::rising; ++i) update_body_health(fresh, 0.25f, 0, false);
  EXPECT_EQ(fresh.levels[9].level, 1.0f);
  EXPECT_EQ(fresh.levels[9].state, HurtState::falling);
  EXPECT_EQ(fresh.levels[10].level, 0.8f);
  EXPECT_EQ(fresh.levels[10].state, HurtState::falling);
  update_body_health(fresh, 0.25f, 0, false);
  EXPECT_EQ(fresh.levels[10].level, 1.0f);
  EXPECT_EQ(fresh.levels[10].state, HurtState::falling);

  // Recovery 1.0: a falling head drops by 0.04 x 0.035 x 8 per update and fades below 0.25.
  update_body_health(fresh, 0.25f, 1.0f, false);
  EXPECT_FLOAT_EQ(fresh.levels[9].level, 1.0f - 0.04f * 0.035f * 8);
  int updates = 0;
  while (fresh.levels[9].state == HurtState::falling && updates++ < 1000) update_body_health(fresh, 0.25f, 1.0f, false);
  EXPECT_EQ(fresh.levels[9].state, HurtState::fading);
  EXPECT_LT(fresh.levels[9].level, 0.25f);
  while (fresh.levels[9].state != HurtState::unhurt && updates++ < 2000) update_body_health(fresh, 0.25f, 1.0f, false);
  EXPECT_EQ(fresh.levels[9].state, HurtState::unhurt);
  EXPECT_EQ(fresh.levels[9].level, 0);
}

TEST(BodyHealth, HoldKeepsFallingLevelsAndTriplesRising) {
  BodyHealth h = new_body_health();
  h.hold_levels = true;
  h.levels[7] = {0.5f, HurtState::falling};
  h.levels[9].state = HurtState::rising;
  update_body_health(h, 0.25f, 1.0f, true);
  EXPECT_EQ(h.levels[7].level, 0.5f);
  EXPECT_FLOAT_EQ(h.levels[9].level, 3 * 0.175f);
}

TEST(BodyHealth, ScalesAddPerBoneAndIgnoreBonesBeyondTheCount) {
  BodyHealth h = new_body_health();
  h.levels[9] = {1.0f, HurtState::falling};   // bone 3
  h.levels[10] = {0.5f, HurtState::falling};  // bone 3 as well
  h.levels[3] = {1.0f, HurtState::falling};   // bone 17
  std::vector<Vec3> out;
  body_health_scales(h, 5, out);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[3], (Vec3{1 - 1.5f * 20 / 128, 1 - 1.5f * 0.5f, 1 - 1.5f * 0.5f}));
  EXPECT_EQ(out[4], (Vec3{1, 1, 1}));
  BodyHealth empty;
  body_health_scales(empty, 3, out);
  EXPECT_EQ(out, (std::vector<Vec3>(3, Vec3{1, 1, 1})));
}

}  // namespace
}  // namespace brenvik::game
