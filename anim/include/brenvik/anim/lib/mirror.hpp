#pragma once
// The left/right mirror of a pose: joints pair by name ("l…"/"r…", "Left…"/"Right…"), and the
// pose is reflected in model x through a per-joint correction built once per skeleton.

#include <string>
#include <string_view>

#include "brenvik/anim/lib/pose.hpp"

namespace brenvik::anim {

// The name of the partner on the other side (the name itself when it has no side).
std::string mirrored_name(std::string_view name);

MirrorTable build_mirror_table(const Skeleton& skeleton);
// The skeleton's table, built on the first call (once, however many threads ask).
const MirrorTable& mirror_table(const Skeleton& skeleton);

// Replaces the pose by its mirror; a pose of the wrong size is left alone.
void mirror_pose(const Skeleton& skeleton, Pose& pose);

}  // namespace brenvik::anim
