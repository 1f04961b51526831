// The conversion's stages on small hand-made inputs: part names, skinned bones, normals, the
// drop of far triangles, placement, piece-wise uv mirroring, texture images and shader lookups.
#include <gtest/gtest.h>

#include <cstring>

#include "convert/stages.hpp"

namespace brenvik::gta5 {
namespace {

// Element i has its presence bit at position i of the mask and its type in the four bits from 4 *
// i. Position is element 0 and normal element 3, so the type of the normal sits at bit 12; type 6
// is the three floats that put_f32s writes.
constexpr std::uint32_t kPosNormal = (1u << 0) | (1u << 3);
constexpr std::uint64_t kF32x3Both = (6ull << 0) | (6ull << 12);

void put_f32s(core::Bytes& out, std::initializer_list<float> values) {
  for (const float v : values) {
    const auto at = out.size();
    out.resize(at + 4);
    // Copied byte by byte because a byte buffer promises no float alignment.
    std::memcpy(out.data() + at, &v, 4);
  }
}

// Vertices of position and normal (24 bytes each).
Geometry geometry(const std::vector<std::pair<Vec3, Vec3>>& vertices, std::vector<std::uint16_t> indices,
                  std::uint16_t shader = 0) {
  Geometry g;
  for (const auto& [p, n] : vertices) put_f32s(g.vertices, {p[0], p[1], p[2], n[0], n[1], n[2]});
  g.vertex_count = static_cast<std::uint32_t>(vertices.size());
  g.declaration = {kPosNormal, 24, kF32x3Both};
  g.indices = std::move(indices);
  g.shader_index = shader;
  return g;
}

// A converter with the least state the stages need. The converter points at the options inside the
// same object, so a copied Car would still read the options of the first one.
struct Car {
  ConvertOptions options;
  CarConverter c;
  explicit Car(std::vector<std::string> bone_names, bool mirror = false) {
    options.mirror = mirror;
    c.options = &options;
    // Each bone is a root with no rotation or offset. bone_world must stay as long as bones, as
    // both are looked up by the same index.
    for (auto& name : bone_names) c.bones.push_back(Bone{std::move(name), {0, 0, 0, 1}, {}, {1, 1, 1}, 0, -1});
    c.bone_world.assign(c.bones.size(), kIdentity);
    // The tests pick a shader by its place here: 0 paint, 1 tyre, 2 interior, 3 hidden. A new
    // entry belongs at the end.
    c.shader_materials = {{"vehicle_paint1", std::nullopt, std::nullopt}, {"vehicle_tire", std::nullopt, std::nullopt},
                          {"vehicle_interior", std::nullopt, std::nullopt}, {"vehicle_shadow", std::nullopt, std::nullopt}};
  }
};

const std::vector<std::pair<Vec3, Vec3>> kLeftTriangle = {{{-1, 0, 0}, {0, 0, 1}}, {{-1, 1, 0}, {0, 0, 1}}, {{-1, 0, 1}, {0, 0, 1}}};

// Collects one triangle bound to one bone and returns the part it landed in. The bone number fills
// the top byte of the binding, and the low bits stay clear so that the model counts as unskinned.
// An empty result means that no triangle was kept; a failed collection also fails the EXPECT, so
// the two can't be mixed up.
std::string name_of(Car& car, std::uint32_t bone, std::uint16_t shader, std::optional<std::uint64_t> wheel = std::nullopt) {
  Model m;
  m.binding = bone << 24;
  m.geometries.push_back(geometry(kLeftTriangle, {0, 1, 2}, shader));
  const std::vector<std::uint64_t> table = {0, 1, 2, 3};
  const auto out = collect_part_triangles(car.c, std::span(&m, 1), table, kIdentity, wheel);
  EXPECT_TRUE(out);
  return out && out->size() == 1 ? out->front().first : "";
}

TEST(PartTriangles, PartNamesFromBonesAndClasses) {
  Car car({"wheel_lf", "wheel_lr", "door_dside_f", "door_f", "window_lf", "window_rr", "steeringwheel", "taillight_l",
           "taillight", "siren1", "seat_dside_f", "headlight_r", "boot", "windscreen", "bonnet"});
  // The side comes from where the triangle stands, not from the bone's name: window_rr and
  // headlight_r give left parts because the triangle is at x = -1. The bone still decides front or
  // rear, and a front window joins its door.
  const std::pair<std::uint32_t, std::string> rows[] = {
      {0, "rim_fl"},  {1, "rim_rl"},  {2, "door_fl"},   {3, "door_fl"}, {4, "door_fl"}, {5, "window_rl"},
      {6, "steering"}, {7, "lamp_rl"}, {8, "body"},     {9, "lightbar"}, {10, "cabin"}, {11, "lamp_fl"},
      {12, "boot"},    {13, "windscreen"}, {14, "body"}, {99, "body"}};
  // GTA x = -1 with mirror clear: the car's left.
  for (const auto& [bone, name] : rows) EXPECT_EQ(name_of(car, bone, 0), name) << bone;
  EXPECT_EQ(name_of(car, 0, 1), "tyre_fl");
  EXPECT_EQ(name_of(car, 1, 1), "tyre_rl");
  EXPECT_EQ(name_of(car, 14, 2), "cabin");   // Interior class
  EXPECT_EQ(name_of(car, 99, 2), "cabin");   // past the bones: "chassis", then the class
  EXPECT_EQ(name_of(car, 14, 9), "body");    // no shader: the class of an empty name
  EXPECT_EQ(name_of(car, 14, 3), "");        // Hidden: no triangles
  // The same triangle at x = -1 now counts as right, although the bone is named for the driver's
  // side.
  Car mirrored({"door_dside_f"}, true);
  EXPECT_EQ(name_of(mirrored, 0, 0), "door_fr");
}

TEST(PartTriangles, IndicesNormalsAndCornerOrder) {
  Car car({"chassis"});
  const std::vector<std::uint64_t> table = {0};
  Model m;
  m.geometries.push_back(geometry(kLeftTriangle, {0, 1, 2, 2, 1, 0, 1}));  // a trailing index is ignored
  auto out = collect_part_triangles(car.c, std::span(&m, 1), table, kIdentity, std::nullopt);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u);
  // Mirror clear: corners (a, c, b).
  EXPECT_EQ(out->front().second.corners[1].position, (Vec3{-1, 0, 1}));

