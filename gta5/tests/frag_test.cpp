// Fragments from the test fragment builder, a hand-written one, and the vertex element reads.
#include <bit>
#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brenvik/gta5/frag/fragment.hpp"
#include "brenvik/testkit/bytes.hpp"
#include "brenvik/testkit/gta5/fragment_builder.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::gta5 {
namespace {

using testkit::Bytes;
namespace tk = testkit::gta5;

// Position (three f32), normal (four unsigned bytes), first uv (two halves): stride 20.
constexpr std::uint32_t kMask = (1u << 0) | (1u << 3) | (1u << 6);
// The format word holds one four-bit code for each element, at bit 4 × element: code 6 for element
// 0, code 8 for element 3 (bit 12) and code 1 for element 6 (bit 24). It has to name the same
// elements as kMask, since offsets are summed from both.
constexpr std::uint64_t kTypes = (6ull << 0) | (8ull << 12) | (1ull << 24);

// The x argument works as a label. Vertex v has the position (x + v, 2, 3), so a test can tell
// from the first coordinate which geometry came through the parse: triangle(10) gives 10, 11 and
// 12. The three vertices take 3 × 20 = 60 bytes.
tk::GeometrySpec triangle(float x) {
  tk::GeometrySpec g;
  testkit::ByteWriter w;
  for (int v = 0; v < 3; ++v) {
    w.f32(x + v).f32(2).f32(3);
    w.u8(255).u8(0).u8(128).u8(0);
    w.u16(0x3C00).u16(0x3800);  // 1.0, 0.5
  }
  g.vertices = w.take();
  g.vertex_count = 3;
  // The buffer's stride and the declaration's stride are separate fields in the spec so that a
  // test can make them disagree; here both match the 12 + 4 + 4 bytes written above.
  g.buffer_stride = 20;
  g.declaration_stride = 20;
  g.element_mask = kMask;
  g.types = kTypes;
  g.indices = {0, 1, 2};
  g.bone_ids = {4, 5};
  return g;
}

// An empty optional in geometries becomes a null pointer in its slot. The mapping is indexed by
// that same slot and gives each geometry its shader; it may be empty, and then the parsed shader
// index is 0.
tk::ModelSpec model(std::vector<std::optional<tk::GeometrySpec>> geometries, std::vector<std::uint16_t> mapping) {
  tk::ModelSpec m;
  m.geometries = std::move(geometries);
  m.shader_mapping = std::move(mapping);
  m.binding = 0x03000100;
  return m;
}

// Each part carries one irregular case beside the regular ones: a null shader between two real
// ones, a data parameter between two texture parameters, a null geometry pointer and a null model
// pointer. The expectations in CarWithSkeletonLodsAndChildren depend on these exact positions.
tk::DrawableSpec car_drawable() {
  tk::DrawableSpec d;
  // The data parameter stands in the middle on purpose. Its 16 bytes lie before the name hashes,
  // so a reader that left them out of the offset would get wrong hashes.
  tk::ShaderSpec paint{0x11111111, {{0, 0xAAAA, "body_d"}, {1, 0xBBBB, std::nullopt}, {0, 0xCCCC, "body_n"}}};
  d.shaders = std::vector<std::optional<tk::ShaderSpec>>{paint, std::nullopt, tk::ShaderSpec{0x22222222, {}}};
  tk::TextureSpec t;
  t.name = "body_d";
  t.width = t.height = 4;
  t.format = 0x31545844;
  t.data = Bytes(8, 0);
  // The hash is given beside the texture and not computed from "body_d", so a parsed 0x1234 shows
  // that it was read from the dictionary's own hash list.
  d.textures = tk::DictionarySpec{{t}, {0x1234}};
  // The fields are name, rotation, translation, scale, parent and tag. Parent -1 marks the root,
  // and the wheel's parent 0 is the index of the chassis in this list.
  d.bones = std::vector<tk::BoneSpec>{{"chassis", {0, 0, 0, 1}, {0, 0, 0}, {1, 1, 1}, -1, 0},
                                      {"wheel_lf", {0, 0, 0.5f, 1}, {-0.8f, 1.3f, 0.3f}, {1, 1, 1}, 0, 0x1234}};
  // The mapping runs backwards so that slot and result position can't be confused. The third
  // geometry must get mapping[2] = 0; an index counted after dropping the null pointer would pick
  // mapping[1] = 1.
  d.lod_high = tk::ModelListSpec{{model({triangle(0), std::nullopt, triangle(10)}, {2, 1, 0})}, std::nullopt};
  d.lod_med = tk::ModelListSpec{{model({triangle(20)}, {0})}, std::nullopt};
  // The null model comes first, so the one that remains must move to index 0 of the parsed list.
  d.lod_low = tk::ModelListSpec{{std::nullopt, model({triangle(30)}, {})}, std::nullopt};
  return d;
}

tk::FragmentSpec car() {
  tk::FragmentSpec f;
  f.drawable = car_drawable();
  // Twelve floats make three rows of four. The 5, 6 and 7 end the rows, at indices 3, 7 and 11,
  // which shows whether the matrix was read in order.
  f.matrices = std::vector<std::array<float, 12>>{{1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7}};
  tk::PhysicsSpec p;
  p.root_offset = {0.5f, 0.25f, 0};
  // The door has no shaders of its own, so any shaders on the parsed child must come from the main
  // drawable.
  tk::DrawableSpec door;
  door.lod_high = tk::ModelListSpec{{model({triangle(40)}, {0})}, std::nullopt};
  // Three slots cover three cases: a child with a drawable, a null child pointer, and a child
  // whose drawable is absent. Only the null pointer drops the entry, so two children come back
  // while the three offsets below all stay.
  p.children = {tk::ChildSpec{0x0A0A, door}, std::nullopt, tk::ChildSpec{0x0B0B, std::nullopt}};
  p.child_offsets = std::vector<std::array<float, 3>>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  f.physics = p;
  return f;
}

// Builds the file and parses it, for tests that expect success. A failure is recorded with its
// full text and gives an empty Fragment, so the caller must still check the drawable before using
// it. EXPECT is needed here because ASSERT only works in functions that return void.
Fragment parse(const tk::FragmentSpec& spec) {
  auto fragment = parse_fragment(tk::fragment_file(spec));
  EXPECT_TRUE(fragment) << fragment.error().full();
  return fragment ? std::move(*fragment) : Fragment{};
}

TEST(Fragment, CarWithSkeletonLodsAndChildren) {
  const Fragment f = parse(car());
  // The ASSERT lines in this test guard the dereferences and indexing that follow them; with
  // EXPECT a failed parse would go on into an empty optional or vector.
  ASSERT_TRUE(f.drawable);
  const Drawable& d = *f.drawable;

  ASSERT_EQ(d.shaders.size(), 3u);
  EXPECT_EQ(d.shaders[0].name_hash, 0x11111111u);
  ASSERT_EQ(d.shaders[0].params.size(), 2u);  // the data parameter gives no entry
  EXPECT_EQ(d.shaders[0].params[0].name_hash, 0xAAAAu);
  EXPECT_EQ(d.shaders[0].params[0].texture_name, "body_d");
  EXPECT_EQ(d.shaders[0].params[1].name_hash, 0xCCCCu);  // hashes after 48 + 16 bytes
  EXPECT_EQ(d.shaders[0].params[1].texture_name, "body_n");
  EXPECT_EQ(d.shaders[1].name_hash, 0u);  // a null shader keeps its position
  EXPECT_TRUE(d.shaders[1].params.empty());
  EXPECT_EQ(d.shaders[2].name_hash, 0x22222222u);

  ASSERT_EQ(d.textures.size(), 1u);
  EXPECT_EQ(d.textures[0].name, "body_d");
  EXPECT_EQ(d.textures[0].name_hash, 0x1234u);

  ASSERT_EQ(d.bones.size(), 2u);
  EXPECT_EQ(d.bones[1].name, "wheel_lf");
  EXPECT_EQ(d.bones[1].tag, 0x1234);
  EXPECT_EQ(d.bones[1].parent, 0);
  EXPECT_EQ(d.bones[0].parent, -1);
  EXPECT_FLOAT_EQ(d.bones[1].translation[1], 1.3f);
  EXPECT_FLOAT_EQ(d.bones[1].rotation[2], 0.5f);

  ASSERT_EQ(d.lod_high.size(), 1u);
  const Model& high = d.lod_high[0];
  EXPECT_EQ(high.binding, 0x03000100u);
  ASSERT_EQ(high.geometries.size(), 2u);  // the null geometry pointer is skipped...
  EXPECT_EQ(high.geometries[0].shader_index, 2);
  EXPECT_EQ(high.geometries[1].shader_index, 0);  // ...and the next keeps its position 2
  const Geometry& g = high.geometries[1];
  EXPECT_EQ(g.vertex_count, 3u);
  EXPECT_EQ(g.vertices.size(), 60u);
  EXPECT_EQ(g.indices, (std::vector<std::uint16_t>{0, 1, 2}));
  EXPECT_EQ(g.bone_ids, (std::vector<std::uint16_t>{4, 5}));
  EXPECT_EQ(g.declaration.stride, 20);
  EXPECT_EQ(g.declaration.element_mask, kMask);
  // This is triangle(10), so vertex 2 has x = 10 + 2 = 12. It proves that the second parsed
  // geometry is the third slot's data as well as its shader index.
  EXPECT_EQ(read_vertex_element(g, 2, vertex_element::kPosition), (std::array<float, 3>{12, 2, 3}));
  ASSERT_EQ(d.lod_med.size(), 1u);
  ASSERT_EQ(d.lod_low.size(), 1u);  // the null model pointer is skipped
  EXPECT_EQ(read_vertex_element(d.lod_low[0].geometries[0], 0, 0)[0], 30.0f);
  EXPECT_EQ(d.lod_low[0].geometries[0].shader_index, 0);  // no mapping

  ASSERT_EQ(f.bone_matrices.size(), 1u);
  EXPECT_EQ(f.bone_matrices[0][3], 5.0f);
  EXPECT_EQ(f.bone_matrices[0][11], 7.0f);

  ASSERT_TRUE(f.physics);
  EXPECT_EQ(f.physics->root_offset, (std::array<float, 3>{0.5f, 0.25f, 0}));
  ASSERT_EQ(f.physics->children.size(), 2u);  // the null child pointer gives none
  EXPECT_EQ(f.physics->children[0].bone_tag, 0x0A0A);
  ASSERT_TRUE(f.physics->children[0].drawable);
  EXPECT_EQ(f.physics->children[0].drawable->shaders.size(), 3u);  // the main drawable's shaders
  EXPECT_EQ(f.physics->children[0].drawable->shaders[0].params[0].texture_name, "body_d");
  EXPECT_EQ(f.physics->children[1].bone_tag, 0x0B0B);
  EXPECT_FALSE(f.physics->children[1].drawable);
  EXPECT_EQ(f.physics->child_offsets.size(), 3u);  // more offsets than children
  EXPECT_EQ(f.physics->child_offsets[2], (std::array<float, 3>{7, 8, 9}));
}

TEST(Fragment, VersionAndAbsentParts) {
  // The versions on either side of 162 are both refused, so the check is for equality and not for
  // a minimum.
  for (std::uint32_t version : {161u, 163u}) {
    const auto wrong = parse_fragment(tk::fragment_file(car(), version));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().full(), fmt::format("resource version {} (only GTA V's legacy 162 is read)", version));
  }
  // With nothing set, every pointer of the fragment is null. Absent parts are a valid input and
  // parse to empty members, not to an error.
  const Fragment empty = parse(tk::FragmentSpec{});
  EXPECT_FALSE(empty.drawable);
  EXPECT_FALSE(empty.physics);
  EXPECT_TRUE(empty.bone_matrices.empty());
}

