#include "brenvik/sim/peds/posing/ped_hits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "brenvik/game/world/vec_math.hpp"
#include "ragdolls/ragdoll_fixtures.hpp"

namespace brenvik::sim {
namespace {

using game::Vec3;
using game::sim_event::Hurt;

constexpr float heading = 0.6f;
const Vec3 at{4, 0, -7};

// A model-space point (centimetres) of the pedestrian at `at` facing `heading`, in the world.
Vec3 world_point(Vec3 m) {
  const float c = std::cos(heading), s = std::sin(heading);
  return game::add(at, Vec3{(m.x * c + m.z * s) * 0.01f, m.y * 0.01f, (-m.x * s + m.z * c) * 0.01f});
}
// A model-space direction in the world.
Vec3 world_direction(Vec3 d) { return game::sub(world_point(d), world_point({})); }

struct Scene {
  anim::Skeleton skeleton;
  game::PedsState peds = test::peds_state();
  PedPoseCache cache;
  RigSkeletons rigs;

  explicit Scene(anim::Skeleton s = test::humanoid()) : skeleton(std::move(s)) {
    rigs = {&skeleton, &skeleton};
    test::add_ped(peds, 1, game::activity::Walk{}, at, heading);
    PedPose e = new_ped_pose(heading);
    e.pose = anim::rest_pose(skeleton);
    e.posed = true;
    cache.poses.emplace(PedId{1}, std::move(e));
  }
  const game::BoneSprings& springs() const { return cache.poses.at(PedId{1}).springs->springs; }
  float speed(std::size_t slot) const { return game::length(springs().velocities[slot]); }
  PedHit hit(std::uint8_t part, Vec3 model_point, Vec3 model_dir = {0, 0, 1}, float strength = 1) const {
    return {PedId{1}, world_point(model_point), world_direction(model_dir), strength, {}, part};
  }
};

TEST(PedHits, OnlyHitsThatDoNotKillAndStruckAPartFlinch) {
  const PedHit chest{PedId{1}, {}, {1, 0, 0}, 1, {}, 1};
  const PedHit older{PedId{1}, {}, {1, 0, 0}, 1, {}, 2};
  const PedHit unknown{PedId{2}, {}, {1, 0, 0}, 1, {}, 255};
  const std::vector<PedHit> hits{older, chest, unknown};
  struct Case {
    game::SimEvent event;
    std::size_t kept;
  };
  const Case cases[] = {
      {Hurt{PedId{1}, game::hurt::PlayerShot{}, {}, false}, 1},
      {Hurt{PedId{1}, game::hurt::PlayerMelee{}, {}, false}, 1},
      {Hurt{PedId{1}, game::hurt::Other{}, {}, false}, 1},
      {Hurt{PedId{1}, game::hurt::PlayerShot{}, {}, true}, 0},  // a fatal shot: limp, no flinch
      {Hurt{PedId{1}, game::hurt::PlayerCar{3}, {}, false}, 0},
      {Hurt{PedId{1}, game::hurt::TrafficCar{3}, {}, false}, 0},
      {Hurt{PedId{2}, game::hurt::PlayerShot{}, {}, false}, 0},  // its hit struck no known part
      {Hurt{PedId{3}, game::hurt::PlayerShot{}, {}, false}, 0},  // no hit on it
      {game::sim_event::Panic{PedId{1}, {}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event.index());
    std::vector<PedHit> kept;
    flinching_hits(std::span(&c.event, 1), hits, kept);
    ASSERT_EQ(kept.size(), c.kept);
    if (c.kept) {
      EXPECT_EQ(kept[0].part, 1);  // the latest hit
    }
  }
}

TEST(PedHits, AnArmHitBetweenTheSegmentsFlinchesTheUpperArm) {
  // Left arm at rest: shoulder (18, 138, 0), elbow (46, 138, 0), wrist (71, 138, 0) cm.
  struct Case {
    Vec3 point;
    bool lower;
  };
  const Case cases[] = {{{46, 148, 0}, false}, {{30, 145, 0}, false}, {{60, 145, 0}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point.x);
    Scene s;
    const PedHit h = s.hit(3, c.point);
    flinch_peds(s.cache, s.peds, s.rigs, std::span(&h, 1));
    EXPECT_GT(s.speed(4), 0.0f);  // the shoulder always
    EXPECT_GT(s.speed(1), 0.0f);  // and the chest
    EXPECT_EQ(s.speed(6) > 0, c.lower);
    EXPECT_EQ(s.springs().elapsed, 0.0f);
  }
}

TEST(PedHits, HeadShotsAddAtMostTwentyFiveRadiansASecondToTheNeck) {
  Scene s;
  // Beside the head, pushed forward: at right angles to the neck's lever.
  const PedHit h = s.hit(0, {20, 160, 0}, {0, 0, 1}, 2.0f);
  flinch_peds(s.cache, s.peds, s.rigs, std::span(&h, 1));
  const float one = s.speed(3);
  EXPECT_GT(one, 10.0f);
  EXPECT_LE(one, 18.0f);
  const std::vector<PedHit> two{h, h};
  flinch_peds(s.cache, s.peds, s.rigs, two);
  EXPECT_FLOAT_EQ(s.speed(3), 25.0f);
  EXPECT_LE(s.speed(2), 25.0f);
}

TEST(PedHits, WithoutANeckAHeadHitFlinchesTheLowerneckAndChest) {
  Scene s(test::humanoid(testkit::humanoid_joints_without("neck")));
  const PedHit h = s.hit(0, {20, 160, 0});
  flinch_peds(s.cache, s.peds, s.rigs, std::span(&h, 1));
  EXPECT_FALSE(s.cache.poses.at(PedId{1}).springs->joints[3]);
  EXPECT_EQ(s.speed(3), 0.0f);
  EXPECT_GT(s.speed(2), 0.0f);
  EXPECT_GT(s.speed(1), 0.0f);
}

TEST(PedHits, HitsThatCannotFlinchChangeNoSpring) {
  // A zero direction: the springs are made, nothing moves.
  Scene s;
  const PedHit still = s.hit(1, {0, 130, 10}, {0, 0, 0});
  flinch_peds(s.cache, s.peds, s.rigs, std::span(&still, 1));
  ASSERT_TRUE(s.cache.poses.at(PedId{1}).springs);
  EXPECT_FALSE(game::spring_active(s.springs()));
  // An entry never posed, one for another skeleton, and a pedestrian that is gone: skipped.
  Scene unposed;
  unposed.cache.poses.at(PedId{1}).posed = false;
  const PedHit h = unposed.hit(1, {0, 130, 10});
  flinch_peds(unposed.cache, unposed.peds, unposed.rigs, std::span(&h, 1));
  EXPECT_FALSE(unposed.cache.poses.at(PedId{1}).springs);
  Scene other;
  other.cache.poses.at(PedId{1}).pose.rotations.pop_back();
  flinch_peds(other.cache, other.peds, other.rigs, std::span(&h, 1));
  EXPECT_FALSE(other.cache.poses.at(PedId{1}).springs);
  PedHit gone = h;
  gone.ped = PedId{9};
  flinch_peds(s.cache, s.peds, s.rigs, std::span(&gone, 1));
  EXPECT_FALSE(s.cache.poses.contains(PedId{9}));
}

TEST(PedHits, AHitHurtsTheNearestPartAndItRecovers) {
  Scene s;
  ModelBodyParts parts;
  parts[0] = game::new_body_health().parts;
  // Body part 255 (none known): no flinch, but the body is hurt all the same.
  const PedHit h = s.hit(255, {46, 138, 0});
  std::vector<PedHit> kept;
  const game::SimEvent shot = Hurt{PedId{1}, game::hurt::PlayerShot{}, {}, false};
  flinching_hits(std::span(&shot, 1), std::span(&h, 1), kept);
  EXPECT_TRUE(kept.empty());
  hurt_ped_bodies(s.cache, s.peds, s.rigs, parts, std::span(&h, 1));
  const auto& health = s.cache.poses.at(PedId{1}).health;
  ASSERT_TRUE(health);
  ASSERT_EQ(health->levels.size(), parts[0].size());
  std::size_t rising = 0;
  for (const auto& l : health->levels) rising += l.state == game::HurtState::rising;
  EXPECT_EQ(rising, 1u);
  float before = 0;
  for (const auto& l : health->levels) before += l.level;
  recover_ped_bodies(s.cache, 0.1f);
  float after = 0;
  for (const auto& l : health->levels) after += l.level;
  EXPECT_NE(before, after);
  // A model without a body-part list is not hurt.
  Scene bare;
  hurt_ped_bodies(bare.cache, bare.peds, bare.rigs, {}, std::span(&h, 1));
  EXPECT_FALSE(bare.cache.poses.at(PedId{1}).health);
}

TEST(PedHits, AnUnposedPedestriansBodyRecoversToo) {
  Scene s;
  ModelBodyParts parts;
  parts[0] = game::new_body_health().parts;
  const PedHit h = s.hit(255, {46, 138, 0});
  hurt_ped_bodies(s.cache, s.peds, s.rigs, parts, std::span(&h, 1));
  PedPose& entry = s.cache.poses.at(PedId{1});
  ASSERT_TRUE(entry.health);
  entry.posed = false;  // out of the posing's reach from now on
  const auto total = [&] {
    float sum = 0;
    for (const auto& l : entry.health->levels) sum += l.level;
    return sum;
  };
  // Its levels move on as a posed one's: pedestrians recover with 0, so a hurt rises to its cap
  // and is then held at 1.0 (the floor of no recovery); it never falls.
  float last = total();
  recover_ped_bodies(s.cache, 0.1f);
  EXPECT_GT(total(), last);
  for (int i = 0; i < 100; ++i) {
    last = total();
    recover_ped_bodies(s.cache, 0.1f);
    EXPECT_GE(total(), last);
  }
  EXPECT_TRUE(std::ranges::all_of(entry.health->levels, [](const game::HurtLevel& l) {
    return l.state == game::HurtState::unhurt || (l.state == game::HurtState::falling && l.level == 1.0f);
  }));
}

TEST(PedHits, WithRagdollsOffPedestriansDoNotFlinchButAreStillHurt) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    Scene s;
    s.peds.config.ragdolls = on;
    const PedHit h = s.hit(1, {0, 130, 10});
    const game::SimEvent shot = Hurt{PedId{1}, game::hurt::PlayerShot{}, {}, false};
    flinch_phase(s.cache, s.peds, s.rigs, std::span(&shot, 1), std::span(&h, 1));
    EXPECT_EQ(s.cache.poses.at(PedId{1}).springs.has_value(), on);
    ModelBodyParts parts;
    parts[0] = game::new_body_health().parts;
    hurt_ped_bodies(s.cache, s.peds, s.rigs, parts, std::span(&h, 1));
    EXPECT_TRUE(s.cache.poses.at(PedId{1}).health);
  }
}

}  // namespace
}  // namespace brenvik::sim
