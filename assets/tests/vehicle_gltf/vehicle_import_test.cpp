/*
 * Builds small glTF files in memory, imports them as vehicles and checks the resulting model,
 * images and warnings, or the exact error text. Most tests start from four tyres, which an import
 * cannot do without, and add the nodes under test as further scene roots. The importer visits the
 * last root first, and that order decides the order of warnings, the material numbers and which
 * node a limit is reported for. The closing tests hold small files with huge claimed counts
 * against the vertex budget.
 */
#include "brenvik/assets/vehicle_gltf/imported_vehicle.hpp"

#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "brenvik/assets/bnt/write/model_writer.hpp"
#include "brenvik/assets/model_gltf/imported_model.hpp"
#include "model_gltf/image_decode.hpp"
#include "brenvik/testkit/models/gltf_shapes.hpp"

namespace brenvik::assets {
namespace {

using testkit::GltfWriter;
using testkit::Json;

// A file that cannot be read returns its own error, so a test sees the same kind of result whether
// the reading or the vehicle import failed.
Result<ImportedVehicle> import(const GltfWriter& w) {
  const auto glb = w.glb();
  auto file = read_gltf_bytes(glb);
  if (!file) return std::unexpected(file.error());
  return import_gltf_vehicle(*file);
}

// A successful import gives the text "(imported)", which lets a test compare success and failure
// in the same way and shows in the output when an expected error did not come.
std::string error_of(const GltfWriter& w) {
  auto r = import(w);
  return r ? std::string("(imported)") : r.error().full();
}

// Returns the index of the new mesh. Without a material or uv the entry is left out of the JSON
// altogether, rather than written as a default. The position list may hold more than three
// corners; the uv list, if given, needs one pair per position, since unequal counts are refused.
int triangle(GltfWriter& w, std::vector<float> p, int material = -1, bool indexed = false, std::vector<float> uv = {}) {
  Json attributes{{"POSITION", w.floats(p, "VEC3")}};
  if (!uv.empty()) attributes["TEXCOORD_0"] = w.floats(uv, "VEC2");
  Json primitive{{"attributes", attributes}};
  if (indexed) primitive["indices"] = w.indices(std::vector<std::uint32_t>{0, 1, 2});
  if (material >= 0) primitive["material"] = material;
  return w.mesh(Json{{"primitives", Json::array({primitive})}});
}

// Four tyres under the given names plus the nodes that `add` makes (roots in the order given).
GltfWriter four_tyres(std::function<void(GltfWriter&, std::vector<int>&)> add = {},
                      std::array<const char*, 4> names = {"tyre_fl", "tyre_fr", "tyre_rl", "tyre_rr"}) {
  GltfWriter w;
  std::vector<int> roots;
  // The tyres share one mesh of three corners, but a mesh is built once per node, so they hold 12
  // vertices in all. The budget tests below count on that number.
  const int mesh = triangle(w, {0, 0, 0, 0.1f, 0, 0, 0, 0.1f, 0});
  for (const char* n : names) roots.push_back(w.node({{"name", n}, {"mesh", mesh}}));
  // The tyres are nodes 0 to 3 and the added nodes come after them, so added roots are visited
  // before the tyres. The scene is written last because the callback still extends the root list.
  if (add) add(w, roots);
  w.scene(roots);
  return w;
}

TEST(GltfVehicleImport, TestCar) {
  auto v = import(testkit::gltf_test_vehicle());
  ASSERT_TRUE(v) << v.error().full();
  const auto& m = v->model;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> sets_and_kinds;
  for (std::size_t s = 0; s < m.instance_sets.size(); ++s)
    for (const auto& i : m.instance_sets[s]) sets_and_kinds.emplace_back(s, find_submodel(m, i.submodel)->kind);
  // Each pair is the level and the part number. Nine instances with nine submodels mean that
  // nothing is shared here, and within a level the parts stand in rising order.
  EXPECT_EQ(sets_and_kinds, (std::vector<std::pair<std::uint32_t, std::uint8_t>>{
                                {0, 0}, {0, 9}, {0, 21}, {0, 22}, {0, 23}, {0, 24}, {0, 34}, {1, 0}, {2, 9}}));
  ASSERT_EQ(m.submodels.size(), 9u);
  EXPECT_EQ(m.submodels[0].number, 1u);
  EXPECT_EQ(m.submodels[0].flags, 2u);
  EXPECT_EQ(m.instance_sets[0][0].tail, 0xFFFF);
  EXPECT_EQ(m.instance_sets[0][0].vector_a, (std::array<float, 3>{1, 1, 1}));
  // Tag positions are whole centimetres.
  EXPECT_EQ(m.tags, (std::vector<BntTag>{{"HEDL", 123, 50, -200}}));
  // Materials in walk order (the last root first): the paint, then chrome, then rubber.
  ASSERT_EQ(v->base_images.size(), 3u);
  EXPECT_EQ(v->base_images[0].first, 60000);
  EXPECT_EQ(v->base_images[0].second.pixels[0], 100);  // 200 x 0.5
  ASSERT_EQ(v->paint_images.size(), 1u);
  EXPECT_EQ(v->paint_images[0].first, 60000);
  // The base image has the material's colour factor of 0.5 multiplied in, while the paint image
  // keeps the texture's own 200.
  EXPECT_EQ(v->paint_images[0].second.pixels[0], 200);
  ASSERT_EQ(m.nrmpng.size(), 1u);
  // Materials are numbered from 60000 in walk order, so 60001 is the chrome. Its normal map is
  // stored under the material's number.
  EXPECT_EQ(m.nrmpng[0].value, 60001);
  auto png = decode_png_or_jpeg(m.nrmpng[0].data);
  ASSERT_TRUE(png) << png.error().full();
  EXPECT_EQ(png->width, 4u);
  EXPECT_EQ(png->layout, ImageLayout::R8G8B8A8);
  EXPECT_EQ(v->warnings, (std::vector<std::string>{"material chrome: the normal map's scale 0.5 is drawn as 1"}));
  const auto& body = m.submodels[0].meshes[0];
  EXPECT_EQ(body.header_a, 60000);
  // The winding field is signed but carries render bits, hence the cast before comparing. The
  // body's 0x181E and the chrome's 0x185E differ in 0x40 alone, the bit that the Materials test
  // below gets from doubleSided.
  EXPECT_EQ(static_cast<std::uint16_t>(body.winding), 0x181E);
  EXPECT_EQ(body.header_b, 1);
  const auto& chrome = m.submodels[6].meshes[0];
  EXPECT_EQ(static_cast<std::uint16_t>(chrome.winding), 0x185E);
  EXPECT_EQ(chrome.header_b, 5);
  EXPECT_EQ(static_cast<std::uint16_t>(m.submodels[2].meshes[0].winding), 0x1C);
  // Twelve triangles with three corners of their own make 36 vertices. Corners are not merged, so
  // the second triangle is simply 3, 4, 5.
  ASSERT_EQ(body.vertices.size(), 36u);
  EXPECT_EQ(body.triangles[1], (std::array<std::uint32_t, 3>{3, 4, 5}));

  // The car writes and reads back as a model file.
  std::vector<BntTextureChunk> none;
  // Writing and parsing again shows that the imported model keeps the rules of the file format,
  // not just those of the structures in memory.
  auto back = parse_bnt_model(write_bnt_model(m, none));
  ASSERT_TRUE(back) << back.error().full();
  EXPECT_EQ(back->submodels.size(), 9u);
  EXPECT_EQ(back->instance_sets, m.instance_sets);
  EXPECT_EQ(back->nrmpng, m.nrmpng);
}

// The digits after part_ are read as hexadecimal and must fit in eight bits: part_22 is 0x22, or
// 34, part_ff is 255, and part_100 names nothing. A leading plus is accepted, but a minus, a plus
// alone or no digit at all is not. Names are case-sensitive, so Body is unknown, while wheel_rr
// and tyre_rr both mean part 24.
TEST(GltfVehicleImport, PartNames) {
  struct Case {
    const char* name;
    std::optional<std::uint8_t> part;
  };
  const Case cases[] = {{"body", 0}, {"wheel_rr", 24}, {"tyre_rr", 24}, {"lightbar", 33}, {"window_rr", 36},
                        {"part_22", 0x22}, {"part_+1f", 0x1f}, {"part_ff", 255}, {"part_100", std::nullopt},
                        {"part_", std::nullopt}, {"part_-1", std::nullopt}, {"part_g", std::nullopt},
                        {"part_+", std::nullopt}, {"Body", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(vehicle_part_number(c.name), c.part) << c.name;

  auto v = import(four_tyres([](GltfWriter& w, std::vector<int>& roots) {
    const int mesh = triangle(w, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    roots.push_back(w.node({{"mesh", mesh}}));
    roots.push_back(w.node({{"name", "TAG_hedl"}, {"mesh", mesh}}));
    roots.push_back(w.node({{"name", "wheel_rr"}, {"mesh", mesh}}));
  }));
  ASSERT_TRUE(v) << v.error().full();
  // The warnings follow the walk from the last root back: TAG_hedl comes before the node without a
  // name. The upper-case prefix does not make it a tag, so it is drawn as a body.
  EXPECT_EQ(v->warnings, (std::vector<std::string>{"node TAG_hedl: unknown part name, drawn as body",
                                                   "node : unknown part name, drawn as body"}));
  // Part 24 twice at level 0, in walk order (wheel_rr was handled before tyre_rr).
  int count = 0;
  for (const auto& s : v->model.submodels) count += s.kind == 24;
  EXPECT_EQ(count, 2);
}

TEST(GltfVehicleImport, Tags) {
  auto tagged = [](const char* name, std::array<float, 3> at) {
    return four_tyres([=](GltfWriter& w, std::vector<int>& roots) {
      roots.push_back(w.node({{"name", name}, {"translation", Json::array({at[0], at[1], at[2]})}}));
    });
  };
  auto v = import(tagged("tag_HEDL.002", {400, -400, 0.005f}));
  ASSERT_TRUE(v) << v.error().full();
  // The suffix .002 is cut from the name. 400 m would be 40000 cm and saturates at 32767, -400 m
  // saturates at -32768, and 0.005 m is half a centimetre and rounds up to 1.
  EXPECT_EQ(v->model.tags, (std::vector<BntTag>{{"HEDL", 32767, -32768, 1}}));
  EXPECT_EQ(error_of(tagged("tag_abc", {0, 0, 0})), "tag node tag_abc: the name after tag_ must be 4 characters");
  EXPECT_EQ(error_of(tagged("tag_abcde", {0, 0, 0})), "tag node tag_abcde: the name after tag_ must be 4 characters");
  // The name after the prefix is four bytes long but three characters, so a check of the byte
  // length alone would let it through.
  EXPECT_EQ(error_of(tagged("tag_ab\xC3\xA9", {0, 0, 0})), "tag node tag_ab\xC3\xA9: the name after tag_ must be 4 characters");
}

TEST(GltfVehicleImport, TyresAndLevels) {
  // Tyres at a lower level do not count towards the four. With all of them missing, the message
  // names tyre_fl, the first in the list.
  EXPECT_EQ(error_of(four_tyres({}, {"lod1_tyre_fl", "lod1_tyre_fr", "lod1_tyre_rl", "lod1_tyre_rr"})),
            "no tyre_fl node: every vehicle needs the four tyres tyre_fl, tyre_fr, tyre_rl, tyre_rr (or wheel_*)");
  // A wheel_ name stands in for the tyre, so the front left is present and the rear left is the
  // first one missing.
  EXPECT_EQ(error_of(four_tyres({}, {"wheel_fl", "tyre_fr", "body", "tyre_rr"})),
            "no tyre_rl node: every vehicle needs the four tyres tyre_fl, tyre_fr, tyre_rl, tyre_rr (or wheel_*)");
  auto v = import(four_tyres([](GltfWriter& w, std::vector<int>& roots) {
    roots.push_back(w.node({{"name", "lod2_body"}, {"mesh", triangle(w, {0, 0, 0, 1, 0, 0, 0, 1, 0})}}));
  }));
  ASSERT_TRUE(v) << v.error().full();
  ASSERT_EQ(v->model.instance_sets.size(), 3u);
  // Level 2 exists but level 1 has no nodes, so level 1 repeats the instances of level 0 rather
  // than staying empty. Level 2 holds just its own body.
  EXPECT_EQ(v->model.instance_sets[1], v->model.instance_sets[0]);
  EXPECT_EQ(v->model.instance_sets[2].size(), 1u);
}

TEST(GltfVehicleImport, TrianglesWindingAndQuantisation) {
  auto v = import(four_tyres([](GltfWriter& w, std::vector<int>& roots) {
    std::vector<float> seven = {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 9, 9, 9};
    roots.push_back(w.node({{"name", "boot"}, {"mesh", triangle(w, seven, -1, false, std::vector<float>(14, 0))}}));
    roots.push_back(w.node({{"name", "cabin"}, {"scale", Json::array({-1, 1, 1})},
                            {"mesh", triangle(w, {0, 0, 0, 1, 0, 0, 0, 1, 0}, -1, true, {8.5f, -9, 0, 0, 0.5f, 0.25f})}}));
    roots.push_back(w.node({{"name", "steering"}, {"mesh", triangle(w, {0, 0, 0, 0, 0, 0, 0, 0, 0})}}));
  }));
  ASSERT_TRUE(v) << v.error().full();
  const BntSubmodel* boot = nullptr;
  const BntSubmodel* cabin = nullptr;
  const BntSubmodel* steering = nullptr;
  for (const auto& s : v->model.submodels) {
    if (s.kind == 6) boot = &s;
    if (s.kind == 15) cabin = &s;
    if (s.kind == 13) steering = &s;
  }
  ASSERT_TRUE(boot && cabin && steering);
  EXPECT_EQ(boot->meshes[0].vertices.size(), 6u);  // seven positions: two triangles, the last unused
  EXPECT_EQ(boot->meshes[0].vertices[1].position[0], 32767);  // 200 cm, the largest |x|
  // Submodel numbers start at 1, and here the instances of level 0 stand in number order, so
  // number - 1 finds the instance.
  const auto& boot_instance = v->model.instance_sets[0][boot->number - 1];
  // The scale maps the largest coordinate drawn to 32767. The unused seventh position at 9 m takes
  // no part; if it did, the scale would be 900 / 32767.
  EXPECT_EQ(boot_instance.scale[0], 200.0f / 32767.0f);
  // Mirrored: the last two corners swap; the uv of 8.5 and -9 saturate.
  const auto& c = cabin->meshes[0].vertices;
  // A uv is stored times 4096, so 8.5 would be 34816 and -9 would be -36864. Both are held to
  // 32767 in size, and the negative end is -32767, not -32768.
  EXPECT_EQ(c[0].uv, (std::array<std::int16_t, 2>{32767, -32767}));
  EXPECT_EQ(c[1].position[1], 32767);   // (0, 1, 0) now second
  EXPECT_EQ(c[2].position[0], -32767);  // (-1, 0, 0) third
  // The uv moves together with its corner: 0.5 and 0.25, given for the third corner, are now at
  // the second.
  EXPECT_EQ(c[1].uv, (std::array<std::int16_t, 2>{2048, 1024}));
  // A mesh without any extent gets a small least scale instead of zero, so dividing positions by
  // the scale stays defined.
  EXPECT_EQ(v->model.instance_sets[0][steering->number - 1].scale, (std::array<float, 3>{0.0001f, 0.0001f, 0.0001f}));
  EXPECT_EQ(steering->meshes[0].vertices[0].position, (std::array<std::int16_t, 3>{0, 0, 0}));
  EXPECT_EQ(steering->meshes[0].vertices[0].normal, (std::array<std::int8_t, 3>{0, 0, 0}));  // no area
}

TEST(GltfVehicleImport, Materials) {
  auto v = import(four_tyres([](GltfWriter& w, std::vector<int>& roots) {
    // The factors leave the range of 0 to 1 on purpose. They are clamped and rounded to bytes: 1.2
    // gives 255, 0.5 gives 127.5 and so 128, and -0.1 gives 0.
    const int a = w.material({{"name", "Pain"}, {"pbrMetallicRoughness", {{"baseColorFactor", {1.2, 0.5, -0.1, 1.0}}}}});
    const int b = w.material({{"name", "other name, same key"}, {"pbrMetallicRoughness", {{"baseColorFactor", {1.2, 0.5, -0.1, 1.0}}}}});
    const int c = w.material({{"name", "PAINTED"}, {"doubleSided", true},
                              {"pbrMetallicRoughness", {{"roughnessFactor", 0.8}, {"metallicFactor", 0.1}}}});
    roots.push_back(w.node({{"name", "body"}, {"mesh", triangle(w, {0, 0, 0, 1, 0, 0, 0, 1, 0}, a)}}));
    roots.push_back(w.node({{"name", "boot"}, {"mesh", triangle(w, {0, 0, 0, 1, 0, 0, 0, 1, 0}, b)}}));
    roots.push_back(w.node({{"name", "cabin"}, {"mesh", triangle(w, {0, 0, 0, 1, 0, 0, 0, 1, 0}, c)}}));
  }));
  ASSERT_TRUE(v) << v.error().full();
  // Walk order: cabin (PAINTED), boot, body; the tyres' default material last.
  ASSERT_EQ(v->base_images.size(), 3u);
  // The cabin's material is visited first and takes 60000, the boot's follows as 60001, and the
  // body shares it because names are not part of the key. The third image belongs to the tyres.
  EXPECT_EQ(v->base_images[1].first, 60001);
  EXPECT_EQ(std::vector<std::uint8_t>(v->base_images[1].second.pixels.begin(), v->base_images[1].second.pixels.begin() + 4),
            (std::vector<std::uint8_t>{255, 128, 0, 255}));
  ASSERT_EQ(v->paint_images.size(), 1u);  // PAINTED is a paint material, Pain is not
  EXPECT_EQ(v->paint_images[0].first, 60000);
  std::uint16_t body_material = 0, cabin_flags = 0;
  for (const auto& s : v->model.submodels) {
    if (s.kind == 0) body_material = s.meshes[0].header_a;
    // The cast drops the sign, so the value can be compared as plain bits.
    if (s.kind == 15) cabin_flags = static_cast<std::uint16_t>(s.meshes[0].winding);
  }
  EXPECT_EQ(body_material, 60001);  // equal keys share one id
  EXPECT_EQ(cabin_flags, 0x1C | 0x40);

  GltfWriter wide = four_tyres([](GltfWriter& w, std::vector<int>& roots) {
    const std::vector<std::uint8_t> px(16, 9);
    const int tex = w.texture(w.png_image(2, 2, px, 16));
    const int m = w.material({{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", tex}}}}}});
    roots.push_back(w.node({{"name", "body"}, {"mesh", triangle(w, {0, 0, 0, 1, 0, 0, 0, 1, 0}, m)}}));
  });
  EXPECT_EQ(error_of(wide), "image 0: unsupported image format R16G16B16A16 (use 8-bit PNG or JPEG)");
  // The same file is used again: with the image list empty, a source of 3 points past its end, and
  // this is reported before any decoding.
  wide.doc()["images"] = Json::array();
  wide.doc()["textures"][0]["source"] = 3;
  EXPECT_EQ(error_of(wide), "missing image");

  // A normal texture without a source image is not the same key as no normal texture.
  GltfWriter sourceless = four_tyres([](GltfWriter& w, std::vector<int>& roots) {
    const int plain = w.material({{"name", "plain"}});
    const int texture = w.add("textures", Json::object());
    const int bumpy = w.material({{"name", "bumpy"}, {"normalTexture", {{"index", texture}}}});
    roots.push_back(w.node({{"name", "body"}, {"mesh", triangle(w, {0, 0, 0, 1, 0, 0, 0, 1, 0}, bumpy)}}));
    // The boot is visited before the body, so the plain material is already known when the bumpy
    // one comes. If their keys were equal, the bumpy one would reuse it and the error would never
    // appear.
    roots.push_back(w.node({{"name", "boot"}, {"mesh", triangle(w, {0, 0, 0, 1, 0, 0, 0, 1, 0}, plain)}}));
  });
  EXPECT_EQ(error_of(sourceless), "image -1 missing");
}

TEST(GltfVehicleImport, SharedAndCyclicNodesAreRefused) {
  GltfWriter shared = four_tyres();
  // Node 1 is a root already and now also a child of node 0, so the walk reaches it by two paths.
  shared.doc()["nodes"][0]["children"] = Json::array({1});
  EXPECT_EQ(error_of(shared), "node 1 appears twice in the scene");
  GltfWriter cyclic = four_tyres();
  cyclic.doc()["nodes"][0]["children"] = Json::array({4});
  // The new node gets index 4, which node 0 already names as its child, and leads back to node 0.
  // The list of visited nodes is what ends this loop, with the same message as for a shared node.
  cyclic.doc()["nodes"].push_back(Json{{"name", "loop"}, {"children", {0}}});
  EXPECT_EQ(error_of(cyclic), "node 0 appears twice in the scene");
  GltfWriter no_scene;
  EXPECT_EQ(error_of(no_scene), "glTF without a scene");
}

TEST(GltfVehicleImport, PrimitivesSkippedOrRefused) {
  // A node whose only primitive is not a triangle list adds a warning and no part.
  auto lines = import(four_tyres([](GltfWriter& w, std::vector<int>& roots) {
    const int mesh = triangle(w, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    // Mode 1 is a list of lines in glTF; a primitive without a mode is a list of triangles.
    w.doc()["meshes"][mesh]["primitives"][0]["mode"] = 1;
    roots.push_back(w.node({{"name", "boot"}, {"mesh", mesh}}));
  }));
  ASSERT_TRUE(lines) << lines.error().full();
  EXPECT_EQ(lines->warnings, (std::vector<std::string>{"node boot primitive 0: not a triangle list, skipped"}));
  // The four submodels are the tyres, so the skipped primitive has left no empty boot behind.
  EXPECT_EQ(lines->model.submodels.size(), 4u);

  struct Case {
    const char* name;
    std::function<void(GltfWriter&, Json&)> change;
    const char* message;
  };
  // Index 3 is the first one past three positions. The last three cases give an attribute a count
  // that differs from POSITION's, shorter or longer. COLOR_0 shows that the rule also covers
  // attributes that the import has no use for: eight floats make two VEC4 entries.
  const Case cases[] = {
      {"index beyond the positions",
       [](GltfWriter& w, Json& p) { p["indices"] = w.indices(std::vector<std::uint32_t>{0, 1, 3}); },
       "node boot: index out of range"},
      {"no POSITION", [](GltfWriter&, Json& p) { p["attributes"].erase("POSITION"); }, "primitive without positions"},
      {"short NORMAL",
       [](GltfWriter& w, Json& p) { p["attributes"]["NORMAL"] = w.floats(std::vector<float>{0, 0, 1}, "VEC3"); },
       "node boot primitive 0: NORMAL has a count of 1 and POSITION of 3: every attribute must have POSITION's count"},
      {"long TEXCOORD_0",
       [](GltfWriter& w, Json& p) { p["attributes"]["TEXCOORD_0"] = w.floats(std::vector<float>(8, 0), "VEC2"); },
       "node boot primitive 0: TEXCOORD_0 has a count of 4 and POSITION of 3: every attribute must have POSITION's "
       "count"},
      {"an attribute the import does not read",
       [](GltfWriter& w, Json& p) { p["attributes"]["COLOR_0"] = w.floats(std::vector<float>(8, 1), "VEC4"); },
       "node boot primitive 0: COLOR_0 has a count of 2 and POSITION of 3: every attribute must have POSITION's count"},
  };
  for (const auto& c : cases) {
    GltfWriter w = four_tyres([&](GltfWriter& w, std::vector<int>& roots) {
      const int mesh = triangle(w, {0, 0, 0, 1, 0, 0, 0, 1, 0});
      // The change gets a reference into the writer's document. It may add accessors, but adding
      // another mesh could move the list that the reference points into.
      c.change(w, w.doc()["meshes"][mesh]["primitives"][0]);
      roots.push_back(w.node({{"name", "boot"}, {"mesh", mesh}}));
    });
    EXPECT_EQ(error_of(w), c.message) << c.name;
  }
}

TEST(GltfVehicleImport, NormalsFollowTheInverseTranspose) {
  auto v = import(four_tyres([](GltfWriter& w, std::vector<int>& roots) {
    const int mesh = triangle(w, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    // This makes (h, h, 0) a unit vector. The third normal has a length of 2, to show that the
    // input need not be normalised.
    const float h = std::sqrt(0.5f);
    w.doc()["meshes"][mesh]["primitives"][0]["attributes"]["NORMAL"] =
        w.floats(std::vector<float>{h, h, 0, h, h, 0, 0, 0, 2}, "VEC3");
    // Stretching x must lean the normal away from x. Multiplying by the scale itself would give
    // (2, 1, 0), and so 114 and 57 the wrong way round.
    roots.push_back(w.node({{"name", "boot"}, {"scale", Json::array({2, 1, 1})}, {"mesh", mesh}}));
  }));
  ASSERT_TRUE(v) << v.error().full();
  const BntSubmodel* boot = nullptr;
  for (const auto& s : v->model.submodels)
    if (s.kind == 6) boot = &s;
  ASSERT_TRUE(boot);
  const auto& corners = boot->meshes[0].vertices;
  // (1, 1, 0) under a scale of (2, 1, 1) leans to y: (0.5, 1, 0) normalised, times 127.
  EXPECT_EQ(corners[0].normal, (std::array<std::int8_t, 3>{57, 114, 0}));
  EXPECT_EQ(corners[2].normal, (std::array<std::int8_t, 3>{0, 0, 127}));  // normalised again
}

TEST(GltfVehicleImport, TheVehicleHoldsAtMostTheImportVertexBudget) {
  // A mesh drawn by many nodes is built once per node: the budget counts every one.
  auto shared_by = [](int nodes, std::uint32_t vertices) {
    return four_tyres([&](GltfWriter& w, std::vector<int>& roots) {
      const int mesh = testkit::gltf_zeros_mesh(w, "zeros", vertices);
      for (int i = 0; i < nodes; ++i) roots.push_back(w.node({{"name", fmt::format("body.{:03}", i)}, {"mesh", mesh}}));
    });
  };
  const auto kVertices = static_cast<std::uint32_t>(kMaxImportVertices);
  // The first mesh node visited, body.023, stays one vertex under the budget, and body.022 takes
  // the sum past it. The other nodes are never built.
  const GltfWriter small_file = shared_by(24, kVertices - 1);
  EXPECT_LT(small_file.glb().size(), 2000u);
  // The last root is visited first; the second mesh node passes the budget.
  EXPECT_EQ(error_of(small_file), fmt::format("node body.022: the vehicle's meshes hold more than {} vertices", kVertices));
  // The four tyres hold 12 vertices: one mesh node of the rest fits exactly; with one vertex more,
  // the last tyre visited passes the budget.
  EXPECT_EQ(error_of(shared_by(1, kVertices - 12)), "(imported)");
  // After the body and three tyres the sum is the budget less 2. The three corners of tyre_fl,
  // visited last, then bring it to one over.
  EXPECT_EQ(error_of(shared_by(1, kVertices - 11)),
            fmt::format("node tyre_fl: the vehicle's meshes hold more than {} vertices", kVertices));

  // Every index is a corner of its own: three positions indexed by a million byte zeros, twice.
  GltfWriter indexed = four_tyres([&](GltfWriter& w, std::vector<int>& roots) {
    const int positions = w.floats(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    // The zero bytes all point at position 0. Two nodes with half the budget plus 3 indices each
    // pass the budget by 6, and still do so if an incomplete last triangle is not counted.
    const int view = w.view(std::vector<std::uint8_t>(kVertices / 2 + 3, 0));
    const int indices = w.add("accessors", Json{{"bufferView", view}, {"componentType", 5121}, {"count", kVertices / 2 + 3},
                                                {"type", "SCALAR"}});
    Json primitive{{"attributes", {{"POSITION", positions}}}, {"indices", indices}};
    const int mesh = w.mesh(Json{{"primitives", Json::array({primitive})}});
    for (int i = 0; i < 2; ++i) roots.push_back(w.node({{"name", fmt::format("body.{:03}", i)}, {"mesh", mesh}}));
  });
  EXPECT_EQ(error_of(indexed), fmt::format("node body.000: the vehicle's meshes hold more than {} vertices", kVertices));
}

// The budget counts the positions that each node reads, not only the corners that it draws: a
// mesh of two million zero positions (no bytes back them) drawn as one triangle by 24 nodes is a
// file of a few kilobytes whose corners stay under any budget, but whose positions, read once per
// node, would be 50 million entries. The import stops at the node that passes the budget.
TEST(GltfVehicleImport, ThePositionsThatNodesReadAreHeldToTheBudget) {
  const auto kVertices = static_cast<std::uint32_t>(kMaxImportVertices);
  auto one_triangle_of = [&](int nodes, std::uint32_t positions) {
    return four_tyres([&](GltfWriter& w, std::vector<int>& roots) {
      // An accessor without a buffer view reads as zeros in glTF, so the claimed count costs no
      // bytes in the file.
      const int zeros = w.add("accessors", Json{{"componentType", 5126}, {"count", positions}, {"type", "VEC3"},
                                                {"min", {0, 0, 0}}, {"max", {0, 0, 0}}});
      // Component type 5121 is an unsigned byte. The three indices are followed by a fourth byte
      // that fills the view to four, and the count of 3 leaves it out.
      const int indices = w.add("accessors", Json{{"bufferView", w.view(std::vector<std::uint8_t>{0, 1, 2, 0})},
                                                  {"componentType", 5121}, {"count", 3}, {"type", "SCALAR"}});
      Json primitive{{"attributes", {{"POSITION", zeros}}}, {"indices", indices}};
      const int mesh = w.mesh(Json{{"name", "zeros"}, {"primitives", Json::array({primitive})}});
      for (int i = 0; i < nodes; ++i) roots.push_back(w.node({{"name", fmt::format("body.{:03}", i)}, {"mesh", mesh}}));
    });
  };
  const GltfWriter small_file = one_triangle_of(24, kVertices - 1);
  EXPECT_LT(small_file.glb().size(), 4000u);
  // The last root is visited first: the second node's positions pass the budget.
  EXPECT_EQ(error_of(small_file), fmt::format("node body.022: the vehicle's meshes hold more than {} vertices", kVertices));
  // Positions up to the budget, less the four tyres' 12, are read and imported.
  EXPECT_EQ(error_of(one_triangle_of(1, kVertices - 12)), "(imported)");
}

TEST(GltfVehicleImport, AttributeListsLongerThanThePositionsAreRefusedBeforeTheyAreRead) {
  // A thousand nodes draw one triangle whose NORMAL and TEXCOORD_0 claim two million elements each:
  // read whole once per node, they would be four billion entries that the vertex budget never saw.
  GltfWriter w = four_tyres([](GltfWriter& w, std::vector<int>& roots) {
    // The claimed counts stay one below the budget, so a limit on a single list would not stop
    // them. Comparing with POSITION's count of 3 does, before the elements are read.
    const int mesh = testkit::gltf_overlong_attributes_mesh(w, "long", static_cast<std::uint32_t>(kMaxImportVertices) - 1);
    for (int i = 0; i < 1000; ++i) roots.push_back(w.node({{"name", fmt::format("body.{:03}", i)}, {"mesh", mesh}}));
  });
  // The small size shows that the claimed elements have no bytes behind them, so the length of the
  // file gives no hint of the work it asks for.
  EXPECT_LT(w.glb().size(), 40'000u);
  // The last root is visited first.
  EXPECT_EQ(error_of(w), "node body.999 primitive 0: NORMAL has a count of 2097151 and POSITION of 3: every attribute "
                         "must have POSITION's count");
}

}  // namespace
}  // namespace brenvik::assets