TEST(Fragment, ModelCountIsTheOneAtOffsetTen) {
  tk::DrawableSpec d;
  // The trailing 2 contradicts the three models listed, and 3 must come back.
  // RepeatedListsOfSkippedGeometriesCannotMultiplyTheWork writes that deciding count directly, as
  // a u16 at list + 0x0A.
  d.lod_high = tk::ModelListSpec{{model({triangle(0)}, {}), model({triangle(1)}, {}), model({triangle(2)}, {})}, 2};
  tk::FragmentSpec f;
  f.drawable = d;
  EXPECT_EQ(parse(f).drawable->lod_high.size(), 3u);
}

TEST(Fragment, GeometriesWithoutBuffersAreLeftOut) {
  auto no_indices = triangle(1);
  no_indices.null_index_buffer = true;
  auto no_declaration = triangle(2);
  no_declaration.null_declaration = true;
  auto second_pointer = triangle(3);
  second_pointer.data_in_second_pointer = true;
  tk::DrawableSpec d;
  // Slots 0 and 1 are skipped without an error, and slot 2, whose vertex data hangs on the other
  // pointer, is kept. Shader index 9 and x = 3 together prove that the survivor has both its own
  // mapping entry and its own vertices.
  d.lod_high = tk::ModelListSpec{{model({no_indices, no_declaration, second_pointer}, {7, 8, 9})}, std::nullopt};
  tk::FragmentSpec f;
  f.drawable = d;
  const Fragment parsed = parse(f);
  ASSERT_EQ(parsed.drawable->lod_high[0].geometries.size(), 1u);
  const Geometry& g = parsed.drawable->lod_high[0].geometries[0];
  EXPECT_EQ(g.shader_index, 9);
  EXPECT_EQ(read_vertex_element(g, 0, 0)[0], 3.0f);
}

