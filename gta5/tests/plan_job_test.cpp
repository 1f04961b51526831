// The plan tables, the per-car vehicle.ron texts, the manifest and the traffic grid patch.
#include <gtest/gtest.h>

#include <map>

#include "brenvik/core/ron/read.hpp"
#include "brenvik/gta5/pack/car_job.hpp"
#include "brenvik/gta5/pack/pack_mod.hpp"
#include "brenvik/gta5/pack/plan.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::gta5 {
namespace {

// Follows car data from the fixed plan rows to the texts written for the mod. A row, the handling
// sources and a log go into a job, whose options steer the conversion and whose lines become the
// vehicle.ron text. Expected texts are spelled out in full, so a change in spacing, field order or
// number format fails here. Strings are also parsed again, and the traffic patch is built from
// quoted definitions in free text. The helper at the top tallies paints for both kinds of row; its
// keys are views, so the row texts must outlive the map.
template <class Rows>
std::map<std::string_view, int> paint_counts(const Rows& rows) {
  std::map<std::string_view, int> counts;
  for (const auto& row : rows) ++counts[row.paint];
  return counts;
}

TEST(Plan, TablesHoldTheirRows) {
  const auto replacements = replacement_plan();
  ASSERT_EQ(replacements.size(), 78u);
  EXPECT_EQ(replacements.front().id, "alfa");
  EXPECT_EQ(replacements.front().name, "BMW 3 TOURING");
  EXPECT_EQ(replacements.back().id, "capri");
  EXPECT_EQ(replacements.back().model, "chino");
  EXPECT_EQ(replacements.back().name, std::nullopt);
  EXPECT_EQ(std::count_if(replacements.begin(), replacements.end(), [](const auto& r) { return !r.name; }), 16);
  // The counts add up to 78, one for each row, so repainting a car means changing two numbers
  // here.
  EXPECT_EQ(paint_counts(replacements), (std::map<std::string_view, int>{
                                            {"white", 17}, {"silver", 10}, {"grey", 9}, {"black", 8}, {"green", 7},
                                            {"red", 6}, {"blue", 6}, {"navy", 5}, {"yellow", 2}, {"maroon", 2},
                                            {"orange", 2}, {"mailred", 1}, {"beige", 1}, {"cream", 1}, {"brown", 1}}));
  const auto extras = extra_car_plan();
  ASSERT_EQ(extras.size(), 56u);
  EXPECT_EQ(extras.back().model, "pbus");
  EXPECT_EQ(extras.back().district, "PostOffice");
  EXPECT_EQ(std::count_if(extras.begin(), extras.end(), [](const auto& r) { return !r.name; }), 2);
  EXPECT_EQ(paint_counts(extras), (std::map<std::string_view, int>{
                                      {"red", 10}, {"white", 9}, {"blue", 7}, {"black", 7}, {"silver", 6}, {"grey", 5},
                                      {"orange", 3}, {"green", 2}, {"maroon", 2}, {"beige", 2}, {"yellow", 1},
                                      {"navy", 1}, {"cream", 1}}));
  // This colour is what unknown paint names get, as the next test shows. A misspelt paint in a row
  // would otherwise pass unnoticed.
  for (const auto& row : extras) EXPECT_NE(paint_colour(row.paint), (std::array<float, 3>{0.6f, 0.61f, 0.62f}));
}

TEST(Plan, PaintsAndPalettes) {
  EXPECT_EQ(paint_colour("grey"), (std::array<float, 3>{0.32f, 0.33f, 0.35f}));
  // Names match exactly: a capital letter or another spelling gives the fallback colour.
  EXPECT_EQ(paint_colour("Grey"), (std::array<float, 3>{0.6f, 0.61f, 0.62f}));
  EXPECT_EQ(paint_colour("gray"), (std::array<float, 3>{0.6f, 0.61f, 0.62f}));
  using Names = std::vector<std::string_view>;
  // The row's own paint leads the list and is not repeated after it.
  EXPECT_EQ(extra_car_paints("maroon", "JENSENM3"), (Names{"maroon", "red", "cream", "green", "blue", "black", "beige"}));
  EXPECT_EQ(extra_car_paints("white", "SDBUS"), (Names{"white"}));
  // An unknown paint is not passed on as a name; silver takes its place.
  EXPECT_EQ(extra_car_paints("teal", "LORRY"), (Names{"silver"}));
}

TEST(CarJob, VehicleRonTextsOfBothKinds) {
  const GtaHandlingData gta;
  const HandlingTable own;
  BuildLog log;
  // With no handling data given, the text holds only the name and the paint source. The row's id
  // and model differ: "alfa" gives ALFA in paints_from, while the model "ingot" appears in the
  // heading.
  const CarJob alfa = replacement_job(replacement_plan()[0], 0.25f, {gta, own}, false, log);
  EXPECT_EQ(vehicle_ron_text(alfa),
            "// ingot from the GTA V Mega Realistic Car Pack 4.0\n"
            "(\n"
            "    name: \"BMW 3 TOURING\",\n"
            "    paints_from: \"ALFA\",\n"
            ")\n");
  EXPECT_EQ(alfa.options.length_centre, 0.25f);
  EXPECT_TRUE(alfa.options.mirror);
  EXPECT_EQ(alfa.options.triangle_budget, 60000u);
  EXPECT_EQ(alfa.options.paint, paint_colour("red"));
  const CarJob adder = extra_car_job(extra_car_plan()[0], {gta, own}, false, log);
  EXPECT_EQ(adder.id, "adder");
  // An extra car's job takes no length centre as an argument, so the option stays at zero.
  EXPECT_EQ(adder.options.length_centre, 0.0f);
  EXPECT_EQ(vehicle_ron_text(adder),
            "// adder from the GTA V Mega Realistic Car Pack 4.0\n"
            "(\n"
            "    like: \"TVR\",\n"
            "    name: \"BUGATTI VEYRON\",\n"
            "    paints: [(0.08, 0.16, 0.42), (0.58, 0.05, 0.04), (0.86, 0.72, 0.12), (0.04, 0.04, 0.045), (0.88, 0.88, "
            "0.86), (0.66, 0.67, 0.68), (0.8, 0.36, 0.06), (0.06, 0.24, 0.12)],\n"
            "    traffic: (weight: 1, districts: [\"Rich\"], max_active: 1),\n"
            ")\n");
  // The row is picked by position, so the id check tells a reordered table apart from a real
  // change in the paint rule.
  const CarJob phantom = extra_car_job(extra_car_plan()[53], {gta, own}, false, log);
  EXPECT_EQ(phantom.id, "phantom");
  // The prefix also covers "paints_from", so this job has neither kind of paint line.
  EXPECT_TRUE(std::none_of(phantom.lines.begin(), phantom.lines.end(), [](const auto& l) { return l.starts_with("paints"); }));
}

TEST(CarJob, QuotedStringsReadBackThroughTheStructNotationReader) {
  using namespace std::string_literals;
  // The read-back text equals the input except where the input is not valid UTF-8. The s suffix on
  // "a\0b" keeps the zero byte and what follows; a plain literal would end after the "a".
  const struct {
    std::string text, quoted, read_back;
  } cases[] = {
      {"A \"B\" \\ C", R"("A \"B\" \\ C")", "A \"B\" \\ C"},
      {"\b\t\n\f\r\x01\x1f\x7f", R"("\u{8}\t\n\u{c}\r\u{1}\u{1f}\u{7f}")", "\b\t\n\f\r\x01\x1f\x7f"},
      {"a\0b"s, R"("a\0b")", "a\0b"s},
      {"Zoë", "\"Zoë\"", "Zoë"},
      // Bytes that are not UTF-8 (a Latin-1 name, a cut sequence) are read as U+FFFD.
      {"Zo\xEB", "\"Zo\uFFFD\"", "Zo\uFFFD"},
      {"Zo\xC3", "\"Zo\uFFFD\"", "Zo\uFFFD"},
  };
  for (const auto& c : cases) {
    const std::string quoted = quote_string(c.text);
    EXPECT_EQ(quoted, c.quoted);
    // Parsing the quoted text shows that the escapes mean the same to the reader as to the writer,
    // which comparing the spelling alone cannot show.
    const auto read = core::ron::parse<std::string>(quoted);
    ASSERT_TRUE(read) << quoted << ": " << read.error().full();
    EXPECT_EQ(*read, c.read_back) << quoted;
  }
}

