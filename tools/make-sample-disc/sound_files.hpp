#pragma once
// The sample disc's dialogue: one sound channel file "soundfiles/channel1.xml" in the EE archive
// (a music track and a few pedestrian lines, in Latin-1) and the slot banks of those lines in the
// IOP archive's language folders ("english/501.slt", ...), each a few silent VAG sounds.

#include "sample_disc.hpp"

namespace brenvik::tools {

void add_sound_files(SampleDisc& disc);

}  // namespace brenvik::tools
