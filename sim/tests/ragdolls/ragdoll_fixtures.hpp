#pragma once
// The humanoid as an animation skeleton and pedestrians in a real pedestrian state, for the
// ragdoll tests.

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "brenvik/anim/lib/pose.hpp"
#include "brenvik/game/peds/mod/peds_state.hpp"
#include "brenvik/testkit/actor/humanoid.hpp"

namespace brenvik::sim::test {

inline anim::Skeleton humanoid(const std::vector<testkit::HumanoidJoint>& joints = testkit::humanoid_joints()) {
  return anim::skeleton_from_matrices(testkit::humanoid_joint_list(joints));
}

// Model 0 is a man, model 1 a woman.
inline game::PedsState peds_state(game::PedsConfig config = {}) {
  game::PedPopulation population;
  population.models = {game::ped_model_entry("cast/ped_male_01.bnt"), game::ped_model_entry("cast/ped_female_01.bnt")};
  return game::new_peds_state(config, std::make_shared<const game::FootwayGraph>(), std::move(population), 1);
}

// A real pedestrian of the id in the activity, standing at `at`.
inline game::Ped& add_ped(game::PedsState& peds, std::uint32_t id, game::PedActivity state, game::Vec3 at = {},
                          float heading = 0, std::uint64_t model = 0) {
  game::Ped p = game::new_ped(peds, game::PedId{id}, model, at, heading);
  p.state = state;
  p.real = 1;
  peds.peds.push_back(p);
  return peds.peds[peds.peds.size() - 1];
}

inline void expect_near(game::Vec3 a, game::Vec3 b, float tol = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// q and -q are the same rotation.
inline void expect_same_rotation(anim::Quat a, anim::Quat b, float tol = 1e-5f) {
  EXPECT_NEAR(std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w), 1.0f, tol);
}

}  // namespace brenvik::sim::test
