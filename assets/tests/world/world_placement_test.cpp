/*
 * Checks how parsed tile data becomes placed geometry: collision meshes from instances, meshes and
 * model transforms from proxies, pivots from model matrices, and the shift of a tile to another
 * origin. Small builders supply a fixed triangle model, an instance and a part with one proxy, and
 * the tests then vary the fields of interest, so expected values can be traced by hand. Matrices
 * keep their columns one after another, with the translation in elements 12 to 14. An instance
 * finds its model by key in the tile, while a proxy goes by id to a prop, then to one of its sets,
 * then to the prop's own models.
 */
#include "brenvik/assets/world/placement.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "brenvik/testkit/world/tile.hpp"

namespace brenvik::assets {
namespace {

using namespace testkit::world;

constexpr Mat4 identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Both sub-models are the same triangle, so one placement gives two meshes and the tests read
// results in pairs. The indices start as 0, 1, 2, which makes a reversed winding show up as 1, 0,
// 2. Vertex 1 lies off the origin at x = 1, so a mirror or a scale moves it.
TileModel triangle_model(std::uint64_t offset, std::uint8_t flags = 0) {
  TileModel model;
  model.offset = offset;
  model.flags = flags;
  model.head = {0, 10, 0, 1};
  TileSubModel sub;
  sub.positions = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  sub.normals = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
  sub.indices = {0, 1, 2};
  model.sub_models = {sub, sub};
  return model;
}

// The head holds 2, 2, 2 while the scale defaults to 1, 1, 1; they differ so that a result shows
// which of the two was applied.
TileInstance instance_of(std::uint64_t model, Vec3 scale = {1, 1, 1}) {
  TileInstance i;
  i.head = {2, 2, 2, 0};
  i.scale = scale;
  i.axis_x = {1, 0, 0, 0};
  i.axis_y = {0, 1, 0, 0};
  i.axis_z = {0, 0, 1, 0};
  i.translation = {100, 0, 200, 1};
  i.model = model;
  i.flags = 0xAB12;
  return i;
}

// An odd number of negative scale components mirrors the mesh, and then the first two indices of a
// triangle must be swapped or its face would point the other way. Two negatives cancel, three do
// not.
TEST(TilePlacement, InstanceCollisionFollowsTheScaleSigns) {
  WorldTile tile;
  tile.models.emplace(64, triangle_model(64));
  TilePart part;
  part.end_value = 31;
  // -0.0f counts as a mirror, so the sign bit has to decide: the comparison -0.0f < 0 is false and
  // would miss it.
  const std::pair<Vec3, bool> cases[] = {
      {{-1, 1, 1}, true}, {{-1, -1, 1}, false}, {{-0.0f, 1, 1}, true}, {{1, 1, 1}, false}, {{-1, -1, -1}, true}};
  for (const auto& [scale, flips] : cases) part.instances.push_back(instance_of(64, scale));
  part.instances.push_back(instance_of(65));  // no such model
  TileInstance no_model = instance_of(64);
  // An instance without a model key is skipped just like one whose key the tile lacks. Both come
  // last, so the placed instances keep the sources 0 to 4.
  no_model.model.reset();
  part.instances.push_back(no_model);

  const auto meshes = place_instance_collision(tile, part);
  ASSERT_EQ(meshes.size(), 10u);  // two sub-models for each of the five placed instances
  for (std::size_t i = 0; i < 5; ++i) {
    // Index 2 * i is the first of the two meshes of instance i; i = 3 reads meshes[6].
    const PlacedMesh& mesh = meshes[2 * i];
    EXPECT_EQ(mesh.source, i);
    EXPECT_EQ(mesh.model_offset, 64u);
    EXPECT_EQ(mesh.end_value, 31u);
    // The mesh keeps just the low byte of the instance's 0xAB12.
    EXPECT_EQ(mesh.flags, 0x12);
    EXPECT_EQ(mesh.position, (Vec3{100, 0, 200}));
    const bool flips = cases[i].second;
    EXPECT_EQ(mesh.sub_model.indices, (flips ? std::vector<std::uint32_t>{1, 0, 2} : std::vector<std::uint32_t>{0, 1, 2}))
        << i;
  }
  // (-1, 1, 1): x mirrored, the collision scale applied (not the head's).
  EXPECT_EQ(meshes[0].sub_model.positions[1], (Vec3{99, 0, 200}));
  // The instances still name model 64, but an empty tile cannot resolve it; the result is an empty
  // list, not a failure.
  EXPECT_TRUE(place_instance_collision(WorldTile{}, part).empty());  // no models at all
}

// An exact value wins. In rising order 15 and 25 lie halfway between two sets and both take the
// higher one, and a value outside the range takes the end set: 5 gives 10, 35 gives 30.
TEST(TilePlacement, ChoosesTheInstanceSetOfAProxy) {
  TileProp prop;
  for (std::uint32_t v : {10u, 20u, 30u}) prop.sets.push_back({v, {}, {}});
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{20, 20}, {5, 10}, {15, 20}, {25, 30}, {35, 30}, {10, 10}};
  for (const auto& [wanted, chosen] : cases) {
    const PropInstanceSet* set = choose_instance_set(prop, wanted);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->value, chosen) << wanted;
  }
  // Sets in falling order: the walk starts from the last (lowest) set, so 35 stays with 10
  // although 40 is nearer.
  TileProp falling;
  for (std::uint32_t v : {40u, 10u}) falling.sets.push_back({v, {}, {}});
  // Values outside the range still reach the end sets, 45 taking 40 and 5 taking 10, and the exact
  // 40 is found although it stands first, at the far end of the walk.
  const std::pair<std::uint32_t, std::uint32_t> falling_cases[] = {{35, 10}, {45, 40}, {5, 10}, {40, 40}};
  for (const auto& [wanted, chosen] : falling_cases) EXPECT_EQ(choose_instance_set(falling, wanted)->value, chosen) << wanted;
  TileProp one;
  one.sets.push_back({7, {}, {}});
  // With a single set the wanted value has no influence. A prop without sets gives null, so a
  // caller has to test the pointer before using it.
  EXPECT_EQ(choose_instance_set(one, 1000)->value, 7u);
  EXPECT_EQ(choose_instance_set(TileProp{}, 1), nullptr);
}