TEST(Fragment, VertexCountBeyondTheBytesFailsTheGeometry) {
  auto huge = triangle(0);
  // The count fits in 32 bits but 4000000000 × 20 = 80000000000 doesn't; a 32-bit product would
  // wrap to 2690588672. The size has to be computed in 64 bits for the message to be right.
  huge.vertex_count = 4000000000u;  // the buffer's stride 0 copies nothing, the declaration says 20
  huge.buffer_stride = 0;
  tk::DrawableSpec d;
  d.lod_high = tk::ModelListSpec{{model({triangle(1), huge}, {})}, std::nullopt};
  tk::FragmentSpec f;
  f.drawable = d;
  const auto failed = parse_fragment(tk::fragment_file(f));
  ASSERT_FALSE(failed);
  // The number in the message is the geometry's slot in its model, counted from 0. One bad
  // geometry fails the whole parse, unlike one without buffers, which is left out.
  EXPECT_EQ(failed.error().full(), "geometry 1: 4000000000 vertices of 20 bytes need 80000000000 bytes, 0 are present");

  auto past = triangle(0);
  past.vertex_count = 100;  // 100 x 20 bytes are not in the graphics segment
  d.lod_high = tk::ModelListSpec{{model({past}, {})}, std::nullopt};
  f.drawable = d;
  const auto outside = parse_fragment(tk::fragment_file(f));
  ASSERT_FALSE(outside);
  EXPECT_THAT(outside.error().full(), testing::MatchesRegex("geometry 0: pointer 0x6[0-9a-f]+ \\+ 2000 past the resource"));
}

