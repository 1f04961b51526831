/*
 * Checks the parser that turns the bytes of a world tile into parts, one for each run of chunks
 * closed by a fileEnd, with the models of all runs in one map. TileWriter builds the input chunk
 * by chunk; one large sample covers a successful read, and small tiles with a single bad chunk
 * cover the failures. Errors are compared as chains that go from the outer chunk to the exact
 * cause, with offsets in hexadecimal. The rule for repeated chunks differs by kind: some append,
 * some keep the last and some keep the first, and the sample repeats several of them to pin this
 * down.
 */
#include "brenvik/assets/world/tile.hpp"

#include <cstring>

#include <gtest/gtest.h>

#include "brenvik/testkit/world/tile.hpp"

namespace brenvik::assets {
namespace {

using testkit::Bytes;
using namespace testkit::world;
using Chain = std::vector<std::string>;

// The id is the only thing that varies, so it shows which model was read. The geometry is a single
// strip of three vertices.
ModelSpec box_model(std::uint32_t id) {
  ModelSpec spec;
  spec.id = id;
  spec.head = {0, 50, 0, 100};
  spec.sub_models = {{{strip_batch({{0, 0, 0}, {100, 0, 0}, {0, 0, 100}})}}};
  return spec;
}

// A tile of two runs with every chunk kind; the second run is an interior.
struct SampleTile {
  Bytes bytes;
  // The values TileWriter::chunk returned for the two model chunks; the parsed tile uses the same
  // values as model keys.
  std::uint64_t model_a = 0, model_b = 0;
};

// Chunk order matters here. Content belongs to the next fileEnd, and chunks of one kind are
// repeated with different content so that the test can tell appending from replacing.
SampleTile sample_tile() {
  SampleTile s;
  TileWriter w;
  s.model_a = w.chunk("model", model_chunk(box_model(3)));
  InstanceSpec first;
  // An instance refers to its model by the key of the model chunk, so that chunk has to be written
  // first to know the key.
  first.model = static_cast<std::uint32_t>(s.model_a);
  first.translation = {500, 0, -500, 1};
  first.head = {2, 3, 4, 0.5f};
  first.scale = {-1, 1, 2};
  first.axis_x = {0, 0, -1, 0};
  first.axis_y = {0, 1, 0, 0};
  first.axis_z = {1, 0, 0, 0};
  first.flags = 0x1234;
  first.kind = 7;
  first.id = 0x80000005;
  // Its model is left at the default, which must be read as no model at all.
  InstanceSpec none;
  none.id = 9;
  w.chunk("instanc", instances_chunk({first, none}));
  // An image is recorded by the value beside its data, 0x77, and not by its bytes.
  w.chunk("image16", Bytes(8, 0), 0x77);
  // Proxy chunks append: this one and the next give two proxies in one part.
  w.chunk("proxy", proxies_chunk({proxy(40, 20, {1, 2, 3}, 11)}));
  w.chunk("proxy", proxies_chunk({proxy(41, 0, {4, 5, 6}, 12, false)}));
  w.chunk("stairs", stairs_chunk({{{F3{0, 0, 0}, F3{1, 0, 0}, F3{1, 1, 1}, F3{0, 1, 1}}, 2.5f, 300.0f}}));
  w.chunk("connect", connects_chunk({{1, 2}, {3, 4}}));
  // This segment must vanish, because the last lineseg chunk of a run replaces earlier ones.
  // Lights chunks behave the same way, which is why an empty one comes first below.
  w.chunk("lineseg", line_segs_chunk({{9, 9, 9}}));
  w.chunk("lineseg", line_segs_chunk({{10, 20, 1}, {30, 40, 2}}));
  LightsSpec lights;
  lights.head_a = {1, 2, 3, 4};
  lights.head_b = {5, 6, 7, 8};
  lights.head_c = {9, 10, 11};
  lights.records = {{{1, 1, 1}, {100, 200, 300}, 500, {0, -1, 0}, 0.5f}};
  lights.grid = LightGridSpec{-1000, 2000, 2, 3, Bytes{1, 2, 3, 4, 5, 6}};
  w.chunk("lights", lights_chunk({}));
  w.chunk("lights", lights_chunk(lights));
  w.chunk("portals", portals_chunk({{{F3{0, 0, 0}, F3{1, 0, 0}, F3{1, 1, 0}}, 5, 1.5f}, {{F3{2, 2, 2}}, 6, 2.5f}}));
  CollisionSpec floor;
  floor.vertices = {{0, 0, 0}, {1000, 0, 0}, {1000, 0, 1000}, {0, 0, 1000}};
  floor.faces = {{{0, 1, 0}, 4, 0x0203}};
  w.chunk("hcoll02", collision_chunk(floor));
  w.chunk("vcoll02", collision_chunk({}));
  w.chunk("trees", trees_chunk({"oak"}, {{{10, 0, 10}, {1, 2}, 0, 0}}));
  DynSimSpec rec;
  rec.id = 1;
  rec.entity_ids = {5};
  // Rotations are stored as 16-bit fractions, so 32767 stands for 1.
  rec.samples = {{0, 0, 0, 32767, 1, 2, 3}};
  // dynSim chunks append, so one record here and two in the next chunk make three.
  w.chunk("dynSim", dyn_sim_chunk({rec}));
  w.chunk("dynSim", dyn_sim_chunk({rec, rec}));
  RoadBlockSpec blocked;
  blocked.position = {700, 0, 700};
  // Giving an instance id also sets road_block_instance_flag in the slot. The id 9 is that of the
  // second instance above.
  blocked.instance_id = 9;
  RoadBlockSpec other;
  other.instance_id = 77;
  // The slots are kept from this first roadblk chunk alone, but the instance ids are gathered from
  // both chunks.
  w.chunk("roadblk", road_blocks_chunk({blocked, std::nullopt}));
  w.chunk("roadblk", road_blocks_chunk({other}));
  PropSpec prop;
  prop.id = 40;
  prop.models = {box_model(1), box_model(2)};
  InstanceSpec in_prop;
  in_prop.model = 1;
  // Two sets share the value 20, so the tags for 20 have to choose; they go to the first. The tags
  // for 99 match no set and are dropped.
  prop.sets = {{10, {in_prop}}, {20, {in_prop, in_prop}}, {20, {}}};
  prop.tags = {{20, {{"lamp", 1.5f, 3}}}, {99, {{"gone"}}}};
  w.chunk("lodmod", prop_chunk(prop));
  w.chunk("unknown", Bytes(3, 0), 5);
  w.chunk("fileEnd", file_end_chunk({{1, 2, 3, 4000}, 0x5, "A\tB\t", 17}));
  // This model follows the first fileEnd, so its key is listed in the second part, although both
  // models share the tile's map.
  s.model_b = w.chunk("model", model_chunk(box_model(4)));
  // The length 16 is given explicitly because the text contains a NUL; without it the string would
  // end after 11 characters and the junk would never reach the parser.
  w.chunk("fileEnd", file_end_chunk({{0, 0, 0, 1}, 0, std::string("ArtInterior\0junk", 16), 18}));
  w.chunk("lights", lights_chunk({}));  // dropped silently after the last fileEnd
  w.chunk("roadblk", road_blocks_chunk({}));
  s.bytes = w.take();
  return s;
}

TEST(WorldTile, ReadsEveryChunkOfAWholeTile) {
  const SampleTile sample = sample_tile();
  auto parsed = parse_world_tile(sample.bytes);
  ASSERT_TRUE(parsed) << parsed.error().full();
  const WorldTile& tile = *parsed;
  ASSERT_EQ(tile.parts.size(), 2u);
  ASSERT_EQ(tile.models.size(), 2u);
  EXPECT_EQ(tile.models.at(sample.model_a).id, 3u);
  EXPECT_EQ(tile.models.at(sample.model_b).id, 4u);

  const TilePart& p = tile.parts[0];
  EXPECT_EQ(p.start, 0u);
  // Parts follow each other without a gap: one ends where the next starts.
  EXPECT_EQ(p.end, tile.parts[1].start);
  EXPECT_EQ(p.bounds, (Vec4{1, 2, 3, 4000}));
  EXPECT_EQ(p.end_word, 5u);
  EXPECT_EQ(p.end_value, 17u);
  // The tab after B separates it from an empty last name, which is kept.
  EXPECT_EQ(p.names, (std::vector<std::string>{"A", "B", ""}));
  EXPECT_EQ(p.model_keys, (std::vector<std::uint64_t>{sample.model_a}));
  EXPECT_EQ(p.images, (std::vector<std::uint32_t>{0x77}));

  ASSERT_EQ(p.instances.size(), 2u);
  EXPECT_EQ(p.instances[0].model, sample.model_a);
  EXPECT_EQ(p.instances[0].translation, (Vec4{500, 0, -500, 1}));
  EXPECT_EQ(p.instances[0].flags, 0x1234);
  EXPECT_EQ(p.instances[0].kind, 7);
  EXPECT_EQ(p.instances[0].id, 0x80000005u);
  EXPECT_EQ(p.instances[0].head, (Vec4{2, 3, 4, 0.5f}));
  EXPECT_EQ(p.instances[0].scale, (Vec3{-1, 1, 2}));
  EXPECT_EQ(p.instances[0].axis_x, (Vec4{0, 0, -1, 0}));
  EXPECT_EQ(p.instances[0].axis_y, (Vec4{0, 1, 0, 0}));
  EXPECT_EQ(p.instances[0].axis_z, (Vec4{1, 0, 0, 0}));
  EXPECT_EQ(p.instances[1].id, 9u);
  EXPECT_FALSE(p.instances[1].model);

  ASSERT_EQ(p.proxies.size(), 2u);  // both proxy chunks
  EXPECT_EQ(p.proxies[0].prop, 40u);
  EXPECT_EQ(p.proxies[0].set, 20u);
  EXPECT_EQ(p.proxies[0].word, 11u);
  EXPECT_TRUE(p.proxies[0].enabled);
  EXPECT_EQ(p.proxies[0].transform, (Mat4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}));
  EXPECT_FALSE(p.proxies[1].enabled);
  EXPECT_EQ(p.proxies[1].prop, 41u);
  EXPECT_EQ(p.proxies[1].word, 12u);
  EXPECT_EQ(p.proxies[1].transform[14], 6.0f);

