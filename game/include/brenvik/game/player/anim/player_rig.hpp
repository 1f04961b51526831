#pragma once
// The player's bone rig: a plain bone list that the simulation derives from a character model's
// skeleton, its model matrices and bone lookups, and the seated pose computed once per model.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

namespace brenvik::game {

struct PlayerRig {
  std::vector<std::string> names;                   // index = bone index
  std::vector<std::optional<std::uint32_t>> parents;  // a parent outside the rig counts as none
  std::vector<glm::mat4> bind_matrices;               // local bind transform per bone
};

// Every bone once, parents before children; a parent cycle is cut after the bone count's depth.
std::vector<std::uint32_t> player_bone_order(const PlayerRig& rig);

// One model matrix per rig bone into `out`: `locals[m]` for the first `count` bones (at most
// locals.size()), the bind matrix for the rest, each under its parent's model matrix.
void player_bone_matrices(const PlayerRig& rig, std::span<const glm::mat4> locals, std::size_t count,
                          std::vector<glm::mat4>& out);

// The first bone whose name equals `name` exactly.
std::optional<std::uint32_t> joint_index(std::span<const std::string> names, std::string_view name);

// The seated pose's local matrices into `out` (grown to one per bone when shorter): hips and
// knees bent, arms forward and down, the rig lowered by the bind-pose height of the hips. Returns
// the root offset (0, f, 0, 1).
glm::vec4 player_anim_setup(const PlayerRig& rig, std::vector<glm::mat4>& out);

}  // namespace brenvik::game