TEST(Fragment, RepeatedRecordsCannotMultiplyTheData) {
  // One geometry of 60 000 vertex bytes named 65 535 times by one model: the parse stops once
  // it would copy far more than the resource holds.
  tk::ResourceBuilder b;
  // The root must be the first allocation, because the parser takes the start of the system
  // segment as the fragment. Its drawable pointer lies at +0x30.
  const auto root = b.system(0x100);
  tk::DrawableSpec d;
  auto big = triangle(0);
  // 60000 bytes at stride 20 are exactly 3000 vertices, so the geometry is valid by itself and
  // only its repetition can fail the parse.
  big.vertices.resize(60000);
  big.vertex_count = 3000;
  d.lod_high = tk::ModelListSpec{{model({big}, {})}, std::nullopt};
  const auto drawable = tk::write_drawable(b, d);
  b.put<std::uint64_t>(root + 0x30, drawable);
  // The first build exists only to look up addresses: it is inflated and its pointers are
  // followed. The builder is then patched at those addresses and built again, which works as long
  // as later allocations don't move earlier ones.
  auto r = inflate_rsc7(b.build(162));
  // The path is drawable + 0x50 to the high list, the list to its array of model pointers, the
  // first model's +0x08 to its array of geometry pointers, and from there to the geometry.
  const auto list = read_u64(*r, drawable + 0x50).value();
  const auto models = read_u64(*r, list).value();
  const auto m = read_u64(*r, models).value();
  const auto geometries = read_u64(*r, m + 0x08).value();
  const auto geometry = read_u64(*r, geometries).value();
  const auto repeated = b.system(8 * 65535);
  // All pointers name the same geometry. The file grows by only 8 × 65535 = 524280 bytes before
  // compression, but copying each reference would take 65535 × 60000 = 3932100000 bytes.
  for (std::uint64_t i = 0; i < 65535; ++i) b.put<std::uint64_t>(repeated + 8 * i, geometry);
  b.put<std::uint64_t>(m + 0x08, repeated);
  // The count is a u16, so 65535 is the most that one model can claim. The pointer array must be
  // replaced along with it, or the parser would read past the single original entry.
  b.put<std::uint16_t>(m + 0x10, 65535);
  const auto failed = parse_fragment(b.build(162));
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().full(), testing::HasSubstr("refers to more data than it holds"));
}