  ASSERT_EQ(p.stairs.size(), 1u);
  EXPECT_EQ(p.stairs[0].points[1], (Vec3{1, 0, 0}));
  EXPECT_EQ(p.stairs[0].points[2], (Vec3{1, 1, 1}));
  EXPECT_EQ(p.stairs[0].value, 2.5f);
  EXPECT_EQ(p.stairs[0].code, 255);  // 300 clamps
  ASSERT_EQ(p.connects.size(), 2u);
  EXPECT_EQ(p.connects[1].second, 4u);
  ASSERT_EQ(p.line_segs.size(), 2u);  // the last lineseg chunk
  EXPECT_EQ(p.line_segs[1].first, 30.0f);

  ASSERT_TRUE(p.lights);  // the second lights chunk
  EXPECT_EQ(p.lights->head_a, (Vec4{1, 2, 3, 4}));
  EXPECT_EQ(p.lights->head_b, (Vec4{5, 6, 7, 8}));
  EXPECT_EQ(p.lights->head_c, (Vec3{9, 10, 11}));
  ASSERT_EQ(p.lights->records.size(), 1u);
  EXPECT_EQ(p.lights->records[0].params, (Vec3{1, 1, 1}));
  EXPECT_EQ(p.lights->records[0].position, (Vec3{100, 200, 300}));
  EXPECT_EQ(p.lights->records[0].radius, 500.0f);
  EXPECT_EQ(p.lights->records[0].direction, (Vec3{0, -1, 0}));
  EXPECT_EQ(p.lights->records[0].spot, 0.5f);
  EXPECT_EQ(p.lights->grid_x, -1000.0f);
  EXPECT_EQ(p.lights->grid_z, 2000.0f);
  EXPECT_EQ(p.lights->grid_width, 2u);
  EXPECT_EQ(p.lights->grid_height, 3u);
  // The grid is 2 by 3, hence six cells of one byte.
  EXPECT_EQ(p.lights->cells, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));

