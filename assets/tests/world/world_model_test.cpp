/*
 * Checks the decoding of a model chunk into sub-models with their vertex streams and triangle
 * indices, the optional attachment, and the placing of a sub-model by a matrix. A ModelSpec is
 * written into a one-chunk file, which is walked and decoded; the failure tests overwrite fields
 * of a good file at known offsets and compare the full error. Sub-models are linked to each other,
 * each leads to linked batches, and a batch holds UNPACK entries. Links are plain offsets that can
 * point anywhere, so the parser has to bound both targets and loops.
 */
#include "brenvik/assets/world/model.hpp"

#include <cstring>

#include <gtest/gtest.h>

#include "brenvik/testkit/world/tile.hpp"

namespace brenvik::assets {
namespace {

using testkit::Bytes;
using namespace testkit::world;
using Chain = std::vector<std::string>;

// The model chunk's header is at 0: data at 0x10, sub-model base 0x20, first batch 0x30,
// its first UNPACK entry (positions) at 0x40.
constexpr std::size_t batch0 = 0x30, entry0 = 0x40;

Bytes model_file(const ModelSpec& spec) {
  TileWriter w;
  w.chunk("model", model_chunk(spec));
  return w.take();
}

// Hands over the whole file along with its first chunk, which is why offsets in the errors count
// from the start of the file and not of the chunk data.
core::Result<TileModel> parse(const Bytes& file) {
  auto chunks = walk_tile_chunks(file);
  EXPECT_TRUE(chunks) << chunks.error().full();
  return parse_tile_model(file, chunks->front());
}

void put_u32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put_i32(Bytes& b, std::size_t at, std::int32_t v) { std::memcpy(b.data() + at, &v, 4); }

ModelSpec one_batch_model(BatchSpec batch) {
  ModelSpec spec;
  spec.id = 5;
  spec.head = {1, 2, 3, 4};
  spec.sub_models = {{{std::move(batch)}, 0x1111, 0x2222, 0x33}};
  return spec;
}

ModelSpec strip_model() { return one_batch_model(strip_batch({{0, 0, 0}, {100, 0, 0}, {0, 0, 100}, {100, 0, 100}})); }

void expect_error(const Bytes& file, const std::string& message) {
  auto model = parse(file);
  ASSERT_FALSE(model) << message;
  EXPECT_EQ(model.error().chain(), Chain{message});
}

TEST(TileModel, DecodesStreamsStripsAndHeaders) {
  BatchSpec normals;
  // Each vertex is a position, three bytes for a normal or colour, and two texture coordinates.
  // Those are fixed point with 4096 as one, so 4096 and -2048 give 1.0 and -0.5.
  normals.vertices = {{1, 2, 3, 0, 0, 0, 4096, -2048}, {-4, 5, -6, 127, 0, 0, 0, 0}, {7, 8, 9, 0, 0x81, 1, 0, 0},
                      {10, 11, 12, 1, 0, 1, 0, 0}};
  BatchSpec colours;
  colours.colour = true;
  // The second vertex's last byte, 3, also has bit 0 set, but with just one vertex before it in
  // the batch it closes no triangle.
  colours.vertices = {{0, 0, 0, 10, 20, 30, 0, 0}, {0, 0, 0, 1, 2, 3, 0, 0}, {0, 0, 0, 0, 0, 1, 0, 0}};
  ModelSpec spec = one_batch_model(normals);
  spec.sub_models[0].batches.push_back(colours);
  auto model = parse(model_file(spec));
  ASSERT_TRUE(model) << model.error().full();
  EXPECT_EQ(model->id, 5u);
  EXPECT_EQ(model->flags, 0);
  EXPECT_EQ(model->offset, 0u);
  EXPECT_EQ(model->head, (Vec4{1, 2, 3, 4}));
  EXPECT_FALSE(model->attachment);
  ASSERT_EQ(model->sub_models.size(), 1u);
  const auto& sub = model->sub_models[0];
  EXPECT_EQ(sub.word_a, 0x1111);
  EXPECT_EQ(sub.word_b, 0x2222);
  EXPECT_EQ(sub.byte_c, 0x33);
  // Positions cover both batches, 4 + 3 = 7, but normals come from the first and colours from the
  // second, so an index into positions does not fit those two lists.
  ASSERT_EQ(sub.positions.size(), 7u);
  EXPECT_EQ(sub.positions[1], (Vec3{-4, 5, -6}));
  ASSERT_EQ(sub.normals.size(), 4u);
  EXPECT_EQ(sub.normals[0], (Vec3{0, 0, 0}));
  EXPECT_EQ(sub.normals[1], (Vec3{1, 0, 0}));
  EXPECT_LT(sub.normals[2][1], -0.9999f);  // 0x81 is -127; the strip flag is the z byte's bit 0
  ASSERT_EQ(sub.colours.size(), 3u);
  EXPECT_EQ(sub.colours[0], (std::array<std::uint8_t, 4>{10, 20, 30, 0x80}));
  ASSERT_EQ(sub.uvs.size(), 7u);
  EXPECT_EQ(sub.uvs[0], (Vec2{1.0f, -0.5f}));
  // Strip flags: vertices 2 and 3 close triangles, vertex 3 flips; the colour batch's third
  // vertex closes one with indices offset by the four vertices before it.
  EXPECT_EQ(sub.indices, (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 3, 4, 5, 6}));
}

TEST(TileModel, NormalsAreTheBytesDividedByTheirLength) {
  // Dividing by the length and multiplying by its reciprocal round differently for (5, 5, 0)
  // and (7, 2, 0): the exact quotients are expected.
  struct Case {
    std::uint8_t b0, b1, b2;
    Vec3 normal;
  };
  // Bytes are signed: 0x81 is -127, 0xF9 is -7 and 0xFE is -2. For (7, 2, 0) the length is
  // sqrt(53), about 7.28, and 7 / 7.28 gives 0.9615. A zero vector stays zero, where dividing by
  // its length would give NaN.
  const Case cases[] = {
      {0, 0, 0, {0, 0, 0}},
      {127, 0, 0, {1, 0, 0}},
      {0x81, 0, 0, {-1, 0, 0}},
      {5, 5, 0, {0.707106769f, 0.707106769f, 0}},
      {7, 2, 0, {0.96152395f, 0.274721116f, 0}},
      {0xF9, 0, 0xFE, {-0.96152395f, 0, -0.274721116f}},
  };
  BatchSpec batch;
  for (const auto& c : cases) batch.vertices.push_back({0, 0, 0, c.b0, c.b1, c.b2, 0, 0});
  auto model = parse(model_file(one_batch_model(batch)));
  ASSERT_TRUE(model) << model.error().full();
  const auto& normals = model->sub_models[0].normals;
  ASSERT_EQ(normals.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(normals[i], cases[i].normal) << i;
}

TEST(TileModel, AttachmentWithMatrixCollisionAndAux) {
  ModelSpec spec = strip_model();
  AttachmentSpec a;
  a.matrix = std::array<float, 16>{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1};
  TileWriter block;
  CollisionSpec faces;
  faces.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  faces.faces = {{{0, 1, 0}, 3, 0x0502}};
  block.chunk("hcoll02", collision_chunk(faces));
  block.chunk("vcoll02", collision_chunk({}));
  block.chunk("lineseg", line_segs_chunk({{1, 2, 3}, {4, 5, 6}}));
  // A tag the attachment does not use is passed over without an error.
  block.chunk("other", Bytes(4, 0));
  a.collision = block.take();
  a.word = 0xABCD;
  testkit::ByteWriter aux;
  // Twenty bytes: four single bytes, the float at 4, the word at 8, the half at 12, then bytes 14
  // to 19. Byte 15 is used twice: detail keeps 0x85 without its top bit, 0x05, and tail turns that
  // bit into its flag.
  aux.u8(1).u8(2).u8(3).u8(4).f32(-12.5f).u32(77).u16(0x1234).u8(0x40).u8(0x85).u8(9).u8(8).u8(7).u8(6);
  a.aux = aux.take();
  spec.attachment = a;
  auto model = parse(model_file(spec));
  ASSERT_TRUE(model) << model.error().full();
  EXPECT_EQ(model->flags, 3);
  ASSERT_TRUE(model->attachment);
  const auto& att = *model->attachment;
  ASSERT_TRUE(att.matrix);
  EXPECT_EQ((*att.matrix)[12], 10.0f);
  EXPECT_EQ(att.word, 0xABCDu);
  ASSERT_TRUE(att.hcoll && att.vcoll);
  EXPECT_TRUE(att.hcoll->polygon);
  EXPECT_EQ(att.hcoll->faces[0].attr, 3);
  ASSERT_EQ(att.line_segs.size(), 2u);
  EXPECT_EQ(att.line_segs[1].word, 6u);
  ASSERT_TRUE(att.aux);
  EXPECT_EQ(att.aux->kind, 1);
  ASSERT_TRUE(att.aux->detail);
  EXPECT_EQ(att.aux->detail->byte1, 2);
  EXPECT_EQ(att.aux->detail->byte3, 4);
  EXPECT_EQ(att.aux->detail->value, 2.5f);  // |-12.5| - 10
  EXPECT_EQ(att.aux->detail->word, 77u);
  EXPECT_EQ(att.aux->detail->half, 0x1234);
  EXPECT_EQ(att.aux->detail->byte15, 0x05);
  ASSERT_TRUE(att.aux->tail);
  EXPECT_TRUE(att.aux->tail->flag);
  EXPECT_EQ(att.aux->tail->bits, 0x0540);  // bytes 14..16 = 40 85, bit 15 cleared
  EXPECT_EQ(att.aux->tail->byte16, 9);
  EXPECT_EQ(att.aux->tail->byte19, 6);
}

TEST(TileModel, AnAttachmentWithoutHeaderOrAux) {
  ModelSpec spec = strip_model();
  spec.attachment = AttachmentSpec{};
  spec.attachment->header = false;
  auto model = parse(model_file(spec));
  ASSERT_TRUE(model) << model.error().full();
  EXPECT_EQ(model->flags, 0);
  ASSERT_TRUE(model->attachment);
  EXPECT_FALSE(model->attachment->matrix);
  EXPECT_FALSE(model->attachment->hcoll);
  EXPECT_EQ(model->attachment->word, 0u);
  EXPECT_FALSE(model->attachment->aux);
}

TEST(TileModel, AnAuxBlockNearTheEndHasNoDetailOrTail) {
  ModelSpec spec = strip_model();
  spec.attachment = AttachmentSpec{};
  // Five bytes at the end of the file: kind needs just the first, while detail reaches to byte 15
  // and tail to byte 19. Parts that do not fit are left out instead of failing the model.
  spec.attachment->aux = Bytes{1, 0, 0, 0, 0};
  Bytes file = model_file(spec);
  auto chunks = walk_tile_chunks(file);
  const std::uint64_t aux_at = file.size() - 5 - (file.size() < 64 ? 0 : 0);
  ASSERT_GE(file.size(), 64u);
  auto model = parse_tile_model(file, chunks->front());
  ASSERT_TRUE(model) << model.error().full();
  ASSERT_TRUE(model->attachment && model->attachment->aux);
  EXPECT_EQ(model->attachment->aux->offset, aux_at);
  EXPECT_EQ(model->attachment->aux->kind, 1);
  EXPECT_FALSE(model->attachment->aux->detail);
  EXPECT_FALSE(model->attachment->aux->tail);
}

TEST(TileModel, SizeAndHeaderErrors) {
  TileWriter small;
  // A model needs at least 48 bytes: 16 for the head, 16 for the sub-model header and 16 for one
  // batch header.
  small.chunk("model", Bytes(47, 0));
  expect_error(small.bytes(), "model at 0x0: too small");

  const Bytes good = model_file(strip_model());
  // The chunk claims 48 bytes but the buffer ends 4 bytes into the first batch header.
  auto chunks = walk_tile_chunks(good);
  TileChunk claim = chunks->front();
  claim.size = 48;
  auto cut = parse_tile_model(std::span(good).first(0x34), claim);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "batch header at 0x30+0x10 overruns 0x34");

  for (std::uint32_t code : {0x69020001u, 0x69030000u, 0x6A020000u, 0x00000000u}) {
    Bytes b = good;
    put_u32(b, batch0, code);
    expect_error(b, "batch at 0x30: bad header VIF code");
  }
  Bytes one_quad = good;
  // The batch length at bytes 8 and 9 counts units of 16 bytes and includes the header, so 1
  // leaves no room for entries. A length of 0xFF gives 255 * 16 = 0xff0.
  one_quad[batch0 + 8] = 1;
  one_quad[batch0 + 9] = 0;
  expect_error(one_quad, "batch at 0x30: missing a vertex stream");
  Bytes long_batch = good;
  long_batch[batch0 + 8] = 0xFF;
  expect_error(long_batch, fmt::format("batch at 0x30+0xff0 overruns {:#x}", good.size()));
}

TEST(TileModel, UnpackEntryErrors) {
  const Bytes good = model_file(strip_model());  // four vertices
  struct Case {
    std::uint8_t num, command;
    std::string message;
  };
  // An entry's code has its element count in byte 2 and its command in byte 3, and both are
  // replaced in the first entry, the positions.
  const Case cases[] = {
      {4, 0x6C, "batch at 0x30: unexpected UNPACK 0x6c"},
      {4, 0x73, "batch at 0x30: unknown VIF code 0x73"},
      {4, 0x05, "batch at 0x30: VIF code 0x5 is not an UNPACK"},
      {3, 0x69, "batch at 0x30: UNPACK of 3 elements, header says 4"},
  };
  for (const auto& c : cases) {
    Bytes b = good;
    b[entry0 + 2] = c.num;
    b[entry0 + 3] = c.command;
    expect_error(b, c.message);
  }
  // A batch that ends before its texture coordinates.
  const std::size_t last_entry = good.size() - 32;  // the uv entry: 4 + 16 bytes, padded to 32
  Bytes two_streams = good;
  // Ends the batch where the uv entry starts, so those bytes are still in the file but no longer
  // part of the batch.
  two_streams[batch0 + 8] = static_cast<std::uint8_t>((last_entry - batch0) / 16);
  expect_error(two_streams, "batch at 0x30: missing a vertex stream");
  // An entry whose data runs past the buffer.
  Bytes b = good;
  // The size is checked before the format is matched to a stream: the same 0x6C in the first
  // entry, where 64 bytes fit, is reported as unexpected instead.
  b[last_entry + 3] = 0x6C;                       // V4-32: 64 bytes for four vertices
  b[batch0 + 8] = static_cast<std::uint8_t>((b.size() - batch0) / 16);
  expect_error(b, fmt::format("UNPACK data at {:#x}+0x40 overruns {:#x}", last_entry + 4, b.size()));
}

TEST(TileModel, LinksMustStayInTheChunk) {
  Bytes batch_link = model_file(strip_model());
  // Batch links count from the batch's own header, so this one lands exactly at the end of the
  // file, the first offset that is out.
  put_i32(batch_link, batch0 + 12, static_cast<std::int32_t>(batch_link.size() - batch0));
  expect_error(batch_link, "model at 0x0: batch link out of chunk");
  Bytes backwards = model_file(strip_model());
  put_i32(backwards, batch0 + 12, -0x7FFFFFFF);
  expect_error(backwards, "batch link");

  Bytes part_link = model_file(strip_model());
  // Part links count from the sub-model base at 0x20 and not from the header that holds them.
  put_i32(part_link, 0x20 + 12, static_cast<std::int32_t>(part_link.size() - 0x20));
  expect_error(part_link, "model at 0x0: part link out of chunk");

  // A batch that links back to itself: the vertices it would repeat are more than the buffer holds.
  Bytes cycle = model_file(strip_model());
  put_i32(cycle, batch0 + 12, -16);  // to the sub-model header... which is no batch
  expect_error(cycle, "batch at 0x20: bad header VIF code");
  ModelSpec two = strip_model();
  two.sub_models[0].batches.push_back(two.sub_models[0].batches[0]);
  Bytes loop = model_file(two);
  const std::int32_t second = static_cast<std::int32_t>(loop[batch0 + 8]) * 16;
  put_i32(loop, batch0 + second + 12, -second);  // the second batch leads back to the first
  expect_error(loop, "model at 0x0: more vertices than its buffer holds");

  // Chains that loop without vertices end at the limits of 4096 batches and 256 sub-models.
  ModelSpec empty = one_batch_model(strip_batch({}));
  empty.sub_models[0].batches.push_back(strip_batch({}));
  Bytes batch_loop = model_file(empty);
  // The second batch lies 16 times the first one's length byte further on, and the same distance
  // negated leads back. Empty batches add nothing to the vertex total, so a limit on the number of
  // batches has to stop the loop.
  put_i32(batch_loop, batch0 + 0x10 * batch_loop[batch0 + 8] + 12, -0x10 * batch_loop[batch0 + 8]);
  expect_error(batch_loop, "model at 0x0: more than 4096 batches in a sub-model");

  ModelSpec pair = one_batch_model(strip_batch({}));
  pair.sub_models.push_back(pair.sub_models[0]);
  Bytes sub_loop = model_file(pair);
  std::int32_t second_sub = 0;
  // The first sub-model's link is the second one's offset from 0x20, so storing the same value in
  // the second makes it point to itself.
  std::memcpy(&second_sub, sub_loop.data() + 0x20 + 12, 4);
  put_i32(sub_loop, 0x20 + second_sub + 12, second_sub);  // the second names itself
  expect_error(sub_loop, "model at 0x0: more than 256 sub-models");
  // A zero link ends the chain.
  put_i32(sub_loop, 0x20 + second_sub + 12, 0);
  auto two_subs = parse(sub_loop);
  ASSERT_TRUE(two_subs) << two_subs.error().full();
  EXPECT_EQ(two_subs->sub_models.size(), 2u);
}

TEST(TileModel, AttachmentOverruns) {
  ModelSpec spec = strip_model();
  spec.attachment = AttachmentSpec{};
  spec.attachment->matrix = std::array<float, 16>{};
  spec.attachment->collision = Bytes(16, 0);
  spec.attachment->collision[0] = 'x';
  const Bytes good = model_file(spec);
  ASSERT_TRUE(parse(good)) << parse(good).error().full();
  std::int32_t link = 0;
  std::memcpy(&link, good.data() + 0x20 + 12, 4);
  // A negative link in the sub-model header leads to the attachment: its magnitude counts from
  // 0x20.
  const std::size_t header = 0x20 + static_cast<std::size_t>(-link);

  Bytes matrix = good;
  // In the attachment header, word 0 is the matrix offset, word 1 the collision offset and word 2
  // the collision size; both offsets count from 0x20.
  put_u32(matrix, header, static_cast<std::uint32_t>(good.size()));
  expect_error(matrix, fmt::format("attachment matrix at {:#x}+0x40 overruns {:#x}", 0x20 + good.size(), good.size()));
  Bytes collision = good;
  put_u32(collision, header + 8, 0xFFFFFFFF);
  std::uint32_t c = 0;
  std::memcpy(&c, good.data() + header + 4, 4);
  expect_error(collision, fmt::format("attachment collision at {:#x}+0xffffffff overruns {:#x}", 0x20 + c, good.size()));
  Bytes walk = good;
  walk[0x20 + c + 8] = 1;  // the block's chunk claims a byte it does not have
  // The block is walked as a buffer of its own, so these offsets count from its start and not from
  // the file's.
  expect_error(walk, "chunk at 0x10+0x1 overruns 0x10");
  Bytes at_end = good;
  put_i32(at_end, 0x20 + 12, -static_cast<std::int32_t>(good.size() - 0x20 - 8));
  expect_error(at_end, fmt::format("model attachment at {:#x}+0x10 overruns {:#x}", good.size() - 8, good.size()));
}

TEST(PlaceSubModel, TransformsPositionsNormalsAndWinding) {
  TileSubModel sub;
  sub.positions = {{1, 2, 3}};
  sub.normals = {{0, 1, 0}, {0, 0, 0}};
  sub.indices = {0, 1, 2, 3, 4, 5};
  sub.uvs = {{0.5f, 0.25f}};
  sub.word_a = 9;
  // The point (1, 2, 3) becomes 1 * x + 2 * y + 3 * z + t = (12, 17, 36); the fourth components,
  // set to 9, must not enter.
  const Vec4 x{2, 0, 0, 9}, y{0, 0, 3, 9}, z{0, -1, 0, 9}, t{10, 20, 30, 9};  // scale, then swap y and z
  const auto placed = place_sub_model(sub, x, y, z, t, false);
  EXPECT_EQ(placed.positions[0], (Vec3{12, 17, 36}));
  // Normals go through the cofactors: for (0, 1, 0) that is z cross x = (0, 0, 2), then scaled to
  // length one.
  EXPECT_EQ(placed.normals[0], (Vec3{0, 0, 1}));
  EXPECT_EQ(placed.normals[1], (Vec3{0, 0, 0}));
  EXPECT_EQ(placed.indices, sub.indices);
  EXPECT_EQ(placed.uvs, sub.uvs);
  EXPECT_EQ(placed.word_a, 9);
  const auto flipped = place_sub_model(sub, x, y, z, t, true);
  // The flip swaps the first two indices of each triangle and negates the normals, so winding and
  // normals turn together; positions stay.
  EXPECT_EQ(flipped.indices, (std::vector<std::uint32_t>{1, 0, 2, 4, 3, 5}));
  EXPECT_EQ(flipped.normals[0], (Vec3{0, 0, -1}));
  EXPECT_EQ(flipped.positions[0], placed.positions[0]);
  // Non-uniform scale keeps normals perpendicular: a 45-degree normal under x * 2.
  TileSubModel slope;
  slope.normals = {{0.70710678f, 0.70710678f, 0}};
  // The cofactors give (1, 2, 0) * 0.7071, which normalises to (0.447, 0.894, 0). Applying the
  // matrix itself would give the two components swapped.
  const auto stretched = place_sub_model(slope, {2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, false);
  EXPECT_NEAR(stretched.normals[0][0], 0.4472136f, 1e-6f);
  EXPECT_NEAR(stretched.normals[0][1], 0.8944272f, 1e-6f);
  // The cofactor result is divided by its length, not multiplied by the reciprocal.
  TileSubModel diagonal;
  diagonal.normals = {{5, 5, 0}, {7, 2, 0}};
  const auto unit = place_sub_model(diagonal, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, false);
  EXPECT_EQ(unit.normals[0], (Vec3{0.707106769f, 0.707106769f, 0}));
  EXPECT_EQ(unit.normals[1], (Vec3{0.96152395f, 0.274721116f, 0}));
}

}  // namespace
}  // namespace brenvik::assets

namespace brenvik::assets {
namespace {

TEST(AuxDetail, NamedAccessorsReadTheRawBytes) {
  // Bytes 8..14: anchor offsets -2, 300, -32768; bytes 1..3: 0xFF (-1), 0x04, 0x22.
  const AuxDetail detail{0xFF, 0x04, 0x22, 0.0f, 0x012CFFFEu, 0x8000, 0};
  // The first two offsets are the low and high halves of the word, 0xFFFE = -2 and 0x012C = 300;
  // the third is the separate half, 0x8000 = -32768.
  EXPECT_EQ(detail.anchor_offsets(), (std::array<std::int16_t, 3>{-2, 300, -32768}));
  EXPECT_EQ(detail.signed_byte(), -1);
  EXPECT_EQ(detail.flag_byte(), 0x04);
  EXPECT_EQ(detail.kind_byte(), 0x22);
  // code() reads the bits of the stored word as a float and does not convert its integer value.
  const LineSeg seg{1, 2, std::bit_cast<std::uint32_t>(2.5f)};
  EXPECT_EQ(seg.code(), 2.5f);
}

}  // namespace
}  // namespace brenvik::assets