TEST(Fragment, RepeatedListsOfSkippedGeometriesCannotMultiplyTheWork) {
  // One model named 65 535 times, whose 65 535 geometry pointers all name one geometry without
  // a vertex buffer: nothing is copied, but the walk would take billions of steps.
  tk::ResourceBuilder b;
  const auto root = b.system(0x100);
  tk::DrawableSpec d;
  d.lod_high = tk::ModelListSpec{{model({triangle(0)}, {})}, std::nullopt};
  const auto drawable = tk::write_drawable(b, d);
  b.put<std::uint64_t>(root + 0x30, drawable);
  auto r = inflate_rsc7(b.build(162));
  const auto list = read_u64(*r, drawable + 0x50).value();
  const auto m = read_u64(*r, read_u64(*r, list).value()).value();
  const auto geometry = read_u64(*r, read_u64(*r, m + 0x08).value()).value();
  // Clearing the vertex buffer pointer makes the parser skip this geometry, so a limit on copied
  // bytes alone would never be reached. The steps of the walk must count towards the limit too:
  // 65535 × 65535 = 4294836225.
  b.put<std::uint64_t>(geometry + 0x18, 0);
  const auto geometries = b.system(8 * 65535);
  const auto models = b.system(8 * 65535);
  for (std::uint64_t i = 0; i < 65535; ++i) {
    b.put<std::uint64_t>(geometries + 8 * i, geometry);
    b.put<std::uint64_t>(models + 8 * i, m);
  }
  b.put<std::uint64_t>(m + 0x08, geometries);
  b.put<std::uint16_t>(m + 0x10, 65535);
  // Both levels are swapped only after the model has been patched, and since every list entry is
  // that one model, each visit meets the full geometry array again.
  b.put<std::uint64_t>(list, models);
  b.put<std::uint16_t>(list + 0x0A, 65535);
  const auto failed = parse_fragment(b.build(162));
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().full(), testing::HasSubstr("refers to more data than it holds"));
}