  ASSERT_EQ(p.portals.size(), 2u);
  EXPECT_EQ(p.portals[0].vertices.size(), 3u);
  EXPECT_EQ(p.portals[0].vertices[2], (Vec3{1, 1, 0}));
  EXPECT_EQ(p.portals[0].word, 5u);
  EXPECT_EQ(p.portals[0].value, 1.5f);
  EXPECT_EQ(p.portals[1].vertices[0], (Vec3{2, 2, 2}));
  EXPECT_EQ(p.portals[1].word, 6u);
  EXPECT_EQ(p.portals[1].value, 2.5f);

  ASSERT_TRUE(p.hcoll && p.vcoll);
  EXPECT_TRUE(p.hcoll->polygon);
  EXPECT_EQ(p.hcoll->faces[0].count, 4);
  ASSERT_TRUE(p.trees);
  EXPECT_EQ(p.trees->species, (std::vector<std::string>{"oak"}));
  ASSERT_EQ(p.trees->trees.size(), 1u);
  EXPECT_EQ(p.trees->trees[0].position, (Vec3{10, 0, 10}));
  EXPECT_EQ(p.trees->trees[0].params, (std::array<float, 2>{1, 2}));
  ASSERT_EQ(p.dyn_sims.size(), 3u);  // appended over both chunks
  EXPECT_EQ(p.dyn_sims[2].entity_ids, (std::vector<std::uint32_t>{5}));
  ASSERT_EQ(p.dyn_sims[2].samples.size(), 1u);
  EXPECT_EQ(p.dyn_sims[2].samples[0].rotation, (Vec4{0, 0, 0, 1}));
  EXPECT_EQ(p.dyn_sims[2].samples[0].translation, (Vec3{1, 2, 3}));

