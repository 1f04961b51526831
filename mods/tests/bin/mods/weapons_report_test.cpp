// `weapons` on a mod whose model cannot be read: whatever the read throws is that model's error
// line, and the report goes on to the end.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "brenvik/mods/bin/mods/reports.hpp"
#include "brenvik/mods/bin/mods/start_up.hpp"
#include "brenvik/testkit/address_space.hpp"
#include "brenvik/testkit/mods/mod_folder.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::mods::tool_test {
namespace {

// A melee weapon's model is read by the report alone (the loader reads a gun's model for its
// muzzle), so running out of memory on it reaches the report's read. The model is 4 MiB of
// bytes within the model limit; the child may map 1 MiB more than the test does.
TEST(WeaponsReport, AModelThatMemoryCannotHoldIsThatModelsError) {
  testkit::TempDir dir;
  testkit::ModRon ron;
  ron.id = "arms";
  testkit::write_mod_folder(dir.path(), "arms", testkit::mod_ron_text(ron));
  dir.write("arms/weapons/club/weapon.ron", "(melee: ())");
  dir.write("arms/weapons/club/model.glb", std::string(std::size_t{4} << 20, 'x'));
  tool::StartUp start;
  start.args = {"weapons"};
  start.settings.mods = {"arms"};
  start.mods_dir = dir.path();

  std::string report(1 << 16, '\0');  // reserved here: the child writes into it without allocating
  EXPECT_TRUE(testkit::holds_within_address_space(std::size_t{1} << 20, [&] {
    std::FILE* out = ::fmemopen(report.data(), report.size(), "w");
    if (!out) return false;
    const auto status = tool::weapons_command(start, out);
    std::fclose(out);
    return status && *status == 0 && std::string_view(report.c_str()).find("      model: error: out of memory\n") !=
                                         std::string_view::npos;
  })) << "the report did not end with the model's error line";
}

}  // namespace
}  // namespace brenvik::mods::tool_test
