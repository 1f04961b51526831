#pragma once
// The sample disc's characters and clips: a generic male and a generic female actor (humanoid
// skeletons with the joint names the simulation looks up, skinned bodies, body parts), two police
// officers, the civilian grid of pedestrian models per area, the motion-capture archive
// (mocap_clips.hpp) and the block database that names its pedestrian clips.

#include "sample_disc.hpp"

namespace brenvik::tools {

void add_characters(SampleDisc& disc);

}  // namespace brenvik::tools