  ASSERT_TRUE(p.road_blocks);  // the first roadblk chunk's slots
  ASSERT_EQ(p.road_blocks->size(), 2u);
  EXPECT_TRUE((*p.road_blocks)[0].filled);
  EXPECT_EQ((*p.road_blocks)[0].x, 700.0f);
  EXPECT_EQ((*p.road_blocks)[0].z, 700.0f);
  // Comparing the masked value with the flag itself makes sure that all of its bits are set.
  EXPECT_EQ((*p.road_blocks)[0].flags & road_block_instance_flag, road_block_instance_flag);
  EXPECT_FALSE((*p.road_blocks)[1].filled);
  // Flagged ids of both chunks; an empty slot's CC filler has the flag bit set too.
  EXPECT_EQ(p.road_block_instance_ids, (std::vector<std::uint32_t>{9, 0xCCCCCCCC, 77}));

  ASSERT_EQ(p.props.size(), 1u);
  const TileProp& prop = p.props[0];
  EXPECT_EQ(prop.id, 40u);
  ASSERT_EQ(prop.models.size(), 2u);
  // Inside a prop the models are keyed by their id, here 1 and 2, and not by chunk offset as in
  // the tile.
  EXPECT_EQ(prop.models.begin()->first, 1u);
  EXPECT_EQ(prop.models.begin()->second.offset, 0u);  // counted from the prop's data
  ASSERT_EQ(prop.sets.size(), 3u);
  EXPECT_EQ(prop.sets[0].value, 10u);
  EXPECT_EQ(prop.sets[1].instances.size(), 2u);
  EXPECT_EQ(prop.sets[1].instances[0].model, 1u);
  // A prop instance keeps its model id next to the instance; the instance's own field is left for
  // tile models and stays empty.
  EXPECT_FALSE(prop.sets[1].instances[0].instance.model);
  ASSERT_EQ(prop.sets[1].tags.size(), 1u);  // the first set with the tags' value
  EXPECT_EQ(prop.sets[1].tags[0].name, "lamp");
  EXPECT_EQ(prop.sets[1].tags[0].value, 1.5f);
  EXPECT_EQ(prop.sets[1].tags[0].word, 3);
  EXPECT_TRUE(prop.sets[2].tags.empty());

  // Unknown chunks and both roadblk chunks are kept as references.
  std::vector<std::string> other;
  for (const auto& ref : p.other_chunks) other.push_back(ref.tag);
  // References keep the order of the file, so the unknown chunk comes third.
  EXPECT_EQ(other, (std::vector<std::string>{"roadblk", "roadblk", "unknown"}));
  EXPECT_EQ(p.other_chunks[2].size, 3u);
  EXPECT_EQ(p.other_chunks[2].value, 5u);

  const TilePart& q = tile.parts[1];
  EXPECT_EQ(q.names, (std::vector<std::string>{"ArtInterior"}));
  EXPECT_EQ(q.model_keys, (std::vector<std::uint64_t>{sample.model_b}));
  EXPECT_TRUE(is_interior_tile(q));
  EXPECT_FALSE(is_interior_tile(p));
  // The lights chunk after the last fileEnd must not be attached to the part before it.
  EXPECT_FALSE(q.lights);
}

