/*
 * Writes small tiles in memory, parses them and checks what section loading makes of them: placed
 * models, collision triangles, boxes, compound objects, lights, coded lines and recordings. Three
 * tests share the one section of crafted_tile; the last two write tiles of their own. The first
 * test runs the loading stages by hand, each stage taking the results of those before it, and the
 * others go through load_section. Positions are written in centimetres and come out in metres, so
 * 1000 written becomes 10 expected.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "brenvik/sim/stream/loaded_tile.hpp"
#include "brenvik/testkit/world/tile.hpp"

namespace brenvik::sim {
namespace {

using namespace testkit::world;

// An aux block of kind 1: signed byte, flag byte, kind byte, model value (|f| - 10, cm), anchors.
testkit::Bytes aux_block(std::int8_t signed_byte, std::uint8_t flag_byte, std::uint8_t kind_byte, float value_cm) {
  testkit::Bytes b(20, 0);
  b[0] = 1;
  b[1] = static_cast<std::uint8_t>(signed_byte);
  b[2] = flag_byte;
  b[3] = kind_byte;
  // The value is stored 10 higher because loading takes 10 off again: 50 becomes 60 here and comes
  // back as 50 cm, or 0.5 m.
  const float stored = value_cm + 10.0f;
  std::memcpy(b.data() + 4, &stored, 4);
  const std::int16_t anchors[3] = {0, 100, 0};
  std::memcpy(b.data() + 8, anchors, 6);
  return b;
}

// A 2 m cube of strips whose attachment makes it a placed object with a box.
ModelSpec object_model(std::uint32_t id, std::uint8_t kind_byte) {
  ModelSpec m;
  m.id = id;
  SubModelSpec sides;
  // The points zigzag between y = 0 and y = 200, so the strip covers two upright faces, at z =
  // -100 and then x = 100.
  sides.batches = {strip_batch({{-100, 0, -100}, {-100, 200, -100}, {100, 0, -100}, {100, 200, -100},
                                {100, 0, 100}, {100, 200, 100}})};
  m.sub_models = {sides};
  AttachmentSpec a;
  a.matrix = std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  a.aux = aux_block(-1, 1, kind_byte, 50);
  m.attachment = a;
  return m;
}

assets::WorldTile crafted_tile() {
  TileWriter w;
  const auto solid = w.chunk("model", model_chunk(object_model(1, 0)));
  const auto pipe = w.chunk("model", model_chunk(object_model(2, 4)));  // kind 4: never collidable
  InstanceSpec a;
  a.head = {200, 200, 200, 0};  // the box edges, cm
  a.model = static_cast<std::uint32_t>(solid);
  a.translation = {1000, 0, 0, 1};
  a.id = 11;
  InstanceSpec b = a;
  b.model = static_cast<std::uint32_t>(pipe);
  b.translation = {-1000, 0, 0, 1};
  b.id = 12;
  w.chunk("instanc", instances_chunk({a, b}));
  PropSpec gate;
  gate.id = 7;
  gate.models = {object_model(1, 0)};
  InstanceSpec part;
  part.model = 1;
  // Written as 5, 9, 3 so that the expected 5, 3, 9 matches neither the file order nor a plain
  // sort by id.
  gate.sets = {{5, {part}}, {9, {part}}, {3, {part}}};
  w.chunk("lodmod", prop_chunk(gate));
  w.chunk("proxy", proxies_chunk({proxy(7, 5, {0, 0, 2000}, 21)}));
  LightsSpec lights;
  lights.head_a = {0, -2, 0, 0};
  // The first record has a cone value but a radius at the limit, the second a usable radius but no
  // cone value, so each checks one rule.
  lights.records = {{{}, {0, 0, 0}, 1.0f, {0, -1, 0}, 0.5f}, {{}, {100, 200, 300}, 500, {0, 0, 3}, 0}};
  lights.grid = LightGridSpec{0, 0, 0, 0, {}};
  w.chunk("lights", lights_chunk(lights));
  // Three points in cm make two segments along x. The third field takes raw float bits, hence the
  // bit_cast; the code on a segment's end point decides whether it becomes a coded line or a
  // barrier.
  w.chunk("lineseg", line_segs_chunk({{0, 0, std::bit_cast<std::uint32_t>(0.0f)},
                                       {500, 0, std::bit_cast<std::uint32_t>(9728.0f)},
                                       {900, 0, std::bit_cast<std::uint32_t>(0.0f)}}));
  w.chunk("fileEnd", file_end_chunk({{0, 0, 0, 5000}, 0, "Grid1", 31}));
  auto tile = assets::parse_world_tile(w.take());
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
  // return a tile.
  EXPECT_TRUE(tile) << tile.error().full();
  return std::move(*tile);
}

TEST(LoadSection, PlacedObjectsBoxesAndBodies) {
  const assets::WorldTile tile = crafted_tile();
  ASSERT_EQ(tile.parts.size(), 1u);
  const std::vector<SimPlacedModel> models = place_section_models(tile, tile.parts[0]);
  ASSERT_EQ(models.size(), 3u);  // two instances, then the geometry placement
  EXPECT_TRUE(is_collidable(models[0]));
  EXPECT_FALSE(is_collidable(models[1]));  // kind byte 4
  const auto stage_one = place_tile_instances(tile, tile.parts[0], models);
  // Keys are placed numbers, one more than the position in models: models[0] is key 1, and the
  // non-collidable models[1] leaves key 2 out.
  ASSERT_TRUE(stage_one.contains(1));
  EXPECT_FALSE(stage_one.contains(2));
  // The first x is -100 + 1000 = 900 cm, or 9 m. Entry 4 is the y of the second point, 200 cm.
  EXPECT_FLOAT_EQ(stage_one.at(1)[0], 9);  // the strips' points, moved to 10 m, in metres
  EXPECT_FLOAT_EQ(stage_one.at(1)[4], 2);

  auto result = load_tile_collision(tile.parts[0], models, stage_one);
  ASSERT_TRUE(result) << result.error().full();
  const LoadedTile& loaded = *result;
  EXPECT_EQ(loaded.section_number, 31u);
  EXPECT_EQ(loaded.collision.box_part_count, 3u);
  ASSERT_EQ(loaded.placed_objects.size(), 3u);
  ASSERT_TRUE(loaded.placed_objects[0].body_box);
  EXPECT_FALSE(loaded.placed_objects[1].body_box);
  const BodyBox& body = *loaded.placed_objects[0].body_box;
  // Centre 1000 cm less half of the 200 cm edge gives 9 m. The box is centred on the translation,
  // so it starts at y = -1 although the strip's points start at 0.
  EXPECT_EQ(body.corners[0], (Vec3{9, -1, -1}));  // the second box, centre -+ half edges, metres
  EXPECT_EQ(body.corners[7], (Vec3{11, 1, 1}));
  EXPECT_EQ(body.origin, (Vec3{10, 0, 0}));
  EXPECT_EQ(body.anchor, (Vec3{10, 200, 0}));  // 100 cm along the 200-scaled y axis
  // The instance's id, not the model's own id, which is 1.
  EXPECT_EQ(loaded.placed_objects[0].model_id, 11u);
  std::size_t sides = 0;
  for (const CollisionTriangle& t : loaded.collision.triangles) sides += t.part_id == 1;
  EXPECT_EQ(sides, 8u);
  // Bodies exist for the non-collidable object too, and placed_position counts from 0, unlike the
  // placed numbers used as part_id.
  ASSERT_EQ(loaded.object_bodies.size(), 3u);
  EXPECT_EQ(loaded.object_bodies[0].placed_position, 0u);
  EXPECT_FLOAT_EQ(loaded.object_bodies[0].value, 0.5f);
  EXPECT_TRUE(loaded.object_states.empty());
}

TEST(LoadSection, CompoundPartsComeRootFirstThenByPartId) {
  const assets::WorldTile tile = crafted_tile();
  const LoadedTile loaded = load_section(tile, tile.parts[0]).value();
  ASSERT_EQ(loaded.compound_objects.size(), 1u);
  const CompoundObject& gate = loaded.compound_objects[0];
  // Positions count from 0 and part numbers from 1, so position 2 here and part number 3 below are
  // the same placement.
  EXPECT_EQ(gate.placed_position, 2);
  ASSERT_EQ(gate.parts.size(), 3u);
  EXPECT_EQ(gate.parts[0].part_id, 5u);
  EXPECT_EQ(gate.parts[1].part_id, 3u);
  EXPECT_EQ(gate.parts[2].part_id, 9u);
  EXPECT_EQ(gate.parts[0].part_number, 3u);  // placed number of the placement
  EXPECT_EQ(gate.parts[1].part_number, 4u);  // numbers after the placed models
  EXPECT_EQ(gate.parts[2].part_number, 5u);
  EXPECT_EQ(gate.parts[1].next_part_id, 3u);  // no part 4: the nearest set stands in
  EXPECT_TRUE(gate.parts[0].object_body);
  EXPECT_EQ(gate.selected_part, 0u);
  EXPECT_EQ(gate.parts[0].kind_byte, 0);
}

TEST(LoadSection, LightsAndCodedLines) {
  const assets::WorldTile tile = crafted_tile();
  const LoadedTile loaded = load_section(tile, tile.parts[0]).value();
  ASSERT_TRUE(loaded.lights);
  ASSERT_EQ(loaded.lights->lights.size(), 1u);  // a radius of exactly 1 cm is dropped
  const PointLight& light = loaded.lights->lights[0];
  EXPECT_EQ(light.has_direction, 0u);  // cone value 0: no direction
  EXPECT_EQ(light.direction, (Vec3{}));
  EXPECT_EQ(light.position, (Vec3{1, 2, 3}));
  EXPECT_FLOAT_EQ(light.radius, 5);
  EXPECT_FALSE(loaded.lights->grid_cells);
  // The head's (0, -2, 0) is reversed and scaled to length 1.
  EXPECT_EQ(loaded.lights->sun_direction, (Vec3{0, 1, 0}));
  EXPECT_EQ(loaded.lights->section_number, 31u);
  ASSERT_EQ(loaded.coded_lines.size(), 1u);  // the segment ending in code 9728
  EXPECT_EQ(loaded.coded_lines[0], (CodedLine{0, 0, 5, 0}));
  std::size_t barriers = 0;
  for (const CollisionTriangle& t : loaded.collision.triangles) barriers += t.kind == TriangleKind::Barrier;
  EXPECT_EQ(barriers, 2u);  // only the second segment is a barrier wall
}

TEST(LoadSection, ManyPlacementsOfALargeGroupFailInsteadOfMultiplyingParts) {
  // 300 parts placed 100 times would be 30,000 part copies from 40 KB of records.
  auto tile_with = [](std::uint32_t parts, std::uint32_t placements) {
    TileWriter w;
    PropSpec group;
    group.id = 3;
    group.models = {object_model(1, 0)};
    InstanceSpec part;
    part.model = 1;
    for (std::uint32_t i = 0; i < parts; ++i) group.sets.push_back({i, {part}});
    w.chunk("lodmod", prop_chunk(group));
    std::vector<ProxySpec> proxies;
    for (std::uint32_t i = 0; i < placements; ++i) proxies.push_back(proxy(3, 0, {float(i) * 100, 0, 0}, 50 + i));
    w.chunk("proxy", proxies_chunk(proxies));
    w.chunk("fileEnd", file_end_chunk({{0, 0, 0, 5000}, 0, "Grid1", 8}));
    auto tile = assets::parse_world_tile(w.take());
    EXPECT_TRUE(tile) << tile.error().full();
    return std::move(*tile);
  };
  const assets::WorldTile large = tile_with(300, 100);
  // The whole section is refused with an error instead of being loaded in part, and the message
  // names its section number.
  const auto refused = load_section(large, large.parts.at(0));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("section 8"), std::string::npos) << refused.error().message();
  // Again 100 placements, but 5 x 100 = 500 part copies, which shows that the product is limited
  // and not the number of placements.
  const assets::WorldTile fine = tile_with(5, 100);
  const auto loaded = load_section(fine, fine.parts.at(0));
  ASSERT_TRUE(loaded) << loaded.error().full();
  ASSERT_EQ(loaded->compound_objects.size(), 100u);
  EXPECT_EQ(loaded->compound_objects[0].parts.size(), 5u);
}

TEST(LoadSection, EmptySectionHasNoParts) {
  TileWriter w;
  DynSimSpec recording;
  recording.entity_ids = {42};
  recording.samples = {{0, 0, 0, 1, 0, 0, 0}};
  w.chunk("dynSim", dyn_sim_chunk({recording}));
  w.chunk("fileEnd", file_end_chunk({{0, 0, 0, 100}, 0, "Grid1", 1}));
  auto tile = assets::parse_world_tile(w.take());
  ASSERT_TRUE(tile) << tile.error().full();
  const LoadedTile loaded = load_section(*tile, tile->parts.at(0)).value();
  EXPECT_EQ(loaded.collision.box_part_count, 0u);
  EXPECT_TRUE(loaded.placed_objects.empty());
  EXPECT_TRUE(loaded.compound_objects.empty());
  ASSERT_EQ(tile->parts[0].dyn_sims.size(), 1u);
  // With no instance or proxy written, entity 42 has nothing to bind to. The recording is still
  // kept with its entity listed; only found stays 0.
  ASSERT_EQ(loaded.recordings.size(), 1u);
  EXPECT_EQ(loaded.recordings[0].entities.size(), 1u);
  for (const auto& binding : loaded.recordings)
    for (const auto& [found, position] : binding.entities) EXPECT_EQ(found, 0);
}

}  // namespace
}  // namespace brenvik::sim
