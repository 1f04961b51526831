#include "character_data.hpp"

#include "brenvik/testkit/actor/humanoid.hpp"
#include "brenvik/testkit/actor/actor_file.hpp"
#include "mocap_clips.hpp"

namespace brenvik::tools {

void add_characters(SampleDisc& disc) {
  disc.ee.add_file("cast\\genericmale.bnt", testkit::write_actor(testkit::humanoid_actor("GENERICMALE_BODY_HI")));
  disc.ee.add_file("cast\\genericfemale.bnt",
                   testkit::write_actor(testkit::humanoid_actor("GENERICFEMALE_BODY_HI", 0.93f)));
  disc.ee.add_file("cast\\mocap.bin", sample_mocap());
}

}  // namespace brenvik::tools
