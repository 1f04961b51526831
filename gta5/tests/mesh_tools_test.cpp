// Mesh builders, bone lookup, matrix product, float order and the shader material classes.
#include <cmath>

#include <gtest/gtest.h>

#include "brenvik/gta5/convert/car_model.hpp"
#include "brenvik/gta5/convert/material_class.hpp"
#include "brenvik/gta5/convert/mesh_tools.hpp"

namespace brenvik::gta5 {
namespace {

// Feeds small hand-made inputs to the helpers behind car conversion and compares the results
// exactly. Vertices go in singly or as triangles, and the builders must reuse an entry whose key
// matches, so the index list shows what was welded. Later tests turn names into meaning: bone
// names into positions, shader names into material classes. Each test builds its own data, but the
// steps inside a test build on one another.
TEST(PartMeshTest, WeldingByKey) {
  PartMesh m;
  mesh_add_vertex(m, {0, 0, 0}, {0, 1, 0}, 0, 0, 3);
  mesh_add_vertex(m, {-0.0f, 0, 0}, {0, 1, -0.0f}, 0, 0, 3);  // a signed zero welds
  mesh_add_vertex(m, {0, 0, 0}, {0, 1, 0}, 0, 0, 4);         // another material does not
  // The first vertex becomes entry 0, the second reuses it and material 4 makes the third entry 1,
  // so three calls leave two positions.
  EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 0, 1}));
  ASSERT_EQ(m.positions.size(), 2u);
  EXPECT_FALSE(std::signbit(m.positions[0][0]));
  EXPECT_EQ(m.materials, (std::vector<std::uint64_t>{3, 4}));
  // The stored components are the first ones given.
  PartMesh n;
  mesh_add_vertex(n, {-0.0f, 1, 2}, {0, 0, 1}, 0.5f, 0.25f, 0);
  mesh_add_vertex(n, {0.0f, 1, 2}, {0, 0, 1}, 0.5f, 0.25f, 0);
  EXPECT_TRUE(std::signbit(n.positions[0][0]));
  EXPECT_EQ(n.indices, (std::vector<std::uint32_t>{0, 0}));
  EXPECT_EQ(n.uvs[0], (Vec2{0.5f, 0.25f}));
}

TEST(WeldedMeshTest, DegenerateAndRepeatedTriangles) {
  WeldedMesh m;
  const MeshVertex a{{0, 0, 0}, {0, 0, 1}, 0, 0}, b{{1, 0, 0}, {0, 0, 1}, 1, 0}, c{{0, 1, 0}, {0, 0, 1}, 0, 1};
  mesh_add_triangle(m, a, b, c);
  mesh_add_triangle(m, a, b, c);
  EXPECT_EQ(m.positions.size(), 3u);
  // Welding merges corners, not faces: the repeated triangle adds three more indices to the same
  // three vertices.
  EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 2}));
  const MeshVertex d{{5, 5, 5}, {0, 0, 1}, 0, 0};
  mesh_add_triangle(m, d, a, d);  // two corners weld: no indices, but d is kept
  EXPECT_EQ(m.indices.size(), 6u);
  EXPECT_EQ(m.positions.size(), 4u);
  // Normals stay parallel to positions, because one index addresses both.
  EXPECT_EQ(m.normals.size(), 4u);
}