// The fileEnd comes first, so the given chunk has no run to belong to.
Bytes with_trailing(std::string_view tag, const ChunkData& chunk) {
  TileWriter w;
  w.chunk("fileEnd", file_end_chunk({}));
  w.chunk(tag, chunk);
  return w.take();
}

// What follows the last fileEnd fails when it holds a model or an instance, which would be lost
// without a part, while other chunks are dropped. An empty file is valid and has no parts.
TEST(WorldTile, ChunksAfterTheLastFileEnd) {
  EXPECT_TRUE(parse_world_tile(Bytes{})->parts.empty());
  // Eight bytes are less than the 16 of a chunk header, so they are reported as trailing bytes.
  auto eight = parse_world_tile(Bytes(8, 'a'));
  ASSERT_FALSE(eight);
  EXPECT_EQ(eight.error().message(), "8 trailing bytes after the last chunk");
  // The default instance in the second pair is enough: one pending instance makes the tile fail,
  // even with no model named.
  for (auto [tag, chunk] : {std::pair{"model", model_chunk(box_model(1))}, std::pair{"instanc", instances_chunk({{}})}}) {
    auto tile = parse_world_tile(with_trailing(tag, chunk));
    ASSERT_FALSE(tile) << tag;
    EXPECT_EQ(tile.error().chain(), Chain{"chunks after the last fileEnd"});
  }
  EXPECT_TRUE(parse_world_tile(with_trailing("instanc", instances_chunk({}))));  // no instance pending
  EXPECT_TRUE(parse_world_tile(with_trailing("whatever", {Bytes(2, 0), 0})));
}

// The text is cut at the first NUL, split at tabs, and bytes that are not UTF-8 are replaced.
// Empty text still gives one empty name, so the list is not empty.
TEST(WorldTile, FileEndNames) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"", {""}},
      {"A\tB\t", {"A", "B", ""}},
      {std::string("Art\0Grid", 8), {"Art"}},
      {"caf\xE9", {"caf\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    TileWriter w;
    w.chunk("fileEnd", file_end_chunk({{}, 0, c.text, 0}));
    auto tile = parse_world_tile(w.bytes());
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->parts[0].names, c.names);
  }
  TileWriter small;
  // An empty chunk occupies just its 16-byte header, which moves the fileEnd to 0x10 and shows
  // that the error reports the real offset.
  small.chunk("image16", Bytes{});
  small.chunk("fileEnd", Bytes(19, 0));
  auto too_small = parse_world_tile(small.bytes());
  ASSERT_FALSE(too_small);
  EXPECT_EQ(too_small.error().chain(), Chain{"fileEnd at 0x10: too small"});
}

// A tile with one chunk before its fileEnd.
core::Result<WorldTile> one_chunk(std::string_view tag, const ChunkData& chunk) {
  // The fileEnd is required even for one chunk: a model or an instance would otherwise fail as
  // content after the last fileEnd and hide the result under test.
  TileWriter w;
  w.chunk(tag, chunk);
  w.chunk("fileEnd", file_end_chunk({}));
  return parse_world_tile(w.bytes());
}

// The chain must not be empty, since its last entry, the innermost cause, labels the failure.
// ASSERT_FALSE leaves this helper at once if parsing succeeded, so error() is not read from a good
// result.
void expect_chain(const core::Result<WorldTile>& tile, const Chain& chain) {
  ASSERT_FALSE(tile) << chain.back();
  EXPECT_EQ(tile.error().chain(), chain);
}