// Builds a complete lookup chain: the proxy names prop 40 and set value 20, and the set's
// instances name model key 1. The set holds the same instance twice, so one enabled proxy yields
// four meshes, two instances of two sub-models.
TilePart proxy_part(const Mat4& transform, Vec3 prop_scale) {
  TilePart part;
  TileProp prop;
  prop.id = 40;
  prop.models.emplace(1, triangle_model(16));
  PropInstance pi{1, instance_of(0, prop_scale)};
  // The key 1 beside the instance names the model within the prop, so the instance's own model
  // field stays empty, as it does in a parsed prop.
  pi.instance.model.reset();
  prop.sets.push_back({20, {pi, pi}, {}});
  part.props.push_back(prop);
  TileProxy p;
  p.transform = transform;
  p.prop = 40;
  p.set = 20;
  // The high bit is set so that a test can see it removed: the placed model's id reads 9.
  p.word = 0x80000009;
  p.enabled = true;
  part.proxies = {p};
  return part;
}

TEST(TilePlacement, ProxyGeometryCombinesMirrors) {
  Mat4 mirror = identity;
  // Together with the translation below, x becomes 1000 - x.
  mirror[0] = -1;
  mirror[12] = 1000;
  const auto both = place_tile_geometry(proxy_part(mirror, {-1, 1, 1}));
  ASSERT_EQ(both.size(), 4u);  // two prop instances, two sub-models each
  EXPECT_EQ(both[0].sub_model.indices, (std::vector<std::uint32_t>{0, 1, 2}));  // two mirrors cancel
  EXPECT_EQ(both[0].source, 0u);
  EXPECT_EQ(both[0].model_offset, 16u);
  EXPECT_EQ(both[0].position, (Vec3{900, 0, 200}));  // the proxy's mirror applied to the instance's translation
  // Vertex x = 1 turns into -1 by the instance's scale, 99 by its translation and 1000 - 99 = 901
  // through the proxy.
  EXPECT_EQ(both[0].sub_model.positions[1], (Vec3{901, 0, 200}));
  // Now the proxy's mirror is the only one, so the winding turns. Looking at the instance's scale
  // alone would miss it.
  const auto one = place_tile_geometry(proxy_part(mirror, {1, 1, 1}));
  EXPECT_EQ(one[0].sub_model.indices, (std::vector<std::uint32_t>{1, 0, 2}));

  TilePart disabled = proxy_part(identity, {1, 1, 1});
  disabled.proxies[0].enabled = false;
  EXPECT_TRUE(place_tile_geometry(disabled).empty());
  TilePart missing = proxy_part(identity, {1, 1, 1});
  // No prop has id 41, so this proxy has no geometry to give. place_instance_models treats the
  // same situation differently and still places the proxy's transform.
  missing.proxies[0].prop = 41;
  EXPECT_TRUE(place_tile_geometry(missing).empty());
}