  // Three vertices allow indices 0 to 2. One index too high fails the whole collection instead of
  // losing one triangle.
  m.geometries[0].indices = {0, 1, 3};
  out = collect_part_triangles(car.c, std::span(&m, 1), table, kIdentity, std::nullopt);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().full(), "index past the vertices");

  // A normal of zero length takes the face normal; a normal element left out is (0, 0, 1).
  const float nan = std::numeric_limits<float>::quiet_NaN();
  m.geometries[0] = geometry({{{0, 0, 0}, {0, 0, 0}}, {{1, 0, 0}, {nan, 0, 0}}, {{0, 1, 0}, {0, 0, 2}}}, {0, 1, 2});
  out = collect_part_triangles(car.c, std::span(&m, 1), table, kIdentity, std::nullopt);
  ASSERT_TRUE(out);
  const auto& corners = out->front().second.corners;
  EXPECT_EQ(corners[0].normal, (Vec3{0, 0, 1}));
  EXPECT_EQ(corners[2].normal, (Vec3{0, 0, 1}));  // the NaN one, after the swap of mirror clear
  EXPECT_EQ(corners[1].normal, (Vec3{0, 0, 1}));  // its own, scaled to length 1
  // Here the face normal is z cross x = (0, 1, 0), taken in the file's corner order. Taken after
  // the corner swap it would be (0, -1, 0).
  m.geometries[0] = geometry({{{0, 0, 0}, {0, 0, 0}}, {{0, 0, 1}, {0, 0, 0}}, {{1, 0, 0}, {0, 0, 0}}}, {0, 1, 2});
  out = collect_part_triangles(car.c, std::span(&m, 1), table, kIdentity, std::nullopt);
  EXPECT_EQ(out->front().second.corners[0].normal, (Vec3{0, 1, 0}));
  // Only the position bit is left, while the stride still steps over the unused normal bytes. The
  // face normal of this triangle is (0, 1, 0), so getting (0, 0, 1) shows that the default was
  // used and not the face normal.
  m.geometries[0].declaration.element_mask = 1;
  m.geometries[0].declaration.stride = 24;
  out = collect_part_triangles(car.c, std::span(&m, 1), table, kIdentity, std::nullopt);
  EXPECT_EQ(out->front().second.corners[0].normal, (Vec3{0, 0, 1}));
}