TEST(PackMod, ManifestText) {
  testkit::TempDir dir;
  ASSERT_TRUE(write_pack_mod_ron(dir.path()));
  const auto text = core::read_text_file(dir / "mod.ron");
  ASSERT_TRUE(text);
  // The whole file is compared, comment lines included, so any change of wording must be made here
  // and in the length below.
  EXPECT_EQ(*text,
            "// Personal use only: the models come from a third-party GTA V car pack\n"
            "// (Mega Realistic Car Pack 4.0, assembled from many authors' mods) and must\n"
            "// not be redistributed. Built by the mod manager from the user's own download.\n"
            "(\n"
            "    id: \"gta5-realistic-cars\",\n"
            "    name: \"GTA V realistic car pack\",\n"
            "    version: \"0.1.0\",\n"
            "    api_version: \"0.44.0\",\n"
            "    description: Some(\"Replaces the cars with models from the GTA V Mega Realistic Car Pack 4.0 and adds "
            "the rest of the pack to traffic. Buses, the black cab, the ambulance and the work vehicles stay original.\"),\n"
            ")\n");
  EXPECT_EQ(text->size(), 565u);
}

TEST(PackMod, GridPatchFromQuotedDefinitions) {
  // The text around the quotes is ignored. In "3,Rich=tvr, mercs,4" the leading number and the
  // trailing 4 are dropped, the names are trimmed and put in capitals, and the list is written
  // twice. City comes first because districts are sorted, not kept in source order.
  EXPECT_EQ(cargrid_patch_text(cargrid_districts("x \"3,Rich=tvr, mercs,4\" y \"5,City= bmw5\"")),
            "// Every district's own cars twice more: the extra pack cars (one entry\n"
            "// each, at most one at a time) stay a small share of the traffic.\n"
            "(\n"
            "    add: {\n"
            "        \"City\": [\"BMW5\", \"BMW5\"],\n"
            "        \"Rich\": [\"TVR\", \"MERCS\", \"TVR\", \"MERCS\"],\n"
            "    },\n"
            ")\n");
  using Map = DistrictMap;
  // Empty items vanish, and only items made wholly of digits are dropped: "7" goes, "t20" stays.
  EXPECT_EQ(cargrid_districts("\"12,Soho= infernus ,, t20 ,7\""), (Map{{"Soho", {"INFERNUS", "T20", "INFERNUS", "T20"}}}));
  // Three ways to yield nothing: a prefix that is not a number, no prefix at all, and a list with
  // no car left once the numbers are gone.
  EXPECT_EQ(cargrid_districts("\"x1,Rich=TVR\" \"Rich=TVR\" \"3,Rich=12,4\""), Map{});
  // A later definition of the same district replaces the earlier one; the lists are not joined.
  EXPECT_EQ(cargrid_districts("\"1,Rich=a\" \"2,Rich=b\""), (Map{{"Rich", {"B", "B"}}}));
  // The byte 0xA0, a no-break space in Latin-1, is trimmed like a blank. The last definition has
  // no closing quote and is still read to the end of the text. District names keep their case,
  // unlike car names.
  EXPECT_EQ(cargrid_districts("\"1,\xa0Rich\xa0=a\"x\"2,bethnalNorth=c"), (Map{{"Rich", {"A", "A"}}, {"bethnalNorth", {"C", "C"}}}));
  // No definition at all: an empty map that still reads as struct notation.
  EXPECT_TRUE(cargrid_patch_text({}).ends_with("(\n    add: {},\n)\n"));
}

}  // namespace
}  // namespace brenvik::gta5