// Element 15 stays 1, so the matrix is a plain uniform scale whose determinant is s cubed.
Mat4 scaled(float s) {
  Mat4 m = identity;
  m[0] = m[5] = m[10] = s;
  return m;
}

// An inverse needs an attachment, a matrix in it and a determinant that is not too small for the
// lengths involved; when one of these fails the result is empty, so callers must test it.
TEST(TilePlacement, ModelInversesAndPivots) {
  TileModel model = triangle_model(0);
  EXPECT_FALSE(model_matrix_inverse(model));
  model.attachment = ModelAttachment{};
  EXPECT_FALSE(model_matrix_inverse(model));
  Mat4 m = scaled(2);
  // The matrix maps x to 2x + 10, so its inverse is x / 2 - 5, which gives the -5 expected in
  // element 12.
  m[12] = 10;
  model.attachment->matrix = m;
  const auto inverse = model_matrix_inverse(model);
  ASSERT_TRUE(inverse);
  const Mat4 product = mat_mul(m, *inverse);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], identity[i], 1e-6f) << i;
  EXPECT_EQ((*inverse)[12], -5.0f);

  // A general matrix (rotation, shear, scale and translation, every element used): the inverse
  // undoes it from both sides, and the determinant is the product of the triangular factors.
  const Mat4 general{2, 0.5f, -1, 0, 0.25f, 3, 0.75f, 0, -0.5f, 1, 4, 0, 7, -8, 9, 1};
  model.attachment->matrix = general;
  const auto general_inverse = model_matrix_inverse(model);
  ASSERT_TRUE(general_inverse);
  const Mat4 left = mat_mul(*general_inverse, general), right = mat_mul(general, *general_inverse);
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(left[i], identity[i], 1e-5f) << i;
    EXPECT_NEAR(right[i], identity[i], 1e-5f) << i;
  }
  // The zeros leave the diagonal as the only nonzero product, 2 * 3 * 4 = 24. The 9s are
  // translation and do not affect it.
  const Mat4 triangular{2, 0, 0, 0, 5, 3, 0, 0, -1, 6, 4, 0, 9, 9, 9, 1};
  EXPECT_EQ(determinant(triangular), 24.0f);
  Mat4 swapped = identity;  // x and z exchanged: a mirror
  // Exchanging two axes reverses handedness, so the determinant is -1 although no element is
  // negative. Signs of single elements would not reveal this mirror.
  swapped[0] = swapped[10] = 0;
  swapped[2] = swapped[8] = 1;
  EXPECT_EQ(determinant(swapped), -1.0f);

  Mat4 flat = identity;
  flat[8] = flat[9] = flat[10] = 0;  // third column zero
  model.attachment->matrix = flat;
  EXPECT_FALSE(model_matrix_inverse(model));
  Mat4 tiny = scaled(0.05f);  // |det| / L = 1.25e-4 / 1.25e-4 = 1 passes; shear it flat instead
  // The second column becomes (0.05, 0, 0.00001), nearly parallel to the first, and no column has
  // a y part left, so the determinant is 0.
  tiny[4] = 0.05f;
  tiny[5] = 0.0f;
  tiny[6] = 0.00001f;
  model.attachment->matrix = tiny;
  EXPECT_FALSE(model_matrix_inverse(model));
  Mat4 huge = scaled(1e30f);
  model.attachment->matrix = huge;
  EXPECT_FALSE(model_matrix_inverse(model));  // L overflows to infinity: det / L is not above 0.001
}