TEST(PartTriangles, TrianglesOfNoAreaAreDroppedAndTheRestCounted) {
  Car car({"chassis"});
  const std::vector<std::uint64_t> table = {0};
  Model m;
  // Vertex 3 stands where vertex 0 does; 4 lies on the line through 0 and 1.
  m.geometries.push_back(geometry({{{0, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, 1}},
                                   {{0, 0, 0}, {0, 0, 1}}, {{2, 0, 0}, {0, 0, 1}}},
                                  {0, 0, 0, 0, 1, 1, 2, 1, 2, 0, 1, 3, 0, 1, 4, 0, 1, 2}));
  auto out = collect_part_triangles(car.c, std::span(&m, 1), table, kIdentity, std::nullopt);
  ASSERT_TRUE(out);
  // The first three triangles repeat an index, (0, 1, 3) repeats a position and (0, 1, 4) lies on
  // one line. Only (0, 1, 2) has an area.
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ(out->front().second.corners[2].position, (Vec3{1, 0, 0}));  // (0, 1, 2), mirror clear

  // The budget: one triangle per byte of the file and 65,536 more, shared by every collection.
  set_triangle_budget(car.c, 10);
  m.geometries[0].indices.clear();
  // The limit is 10 + 65536 = 65546. This makes 65545 real triangles and as many empty ones; if
  // the empty ones counted, the 131090 together would break the limit.
  for (int t = 0; t < 65546 - 1; ++t) m.geometries[0].indices.insert(m.geometries[0].indices.end(), {0, 1, 2, 0, 0, 0});
  out = collect_part_triangles(car.c, std::span(&m, 1), table, kIdentity, std::nullopt);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 65545u);
  m.geometries[0].indices = {0, 1, 2, 0, 0, 0};
  EXPECT_TRUE(collect_part_triangles(car.c, std::span(&m, 1), table, kIdentity, std::nullopt));  // the last one
  out = collect_part_triangles(car.c, std::span(&m, 1), table, kIdentity, std::nullopt);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().full(), "the models make more than 65546 triangles, one per byte of the fragment file and 65536 more");

  // A geometry's vertices, each made into a corner, are held to the same figure.
  set_triangle_budget(car.c, 10);
  // Setting the budget again also restarts the count, which the collections above had used up. The
  // vertices are all zero, so no triangle has an area and only the vertex count can cause the
  // failure: 65546 is still allowed, 65547 is not.
  for (const std::uint32_t count : {65546u, 65547u}) {
    m.geometries[0].vertex_count = count;
    m.geometries[0].vertices.assign(std::size_t{24} * count, 0);
    out = collect_part_triangles(car.c, std::span(&m, 1), table, kIdentity, std::nullopt);
    if (count == 65546u) {
      EXPECT_TRUE(out) << out.error().full();
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().full(), "a geometry of 65547 vertices: more than one per byte of the fragment file and 65536 more");
    }
  }
}

TEST(PartTriangles, SkinnedVerticesTakeTheHeaviestSlot) {
  Car car({"chassis", "door_dside_f", "boot"});
  Geometry g;
  for (int v = 0; v < 3; ++v) {
    // The points are (0, 0, 0), (1, 0, 0) and (2, 0, 1). Without the raised last one they would
    // lie on a line and the triangle would be dropped.
    put_f32s(g.vertices, {float(v), 0, float(v == 2)});
    g.vertices.insert(g.vertices.end(), {10, 200, 200, 0});  // weights
    g.vertices.insert(g.vertices.end(), {0, 1, 2, 0});      // indices into bone_ids
  }
  g.vertex_count = 3;
  // Position, weights and indices take 12 + 4 + 4 = 20 bytes; there is no normal.
  g.declaration = {0b111, 20, (6ull << 0) | (8ull << 4) | (8ull << 8)};
  g.indices = {0, 1, 2};
  // Slots 1 and 2 tie at weight 200 and the first wins. The ids are out of order on purpose: using
  // index 1 directly as the bone, or taking slot 2, would both give bone 1, the door.
  g.bone_ids = {0, 2, 1};
  Model m;
  m.binding = 0x100;  // skinned
  m.geometries.push_back(g);
  const std::vector<std::uint64_t> table = {0};
  const auto out = collect_part_triangles(car.c, std::span(&m, 1), table, kIdentity, std::nullopt);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->front().second.corners[0].bone, 2u);  // slot 1: index 1, bone id 2
  EXPECT_EQ(out->front().first, "boot");
}

// A right-angled triangle with legs of 0.1 at a constant z, so it reaches 0.1 past the given point
// in x and y.
PartTriangle flat_triangle(Vec3 at) {
  PartTriangle t;
  t.corners[0].position = at;
  t.corners[1].position = {at[0] + 0.1f, at[1], at[2]};
  t.corners[2].position = {at[0], at[1] + 0.1f, at[2]};
  return t;
}