TEST(BoneLookup, NamesOverridesAndMirror) {
  std::vector<Bone> bones(3);
  bones[0].name = "chassis";
  bones[1].name = "seat_dside_f";
  bones[2].name = "wheel_lf";
  Mat4 placed{};
  placed[12] = 1;
  placed[13] = 2;
  placed[14] = 3;
  // Two matrices for three bones: index 2, wheel_lf, has none. The override below is keyed by bone
  // index, so 0 means chassis.
  const std::vector<Mat4> matrices = {Mat4{}, placed};
  const std::unordered_map<std::uint64_t, Vec3> overrides = {{0, {7, 8, 9}}};
  BoneData data{bones, matrices, &overrides, false};

  EXPECT_EQ(find_name_ignore_case(bones, "SEAT_DSIDE_F"), 1u);
  EXPECT_EQ(find_name_ignore_case(bones, "seat_dside"), std::nullopt);
  // The matrix places the bone at (1, 2, 3). The result swaps y and z and negates x, giving (-1,
  // 3, 2); with mirror set, x keeps its sign. The base is added last, in the swapped axes: 10 +
  // (1, 3, 2) gives (11, 13, 12).
  EXPECT_EQ(bone_position({0, 0, 0}, data, "SEAT_DSIDE_F", {9, 9, 9}), (Vec3{-1, 3, 2}));
  data.mirror = true;
  EXPECT_EQ(bone_position({0, 0, 0}, data, "seat_dside_f", {9, 9, 9}), (Vec3{1, 3, 2}));
  EXPECT_EQ(bone_position({10, 10, 10}, data, "seat_dside_f", {9, 9, 9}), (Vec3{11, 13, 12}));
  // The override gets the same swap, (7, 8, 9) to (7, 9, 8), before the base is added.
  EXPECT_EQ(bone_position({10, 10, 10}, data, "chassis", {}), (Vec3{17, 19, 18}));  // the override
  EXPECT_EQ(bone_position({4, 5, 6}, data, "wheel_lf", {}), (Vec3{4, 5, 6}));         // no matrix: the base
  // An unknown name returns the fallback as given; adding the base would make it (5, 7, 9).
  EXPECT_EQ(bone_position({4, 5, 6}, data, "door", {1, 2, 3}), (Vec3{1, 2, 3}));      // fallback alone
  // Only ASCII letters fold.
  std::vector<Bone> accented(1);
  accented[0].name = "\xC3\xA9t\xC3\xA9";
  // The accented capital and small letter differ in their second UTF-8 byte, 0x89 against 0xA9,
  // and must not match. In the next check only the T differs.
  EXPECT_EQ(find_name_ignore_case(accented, "\xC3\x89T\xC3\x89"), std::nullopt);
  EXPECT_EQ(find_name_ignore_case(accented, "\xC3\xA9T\xC3\xA9"), 0u);
}

TEST(MatrixProduct, SecondTimesFirst) {
  const Mat4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Mat4 t = identity;
  t[12] = 1;
  t[13] = 2;
  t[14] = 3;
  // P: a quarter turn about z (x to y) with a translation of 10 along x.
  const Mat4 p = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
  EXPECT_EQ(mat4_mul(identity, p), p);
  EXPECT_EQ(mat4_mul(t, identity), t);
  const Mat4 pt = mat4_mul(t, p);  // P x T: translate first, then turn and move
  // The origin moves to (1, 2, 3), the turn takes it to (-2, 1, 3) and the last move to (8, 1, 3).
  // The opposite product would put the translation at (11, 2, 3), so swapped arguments show up
  // here.
  EXPECT_EQ(pt[12], 10 - 2.0f);
  EXPECT_EQ(pt[13], 1.0f);
  EXPECT_EQ(pt[14], 3.0f);
  EXPECT_EQ(pt[1], 1.0f);
}

TEST(FloatOrder, TotalOrderIsStable) {
  // NaN is unordered under the < operator and the two zeros compare equal, so a plain comparison
  // gives neither a fixed place.
  std::vector<float> values = {NAN, 1.0f, -0.0f, 0.0f, -INFINITY};
  sort_total_order(values);
  EXPECT_EQ(values[0], -INFINITY);
  EXPECT_TRUE(std::signbit(values[1]) && values[1] == 0);
  EXPECT_TRUE(!std::signbit(values[2]) && values[2] == 0);
  EXPECT_EQ(values[3], 1.0f);
  EXPECT_TRUE(std::isnan(values[4]));
  std::vector<float> negative = {2.0f, -NAN, -1.0f};
  sort_total_order(negative);
  // The sign counts for NaN too: with its sign bit set it sorts before -1, not last as above.
  EXPECT_TRUE(std::isnan(negative[0]));
}