TEST(Fragment, HandWrittenMatrixSetAndShortSystemSegment) {
  // The fragment type by hand: drawable 0, the matrix set at 0x100 with one matrix.
  testkit::ByteWriter sys;
  // The matrix set's pointer sits at 0xA8 and takes 8 bytes, so 0x100 - 0xB0 zeros bring the
  // writer to offset 0x100. Pointers into the system segment are its offset plus 0x50000000.
  sys.zeros(0xA8).u64(0x50000100).zeros(0x100 - 0xB0);
  // The count byte lies at +0x10 of the set and the matrices start at +0x20: 0x10 zeros, the
  // count, then 0xF zeros.
  sys.zeros(0x10).u8(1).zeros(0xF);
  for (int k = 0; k < 12; ++k) sys.f32(static_cast<float>(k));
  Bytes body = sys.take();
  // The matrix ends at 0x150 = 336 bytes. Padding to 512 makes the body match the length written
  // into the deflate block below.
  body.resize(512, 0);
  testkit::ByteWriter file;
  file.raw("RSC7").u32(162).u32(0x08000000).u32(0);
  // This is a raw deflate stream with one stored block: the byte 1 marks it as final and
  // uncompressed, then come the length and its one's complement, both little-endian, and the bytes
  // as they are. No compressor takes part, so the expected layout doesn't depend on one.
  file.u8(1).u16(512).u16(static_cast<std::uint16_t>(~512u)).raw(body);
  const auto f = parse_fragment(file.bytes());
  ASSERT_TRUE(f) << f.error().full();
  EXPECT_FALSE(f->drawable);
  ASSERT_EQ(f->bone_matrices.size(), 1u);
  EXPECT_EQ(f->bone_matrices[0][11], 11.0f);

  // A system segment of 0x30 bytes (an empty stream) fails at the drawable pointer.
  const auto short_system = parse_fragment(tk::rsc7_file(162, 0, 0, tk::raw_deflate(Bytes(0x30, 0))));
  ASSERT_FALSE(short_system);
  // The drawable pointer takes the 8 bytes from 0x30 on. The message gives the address that was
  // read and the length that was asked for.
  EXPECT_EQ(short_system.error().full(), "pointer 0x50000030 + 8 past the resource");
}

TEST(Fragment, LongBoneNamesAreCut) {
  tk::DrawableSpec d;
  // Only the name is set. Of its 1500 characters 1025 are kept, so an overlong name shortens
  // instead of failing the parse.
  d.bones = std::vector<tk::BoneSpec>{{std::string(1500, 'x')}};
  tk::FragmentSpec f;
  f.drawable = d;
  EXPECT_EQ(parse(f).drawable->bones[0].name.size(), 1025u);
}

TEST(Fragment, FileReadingNamesThePath) {
  testkit::TempDir dir;
  dir.write("car.yft", tk::fragment_file(car()));
  const auto read = read_fragment_file(dir.path(), "car.yft");
  ASSERT_TRUE(read) << read.error().full();
  EXPECT_TRUE(read->drawable);
  const auto missing = read_fragment_file(dir.path(), "car_hi.yft");
  ASSERT_FALSE(missing);
  // A file that can't be opened is named by its full path, while one that fails to parse, as
  // below, is named by the relative path that was asked for.
  EXPECT_EQ(missing.error().message(), (dir.path() / "car_hi.yft").string());
  // Twenty bytes are more than the 16-byte header, so the wrong magic is what fails here.
  dir.write("bad.yft", Bytes(20, 0));
  EXPECT_EQ(read_fragment_file(dir.path(), "bad.yft").error().full(), "bad.yft: not an RSC7 resource");
}

// Makes a Geometry without a parse, to test the element reads alone. The vertex count is the
// number of whole strides in the bytes, so 12 bytes at stride 12 give 1; the max keeps a stride of
// 0 from dividing by zero.
Geometry geometry_with(std::uint64_t types, std::uint32_t mask, Bytes vertices, std::uint16_t stride) {
  Geometry g;
  g.vertices = std::move(vertices);
  g.declaration = {mask, stride, types};
  g.vertex_count = static_cast<std::uint32_t>(g.vertices.size() / std::max<std::uint16_t>(stride, 1));
  return g;
}

