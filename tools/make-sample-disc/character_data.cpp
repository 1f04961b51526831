#include "character_data.hpp"

#include <string>
#include <string_view>

#include "brenvik/core/text.hpp"
#include "brenvik/testkit/actor/humanoid.hpp"
#include "brenvik/testkit/world/cars.hpp"
#include "brenvik/testkit/actor/actor_file.hpp"
#include "brenvik/testkit/anim/ped_blocks.hpp"
#include "mocap_clips.hpp"

namespace brenvik::tools {
namespace {

// A 16-byte AI profile whose word B sets the model's health (byte 5) and flags (byte 4).
testkit::Bytes ai_profile(std::uint8_t health, std::uint8_t flags) {
  testkit::Bytes profile(16, 0);
  profile[4] = flags;
  profile[5] = health;
  return profile;
}

// The civilian grid over the same 36 x 22 cells of 250 m as the car grid: the generic man and
// woman everywhere, more women in the centre (group 2 adds group 1's names to its own).
testkit::Bytes civilian_grid() {
  testkit::world::CarGridSpec spec;
  spec.width = 36;
  spec.height = 22;
  for (std::uint32_t row = 0; row < 22; ++row)
    for (std::uint32_t col = 0; col < 36; ++col) {
      const bool centre = (col == 17 || col == 18) && (row == 8 || row == 9);
      spec.cells.push_back({static_cast<std::uint8_t>(centre ? 2 : 1), 0});
    }
  spec.clusters = {{1, "locals", {"genericmale", "genericfemale"}}, {2, "centre", {"genericfemale", "1"}}};
  const std::string text = testkit::world::cargrid_text(spec);
  return testkit::Bytes(text.begin(), text.end());
}

// An actor's body mesh name: its file name upper-cased, then "_BODY_HI".
std::string body_name(std::string_view name) { return core::ascii_uppercase(name) + "_BODY_HI"; }

}  // namespace

void add_characters(SampleDisc& disc) {
  disc.ee.add_file("cast\\genericmale.bnt", testkit::write_actor(testkit::humanoid_actor("GENERICMALE_BODY_HI")));
  disc.ee.add_file("cast\\genericfemale.bnt",
                   testkit::write_actor(testkit::humanoid_actor("GENERICFEMALE_BODY_HI", 0.93f)));
  // Two police officers, a man whose profile makes him harder to bring down and a woman.
  testkit::ActorSpec cop = testkit::humanoid_actor("COP3_BODY_HI", 1.02f);
  cop.ai_profile = ai_profile(3, 0x27);
  disc.ee.add_file("cast\\cop3.bnt", testkit::write_actor(cop));
  disc.ee.add_file("cast\\cop10_female.bnt",
                   testkit::write_actor(testkit::humanoid_actor("COP10_FEMALE_BODY_HI", 0.95f)));
  // The officers the police send out of their cars and to their road blocks, who walk on as
  // pedestrians when the police let them go.
  for (const char* name : {"cop1", "cop2", "cop5", "cop6"})
    disc.ee.add_file("cast\\" + std::string(name) + ".bnt", testkit::write_actor(testkit::humanoid_actor(body_name(name))));
  for (const char* name : {"cop8_female", "cop9_female", "cop12_female"})
    disc.ee.add_file("cast\\" + std::string(name) + ".bnt",
                     testkit::write_actor(testkit::humanoid_actor(body_name(name), 0.95f)));
  disc.ee.add_file("cast\\civiliangrid.txt", civilian_grid());
  disc.ee.add_file("cast\\mocap.bin", sample_mocap());
  // The pedestrians' block database names the mocap clips 1 to 11 by their descriptor numbers.
  disc.ee.add_file("animation\\global\\blockdb.bin",
                   testkit::write_blockdb(testkit::ped_block_database(testkit::sample_ped_blocks())));
}

}  // namespace brenvik::tools
