#pragma once
// Foot planting: after sampling, lowers (or slightly raises) the pelvis so that the lower foot
// reaches the ground, holds a foot that touched down at a world position and heading until the
// animation or the body carries it away, releases it with a short blend, bends each leg with
// two-bone IK and turns each foot to the lock heading and toward the ground's slope.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "brenvik/anim/lib/pose.hpp"

namespace brenvik::anim {

struct FootRig {
  std::array<LegJoints, 2> legs;  // left, right
  std::uint32_t root = 0;         // the first joint without a parent
  float rest_ankle_height = 0.0f; // the lower ankle of the rest pose
};

// Needs a parentless joint, both legs and a finite rest ankle height.
std::optional<FootRig> foot_rig(const Skeleton& skeleton);

enum class FootPhase : std::uint8_t { Locked = 0, Releasing = 1, Free = 2 };

struct FootLock {
  FootPhase phase = FootPhase::Free;
  Vec3 lock_position{0.0f};   // world
  Vec3 lock_direction{0.0f};  // world, horizontal unit heading
  float release_timer = 0.0f;
  float release_duration = 0.0f;
};

struct FootPlanter {
  std::vector<Mat4> matrices;  // scratch, reused every tick
  std::array<FootLock, 2> feet;
  bool has_previous_feet = false;
  std::array<Vec3, 2> previous_feet{Vec3(0.0f), Vec3(0.0f)};
  bool has_previous_transform = false;
  Vec3 previous_position{0.0f};
  Vec3 previous_heading{0.0f};
  float pelvis_offset = 0.0f;
  float weight = 0.0f;
  float still_timer = 0.0f;
  std::array<bool, 2> latched{false, false};
};

// The pose being planted, as the planter edits it.
class PoseEditor {
 public:
  virtual ~PoseEditor() = default;
  virtual void update_matrices(std::vector<Mat4>& matrices) = 0;
  // Turns the joint by the model-space rotation r, its parent's model rotation taken from the
  // parent's matrix (scale removed).
  virtual void rotate_joint(const std::vector<Mat4>& matrices, std::uint32_t joint, Quat r) = 0;
  virtual void raise_joint(std::uint32_t joint, float dy) = 0;
};

// The editor over a skeleton and a pose; a pose that does not fit the skeleton is left as it is.
class SkeletonPoseEditor final : public PoseEditor {
 public:
  SkeletonPoseEditor(const Skeleton& skeleton, Pose& pose) : skeleton_(skeleton), pose_(pose) {}
  void update_matrices(std::vector<Mat4>& matrices) override;
  void rotate_joint(const std::vector<Mat4>& matrices, std::uint32_t joint, Quat r) override;
  void raise_joint(std::uint32_t joint, float dy) override;

 private:
  const Skeleton& skeleton_;
  Pose& pose_;
};

struct GroundHit {
  float height = 0.0f;
  Vec3 normal{0.0f, 1.0f, 0.0f};
};

class GroundProbe {
 public:
  virtual ~GroundProbe() = default;
  // The first surface straight below the world point within `max_length`.
  virtual std::optional<GroundHit> probe_ground(Vec3 point, float max_length) const = 0;
};

struct FootPlantInput {
  Mat4 transform{1.0f};  // model to world
  const GroundProbe* probe = nullptr;
  float weight = 0.0f;
  float dt = 0.0f;
  bool contact_override = false;
  std::array<float, 2> contact{0.0f, 0.0f};  // left, right, used with the override
};

void plant_feet(FootPlanter& planter, PoseEditor& editor, const FootRig& rig, const FootPlantInput& input);

}  // namespace brenvik::anim