// Instances come first in the result, then proxies, and each entry keeps its index in its own
// source list. Skipped entries therefore leave gaps: instances 0, 2 and 3, then proxies 0 and 1.
TEST(TilePlacement, PlacedModelsOfInstancesAndProxies) {
  WorldTile tile;
  TileModel flagged = triangle_model(0, 1);  // flags bit 0, no attachment: placed without pivots
  TileModel plain = triangle_model(100);     // not placed
  TileModel pivoted = triangle_model(200, 1);
  pivoted.attachment = ModelAttachment{};
  pivoted.attachment->matrix = scaled(2);
  pivoted.attachment->aux = AuxBlock{0, 1, AuxDetail{1, 2, 3, 0.5f, 4, 5, 6}, std::nullopt};
  TileModel kinded = triangle_model(300);  // flags clear, an aux kind between 1 and 127: placed
  kinded.attachment = ModelAttachment{};
  kinded.attachment->aux = AuxBlock{0, 127, std::nullopt, std::nullopt};
  kinded.attachment->word = 0x4000;
  tile.models.emplace(0, flagged);
  tile.models.emplace(100, plain);
  tile.models.emplace(200, pivoted);
  tile.models.emplace(300, kinded);

  TilePart part = proxy_part(identity, {1, 1, 1});
  part.props[0].models.at(1).attachment = pivoted.attachment;
  part.instances = {instance_of(0), instance_of(100), instance_of(200), instance_of(300)};
  part.instances[0].id = 0x80000005;
  part.instances[3].id = 77;
  // An instance whose id is listed here is still placed, but comes out disabled.
  part.road_block_instance_ids = {77};
  TileProxy orphan = part.proxies[0];
  orphan.prop = 99;
  orphan.transform[13] = 5;
  TileProxy off = part.proxies[0];
  off.enabled = false;
  part.proxies = {part.proxies[0], orphan, off};

  const auto placed = place_instance_models(tile, part);
  ASSERT_EQ(placed.size(), 5u);  // three instances, two enabled proxies
  EXPECT_EQ(placed[0].source, (PlacementSource{PlacementSource::Kind::instance, 0}));
  EXPECT_EQ(placed[0].id, 5u);
  EXPECT_FALSE(placed[0].pivot_a || placed[0].pivot_b || placed[0].detail);
  // The 2s come from the instance's head. Its scale of 1, 1, 1, which collision placement uses,
  // plays no part here.
  EXPECT_EQ(placed[0].transform, (Mat4{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 100, 0, 200, 1}));
  EXPECT_TRUE(placed[0].enabled);

  EXPECT_EQ(placed[1].source.index, 2u);
  ASSERT_TRUE(placed[1].pivot_a && placed[1].pivot_b && placed[1].detail);
  // The matrix scales by 2: the pivot is the transform with its first three columns halved.
  EXPECT_EQ(*placed[1].pivot_a, (Mat4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 200, 1}));
  EXPECT_EQ(placed[1].detail->value, 0.5f);

  EXPECT_EQ(placed[2].source.index, 3u);
  EXPECT_FALSE(placed[2].enabled);  // its id is a road block's
  EXPECT_FALSE(placed[2].pivot_a);  // word & 0x24000 set, and no matrix anyway

  EXPECT_EQ(placed[3].source, (PlacementSource{PlacementSource::Kind::proxy, 0}));
  EXPECT_EQ(placed[3].id, 9u);
  // This pivot comes from the attachment given to the prop's own model 1, not from a model of the
  // tile.
  ASSERT_TRUE(placed[3].pivot_a);
  EXPECT_EQ(placed[4].source.index, 1u);  // a proxy without its prop still places its transform
  EXPECT_EQ(placed[4].transform[13], 5.0f);
  EXPECT_FALSE(placed[4].pivot_a || placed[4].pivot_b || placed[4].detail);
  EXPECT_TRUE(placed[4].enabled);

  // The instances lose their models with the empty tile, while the proxies resolve through the
  // part's props and remain.
  EXPECT_EQ(place_instance_models(WorldTile{}, part).size(), 2u);  // no models: only proxies
}

// The pivots have separate conditions: pivot_a gets by with the matrix, pivot_b also needs the aux
// detail, and pivot_c needs a set with a single instance.
TEST(TilePlacement, PropModelLookup) {
  TilePart part = proxy_part(identity, {1, 1, 1});
  TileProp& prop = part.props[0];
  prop.models.at(1).attachment = ModelAttachment{};
  prop.models.at(1).attachment->matrix = scaled(2);
  prop.models.at(1).attachment->aux = AuxBlock{0, 3, std::nullopt, AuxTail{true, 7, 1, 2, 3, 4}};
  const TileProxy& proxy = part.proxies[0];
  auto two = tile_model_lookup(prop, proxy, prop.sets[0]);
  ASSERT_TRUE(two);
  EXPECT_TRUE(two->pivot_a);
  EXPECT_FALSE(two->pivot_b);  // no aux detail
  EXPECT_FALSE(two->pivot_c);  // two instances
  ASSERT_TRUE(two->tail);
  EXPECT_EQ(two->tail->bits, 7);
  EXPECT_EQ(two->set_value, 20u);
  EXPECT_EQ(two->head_point, (Vec3{100, 20, 200}));  // head (0, 10, 0) through scale 2 and the translation
  // prop refers into part, so removing an instance here changes the set that the next lookup sees.
  prop.sets[0].instances.pop_back();
  auto one = tile_model_lookup(prop, proxy, prop.sets[0]);
  ASSERT_TRUE(one && one->pivot_c);
  // Key 9 is not among the prop's models, and the empty set below has no instance to start from;
  // both give no result.
  prop.sets[0].instances[0].model = 9;
  EXPECT_FALSE(tile_model_lookup(prop, proxy, prop.sets[0]));
  EXPECT_FALSE(tile_model_lookup(prop, proxy, PropInstanceSet{}));
}

