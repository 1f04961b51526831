// One synthetic GTA V car converted from end to end, and the conversion's stages on small cases.
#include <gtest/gtest.h>

#include <set>

#include "brenvik/assets/model_gltf/gltf_file.hpp"
#include "brenvik/assets/vehicle_gltf/imported_vehicle.hpp"
#include "brenvik/gta5/glb/glb_writer.hpp"
#include "brenvik/testkit/gta5/test_car.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "convert/stages.hpp"

namespace brenvik::gta5 {
namespace {

namespace tk = testkit::gta5;

struct Converted {
  CarConverter converter;
  core::Result<ConvertSummary> summary;
};

ConvertOptions car_options() {
  ConvertOptions o;
  o.length_centre = 0.5f;
  o.paint = {0.58f, 0.05f, 0.04f};
  o.mirror = true;
  return o;
}

std::unique_ptr<Converted> convert(const std::filesystem::path& folder, const ConvertOptions& options) {
  auto out = std::make_unique<Converted>(Converted{{}, core::fail("not run")});
  out->converter.pack_dir = folder;
  out->converter.model = "testcar";
  out->converter.options = &options;
  out->converter.shader_names = shader_names_init();
  out->summary = convert_car(out->converter);
  return out;
}

const CarNode* node(const CarConverter& c, std::string_view name) {
  for (const CarNode& n : c.nodes)
    if (n.name == name) return &n;
  return nullptr;
}

TEST(ConvertCar, TheTestCarBecomesNamedPartsMaterialsAndMarkers) {
  testkit::TempDir dir;
  tk::write_test_gta_car(dir.path(), "testcar");
  const ConvertOptions options = car_options();
  const auto car = convert(dir.path(), options);
  ASSERT_TRUE(car->summary) << car->summary.error().full();
  const CarConverter& c = car->converter;

  std::set<std::string> names;
  for (const CarNode& n : c.nodes) names.insert(n.name);
  // Mirrored: the GTA V left (negative x) becomes the right of the converted car.
  for (const char* part : {"body", "cabin", "door_fr", "windscreen", "lamp_fl", "lamp_fr", "lamp_rl", "lamp_rr", "tyre_fl",
                           "tyre_fr", "tyre_rl", "tyre_rr", "rim_fl", "rim_fr", "rim_rl", "rim_rr", "lod1_body", "lod1_tyre_rr"})
    EXPECT_TRUE(names.contains(part)) << part;
  EXPECT_FALSE(names.contains("door_fl"));

  // Markers come last, in their fixed order; the car has head and tail light bones.
  std::vector<std::string> tags;
  for (const CarNode& n : c.nodes)
    if (n.name.starts_with("tag_")) tags.push_back(n.name.substr(4));
  const std::vector<std::string> expected = {"ST01", "ST02", "ST03", "ST04", "EXTR", "FIR0", "GRLP", "SPLF", "SPRT", "SM00",
                                             "SM01", "SM02", "SM03", "SM04", "SM05", "DH01", "DH02", "HEDL", "HEDR", "TALL", "TALR"};
  EXPECT_EQ(tags, expected);
  EXPECT_TRUE(c.nodes.back().name.starts_with("tag_"));
  EXPECT_FALSE(c.nodes.back().primitives);

  // The driver's seat bone at GTA x = -0.4 is on the converted car's right: ST01 there, ST02 mirrored.
  const CarNode* st01 = node(c, "tag_ST01");
  const CarNode* st02 = node(c, "tag_ST02");
  ASSERT_TRUE(st01 && st02);
  EXPECT_FLOAT_EQ((*st01->translation)[0], -0.4f);
  EXPECT_FLOAT_EQ((*st02->translation)[0], 0.4f);
  EXPECT_FLOAT_EQ((*st01->translation)[1], 0.5f);  // seat height above the tyres' lowest point
  // The length is centred on 0.5: the middle of the car (from GTA y -2.3 to 2.21) moves there.
  const CarNode* exhaust = node(c, "tag_EXTR");
  EXPECT_NEAR((*exhaust->translation)[2], -2.2f + (0.5f - (-2.3f + 2.21f) / 2), 1e-5);
  // The headlight marker HEDL stands on the left (larger x).
  EXPECT_GT((*node(c, "tag_HEDL")->translation)[0], 0.0f);

  // Materials by class, the rear and front plates apart.
  std::map<std::string, const CarMaterial*> by_name;
  for (const CarMaterial& m : c.materials) by_name.emplace(m.name, &m);
  for (const char* name : {"Paint_none", "Trim_none", "Glass_Glass_D", "Light_lights_d", "Plate_plate_d", "Badge_badge_d",
                           "Tyre_tyre_d", "Chrome_wheel_chrome", "Interior_seat_d"})
    EXPECT_TRUE(by_name.contains(name)) << name;
  EXPECT_EQ(by_name["Paint_none"]->base_color, (std::array<float, 4>{0.58f, 0.05f, 0.04f, 1}));
  EXPECT_EQ(std::count_if(c.materials.begin(), c.materials.end(), [](const CarMaterial& m) { return m.name == "Plate_plate_d"; }), 2);
  EXPECT_TRUE(std::holds_alternative<AlphaMask>(by_name["Badge_badge_d"]->alpha_mode));
  EXPECT_TRUE(std::holds_alternative<AlphaBlend>(by_name["Light_lights_d"]->alpha_mode));
  EXPECT_TRUE(by_name["Tyre_tyre_d"]->base_color_texture.has_value());
  EXPECT_TRUE(by_name["Tyre_tyre_d"]->normal_texture.has_value());  // the BC5 bump map
  EXPECT_FALSE(by_name["Interior_seat_d"]->base_color_texture.has_value());  // no such texture
  EXPECT_EQ(by_name["Chrome_wheel_chrome"]->metallic, 1.0f);
  EXPECT_TRUE(car_model_is_consistent({c.nodes, c.materials, c.textures}));

  // The two stray triangles far below are dropped with a note; the size is the car's own.
  EXPECT_EQ(car->summary->notes, std::vector<std::string>{"2 triangles far outside the car dropped"});
  // Plates and exhaust stand out of the body; the wheels' outer faces and the windscreen's top set
  // the width and the height.
  EXPECT_NEAR(car->summary->size[0], 2.21f + 2.3f, 1e-4);
  EXPECT_NEAR(car->summary->size[1], 1.84f, 1e-4);
  EXPECT_NEAR(car->summary->size[2], 1.6f, 1e-4);
  EXPECT_LE(car->summary->triangles, options.triangle_budget);
  EXPECT_LE(car->summary->lod1_triangles, car->summary->triangles);
  EXPECT_GT(car->summary->lod1_triangles, 0u);
}

TEST(ConvertCar, TriangleBudgetsHoldOnTheBody) {
  testkit::TempDir dir;
  tk::write_test_gta_car(dir.path(), "testcar", {.body_grid = 16});
  ConvertOptions options = car_options();
  options.triangle_budget = 2000;
  options.lod1_triangle_budget = 600;
  const auto car = convert(dir.path(), options);
  ASSERT_TRUE(car->summary) << car->summary.error().full();
  // The body alone has 6 x 16 x 16 x 2 = 3072 triangles; every other part is below its minimum.
  EXPECT_LE(car->summary->triangles, 2000u + 64u * 20u);
  EXPECT_LT(car->summary->lod1_triangles, car->summary->triangles);
  std::uint64_t body = 0;
  for (const auto& p : *node(car->converter, "body")->primitives) body += p.indices.size() / 3;
  EXPECT_LT(body, 3072u);
}

TEST(ConvertCar, IndexDataIsBoundedByTheFileSize) {
  const ConvertOptions options = car_options();
  testkit::TempDir plain_dir;
  tk::write_test_gta_car(plain_dir.path(), "testcar");
  const auto plain = convert(plain_dir.path(), options);
  ASSERT_TRUE(plain->summary) << plain->summary.error().full();

  // A million triangles of no area, from a few kilobytes: dropped as they are collected, so they
  // cost no records and leave the car as it was.
  testkit::TempDir degenerate_dir;
  tk::write_test_gta_car(degenerate_dir.path(), "testcar", {.degenerate_triangles = 1'000'000});
  EXPECT_LT(std::filesystem::file_size(degenerate_dir / "testcar.yft"), 100'000u);
  const auto degenerate = convert(degenerate_dir.path(), options);
  ASSERT_TRUE(degenerate->summary) << degenerate->summary.error().full();
  EXPECT_EQ(degenerate->summary->triangles, plain->summary->triangles);
  EXPECT_EQ(degenerate->summary->notes, plain->summary->notes);

  // One triangle repeated 200,000 times: more triangles than the file has bytes, and 65,536 more.
  testkit::TempDir repeated_dir;
  tk::write_test_gta_car(repeated_dir.path(), "testcar", {.repeated_triangles = 200'000});
  const auto bytes = std::filesystem::file_size(repeated_dir / "testcar.yft");
  const auto repeated = convert(repeated_dir.path(), options);
  ASSERT_FALSE(repeated->summary);
  EXPECT_EQ(repeated->summary.error().full(),
            fmt::format("the models make more than {} triangles, one per byte of the fragment file and 65536 more",
                        bytes + 65536));
}

TEST(ConvertCar, ACarWithoutWheelsFailsAsTheImportWould) {
  testkit::TempDir dir;
  tk::write_test_gta_car(dir.path(), "testcar", {.wheels = false});
  const ConvertOptions options = car_options();
  const auto car = convert(dir.path(), options);
  ASSERT_FALSE(car->summary);
  EXPECT_EQ(car->summary.error().full(), "no tyres found");
}

TEST(ConvertCar, MissingFourTyresInTheMainLevelIsAFailure) {
  std::vector<CarNode> nodes;
  MeshPrimitive p;
  mesh_add_triangle(p, {{0, 0, 0}, {0, 1, 0}, 0, 0}, {{1, 0, 0}, {0, 1, 0}, 0, 0}, {{0, 0, 1}, {0, 1, 0}, 0, 0});
  for (const char* name : {"tyre_fl", "lod1_tyre_fr", "tyre_rl", "tyre_rr"}) nodes.push_back({name, std::vector{p}, std::nullopt});
  const auto missing = check_four_tyres(nodes);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(),
            "no tyre_fr node: every vehicle needs the four tyres tyre_fl, tyre_fr, tyre_rl, tyre_rr (or wheel_*)");
  nodes.push_back({"tyre_fr", std::vector<MeshPrimitive>{MeshPrimitive{}}, std::nullopt});  // present but empty
  EXPECT_FALSE(check_four_tyres(nodes));
  nodes.push_back({"tyre_fr", std::vector{p}, std::nullopt});
  EXPECT_TRUE(check_four_tyres(nodes));
}

TEST(ConvertCar, TheGlbPassesTheGamesVehicleImport) {
  testkit::TempDir dir;
  tk::write_test_gta_car(dir.path(), "testcar", {.own_textures = true});
  const ConvertOptions options = car_options();
  const auto car = convert(dir.path(), options);
  ASSERT_TRUE(car->summary) << car->summary.error().full();
  const auto glb = write_glb({car->converter.nodes, car->converter.materials, car->converter.textures});
  ASSERT_TRUE(glb);
  const auto file = assets::read_gltf_bytes(*glb);
  ASSERT_TRUE(file) << file.error().full();
  const auto vehicle = assets::import_gltf_vehicle(*file);
  ASSERT_TRUE(vehicle) << vehicle.error().full();
  std::set<std::string> tags;
  for (const auto& t : vehicle->model.tags) tags.insert(t.name);
  EXPECT_TRUE(tags.contains("ST01") && tags.contains("HEDR") && tags.contains("SPRT"));
  std::set<std::uint8_t> parts;
  for (const auto& s : vehicle->model.submodels) parts.insert(s.kind);
  for (std::uint8_t tyre : {21, 22, 23, 24}) EXPECT_TRUE(parts.contains(tyre)) << int{tyre};
}

}  // namespace
}  // namespace brenvik::gta5

namespace brenvik::gta5 {
namespace {

void write_bytes(const testkit::TempDir& dir, std::string_view name, const testkit::Bytes& bytes) {
  dir.write(name, std::span<const std::uint8_t>(bytes));
}

TEST(LoadCar, TheHiFragmentServesWhenThePlainOneHasNoDrawable) {
  testkit::TempDir dir;
  write_bytes(dir, "testcar.yft", tk::fragment_file({}));
  std::filesystem::create_directories(dir / "testcar_hi.yft");  // a folder does not count
  const ConvertOptions options = car_options();
  auto car = convert(dir.path(), options);
  ASSERT_FALSE(car->summary);
  EXPECT_EQ(car->summary.error().full(), "no drawable");

  std::filesystem::remove(dir / "testcar_hi.yft");
  write_bytes(dir, "testcar_hi.yft", tk::fragment_file(tk::test_gta_car({.own_textures = true})));
  dir.write("testcar+hi.ytd", "not a dictionary");
  car = convert(dir.path(), options);
  ASSERT_TRUE(car->summary) << car->summary.error().full();
  ASSERT_GE(car->summary->notes.size(), 1u);
  EXPECT_TRUE(car->summary->notes[0].starts_with("testcar+hi.ytd: ")) << car->summary->notes[0];
  EXPECT_FALSE(car->converter.textures.empty());  // the drawable's own textures still serve
}

TEST(LoadCar, WheelBonesAtTheOriginStandAtTheirChildOffsets) {
  tk::FragmentSpec spec = tk::test_gta_car();
  auto& bones = *spec.drawable->bones;
  bones[7].translation = {0, 0, 0};  // wheel_lf, tag 27922: the front child
  spec.physics->root_offset = {0, 0, 0.1f};
  spec.physics->child_offsets = std::vector<std::array<float, 3>>{{-0.8f, 1.3f, 0.23f}, {0, 0, 0}};
  testkit::TempDir dir;
  write_bytes(dir, "testcar.yft", tk::fragment_file(spec));
  const ConvertOptions options = car_options();
  CarConverter c;
  c.pack_dir = dir.path();
  c.model = "testcar";
  c.options = &options;
  c.shader_names = shader_names_init();
  const auto loaded = load_car(c);
  ASSERT_TRUE(loaded) << loaded.error().full();
  ASSERT_EQ(c.wheel_positions.size(), 1u);  // wheel_lr stands away from the origin
  EXPECT_EQ(c.wheel_positions.at(7), (Vec3{-0.8f, 1.3f, 0.33f}));
  EXPECT_EQ(c.shader_materials.size(), 9u);
  EXPECT_EQ(c.shader_materials[6].shader, "vehicle_tire");
  EXPECT_EQ(c.shader_materials[6].bump, "tyre_n");
}

}  // namespace
}  // namespace brenvik::gta5
