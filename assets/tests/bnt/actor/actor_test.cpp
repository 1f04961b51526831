/*
 * Tests load_actor, which goes through the chunks of a bnt file and sorts them by tag into
 * skeletons, meshes, textures, curves and the single-valued parts of an actor. One test writes a
 * full spec and reads it back; others build files chunk by chunk to pin what happens to repeated
 * chunks, near-miss tags and errors. The contents of a chunk are checked just far enough to show
 * that it reached the right reader. A generated humanoid closes the file with checks on names,
 * parents and counts.
 */
#include "brenvik/assets/bnt/actor/actor.hpp"

#include <gtest/gtest.h>

#include "brenvik/assets/combat/blod.hpp"
#include "brenvik/assets/gim/encode.hpp"
#include "brenvik/testkit/actor/actor_file.hpp"
#include "brenvik/testkit/actor/humanoid.hpp"
#include "brenvik/testkit/models/bnt_file.hpp"

namespace brenvik::assets {
namespace {

using testkit::Bytes;

// `parents` runs parallel to `joints`: an entry is the index of that joint's parent, and -1 marks
// a root. {-1, 0, 1, 2} makes a chain in which joint 3 hangs from joint 2.
testkit::SkeletonSpec skeleton(std::string name, std::vector<std::string> joints, std::vector<int> parents) {
  testkit::SkeletonSpec spec{std::move(name), {}};
  for (auto& joint : joints) spec.joints.push_back({std::move(joint)});
  testkit::link_joints(spec.joints, parents);
  return spec;
}

Bytes texture(std::uint8_t red) {
  // One value fills all four channels of the 8 x 8 image, alpha included, despite the parameter's
  // name.
  RgbaImage image{std::vector<std::uint8_t>(8 * 8 * 4, red), 8, 8};
  auto gim = encode_gim_truecolour(image);
  EXPECT_TRUE(gim) << gim.error().full();
  return *gim;
}

TEST(LoadActor, ReadsAWrittenActorBack) {
  testkit::ActorSpec spec;
  spec.skeletons = {skeleton("GENERICMALE_BODY_HI", {"root", "pelvis", "spine", "head"}, {-1, 0, 1, 2}),
                    skeleton("GENERICMALE_BODY_LO", {"root"}, {-1})};
  // Element 13 is column 3, row 1 in column order (3 * 4 + 1), which is why the read-back compares
  // column 3 of the bind matrix with (0, 60, 0, 1).
  spec.skeletons[0].joints[3].matrix[13] = 60.0f;  // the head's translation y

  testkit::SoftSegmentSpec segment;
  segment.batches = {std::vector<testkit::SoftVertexSpec>(3)};
  // Two of the four possible influences are used. The unused joint places read back as 0, giving
  // {2, 3, 0, 0}.
  segment.batches[0][1].weights = {{2, 0.5f}, {3, 0.5f}};
  segment.batches[0][2].position = {0, 10, 0};
  segment.index_list = testkit::index_entries({{0, 1, 2}});
  spec.soft_meshes = {{"GENERICMALE_BODY_HI", {{"4.tim", 1.0f, "body", {segment}, {}}}}};

  testkit::RigidVertexSpec a, b, c;
  b.position = {10, 0, 0, 0};
  c.position = {0, 10, 0, 0};
  // The z of 1 does two jobs: its low bit closes the triangle, and its sign agrees with the face
  // a-b-c, which looks toward +z, so the order stays 0, 1, 2.
  c.normal = {0, 0, 1};
  spec.rigid_meshes = {{"HAT", {{"2.tim", 0, 0, "brim", {{a, b, c}}}}}};
  spec.gim64 = {texture(200), texture(10)};

  testkit::CurveSpec curve;
  // Component 1, axis 2 gets one key. The curve set below ties slot 0 of its one joint record to
  // curve 0, so the key is found again through joints[0][0].
  curve.tracks[1][2] = {{1, 2, 3}};
  spec.curves = {{"idle_face", 2, {{{0, 0}}}, {curve}}};
  spec.requirements = {{0, {"genericmale"}}, {3, {"head", "hat"}}};
  spec.ai_profile = Bytes{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
  spec.blod = {{{0, 1, 0}, 3, 2, 0}, {{0, 0.5f, 0}, 1, 0, 0}};

  const auto actor = load_actor(testkit::write_actor(spec));
  ASSERT_TRUE(actor) << actor.error().full();
  ASSERT_EQ(actor->skeletons.size(), 2u);
  const ActorSkeleton& body = actor->skeletons[0];
  EXPECT_EQ(body.name, "GENERICMALE_BODY_HI");
  ASSERT_EQ(body.joints.size(), 4u);
  EXPECT_EQ(body.joints[3].name, "head");
  EXPECT_EQ(body.joints[3].parent, 2u);
  EXPECT_EQ(joint_bind_matrix(body.joints[3])[3], glm::vec4(0, 60, 0, 1));
  EXPECT_EQ(actor->skeletons[1].name, "GENERICMALE_BODY_LO");

  ASSERT_EQ(actor->soft_meshes.size(), 1u);
  // at() throws on a mesh without parts, which fails the test instead of reading past the end.
  const SoftMeshPart& part = actor->soft_meshes[0].parts.at(0);
  EXPECT_EQ(part.texture, 4);
  EXPECT_EQ(part.vertices.size(), 3u);
  EXPECT_EQ(part.vertices[1].joints, (std::array<std::uint8_t, 4>{2, 3, 0, 0}));
  EXPECT_EQ(part.triangles, (std::vector<MeshTriangle>{{0, 1, 2}}));

  ASSERT_EQ(actor->rigid_meshes.size(), 1u);
  EXPECT_EQ(actor->rigid_meshes[0].name, "HAT");
  EXPECT_EQ(actor->rigid_meshes[0].parts.at(0).triangles, (std::vector<MeshTriangle>{{0, 1, 2}}));

  ASSERT_EQ(actor->textures.size(), 2u);
  EXPECT_EQ(actor->textures[0].value, 0u);

  ASSERT_EQ(actor->curves.size(), 1u);
  EXPECT_EQ(actor->curves[0].name, "idle_face");
  // The inner dereference follows the pointer to the tracks; the outer one opens the optional key
  // list of component 1, axis 2.
  EXPECT_EQ(*(*actor->curves[0].joints[0][0].tracks)[1][2], (std::vector<CurveKey>{{{1, 2, 3}}}));

  EXPECT_EQ(actor->requirements, (std::vector<XmlReqEntry>{{0, {"genericmale"}}, {3, {"head", "hat"}}}));
  EXPECT_EQ(actor->ai_profile, spec.ai_profile);
  ASSERT_TRUE(actor->blod_data);
  // The parser wants a record count, while the actor keeps raw bytes. At 32 bytes a record, the
  // two written above make 64 bytes.
  const auto parts = parse_an_blod(*actor->blod_data, static_cast<std::uint32_t>(actor->blod_data->size() / 32));
  ASSERT_TRUE(parts) << parts.error().full();
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].joint, 3);
  EXPECT_EQ((*parts)[1].vector.y, 0.5f);
}

TEST(LoadActor, AnEmptyFileGivesAnEmptyActor) {
  const auto actor = load_actor(testkit::BntFileWriter().finish());
  ASSERT_TRUE(actor) << actor.error().full();
  EXPECT_TRUE(actor->skeletons.empty());
  EXPECT_TRUE(actor->soft_meshes.empty());
  EXPECT_TRUE(actor->rigid_meshes.empty());
  EXPECT_TRUE(actor->textures.empty());
  EXPECT_TRUE(actor->requirements.empty());
  EXPECT_TRUE(actor->curves.empty());
  // These two are optionals: without their chunk they hold nothing, whereas the lists above are
  // merely empty.
  EXPECT_FALSE(actor->ai_profile);
  EXPECT_FALSE(actor->blod_data);
}

TEST(LoadActor, LaterSingleChunksReplaceEarlierOnesAndLookalikeTagsAreSkipped) {
  const auto first = skeleton("ONE", {"a"}, {-1});
  const auto second = skeleton("TWO", {"b"}, {-1});
  const auto a = testkit::skeleton_chunk(first);
  const auto b = testkit::skeleton_chunk(second);
  // Skeletons pile up in file order, while the second XML_req, AI_prof and AN_blod each replace
  // the first as a whole: requirement 0 is gone afterwards, not merged with 1 and 7. Tags must
  // match in full, so neither a longer nor a shorter lookalike reaches a reader, where its few
  // bytes would be refused.
  const Bytes file = testkit::BntFileWriter()
                         .chunk("XML_req", testkit::xml_req_chunk({{0, {"first"}}}))
                         .chunk("AN_hir", a.data, a.value)
                         .chunk("AI_prof", Bytes{1})
                         .chunk("AN_blod", Bytes(32, 1))
                         .chunk("AN_hirx", Bytes(2, 0))  // not a skeleton: it would fail as one
                         .chunk("gim6", Bytes(1, 0))     // not a texture
                         .chunk("", Bytes(3, 0))
                         .chunk("AN_hir", b.data, b.value)
                         .chunk("XML_req", testkit::xml_req_chunk({{1, {"second"}}, {7, {}}}))
                         .chunk("AI_prof", Bytes{2, 3})
                         .chunk("AN_blod", Bytes(64, 2))
                         .finish();
  const auto actor = load_actor(file);
  ASSERT_TRUE(actor) << actor.error().full();
  ASSERT_EQ(actor->skeletons.size(), 2u);
  EXPECT_EQ(actor->skeletons[0].name, "ONE");
  EXPECT_EQ(actor->skeletons[1].name, "TWO");
  EXPECT_EQ(actor->requirements, (std::vector<XmlReqEntry>{{1, {"second"}}, {7, {}}}));
  EXPECT_EQ(actor->ai_profile, (Bytes{2, 3}));
  EXPECT_EQ(actor->blod_data, Bytes(64, 2));
}

TEST(LoadActor, ChunkErrorsNameTheChunkExceptForTextures) {
  // A broken skeleton whose chunk header lies at 0x40 (after a 48-byte chunk).
  const Bytes broken_skeleton =
      testkit::BntFileWriter().chunk("pad", Bytes(32, 0)).chunk("tail", Bytes(0)).chunk("AN_hir", Bytes(3, 0)).finish();
  // A chunk header takes 16 bytes. The padded chunk spans 16 + 32 = 48 and the empty one another
  // 16, which puts the third header at 64 = 0x40.
  auto actor = load_actor(broken_skeleton);
  ASSERT_FALSE(actor);
  EXPECT_EQ(actor.error().chain(), (std::vector<std::string>{"AN_hir at 0x40", "AN_hir too small"}));

  struct Case {
    const char* tag;
    Bytes data;
    std::uint32_t value;
    const char* message;
  };
  // The name offsets 8 and 5 both lie past the end of a 4-byte chunk. A null message marks the row
  // whose data is damaged inside the loop, where its expected text stands too.
  const Case cases[] = {
      {"AN_soft", Bytes(4, 0), 8, "AN_soft name offset out of range"},
      {"AN_hard", Bytes(4, 0), 5, "AN_hard name offset out of range"},
      {"AN_fcrv", Bytes(10, 0), 0, "AN_fcrv too small"},
      {"XML_req", testkit::xml_req_chunk({{0, {"x"}}}), 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    Bytes data = c.data;
    if (!c.message) data.resize(data.size() - 3);  // the text loses its NUL
    actor = load_actor(testkit::BntFileWriter().chunk(c.tag, data, c.value).finish());
    ASSERT_FALSE(actor);
    ASSERT_EQ(actor.error().chain().size(), 2u);
    // The chain has exactly two links, so message() gives the outer and root_cause() the inner
    // one, and both are covered. The chunk comes first in the file, hence 0x0.
    EXPECT_EQ(actor.error().message(), std::string(c.tag) + " at 0x0");
    EXPECT_EQ(actor.error().root_cause(), c.message ? c.message : "unterminated XML_req string");
  }

  // A texture's error comes through as the texture reader gives it.
  actor = load_actor(testkit::BntFileWriter().chunk("gim64", Bytes(32, 0), 0x00020000).finish());
  ASSERT_FALSE(actor);
  // Comparing the whole chain shows that no link with the tag and offset was put in front.
  EXPECT_EQ(actor.error().chain(), std::vector<std::string>{"gim64 padding exceeds chunk"});
  // The container's error too.
  EXPECT_EQ(load_actor(Bytes(4, 0)).error().chain(), std::vector<std::string>{"bnt: missing fileEnd"});
}

TEST(LoadActor, ReadsTheHumanoidTestCharacter) {
  const auto actor = load_actor(testkit::write_actor(testkit::humanoid_actor("GENERICFEMALE_BODY_HI", 0.9f)));
  ASSERT_TRUE(actor) << actor.error().full();
  ASSERT_EQ(actor->skeletons.size(), 1u);
  const ActorSkeleton& skeleton = actor->skeletons[0];
  EXPECT_EQ(skeleton.name, "GENERICFEMALE_BODY_HI");
  const auto index = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < skeleton.joints.size(); ++i)
      if (skeleton.joints[i].name == name) return i;
    // A missing name gives nullopt, which the loop over the expected names turns into a failure
    // that shows the name.
    return std::nullopt;
  };
  for (const char* name : {"generic_man", "stomach", "chest", "sternum", "lowerneck", "neck", "lshoulder", "rshoulder",
                           "lelbow", "relbow", "lwrist", "rwrist", "lhip", "rhip", "lknee", "rknee", "lankle",
                           "rankle", "ltoes", "rtoes"})
    EXPECT_TRUE(index(name)) << name;
  EXPECT_FALSE(skeleton.joints[0].parent);
  EXPECT_EQ(skeleton.joints[*index("lankle")].parent, index("lknee"));
  EXPECT_EQ(skeleton.joints[*index("lshoulder")].parent, index("sternum"));
  EXPECT_FLOAT_EQ(joint_bind_matrix(skeleton.joints[*index("lknee")])[3].y, -42 * 0.9f);

  ASSERT_EQ(actor->soft_meshes.size(), 1u);
  const SoftMeshPart& body = actor->soft_meshes[0].parts.at(0);
  // Each joint but the root accounts for 8 vertices and 12 triangles, the counts of a box with two
  // triangles a face. With 20 joints that makes 152 vertices and 228 triangles.
  EXPECT_EQ(body.vertices.size(), 8u * (skeleton.joints.size() - 1));
  EXPECT_EQ(body.triangles.size(), 12u * (skeleton.joints.size() - 1));
  // Right totals would not reveal an index past the vertices or a weight on a joint that does not
  // exist, so both are walked in full.
  for (const auto& t : body.triangles)
    for (std::uint32_t i : t) ASSERT_LT(i, body.vertices.size());
  for (const auto& v : body.vertices) ASSERT_LT(v.joints[0], skeleton.joints.size());
  ASSERT_TRUE(actor->blod_data);
  EXPECT_EQ(parse_an_blod(*actor->blod_data, static_cast<std::uint32_t>(actor->blod_data->size() / 32))->size(),
            skeleton.joints.size() - 1);
}

}  // namespace
}  // namespace brenvik::assets