TEST(WheelsAndExtent, FarTrianglesDropOnlyAboveAHundred) {
  for (const int count : {100, 101}) {
    Car car({});
    PartMap parts;
    // With the tyre and the far triangle this makes exactly count triangles. At 101 the far part
    // loses its only triangle, and its entry must leave the map too, with one note.
    for (int i = 0; i < count - 2; ++i) parts["body"].push_back(flat_triangle({0, 0.01f * i, 0.5f}));
    parts["tyre_fl"].push_back(flat_triangle({0, 0, 0}));
    parts["far"].push_back(flat_triangle({0, 0, -3000}));
    drop_far_triangles(car.c, parts);
    EXPECT_EQ(parts.contains("far"), count == 100) << count;
    EXPECT_EQ(car.c.notes.size(), count == 100 ? 0u : 1u);
  }
}

TEST(WheelsAndExtent, RimsStandInForMissingTyres) {
  PartMap parts;
  parts["rim_fl"].push_back(flat_triangle({0, 0, 0}));
  parts["rim_fr"].push_back(flat_triangle({0, 0, 0}));
  parts["tyre_fr"].push_back(flat_triangle({1, 0, 0.2f}));
  // Only a wheel without a tyre has its rim renamed; the right front wheel has both and keeps
  // both.
  tyre_fallback(parts);
  EXPECT_TRUE(parts.contains("tyre_fl") && !parts.contains("rim_fl"));
  EXPECT_TRUE(parts.contains("rim_fr") && parts.contains("tyre_fr"));
  const auto extent = measure_extent(parts);
  ASSERT_TRUE(extent);
  EXPECT_EQ(extent->ground, 0.0f);
  // tyre_fr starts at x = 1 and is 0.1 wide.
  EXPECT_FLOAT_EQ(extent->half_width, 1.1f);
  PartMap no_tyres;
  no_tyres["body"].push_back(flat_triangle({0, 0, 0}));
  EXPECT_EQ(measure_extent(no_tyres).error().full(), "no tyres found");
}

TEST(Assembly, CornersMoveIntoTheModelFrame) {
  for (const bool mirror : {true, false}) {
    Car car({}, mirror);
    PartMap parts;
    PartTriangle t = flat_triangle({1, 2, 3});
    t.has_material = 1;
    parts["body"].push_back(t);
    const Assembly a = assemble_parts(car.c, parts, {1, 0, 4, 3, 0.5f});
    ASSERT_EQ(a.parts.size(), 1u);
    // GTA's z is up and becomes the model's y, here 3 lowered to 2.5, while GTA's y becomes z. x
    // keeps its sign with mirror set and is negated without it.
    EXPECT_EQ(a.parts[0].second.positions[0], (Vec3{mirror ? 1.0f : -1.0f, 2.5f, 2}));
    EXPECT_EQ(car.c.materials.size(), 1u);
    EXPECT_EQ(car.c.materials[0].name, "Paint_none");
  }
}

// Each unconnected piece maps u to min + max - u over its own range. The first spans 0.2 to 0.4,
// so 0.25 becomes 0.35; over the range of both pieces, 0.2 to 1.0, it would become 0.95 and show
// another part of the texture.
TEST(Lod, BadgePiecesMirrorWithinTheirOwnRange) {
  MeshPrimitive p;
  const auto corner = [](float x, float u) { return MeshVertex{{x, 0, 0}, {0, 1, 0}, u, 0}; };
  mesh_add_triangle(p, corner(0, 0.2f), corner(1, 0.4f), {{0, 1, 0}, {0, 1, 0}, 0.25f, 1});
  mesh_add_triangle(p, corner(5, 0.6f), corner(6, 1.0f), {{5, 1, 0}, {0, 1, 0}, 0.7f, 1});
  mirror_piece_uvs(p);
  EXPECT_FLOAT_EQ(p.uvs[2][0], 0.35f);
  EXPECT_FLOAT_EQ(p.uvs[5][0], 0.9f);
  EXPECT_FLOAT_EQ(p.uvs[0][0], 0.4f);
}

