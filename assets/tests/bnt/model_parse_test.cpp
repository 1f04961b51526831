/*
 * Assembles chunks byte by byte and checks what parse_bnt_model makes of them. vtx, packet and
 * mesh_header build the pieces from the inside out, one_mesh_model joins them into a submodel, and
 * parse_chunks and parse_submodel wrap the bytes in a file and read it. Mesh links count from
 * offset 16 of the chunk, where the first mesh header lies, while packet links count from the
 * packet that holds them. A negative mesh link marks the last mesh and gives the trailer's place;
 * a packet link of 0 ends the chain.
 */
#include "brenvik/assets/bnt/model.hpp"

#include <cstring>

#include <gtest/gtest.h>

#include "brenvik/assets/gim/encode.hpp"
#include "brenvik/testkit/models/bnt_file.hpp"

namespace brenvik::assets {
namespace {

using testkit::BntFileWriter;
using testkit::Bytes;
using testkit::ByteWriter;
using testkit::put_vif_code;
using Tri = std::array<std::uint32_t, 3>;

// The uv follows from the position, so a mixed-up vertex shows in both. The lowest bits of the
// normal's x and z steer strip decoding: a set z bit closes a triangle, and a set x bit swaps its
// first two corners when the winding word is negative.
BntVertex vtx(std::int16_t x, std::int16_t y, std::int16_t z, std::int8_t nx = 0, std::int8_t nz = 0) {
  return BntVertex{{std::int16_t(x * 2), std::int16_t(y * 3)}, {x, y, z}, {nx, 64, nz}};
}

// One packet as the game stores it: header UNPACK, then the position, normal and uv streams.
Bytes packet(const std::vector<BntVertex>& v, std::int16_t winding, std::int32_t link) {
  const auto n = static_cast<std::uint8_t>(v.size());
  ByteWriter body;
  // Each stream is a VIF code plus tightly packed components, zero-filled to a quadword. Three
  // vertices give 4 + 18 = 22 bytes of positions in 32, 4 + 9 = 13 of normals in 16 and 4 + 12 =
  // 16 of uvs, which makes 64 in all.
  auto stream = [&](std::uint8_t cmd, auto&& put) {
    const auto from = body.size();
    put_vif_code(body, 0, n, cmd);
    for (const auto& x : v) put(x);
    while ((body.size() - from) % 16) body.u8(0);
  };
  // The UNPACK formats are V3-16 for positions, V3-8 for normals and V2-16 for uvs.
  stream(0x69, [&](const BntVertex& x) { for (auto c : x.position) body.i16(c); });
  stream(0x6A, [&](const BntVertex& x) { for (auto c : x.normal) body.put(c); });
  stream(0x65, [&](const BntVertex& x) { for (auto c : x.uv) body.i16(c); });
  ByteWriter out;
  // NUM 2 in V3-16 covers the 12 header bytes after the code: count, winding, size, a zero and the
  // link. The size is in quadwords and counts the header too, 1 + 64 / 16 = 5 for three vertices.
  put_vif_code(out, 0, 2, 0x69);
  out.u16(n).i16(winding).u16(static_cast<std::uint16_t>(1 + body.size() / 16)).u16(0).i32(link);
  out.raw(body.bytes());
  return out.take();
}

Bytes mesh_header(std::uint16_t a, std::int16_t winding, std::uint16_t b, std::int32_t link) {
  ByteWriter out;
  out.u16(a).i16(winding).u32(0).u16(b).u16(0).i32(link);
  return out.take();
}

// Bounds, one mesh of the given packets (chained in order), trailer of the given kind.
Bytes one_mesh_model(const std::vector<Bytes>& packets, std::uint8_t kind = 7) {
  std::size_t size = 0;
  for (const auto& p : packets) size += p.size();
  ByteWriter out;
  out.f32(1).f32(2).f32(3).f32(4);
  // The header lies at 16 and the trailer at 32 + size, a distance of 16 + size; the minus sign
  // marks the last mesh. One 80-byte packet gives link -96 and a trailer at 112.
  out.raw(mesh_header(0x22, -1, 0x33, -static_cast<std::int32_t>(16 + size)));
  for (const auto& p : packets) out.raw(p);
  out.u8(kind).fill(15, 0x5A);
  return out.take();
}

Result<BntModel> parse_chunks(BntFileWriter& file) {
  // Static, so the file's bytes outlive the call that returns the model; the next call replaces
  // them.
  static Bytes storage;
  storage = file.finish();
  return parse_bnt_model(storage);
}

Result<BntSubmodel> parse_submodel(const Bytes& data, std::uint32_t value = 0) {
  BntFileWriter file;
  file.chunk("model", data, value);
  auto model = parse_chunks(file);
  if (!model) return std::unexpected(model.error());
  return model->submodels.at(0);
}

// A record is 128 bytes: the matrix starts at 32, the submodel number at 96, the tail at 0x68 and
// the end marker at 0x74. A marker of -1 ends the list.
Bytes instance_record(std::uint32_t submodel, std::int32_t end_marker, float tx = 0) {
  ByteWriter out;
  out.f32(0.5f).f32(0.25f).f32(0.125f).u32(0);
  out.f32(1).f32(2).f32(3).u32(0);
  // Elements 0, 5, 10 and 15 are 1, which makes an identity matrix, with tx in element 12.
  for (int i = 0; i < 16; ++i) out.f32(i == 12 ? tx : static_cast<float>(i % 5 == 0));
  out.u32(submodel).u32(0).u16(0xBEEF).zeros(10).i32(end_marker).zeros(8);
  return out.take();
}

Bytes tags_chunk(std::initializer_list<const char*> names) {
  ByteWriter out;
  out.u32(0xCCCCCCCC).u32(static_cast<std::uint32_t>(names.size()));
  std::int16_t x = 10;
  for (const char* name : names) out.fixed_text(name, 4).i16(x++).i16(0).i16(0).u16(0);
  return out.take();
}

TEST(BntModelParse, OnlyFileEndGivesAnEmptyModel) {
  BntFileWriter file;
  auto model = parse_chunks(file);
  ASSERT_TRUE(model) << model.error().full();
  EXPECT_EQ(*model, BntModel{});
}

// The kinds differ on a repeated chunk: a later tags or collis chunk replaces the earlier one,
// while so_ctr chunks pile up in file order. Chunks with an unknown or empty tag are skipped.
TEST(BntModelParse, ChunkKindsAndTheirReplacementRules) {
  BntFileWriter file;
  Bytes instances = instance_record(4, 0);
  const Bytes last = instance_record(5, -1, 9.5f);
  instances.insert(instances.end(), last.begin(), last.end());
  // The chunk's value is the index of the set, so set 3 alone makes the list four long, with three
  // empty sets in front.
  file.chunk("instanc", instances, 3);
  file.chunk("tags", tags_chunk({"AAAA"}));
  file.chunk("tags", tags_chunk({"ST01", "DH01"}));
  file.chunk("collis", Bytes{1}, 5);
  file.chunk("collis", Bytes{2, 3}, 6);
  file.chunk("so_ctr", Bytes{4}, 0x12345678);
  file.chunk("so_ctr", Bytes{5}, 2);
  file.chunk("nrmpng", Bytes{0x89, 'P'}, 0xABCD0042);
  file.chunk("unknown", Bytes{9, 9});
  file.chunk("", Bytes{9});
  auto model = parse_chunks(file);
  ASSERT_TRUE(model) << model.error().full();
  ASSERT_EQ(model->instance_sets.size(), 4u);
  EXPECT_TRUE(model->instance_sets[0].empty());
  EXPECT_TRUE(model->instance_sets[2].empty());
  ASSERT_EQ(model->instance_sets[3].size(), 2u);
  const auto& i = model->instance_sets[3][1];
  EXPECT_EQ(i.submodel, 5u);
  EXPECT_EQ(i.tail, 0xBEEF);
  EXPECT_EQ(i.vector_a, (std::array<float, 3>{0.5f, 0.25f, 0.125f}));
  EXPECT_EQ(i.scale, (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(i.matrix[12], 9.5f);
  EXPECT_EQ(i.matrix[5], 1.0f);
  ASSERT_EQ(model->tags.size(), 2u);
  EXPECT_EQ(model->tags[0].name, "ST01");
  ASSERT_TRUE(model->collision);
  EXPECT_EQ(model->collision->value, 6u);
  EXPECT_EQ(model->collision->data, (Bytes{2, 3}));
  ASSERT_EQ(model->so_ctr.size(), 2u);
  EXPECT_EQ(model->so_ctr[0].value, 0x12345678u);
  ASSERT_EQ(model->nrmpng.size(), 1u);
  EXPECT_EQ(model->nrmpng[0].value, 0x0042);
  EXPECT_FALSE(model->left_hand_drive);
}

TEST(BntModelParse, InstanceListsEndAtTheirMarker) {
  {
    BntFileWriter file;  // a second record behind the marked one is ignored
    Bytes data = instance_record(1, -1);
    const Bytes more = instance_record(2, 1);
    data.insert(data.end(), more.begin(), more.end());
    file.chunk("instanc", data, 0);
    auto model = parse_chunks(file);
    ASSERT_TRUE(model) << model.error().full();
    ASSERT_EQ(model->instance_sets.at(0).size(), 1u);
  }
  struct Case {
    Bytes data;
    std::uint32_t value;
    const char* message;
  };
  // A whole record whose marker is 0, then 127 bytes: one short of the next record, so the list
  // runs out before it meets -1.
  Bytes unterminated = instance_record(1, 0);
  unterminated.resize(unterminated.size() + 127);
  const Case cases[] = {
      {unterminated, 0, "instance list not terminated"},
      {{}, 0, "instance list not terminated"},
      {instance_record(1, -1), 16, "instance set index 16"},
  };
  for (const auto& c : cases) {
    BntFileWriter file;
    file.chunk("instanc", c.data, c.value);
    auto model = parse_chunks(file);
    ASSERT_FALSE(model) << c.message;
    EXPECT_EQ(model.error().message(), c.message);
  }
}

TEST(BntModelParse, Gim64PaddingAndErrors) {
  RgbaImage image{.pixels = Bytes(8 * 8 * 4, 200), .width = 8, .height = 8};
  const Bytes gim = *encode_gim_truecolour(image);
  // The upper half of the gim64 value counts 16-byte units of padding before the image: 2 stands
  // for these 32 bytes. The value itself is kept whole.
  Bytes padded(32, 0xEE);
  padded.insert(padded.end(), gim.begin(), gim.end());
  {
    BntFileWriter file;
    file.chunk("gim64", padded, 0x00020007);
    file.chunk("gim64", gim, 3);
    auto model = parse_chunks(file);
    ASSERT_TRUE(model) << model.error().full();
    ASSERT_EQ(model->textures.size(), 2u);
    EXPECT_EQ(model->textures[0].value, 0x00020007u);
    EXPECT_EQ(model->textures[0].gim, model->textures[1].gim);
  }
  {
    BntFileWriter file;
    // Padding as long as the chunk is already refused, since no byte of an image would be left.
    file.chunk("gim64", Bytes(32, 0), 0x00020000);
    auto model = parse_chunks(file);
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error().message(), "gim64 padding exceeds chunk");
  }
  {
    BntFileWriter file;
    // Three bytes here put the next chunk header at 16 + 3 = 0x13, the address the error names.
    file.chunk("so_ctr", Bytes(3, 0));
    file.chunk("gim64", Bytes(40, 0), 0);
    auto model = parse_chunks(file);
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error().chain(), (std::vector<std::string>{"gim64 at 0x13", "GIM too small"}));
  }
}

TEST(BntModelParse, SubmodelFieldsAndPacketChains) {
  const std::vector<BntVertex> a = {vtx(0, 0, 0), vtx(10, 0, 0), vtx(0, 10, 0, 0, 1)};
  const std::vector<BntVertex> b = {vtx(0, 0, 5), vtx(10, 0, 5), vtx(0, 10, 5, 1, 1), vtx(10, 10, 5, 0, 1)};
  // The link to the next packet equals this packet's own size, which does not depend on the link,
  // so a first build with link 0 measures it.
  const auto first_size = static_cast<std::int32_t>(packet(a, -1, 0).size());
  const Bytes first = packet(a, -1, first_size);
  auto sub = parse_submodel(one_mesh_model({first, packet(b, -1, 0)}), 0x2A << 2 | 3);
  ASSERT_TRUE(sub) << sub.error().full();
  EXPECT_EQ(sub->number, 0x2Au);
  EXPECT_EQ(sub->flags, 3u);
  EXPECT_EQ(sub->kind, 7);
  EXPECT_EQ(sub->trailer[1], 0x5A);
  EXPECT_EQ(sub->bounds, (std::array<float, 4>{1, 2, 3, 4}));
  ASSERT_EQ(sub->meshes.size(), 1u);
  const auto& mesh = sub->meshes[0];
  EXPECT_EQ(mesh.header_a, 0x22);
  EXPECT_EQ(mesh.winding, -1);
  EXPECT_EQ(mesh.header_b, 0x33);
  EXPECT_EQ(mesh.packet_count, 2u);
  ASSERT_EQ(mesh.vertices.size(), 7u);
  EXPECT_EQ(mesh.vertices[4], b[1]);
  // Indices count from the mesh's first vertex; the second packet's x bit swaps its first triangle.
  EXPECT_EQ(mesh.triangles, (std::vector<Tri>{{0, 1, 2}, {4, 3, 5}, {4, 5, 6}}));
}

TEST(BntModelParse, MeshChainFollowsForwardLinks) {
  const std::vector<BntVertex> v = {vtx(0, 0, 0), vtx(10, 0, 0), vtx(0, 10, 0, 0, 1)};
  const Bytes p = packet(v, -1, 0);
  ByteWriter out;
  out.zeros(16);
  // With an 80-byte packet mesh 2 starts at 128 and the trailer at 224, so the links are 112 and
  // -208. The second link also counts from 16 and not from mesh 2's own header.
  const auto second = static_cast<std::int32_t>(16 + 16 + p.size() + 16);  // a 16-byte gap before mesh 2
  // The zeros after the packet show that the next header is found by the link and not by where the
  // packets end.
  out.raw(mesh_header(1, -1, 0, second - 16)).raw(p).zeros(16);
  const auto trailer = static_cast<std::int32_t>(second + 16 + p.size());
  out.raw(mesh_header(2, 5, 0, 16 - trailer)).raw(p);
  out.u8(34).zeros(15);
  auto sub = parse_submodel(out.take());
  ASSERT_TRUE(sub) << sub.error().full();
  ASSERT_EQ(sub->meshes.size(), 2u);
  EXPECT_EQ(sub->meshes[0].header_a, 1);
  EXPECT_EQ(sub->meshes[1].header_a, 2);
  EXPECT_EQ(sub->meshes[1].winding, 5);
  EXPECT_EQ(sub->kind, 34);
}

// `meshes` mesh headers, each with a 3-vertex packet that links on into one shared chain of
// `shared` packets of 100 vertices at the chunk's end.
Bytes meshes_sharing_a_chain(int meshes, int shared) {
  const std::vector<BntVertex> small = {vtx(0, 0, 0), vtx(10, 0, 0), vtx(0, 10, 0, 0, 1)};
  std::vector<BntVertex> large;
  // The z bits stay clear, so the large packets add vertices but no triangles.
  for (int i = 0; i < 100; ++i) large.push_back(vtx(static_cast<std::int16_t>(i), static_cast<std::int16_t>(i % 2), 0));
  const auto small_size = static_cast<std::int64_t>(packet(small, -1, 0).size());
  const auto large_size = static_cast<std::int32_t>(packet(large, -1, 0).size());
  const std::int64_t mesh_size = 16 + small_size;
  const std::int64_t chain = 16 + meshes * mesh_size;
  ByteWriter out;
  out.f32(1).f32(2).f32(3).f32(4);
  for (int m = 0; m < meshes; ++m) {
    const std::int64_t at = 16 + m * mesh_size;
    const std::int64_t trailer = chain + std::int64_t{shared} * large_size;
    const std::int64_t link = m + 1 < meshes ? at + mesh_size - 16 : 16 - trailer;
    out.raw(mesh_header(0, -1, 0, static_cast<std::int32_t>(link)));
    // Measured from this packet's start at at + 16, so the link shrinks from mesh to mesh and
    // leads to the same chain each time.
    out.raw(packet(small, -1, static_cast<std::int32_t>(chain - (at + 16))));
  }
  for (int k = 0; k < shared; ++k) out.raw(packet(large, -1, k + 1 < shared ? large_size : 0));
  out.u8(7).zeros(15);
  return out.take();
}

TEST(BntModelParse, MeshesSharingAPacketChainDecodeNoMoreThanTheFile) {
  // One mesh that links on into the chain decodes it...
  auto one = parse_submodel(meshes_sharing_a_chain(1, 4));
  // A large packet takes 16 + 608 + 304 + 416 = 1344 bytes, so one mesh covers 80 + 4 * 1344 =
  // 5456 bytes of packets, less than its file holds.
  ASSERT_TRUE(one) << one.error().full();
  ASSERT_EQ(one->meshes.size(), 1u);
  EXPECT_EQ(one->meshes[0].vertices.size(), 3u + 4 * 100);
  // ...a second one decoding it again passes the file's size...
  auto two = parse_submodel(meshes_sharing_a_chain(2, 4));
  // Two meshes would cover 2 * 5456 = 10912 bytes of packets in a file of about 5.6 KB.
  ASSERT_FALSE(two);
  EXPECT_NE(two.error().root_cause().find("the meshes decode more bytes than the file holds"), std::string::npos);
  // ...but 400 meshes over a chain of 40 packets would decode 16,000 packets from a 100 KB file.
  auto many = parse_submodel(meshes_sharing_a_chain(400, 40));
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().chain().front(), "model at 0x0");
  EXPECT_NE(many.error().root_cause().find("the meshes decode more bytes than the file holds"), std::string::npos)
      << many.error().full();
}

TEST(BntModelParse, StripDecoding) {
  struct Case {
    const char* name;
    std::vector<BntVertex> v;
    std::int16_t winding;
    std::vector<Tri> expected;
  };
  // A winding word of -1 takes the order from the closing vertex's x bit; 0 and 0x7FFF take it
  // from the normals. There is no built-in flip on odd steps: in the last case {2, 1, 3} is
  // swapped because vertex 3 has its x bit set, and vertex 4 closes nothing because its z bit is
  // clear.
  const Case cases[] = {
      {"explicit winding, x bit 0", {vtx(0, 0, 0), vtx(10, 0, 0), vtx(0, 10, 0, 0, 1)}, -1, {{0, 1, 2}}},
      {"explicit winding, x bit 1", {vtx(0, 0, 0), vtx(10, 0, 0), vtx(0, 10, 0, 1, 1)}, -1, {{1, 0, 2}}},
      {"closing bit clear", {vtx(0, 0, 0), vtx(10, 0, 0), vtx(0, 10, 0, 0, 0)}, -1, {}},
      {"two equal positions", {vtx(0, 0, 0), vtx(0, 0, 0), vtx(0, 10, 0, 0, 1)}, -1, {}},
      {"collinear", {vtx(0, 0, 0), vtx(5, 5, 5), vtx(10, 10, 10, 0, 1)}, -1, {}},
      // Cross product (10,0,0) x (0,10,0) = +z: normals towards +z keep the order, towards -z swap.
      {"normals agree", {vtx(0, 0, 0, 0, 127), vtx(10, 0, 0, 0, 127), vtx(0, 10, 0, 0, 127)}, 0, {{0, 1, 2}}},
      {"normals disagree", {vtx(0, 0, 0, 0, -127), vtx(10, 0, 0, 0, -127), vtx(0, 10, 0, 0, -127)}, 0x7FFF, {{1, 0, 2}}},
      {"several steps", {vtx(0, 0, 0), vtx(10, 0, 0), vtx(0, 10, 0, 0, 1), vtx(10, 10, 0, 1, 1), vtx(5, 20, 0, 0, 0)},
       -1, {{0, 1, 2}, {2, 1, 3}}},
  };
  for (const auto& c : cases) {
    auto sub = parse_submodel(one_mesh_model({packet(c.v, c.winding, 0)}));
    ASSERT_TRUE(sub) << c.name << ": " << sub.error().full();
    EXPECT_EQ(sub->meshes[0].triangles, c.expected) << c.name;
  }
}

TEST(BntModelParse, EmptyPacketAndVertexCountLimits) {
  auto empty = parse_submodel(one_mesh_model({packet({}, -1, 0)}));
  ASSERT_TRUE(empty) << empty.error().full();
  EXPECT_TRUE(empty->meshes[0].vertices.empty());
  EXPECT_TRUE(empty->meshes[0].triangles.empty());
  EXPECT_EQ(empty->meshes[0].packet_count, 1u);

  Bytes big = packet({vtx(0, 0, 0)}, -1, 0);
  // The header's count is little-endian at byte 4, while NUM in the streams still says 1, so the
  // two disagree.
  big[4] = 0x00, big[5] = 0x01;  // vertex count 256
  auto r = parse_submodel(one_mesh_model({big}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"model at 0x0", "UNPACK count 1 != packet vertex count 256"}));
}