// The shift (100, 0, -50) is added to points, while axes and directions must stay, or orientation
// would change with the origin. The instance at (1, 2, 3) moves to (101, 2, -47) and keeps its w
// of 1.
TEST(TilePlacement, RebaseMovesPositionsOnly) {
  TileWriter w;
  InstanceSpec inst;
  inst.translation = {1, 2, 3, 1};
  inst.axis_x = {1, 0, 0, 0};
  w.chunk("instanc", instances_chunk({inst}));
  w.chunk("proxy", proxies_chunk({proxy(1, 1, {10, 20, 30})}));
  w.chunk("lineseg", line_segs_chunk({{10, 20, 0}}));
  LightsSpec lights;
  lights.records = {{{1, 1, 1}, {5, 5, 5}, 2, {0, 1, 0}, 0}};
  lights.grid = LightGridSpec{7, 8, 0, 0, {}};
  w.chunk("lights", lights_chunk(lights));
  w.chunk("portals", portals_chunk({{{F3{0, 0, 0}}}}));
  CollisionSpec faces;
  faces.vertices = {{1, 1, 1}};
  w.chunk("hcoll02", collision_chunk(faces));
  w.chunk("stairs", stairs_chunk({{{F3{1, 1, 1}, F3{2, 2, 2}, F3{3, 3, 3}, F3{4, 4, 4}}, 0, 0}}));
  DynSimSpec rec;
  rec.entity_ids = {1};
  rec.samples = {{0, 0, 0, 0, 1, 1, 1}};
  w.chunk("dynSim", dyn_sim_chunk({rec}));
  w.chunk("trees", trees_chunk({"x"}, {{{3, 3, 3}, {0, 0}, 0, 0}}));
  RoadBlockSpec slot;
  w.chunk("roadblk", road_blocks_chunk({slot, std::nullopt}));
  w.chunk("connect", connects_chunk({{1, 2}}));
  w.chunk("fileEnd", file_end_chunk({{1, 2, 3, 500}, 0, "", 0}));
  auto parsed = parse_world_tile(w.bytes());
  ASSERT_TRUE(parsed) << parsed.error().full();
  WorldTile tile = *parsed;
  rebase_tiles(tile, 100, 0, -50);
  const TilePart& p = tile.parts[0];
  // The fourth component is not a coordinate and keeps its 500.
  EXPECT_EQ(p.bounds, (Vec4{101, 2, -47, 500}));
  EXPECT_EQ(p.instances[0].translation, (Vec4{101, 2, -47, 1}));
  EXPECT_EQ(p.instances[0].axis_x, (Vec4{1, 0, 0, 0}));
  EXPECT_EQ(p.proxies[0].transform[12], 110.0f);
  EXPECT_EQ(p.proxies[0].transform[14], -20.0f);
  EXPECT_EQ(p.proxies[0].transform[0], 1.0f);
  // The first two values of a line segment record are x and z: 10 + 100 = 110 and 20 - 50 = -30.
  EXPECT_EQ(p.line_segs[0].first, 110.0f);
  EXPECT_EQ(p.line_segs[0].second, -30.0f);
  EXPECT_EQ(p.lights->records[0].position, (Vec3{105, 5, -45}));
  EXPECT_EQ(p.lights->records[0].direction, (Vec3{0, 1, 0}));
  EXPECT_EQ(p.lights->grid_x, 107.0f);
  EXPECT_EQ(p.lights->grid_z, -42.0f);
  EXPECT_EQ(p.portals[0].vertices[0], (Vec3{100, 0, -50}));
  EXPECT_EQ(p.hcoll->vertices[0], (Vec3{101, 1, -49}));
  EXPECT_EQ(p.stairs[0].points[3], (Vec3{104, 4, -46}));
  // The record's origin and its samples both move.
  EXPECT_EQ(p.dyn_sims[0].origin, (Vec3{100, 0, -50}));
  EXPECT_EQ(p.dyn_sims[0].samples[0].translation, (Vec3{101, 1, -49}));
  EXPECT_EQ(p.trees->trees[0].position, (Vec3{103, 3, -47}));
  EXPECT_EQ((*p.road_blocks)[0].x, 100.0f);
  EXPECT_EQ((*p.road_blocks)[0].z, -50.0f);
  EXPECT_FALSE((*p.road_blocks)[1].filled);
  EXPECT_EQ((*p.road_blocks)[1].x, 0.0f);  // empty slots stay where they are
  EXPECT_EQ(p.connects[0].first, 1u);
}

}  // namespace
}  // namespace brenvik::assets
