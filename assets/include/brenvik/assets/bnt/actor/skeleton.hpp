#pragma once
// The joint hierarchy of an actor file ("AN_hir"): 104-byte joint records that name their first
// child and next sibling, linked here into parent indices.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

inline constexpr std::size_t actor_joint_record_size = 104;

struct ActorJoint {
  std::optional<std::uint32_t> parent;  // none for a root
  // Four rows of four as stored: rows 0 to 2 are the joint's axes (their lengths its scale),
  // row 3 its translation.
  std::array<float, 16> matrix{};
  std::string name;
  std::uint32_t extra = 0;  // record +100, kept
};

struct ActorSkeleton {
  std::string name;
  std::vector<ActorJoint> joints;  // a joint's index is its position
  std::vector<std::uint32_t> joint_extras;
  std::uint16_t head_word = 0;
  std::uint8_t head_byte = 0;
};

core::Result<ActorSkeleton> read_actor_skeleton(std::span<const std::uint8_t> data, std::uint32_t name_offset);

// The joint's local bind matrix as the animation skeleton takes it: four columns (x axis,
// y axis, z axis, translation), which are the stored rows.
glm::mat4 joint_bind_matrix(const ActorJoint& joint);

}  // namespace brenvik::assets