TEST(TextureImages, MipLevelsAndNormalMaps) {
  GtaTexture t;
  t.width = 2048, t.height = 1024, t.mip_count = 12;
  // Level 1 is 1024 x 512, the first whose longer side fits the limit.
  EXPECT_EQ(texture_mip_level(t, 1024), 1u);
  t.width = t.height = 4096, t.mip_count = 2;
  // Level 2 would fit but isn't stored, so the last level, 2048 wide, has to do.
  EXPECT_EQ(texture_mip_level(t, 1024), 1u);
  t.width = t.height = 1024;
  EXPECT_EQ(texture_mip_level(t, 1024), 0u);
  core::Bytes texels = {128, 128, 0, 0, 0, 0, 9, 9, 255, 255, 0, 0};
  rebuild_normal_map(texels);
  // Red stays, green is flipped, blue is rebuilt from the two and alpha becomes 255; the old 9s
  // are overwritten. Blue is cut, not rounded: 127.5 gives 127. Green 128 gives 126, not 255 - 128
  // = 127, so integer arithmetic would change the result.
  EXPECT_EQ(texels, (core::Bytes{128, 126, 254, 255, 0, 255, 127, 255, 255, 0, 127, 255}));
}

TEST(TextureImages, EachRequestIsMadeOnceAndRemembered) {
  Car car({});
  GtaTexture t;
  t.name = "Body_D";
  // The key is the hash of the lower-case name, which lets requests in any case find the texture.
  t.name_hash = jenkins_hash("body_d");
  t.width = t.height = 4;
  t.mip_count = 1;
  t.format = texture_format::kDxt1;
  // One 4 x 4 DXT1 block: two equal end colours, both pure red, and index bits of zero.
  t.data = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
  car.c.gta_textures.emplace(t.name_hash, t);
  const auto first = texture_image(car.c, std::string("BODY_d"), false, true);
  ASSERT_TRUE(first);
  EXPECT_EQ(texture_image(car.c, std::string("body_d"), false, true), first);
  // The flags are part of the cache key, so other flags make a second image of the same texture.
  EXPECT_NE(texture_image(car.c, std::string("body_d"), true, false), first);
  EXPECT_EQ(car.c.textures.size(), 2u);
  // The image is named as first requested, not as the texture spells it.
  EXPECT_EQ(car.c.textures[0].name, "BODY_d");
  EXPECT_EQ(texture_image(car.c, std::string("missing"), false, false), std::nullopt);
  EXPECT_EQ(texture_image(car.c, std::nullopt, false, false), std::nullopt);
  EXPECT_TRUE(car.c.notes.empty());
  // A miss is remembered too, under the name's hash and both flags, and leaves no note.
  EXPECT_TRUE(car.c.image_cache.contains(fmt::format("{}|false|false", jenkins_hash("missing"))));
  EXPECT_FALSE(encode_png(0, 4, {}));
}

TEST(LoadCar, ShaderParamsAndComposedBones) {
  Shader s;
  s.params = {{jenkins_hash("diffusesampler"), "low"}, {jenkins_hash("DiffuseSampler"), "exact"}};
  EXPECT_EQ(find_shader_param(s, "DiffuseSampler"), "low");
  s.params.erase(s.params.begin());
  EXPECT_EQ(find_shader_param(s, "DiffuseSampler"), "exact");
  // The hash keeps case. A mixed-case name also finds its lower-case entry, but a lower-case name
  // can't find a mixed-case one.
  EXPECT_EQ(find_shader_param(s, "diffusesampler"), std::nullopt);

  std::vector<Bone> bones(3);
  bones[0] = {"root", {0, 0, 0, 1}, {1, 0, 0}, {1, 1, 1}, 0, -1};
  bones[1] = {"child", {0, 0, 0, 1}, {0, 2, 0}, {1, 1, 1}, 0, 0};
  // A bone that names itself as parent must end the chain, or composing it would never finish.
  bones[2] = {"self", {0, 0, 0, 1}, {0, 0, 3}, {1, 1, 1}, 0, 2};  // its own position: a root
  Fragment f;
  f.bone_matrices.assign(3, BoneMatrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});  // no translation: not used
  const auto world = bone_world_matrices(f, bones);
  EXPECT_EQ((Vec3{world[1][12], world[1][13], world[1][14]}), (Vec3{1, 2, 0}));
  EXPECT_EQ((Vec3{world[2][12], world[2][13], world[2][14]}), (Vec3{0, 0, 3}));
  // Entries 3, 7 and 11 hold the translation. One that isn't zero makes the file's matrices count,
  // so z is 7 and not the 3 composed from the bones.
  f.bone_matrices[2][11] = 7;
  EXPECT_EQ(bone_world_matrices(f, bones)[2][14], 7.0f);
}

}  // namespace
}  // namespace brenvik::gta5