TEST(WorldTile, RecordChunkErrors) {
  expect_chain(one_chunk("instanc", {Bytes(130, 0), 0}), {"instanc chunk at 0x0: size 0x82"});
  // The number after the bytes is the chunk's value, read as a record count by proxy, stairs,
  // connect, lineseg and dynSim. Two proxies of 64 bytes need 0x80, but 0x40 are there.
  expect_chain(one_chunk("proxy", {Bytes(64, 0), 2}), {"proxy chunk at 0x0", "proxy at 0x0+0x80 overruns 0x40"});
  expect_chain(one_chunk("stairs", {Bytes(10, 0), 1}), {"stairs chunk at 0x0", "stairs at 0x0+0x40 overruns 0xa"});
  // A connect failure has no outer chunk entry, so its chain is one message long.
  expect_chain(one_chunk("connect", {Bytes(8, 0), 2}), {"connect at 0x0+0x10 overruns 0x8"});
  expect_chain(one_chunk("lineseg", {Bytes(20, 0), 2}), {"lineseg chunk at 0x0", "lineseg at 0x0+0x18 overruns 0x14"});
  // Here the value is an offset and not a count: 13 returns as 0xd in the message.
  expect_chain(one_chunk("hcoll02", {Bytes(4, 0), 13}), {"hcoll02 chunk at 0x0", "collision: bad offsets 0xd/0x0"});
  expect_chain(one_chunk("trees", {Bytes{}, 0}), {"trees chunk at 0x0", "trees: no species count"});
  expect_chain(one_chunk("dynSim", {Bytes(4, 0), 1}), {"dynSim chunk at 0x0", "dynSim record 0 at 0x0: truncated"});
  // No fileEnd is written, yet the model's own error is reported, because the chunk is read before
  // the end of the walk is judged.
  TileWriter w;
  w.chunk("image16", Bytes{});
  w.chunk("model", Bytes(47, 0));
  expect_chain(parse_world_tile(w.bytes()), {"model chunk at 0x10", "model at 0x10: too small"});
  // Five bytes are less than one slot, so the list of slots is simply empty.
  EXPECT_TRUE(one_chunk("roadblk", {Bytes(5, 0), 0}));  // cannot fail
}

TEST(WorldTile, LightsChunks) {
  LightsSpec spec;
  // 255 is the highest record count accepted; one more fails the whole tile.
  spec.records.resize(255);
  auto full = one_chunk("lights", lights_chunk(spec));
  ASSERT_TRUE(full) << full.error().full();
  EXPECT_EQ(full->parts[0].lights->records.size(), 255u);
  EXPECT_TRUE(full->parts[0].lights->cells.empty());
  spec.records.resize(256);
  expect_chain(one_chunk("lights", lights_chunk(spec)), {"lights chunk at 0x0", "lights: count 256"});

  LightsSpec none;
  none.records.resize(2);
  // A negative records offset means there are no records, whatever the count says: the 2 is
  // ignored without an error.
  none.records_offset_negative = true;
  auto negative = one_chunk("lights", lights_chunk(none));
  ASSERT_TRUE(negative);
  EXPECT_TRUE(negative->parts[0].lights->records.empty());

  expect_chain(one_chunk("lights", {Bytes(63, 0), 0}), {"lights chunk at 0x0", "lights at 0x0+0x40 overruns 0x3f"});
  LightsSpec one;
  one.records.resize(1);
  // The fixed head takes 64 bytes and a record 48, so 112 are needed; dropping the last byte
  // leaves 0x6f.
  ChunkData cut = lights_chunk(one);
  cut.data.resize(cut.data.size() - 1);
  expect_chain(one_chunk("lights", cut), {"lights chunk at 0x0", "light records at 0x40+0x30 overruns 0x6f"});
  LightsSpec grid;
  // With no records the 24-byte grid header follows the head at 0x40 and the cells start at 0x58.
  // A 4 by 4 grid needs 16 cells, one more than the 15 given.
  grid.grid = LightGridSpec{0, 0, 4, 4, Bytes(15, 1)};
  expect_chain(one_chunk("lights", lights_chunk(grid)),
               {"lights chunk at 0x0", "light grid cells at 0x58+0x10 overruns 0x67"});
  LightsSpec grid_only;
  grid_only.grid = LightGridSpec{};
  ChunkData header_cut = lights_chunk(grid_only);
  // 20 bytes remain for the 24-byte grid header, so reading stops before a width or height is
  // used.
  header_cut.data.resize(64 + 20);
  expect_chain(one_chunk("lights", header_cut), {"lights chunk at 0x0", "light grid at 0x40+0x18 overruns 0x54"});
}

