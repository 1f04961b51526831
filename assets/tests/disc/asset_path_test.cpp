/*
 * Checks the path form used for looking up assets and the ASCII case helpers. The tables pair each
 * input with its exact result.
 */
#include "brenvik/assets/disc/asset_path.hpp"
#include "brenvik/core/text.hpp"

#include <gtest/gtest.h>

namespace brenvik::assets {
namespace {

// Leading separators are stripped, however many and of either kind, but doubled ones inside the
// path stay, as do "." and "..": the path is not resolved.
TEST(NormaliseAssetPath, FoldsCaseAndSeparatorsOnly) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"cars/cars.csv", "cars/cars.csv"},
      {"\\Cars\\Cars.CSV", "cars/cars.csv"},
      {"//\\/Cars/Grid\\CarGrid.TXT", "cars/grid/cargrid.txt"},
      {"./Cars/x", "./cars/x"},
      {"a//b/../C", "a//b/../c"},
      {"\xC3\x89T\xC3\xA9", "\xC3\x89t\xC3\xA9"},  // only ASCII letters fold
      {"///", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_asset_path(c.in), c.out) << c.in;
}

TEST(AsciiCase, ComparesWithoutAsciiCase) {
  EXPECT_TRUE(core::equals_ignoring_ascii_case("pack_ee.pak", "PACK_EE.PAK"));
  // A shorter name that matches as far as it goes must still count as different.
  EXPECT_FALSE(core::equals_ignoring_ascii_case("PACK_EE.PAK", "PACK_EE.PA"));
  EXPECT_FALSE(core::equals_ignoring_ascii_case("PACK_EE.PAK", "PACK_EF.PAK"));
  EXPECT_EQ(core::ascii_uppercase("tklm_508.26"), "TKLM_508.26");
}

}  // namespace
}  // namespace brenvik::assets
