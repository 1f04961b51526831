#include "world_tiles.hpp"

#include <string>

#include "road_block_records.hpp"

#include "brenvik/testkit/world/tile.hpp"
#include "brenvik/testkit/world/zstd.hpp"

namespace brenvik::tools {
namespace {

using namespace testkit::world;

// A block is 100 m square around its centre; the streets run along its edges.
constexpr float half_block = 5000;
constexpr float pavement = 4400;    // inner edge of the 6 m pavement
constexpr float kerb_height = 15;
constexpr float building = 3000;    // half-width of the building
constexpr float building_height = 1200;

F3 plus(F3 a, F3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

void quad(CollisionSpec& spec, F3 a, F3 b, F3 c, F3 d, F3 normal, std::uint16_t attr) {
  spec.vertices.insert(spec.vertices.end(), {a, b, c, d});
  spec.faces.push_back({normal, attr, 0x0003});  // a four-vertex polygon
}

// Street level across the block, and a raised pavement ring inside the kerbs.
CollisionSpec ground() {
  CollisionSpec g;
  const float h = half_block, p = pavement, k = kerb_height;
  quad(g, {-h, 0, -h}, {h, 0, -h}, {h, 0, h}, {-h, 0, h}, {0, 1, 0}, 1);
  quad(g, {-p, k, -p}, {p, k, -p}, {p, k, -building}, {-p, k, -building}, {0, 1, 0}, 2);
  quad(g, {-p, k, building}, {p, k, building}, {p, k, p}, {-p, k, p}, {0, 1, 0}, 2);
  quad(g, {-p, k, -building}, {-building, k, -building}, {-building, k, building}, {-p, k, building}, {0, 1, 0}, 2);
  quad(g, {building, k, -building}, {p, k, -building}, {p, k, building}, {building, k, building}, {0, 1, 0}, 2);
  return g;
}

// The kerb faces and the building's four walls.
CollisionSpec walls() {
  CollisionSpec w;
  const float p = pavement, k = kerb_height, b = building, t = building_height;
  quad(w, {-p, 0, -p}, {p, 0, -p}, {p, k, -p}, {-p, k, -p}, {0, 0, -1}, 3);
  quad(w, {p, 0, -p}, {p, 0, p}, {p, k, p}, {p, k, -p}, {1, 0, 0}, 3);
  quad(w, {p, 0, p}, {-p, 0, p}, {-p, k, p}, {p, k, p}, {0, 0, 1}, 3);
  quad(w, {-p, 0, p}, {-p, 0, -p}, {-p, k, -p}, {-p, k, p}, {-1, 0, 0}, 3);
  quad(w, {-b, k, -b}, {b, k, -b}, {b, t, -b}, {-b, t, -b}, {0, 0, -1}, 4);
  quad(w, {b, k, -b}, {b, k, b}, {b, t, b}, {b, t, -b}, {1, 0, 0}, 4);
  quad(w, {b, k, b}, {-b, k, b}, {-b, t, b}, {b, t, b}, {0, 0, 1}, 4);
  quad(w, {-b, k, b}, {-b, k, -b}, {-b, t, -b}, {-b, t, b}, {-1, 0, 0}, 4);
  return w;
}

CollisionSpec placed(CollisionSpec spec, F3 at) {
  for (F3& v : spec.vertices) v = plus(v, at);
  return spec;
}

// A box of triangle strips around the origin, `size` units on a side; models are in whole units.
ModelSpec box_model(std::uint32_t id, std::int16_t size, std::int16_t height) {
  const std::int16_t s = size, n = static_cast<std::int16_t>(-size);
  ModelSpec m;
  m.id = id;
  m.head = {0, static_cast<float>(height) / 2, 0, static_cast<float>(size)};
  SubModelSpec sides;
  sides.batches = {strip_batch({{n, 0, n}, {n, height, n}, {s, 0, n}, {s, height, n}, {s, 0, s}, {s, height, s},
                                {n, 0, s}, {n, height, s}, {n, 0, n}, {n, height, n}})};
  SubModelSpec roof;
  roof.batches = {strip_batch({{n, height, n}, {n, height, s}, {s, height, n}, {s, height, s}})};
  m.sub_models = {sides, roof};
  return m;
}

PropSpec street_lamp() {
  PropSpec lamp;
  lamp.id = 1;
  ModelSpec post = box_model(1, 10, 450);
  AttachmentSpec light;
  light.matrix = std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 450, 0, 1};
  post.attachment = light;
  lamp.models = {post};
  InstanceSpec at_base;
  at_base.model = 1;
  lamp.sets = {{0, {at_base}}};
  lamp.tags = {{0, {{"lamp", 450, 1}}}};
  return lamp;
}

// The block's centre in world centimetres (y = 0).
F3 block_centre(std::uint32_t block) {
  const float x = (block - 1) % 2 ? half_block : -half_block, z = (block - 1) / 2 ? half_block : -half_block;
  return {x, 0, z};
}

// The block's road block, on the street it shares with the next block round the city's centre
// (every site on an inner street, whose ground lies on both sides of it).
std::vector<std::optional<RoadBlockSpec>> block_road_block(std::uint32_t block, F3 at, std::uint32_t barrier) {
  switch (block) {
    case 1: return road_block_site(plus(at, {half_block, 0, 0}), StreetRuns::north_south, barrier);
    case 2: return road_block_site(plus(at, {0, 0, half_block}), StreetRuns::east_west, barrier);
    case 4: return road_block_site(plus(at, {-half_block, 0, 0}), StreetRuns::north_south, barrier);
    default: return road_block_site(plus(at, {0, 0, -half_block}), StreetRuns::east_west, barrier);
  }
}

// A block's tile, its contents placed around `at`: the block centre for the plain form, whose
// tiles hold world positions, or (0, 0, 0) for the BIG2 form, whose tiles are placed at their
// group's centre when loaded.
testkit::Bytes block_tile(std::uint32_t block, F3 at) {
  TileWriter w;
  const auto building_model = w.chunk("model", model_chunk(box_model(block, 3000, 1200)));
  InstanceSpec house;
  house.model = static_cast<std::uint32_t>(building_model);
  house.id = 100 + block;
  InstanceSpec barrier = house;  // a barrier model that the road block site switches off
  barrier.head = {0.05f, 0.1f, 0.05f, 0};
  house.translation = {at[0], at[1], at[2], 1};
  barrier.translation = {at[0] - 4700, at[1], at[2] - 4700, 1};
  barrier.id = 200 + block;
  w.chunk("instanc", instances_chunk({house, barrier}));
  w.chunk("lodmod", prop_chunk(street_lamp()));
  std::vector<ProxySpec> lamps;
  for (float x : {-pavement, pavement})
    for (float z : {-pavement, pavement}) lamps.push_back(proxy(1, 0, plus(at, {x, kerb_height, z}), 300 + block));
  w.chunk("proxy", proxies_chunk(lamps));
  w.chunk("hcoll02", collision_chunk(placed(ground(), at)));
  w.chunk("vcoll02", collision_chunk(placed(walls(), at)));
  w.chunk("lineseg", line_segs_chunk({{at[0] - half_block, at[2] - pavement, 1}, {at[0] + half_block, at[2] - pavement, 1}}));
  LightsSpec lights;
  lights.head_a = {0.3f, -1, 0.2f, 0};
  lights.head_b = {1, 0.95f, 0.85f, 1};
  lights.head_c = {0.25f, 0.25f, 0.3f};
  for (const auto& lamp : lamps)
    lights.records.push_back({{1, 0.9f, 0.7f}, {lamp.rows[3][0], 450, lamp.rows[3][2]}, 1200, {0, -1, 0}, 0.6f});
  lights.grid = LightGridSpec{at[0] - half_block, at[2] - half_block, 4, 4, testkit::Bytes(16, 0x40)};
  w.chunk("lights", lights_chunk(lights));
  w.chunk("roadblk", road_blocks_chunk(block_road_block(block, at, barrier.id)));
  const std::string names = "ArtGrid" + std::to_string(block) + "\tRodGrid" + std::to_string(block);
  w.chunk("fileEnd", file_end_chunk({{at[0], building_height / 2, at[2], 7100}, 0, names, block}));
  return w.take();
}

}  // namespace

void add_world_tiles(SampleDisc& disc) {
  for (std::uint32_t block = 1; block <= 4; ++block) {
    testkit::Bytes tile = block_tile(block, disc.world_form == WorldForm::plain ? block_centre(block) : F3{});
    if (block == 4) tile = zstd_frame(tile);
    disc.ee.add_file("bigfiles\\" + std::to_string(block) + ".big", std::move(tile));
  }
}

}  // namespace brenvik::tools