TEST(VertexElements, DecodingAndFallbacks) {
  // Position as four halves (code 3), normals as unsigned (8) or signed (10) bytes.
  const Bytes halves = {0x00, 0x3C, 0x00, 0xC0, 0x00, 0x38, 0x00, 0x00, 255, 0, 128, 0};
  // The mask has elements 0 and 3. The halves are 1, -2, 0.5 and 0 and take 8 bytes, so the normal
  // starts at byte 8 and the stride is 12.
  const auto g8 = geometry_with((3ull << 0) | (8ull << 12), 0b1001, halves, 12);
  EXPECT_EQ(read_vertex_element(g8, 0, 0), (std::array<float, 3>{1, -2, 0.5f}));
  const auto n = read_vertex_element(g8, 0, 3);
  // An unsigned byte b maps to b / 255 × 2 - 1: 255 gives 1, 0 gives -1, and 128 gives about
  // 0.0039, because no byte maps exactly to 0.
  EXPECT_FLOAT_EQ(n[0], 1.0f);
  EXPECT_FLOAT_EQ(n[1], -1.0f);
  EXPECT_NEAR(n[2], 0.0039f, 1e-4);
  // There is only one vertex, so vertex 1 is read as zero bytes. These still pass through the
  // mapping, which turns an unsigned 0 into -1; the signed form below gives 0 for the same case.
  EXPECT_EQ(read_vertex_element(g8, 1, 3), (std::array<float, 3>{-1, -1, -1}));

  const auto g10 = geometry_with((3ull << 0) | (10ull << 12), 0b1001, halves, 12);
  const auto s = read_vertex_element(g10, 0, 3);
  // Signed bytes are divided by 127. The byte 255 is -1 and the byte 128 is -128, whose result of
  // about -1.008 is not clamped to -1.
  EXPECT_FLOAT_EQ(s[0], -1.0f / 127);
  EXPECT_FLOAT_EQ(s[2], -128.0f / 127);
  EXPECT_EQ(read_vertex_element(g10, 1, 3), (std::array<float, 3>{0, 0, 0}));

  // Code 7 gives the first three floats; code 2 is not decoded.
  testkit::ByteWriter w;
  w.f32(1).f32(2).f32(3).f32(4);
  const auto g7 = geometry_with(7, 1, w.bytes(), 16);
  EXPECT_EQ(read_vertex_element(g7, 0, 0), (std::array<float, 3>{1, 2, 3}));
  // The bytes are there, but an undecoded code gives zeros and not an error.
  EXPECT_EQ(read_vertex_element(geometry_with(2, 1, w.bytes(), 16), 0, 0), (std::array<float, 3>{0, 0, 0}));

  // The uv offset counts elements up to 5: position (12) and normal (4) come first.
  const auto uv = geometry_with((6ull << 0) | (8ull << 12) | (1ull << 24), kMask, triangle(0).vertices, 20);
  const auto first = read_vertex_half4(uv, 0, 6);
  // Only two halves belong to the uv. The read takes four, so the other two come from the start of
  // the next vertex and aren't checked.
  EXPECT_EQ(first[0], 1.0f);
  EXPECT_EQ(first[1], 0.5f);
  EXPECT_EQ(read_vertex_half4(uv, 2, 6), (std::array<float, 4>{0, 0, 0, 0}));  // runs past the end
  // The offset arithmetic must not wrap. In 64 bits, UINT64_MAX × 20 + 16 becomes -4, and adding
  // the 8 bytes to read gives 4, which would look like it lies inside the 60 bytes.
  EXPECT_EQ(read_vertex_half4(uv, UINT64_MAX, 6), (std::array<float, 4>{0, 0, 0, 0}));
}

TEST(HalfFloat, ExactConversion) {
  EXPECT_EQ(half_to_f32(0x3C00), 1.0f);
  const float negative_zero = half_to_f32(0x8000);
  EXPECT_EQ(negative_zero, 0.0f);
  // -0.0 compares equal to 0.0, so only the sign bit shows that the sign was kept.
  EXPECT_TRUE(std::signbit(negative_zero));
  // The smallest and the largest subnormal, 1 and 1023 units of 2^-24. They have no implicit
  // leading one and need normalising on the way to f32.
  EXPECT_EQ(half_to_f32(0x0001), std::ldexp(1.0f, -24));
  EXPECT_EQ(half_to_f32(0x03FF), 1023 * std::ldexp(1.0f, -24));
  EXPECT_EQ(half_to_f32(0x7C00), INFINITY);
  EXPECT_EQ(half_to_f32(0xFC00), -INFINITY);
  // The largest finite half, one bit pattern below infinity.
  EXPECT_EQ(half_to_f32(0x7BFF), 65504.0f);
  // A NaN keeps its payload in the high mantissa bits and is quiet.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(half_to_f32(0x7C01)), 0x7FC02000u);
  // The half's mantissa moves up by 13 bits: 0x200 becomes 0x400000, which is the quiet bit
  // itself, so nothing else is set. Above, 1 becomes 0x2000 and the quiet bit is added to it.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(half_to_f32(0xFE00)), 0xFFC00000u);
}

}  // namespace
}  // namespace brenvik::gta5
