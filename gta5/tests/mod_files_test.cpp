// The files the car pack build writes, read back by the mods library's own readers: mod.ron as a
// manifest, the grid patch (also with no district) and both kinds of vehicle.ron.
#include <gtest/gtest.h>

#include "brenvik/core/files.hpp"
#include "brenvik/gta5/pack/car_job.hpp"
#include "brenvik/gta5/pack/pack_mod.hpp"
#include "brenvik/mods/lib/manifest.hpp"
#include "brenvik/mods/patch/table_patch.hpp"
#include "brenvik/mods/vehicles/vehicle_def.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::gta5 {
namespace {

TEST(ModFiles, TheManifestAndGridPatchReadBack) {
  testkit::TempDir dir;
  ASSERT_TRUE(write_pack_mod_ron(dir.path()));
  const auto manifest = mods::parse_manifest(*core::read_text_file(dir / "mod.ron"));
  ASSERT_TRUE(manifest) << manifest.error().full();
  EXPECT_EQ(manifest->id, "gta5-realistic-cars");
  EXPECT_TRUE(manifest->description.has_value());

  const auto patch = mods::parse_grid_patch(cargrid_patch_text(cargrid_districts("\"3,Rich=tvr, mercs,4\"")));
  ASSERT_TRUE(patch) << patch.error().full();
  EXPECT_EQ(patch->add, (mods::DistrictCars{{"Rich", {"TVR", "MERCS", "TVR", "MERCS"}}}));
  EXPECT_TRUE(patch->remove.empty());
  const auto empty = mods::parse_grid_patch(cargrid_patch_text({}));
  ASSERT_TRUE(empty) << empty.error().full();
  EXPECT_TRUE(empty->add.empty());
  // The literal steps would leave a lone comma after "add: {", which the reader refuses.
  EXPECT_FALSE(mods::parse_grid_patch("(\n    add: {\n,\n    },\n)\n"));
}

TEST(ModFiles, VehicleRonTextsReadBack) {
  const GtaHandlingData gta;
  HandlingTable own;
  own["adder"] = {{"mass", "1500"}, {"drive", "All"}};
  BuildLog log;
  const auto replacement = mods::read_vehicle_def(vehicle_ron_text(replacement_job(replacement_plan()[0], 0, {gta, own}, true, log)));
  ASSERT_TRUE(replacement) << replacement.error().full();
  EXPECT_EQ(replacement->name, "BMW 3 TOURING");
  EXPECT_EQ(replacement->paints_from, "ALFA");
  EXPECT_FALSE(replacement->model.has_value());

  const auto extra = mods::read_vehicle_def(vehicle_ron_text(extra_car_job(extra_car_plan()[0], {gta, own}, true, log)));
  ASSERT_TRUE(extra) << extra.error().full();
  EXPECT_EQ(extra->like, "TVR");
  EXPECT_EQ(extra->paints.size(), 8u);
  EXPECT_EQ(extra->mass, 1500.0f);
  ASSERT_TRUE(extra->traffic);
  EXPECT_EQ(extra->traffic->max_active, 1u);
}

}  // namespace
}  // namespace brenvik::gta5