TEST(MaterialClasses, Rules) {
  struct Case {
    const char* shader;
    std::optional<std::string_view> diffuse;
    MaterialClass expected;
  };
  using M = MaterialClass;
  // The cases sit close to the borders between rules: an emissive suffix does not turn paint,
  // glass or tyre into Light, and "vehicle_tir" falls one letter short of the tyre rule and ends
  // as Mesh. The numeric names match no shader rule, so there the diffuse texture name decides, in
  // any letter case.
  for (const auto& c : std::vector<Case>{{"VEHICLE_PAINT1", std::nullopt, M::Paint},
                                         {"vehicle_paint", std::nullopt, M::Paint},
                                         {"vehicle_paint4_emissive", std::nullopt, M::Paint},
                                         {"vehicle_vehglass", std::nullopt, M::Glass},
                                         {"gta_glass_emissive", std::nullopt, M::Glass},
                                         {"vehicle_lightsemissive_siren", std::nullopt, M::Light},
                                         {"vehicle_tire", std::nullopt, M::Tyre},
                                         {"vehicle_tire_emissive", std::nullopt, M::Tyre},
                                         {"gta_normal_cutout", std::nullopt, M::Badge},
                                         {"decal_shadow_only", std::nullopt, M::Badge},
                                         {"vehicle_badges", std::nullopt, M::Badge},
                                         {"vehicle_licenseplate", std::nullopt, M::Plate},
                                         {"vehicle_interior2", std::nullopt, M::Interior},
                                         {"trees_shadow_proxy", std::nullopt, M::Hidden},
                                         {"vehicle_blurredrotor_emissive", std::nullopt, M::Hidden},
                                         {"1234567", "Rim_CHROME_d", M::Chrome},
                                         {"1234567", "rim_d", M::Mesh},
                                         {"1234567", std::nullopt, M::Mesh},
                                         {"vehicle_tir", std::nullopt, M::Mesh}})
    EXPECT_EQ(classify_shader(c.shader, c.diffuse), c.expected) << c.shader;
  EXPECT_EQ(material_class_name(MaterialClass::Interior), "Interior");
  EXPECT_EQ(material_class_name(MaterialClass::Hidden), "Hidden");
}

TEST(MaterialClasses, ShaderNameTable) {
  EXPECT_EQ(jenkins_hash(""), 0u);
  EXPECT_EQ(jenkins_hash("a"), 0xCA2E9442u);
  const auto names = shader_names_init();
  EXPECT_EQ(names.size(), 130u);
  EXPECT_EQ(shader_name(names, jenkins_hash("vehicle_paint1")), "vehicle_paint1");
  // An unknown hash comes back as decimal digits, the form of the "1234567" cases above.
  EXPECT_EQ(shader_name(names, 42), "42");
  // Every name of the table is claimed by a rule on the shader name alone.
  std::map<MaterialClass, int> counts;
  for (const auto name : shader_name_table()) ++counts[classify_shader(name, std::nullopt)];
  using M = MaterialClass;
  // The counts add up to 130, the size of the table. A name falling through to Mesh would add a
  // key and fail the comparison.
  EXPECT_EQ(counts, (std::map<M, int>{{M::Badge, 78}, {M::Glass, 24}, {M::Paint, 17}, {M::Light, 3}, {M::Hidden, 3},
                                      {M::Tyre, 2}, {M::Interior, 2}, {M::Plate, 1}}));
}

TEST(CarModelTest, Consistency) {
  CarModel model;
  model.materials.push_back(CarMaterial{});
  MeshPrimitive p;
  mesh_add_triangle(p, {{0, 0, 0}, {0, 1, 0}, 0, 0}, {{1, 0, 0}, {0, 1, 0}, 0, 0}, {{0, 0, 1}, {0, 1, 0}, 0, 0});
  model.nodes.push_back({"body", std::vector<MeshPrimitive>{p}, std::nullopt});
  model.nodes.push_back({"tag_SEAT", std::nullopt, Vec3{0, 1, 0}});
  EXPECT_TRUE(car_model_is_consistent(model));
  (*model.nodes[0].primitives)[0].material = 1;
  // One material exists, so index 1 is just past the end.
  EXPECT_FALSE(car_model_is_consistent(model));
  (*model.nodes[0].primitives)[0].material = 0;
  model.materials[0].base_color_texture = 0;
  // Texture index 0 is out of range while the texture list is empty; adding one texture makes the
  // same model valid.
  EXPECT_FALSE(car_model_is_consistent(model));
  model.textures.push_back({"body_d", {}});
  EXPECT_TRUE(car_model_is_consistent(model));
  (*model.nodes[0].primitives)[0].indices.push_back(0);
  // Index 0 is a valid vertex, so what breaks the model is the count: four indices do not form
  // whole triangles.
  EXPECT_FALSE(car_model_is_consistent(model));
}

}  // namespace
}  // namespace brenvik::gta5