TEST(BntModelParse, SubmodelFailures) {
  const std::vector<BntVertex> v = {vtx(0, 0, 0), vtx(10, 0, 0), vtx(0, 10, 0, 0, 1)};
  const Bytes good = packet(v, -1, 0);
  // Each change works on its own copy of a valid packet, so the cases do not affect one another.
  auto with = [&](auto&& change) {
    Bytes p = good;
    change(p);
    return one_mesh_model({p});
  };
  auto set_i32 = [](Bytes& b, std::size_t at, std::int32_t value) { std::memcpy(b.data() + at, &value, 4); };
  // Two meshes; the second one's link is the caller's.
  const auto second = static_cast<std::int32_t>(16 + 16 + good.size());
  // Since mesh links count from 16, second - 16 = 96 leads mesh 2 back to itself at 112, and a
  // link of 1 leads to 17, which lies before it.
  auto two_meshes = [&](std::int32_t second_link) {
    ByteWriter out;
    out.zeros(16).raw(mesh_header(0, -1, 0, second - 16)).raw(good);
    out.raw(mesh_header(0, -1, 0, second_link)).raw(good).u8(1).zeros(15);
    return out.take();
  };
  struct Case {
    std::string name;
    Bytes data;
    std::string message;
  };
  Bytes trailer_out = one_mesh_model({good});
  trailer_out.resize(trailer_out.size() - 1);
  Bytes header_out = one_mesh_model({good});
  set_i32(header_out, 16 + 12, 0x1000);
  const std::string backwards = fmt::format("mesh link at {:#x} does not move forward", second);
  // In a packet the streams' VIF codes start at 16, 48 and 64, with the command in the fourth
  // byte. 0x6A in place of the uvs is a second normal stream that still fits; 0x6C is V4-32 and
  // needs 48 bytes where 12 remain; 0x62 is a well-formed V1-8 that is none of the three streams,
  // and 0x79 is the position format with the mask bit 0x10. The 47-byte chunk is one short of
  // bounds, one mesh header and trailer.
  const Case cases[] = {
      {"chunk too small", Bytes(47, 0), "model chunk too small"},
      {"mesh header out of range", header_out, "mesh header out of range"},
      {"packet header out of range", with([&](Bytes& p) { set_i32(p, 12, 0x1000); }), "packet header out of range"},
      {"not a header UNPACK", with([](Bytes& p) { p[3] = 0x6A; }), "packet does not start with header UNPACK"},
      {"header NUM not 2", with([](Bytes& p) { p[2] = 3; }), "packet does not start with header UNPACK"},
      {"size 0", with([](Bytes& p) { p[8] = 0; }), "packet overruns model"},
      {"size beyond chunk", with([](Bytes& p) { p[8] = 60; }), "packet overruns model"},
      {"size 1", with([](Bytes& p) { p[8] = 1; }), "packet lacks position/normal/uv streams"},
      {"missing uvs", with([](Bytes& p) { p[16 + 32 + 16 + 3] = 0x6A; }), "packet lacks position/normal/uv streams"},
      {"not an UNPACK", with([](Bytes& p) { p[16 + 3] = 0x30; }), "unexpected VIF command 0x30"},
      {"invalid UNPACK format", with([](Bytes& p) { p[16 + 3] = 0x6B; }), "unexpected VIF command 0x6b"},
      {"UNPACK overruns", with([](Bytes& p) { p[16 + 32 + 16 + 3] = 0x6C; }), "UNPACK overruns packet"},
      {"count mismatch", with([](Bytes& p) { p[16 + 2] = 2; }), "UNPACK count 2 != packet vertex count 3"},
      {"other UNPACK", with([](Bytes& p) { p[16 + 32 + 3] = 0x62; }), "unexpected UNPACK 0x62 in model packet"},
      {"masked stream", with([](Bytes& p) { p[16 + 3] = 0x79; }), "unexpected UNPACK 0x79 in model packet"},
      {"negative packet link", with([](Bytes& p) { p[15] = 0xFF; }), "negative packet link"},
      {"trailer out of range", trailer_out, "model trailer out of range"},
      {"mesh link to the same header", two_meshes(second - 16), backwards},
      {"mesh link to an earlier header", two_meshes(1), backwards},
  };
  for (const auto& c : cases) {
    auto sub = parse_submodel(c.data, 0);
    ASSERT_FALSE(sub) << c.name;
    EXPECT_EQ(sub.error().chain(), (std::vector<std::string>{"model at 0x0", c.message})) << c.name;
  }
}

}  // namespace
}  // namespace brenvik::assets
