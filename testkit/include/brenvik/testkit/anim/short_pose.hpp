#pragma once
// Poses shorter than their skeleton, as a damaged clip or a careless caller hands them over: the
// lists are cut to the given sizes and their spare room released, so that a read or a write past
// the end is a real out-of-bounds access that the memory checkers report.

#include <cstddef>

#include "brenvik/anim/lib/pose.hpp"

namespace brenvik::testkit::anim {

inline brenvik::anim::Pose short_pose(brenvik::anim::Pose pose, std::size_t rotations, std::size_t translations) {
  if (rotations < pose.rotations.size()) pose.rotations.resize(rotations);
  if (translations < pose.translations.size()) pose.translations.resize(translations);
  pose.rotations.shrink_to_fit();
  pose.translations.shrink_to_fit();
  return pose;
}

}  // namespace brenvik::testkit::anim