// A portal may have up to 64 vertices, and none at all is accepted as well.
TEST(WorldTile, PortalLists) {
  PortalSpec big;
  big.vertices.resize(64);
  auto ok = one_chunk("portals", portals_chunk({big, {}}));
  ASSERT_TRUE(ok) << ok.error().full();
  EXPECT_EQ(ok->parts[0].portals[0].vertices.size(), 64u);
  EXPECT_EQ(ok->parts[0].portals.size(), 2u);
  big.vertices.resize(65);
  expect_chain(one_chunk("portals", portals_chunk({big})), {"portals chunk at 0x0", "portal at 0x0: 65 vertices"});
  // The extra argument produces a list without an end. The parser must notice this and fail, or it
  // would walk for ever.
  expect_chain(one_chunk("portals", portals_chunk({{}, {}}, 1)),
               {"portals chunk at 0x0", "portal list does not terminate"});
  expect_chain(one_chunk("portals", {Bytes(15, 0), 0}), {"portals chunk at 0x0", "portal at 0x0+0x10 overruns 0xf"});
  // A vertex takes 16 bytes in the chunk although three floats are kept, so one portal with one
  // vertex needs 0x20 bytes and has 0x1f.
  ChunkData cut = portals_chunk({{{F3{1, 1, 1}}}});
  cut.data.pop_back();
  expect_chain(one_chunk("portals", cut), {"portals chunk at 0x0", "portal vertices at 0x10+0x10 overruns 0x1f"});
}

TEST(WorldTile, PropErrorsNameTheProp) {
  PropSpec prop;
  prop.id = 6;
  prop.models = {box_model(1)};
  ChunkData chunk = prop_chunk(prop);
  chunk.data[8] = 47;  // the model sub-chunk shrinks: the rest of it breaks the prop's chunk walk
  // The size is stored low byte first; clearing the second byte makes it exactly 47 whatever it
  // was before.
  chunk.data[9] = 0;
  TileWriter bad_model;
  bad_model.chunk("image16", Bytes{});
  bad_model.chunk("lodmod", chunk);
  bad_model.chunk("fileEnd", file_end_chunk({}));
  auto tile = parse_world_tile(bad_model.bytes());
  ASSERT_FALSE(tile);
  // Just the outer entry is compared, since the inner message depends on which bytes the walk
  // meets after the shortened chunk.
  EXPECT_EQ(tile.error().chain().front(), "lodmod chunk at 0x10");

  TileWriter sub;
  sub.chunk("model", Bytes(47, 0), 0);
  // The chunk's value 6 is the prop's id and appears in the message. Offsets within a prop start
  // again at 0 from its own data.
  expect_chain(one_chunk("lodmod", {sub.bytes(), 6}),
               {"lodmod chunk at 0x0", "prop 6: model at 0x0", "model at 0x0: too small"});
  TileWriter inst;
  inst.chunk("instanc", Bytes(129, 0));
  expect_chain(one_chunk("lodmod", {inst.bytes(), 6}), {"lodmod chunk at 0x0", "prop 6: instanc size 0x81"});
  TileWriter tags;
  tags.chunk("tags", Bytes(7, 0));
  expect_chain(one_chunk("lodmod", {tags.bytes(), 6}), {"lodmod chunk at 0x0", "tags at 0x0+0x8 overruns 0x7"});
  TileWriter counted;
  // The first four bytes are the set value and the next four the tag count. Two tags of 12 bytes
  // need 0x18 after the 8-byte head, and nothing follows it.
  counted.chunk("tags", Bytes{0, 0, 0, 0, 2, 0, 0, 0});
  expect_chain(one_chunk("lodmod", {counted.bytes(), 6}), {"lodmod chunk at 0x0", "tags at 0x8+0x18 overruns 0x8"});
  expect_chain(one_chunk("lodmod", {Bytes(3, 0), 6}), {"lodmod chunk at 0x0", "3 trailing bytes after the last chunk"});
}

// A part is an interior when one of its names has ArtInte, so ArtInt is too short and ArtInteX is
// enough, and when no name has Grid. Grid rules it out whether it stands before or after the
// interior name.
TEST(WorldTile, InteriorNames) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"ArtInterior"}, true},          {{"ArtInterior", "Grid2"}, false}, {{"ArtInt"}, false},
      {{}, false},                      {{"x", "ArtInteX"}, true},         {{"RodGrid1", "ArtInterior"}, false},
      {{"ArtGridA", "ArtInterior"}, false},
  };
  for (const auto& [names, interior] : cases) {
    TilePart part;
    part.names = names;
    EXPECT_EQ(is_interior_tile(part), interior) << names.size();
  }
}

}  // namespace
}  // namespace brenvik::assets
