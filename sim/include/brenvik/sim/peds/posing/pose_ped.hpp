#pragma once
// A pedestrian's clip pose from its rig: the clip list of its clip kind, the clip chosen by its id,
// timed by its state or its gait, with the two special cases of a limp body in a car seat and of
// getting up from the ground. The same input always gives the same pose.

#include <vector>

#include "brenvik/anim/lib/pose.hpp"
#include "brenvik/sim/peds/ped_anim_state.hpp"
#include "brenvik/sim/peds/ped_rig.hpp"

namespace brenvik::sim {

// Writes the pose of the state into `out`; `scratch` and `matrices` are scratch space (their
// content afterwards is unspecified).
void pose_ped(const PedRig& rig, const PedAnimState& state, anim::Pose& out, anim::Pose& scratch,
              std::vector<anim::Mat4>& matrices);

// Blends a limp body into car clip 752's seated pose over 0.4 s, the arms and neck at once.
void seat_blend(const PedRig& rig, float state_time, bool mirror, anim::Pose& out, anim::Pose& scratch);

// The get-up pose at `state_time` from the lying pose in `out`; false (nothing written) when the
// rig has no get-up clip.
bool get_up_pose(const PedRig& rig, float state_time, anim::Pose& out, anim::Pose& scratch,
                 std::vector<anim::Mat4>& matrices);

}  // namespace brenvik::sim
