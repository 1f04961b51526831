/*
 * Assembles the disc from a table of content areas, each a named function that adds its files to
 * one shared SampleDisc. The build labels both archives, runs the areas in table order, then packs
 * the result. The generated city's build walks the same table but leaves out the world areas.
 */
#include "sample_disc.hpp"

#include <string>

#include "car_models.hpp"
#include "character_data.hpp"
#include "sound_files.hpp"
#include "world_data.hpp"
#include "world_tiles.hpp"

namespace brenvik::tools {
namespace {

testkit::Bytes text_bytes(std::string_view text) { return testkit::Bytes(text.begin(), text.end()); }

}  // namespace

// The literal is split because a hex escape takes every hex digit that follows, so the E would
// become part of it.
void add_boot_file(SampleDisc& disc) {
  // Nothing reads the boot executable's contents; it only has to be there.
  testkit::Bytes boot = text_bytes("\x7f" "ELF");
  const auto note = text_bytes("brenvik sample disc boot file\n");
  boot.insert(boot.end(), note.begin(), note.end());
  disc.boot_file = std::move(boot);
}

void add_disc_notes(SampleDisc& disc) {
  disc.ee.add_file("sample\\readme.txt",
                   "A made-up city for brenvik, written by make-sample-disc. It holds no game content.\n");
  disc.ee.add_family({"txt", "sample\\page", 1,
                      {text_bytes("first page of the sample disc notes\n"),
                       text_bytes("second page of the sample disc notes\n")},
                      {}, 0});
  disc.iop.add_file("sample\\readme.txt", "The sound archive of the brenvik sample disc.\n");
}

// The generated city skips "world data" and "world tiles" by these exact names, so renaming either
// here would put it back on that disc.
const std::vector<ContentArea>& content_areas() {
  static const std::vector<ContentArea> areas = {
      {"boot file", add_boot_file},
      {"disc notes", add_disc_notes},
      {"world data", add_world_data},
      {"world tiles", add_world_tiles},
      {"car models", add_car_models},
      {"characters and clips", add_characters},
      {"dialogue", add_sound_files},
  };
  return areas;
}

testkit::disc::DiscContents build_sample_disc(WorldForm form) {
  SampleDisc disc;
  // Set before the areas run, as the disc is all they are given.
  disc.world_form = form;
  disc.ee.label("[PACK_EE]");
  disc.iop.label("[PACK_IOP]");
  for (const ContentArea& area : content_areas()) area.add(disc);
  return {disc.boot_file, disc.ee.build(), disc.iop.build()};
}

}  // namespace brenvik::tools
