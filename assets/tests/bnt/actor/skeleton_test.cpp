/*
 * Builds small skeleton chunks in memory, feeds them to the actor skeleton reader and compares the
 * joints, parents and error messages that come back. A SkeletonSpec is edited first, then the
 * testkit turns it into bytes for the reader; the test without joints writes its bytes by hand and
 * so doesn't depend on that writer. Links go in as child and sibling names and come out as parent
 * indices, which is why the broken cases work by changing names.
 */
#include "brenvik/assets/bnt/actor/skeleton.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/actor/actor_chunks.hpp"

namespace brenvik::assets {
namespace {

using testkit::JointSpec;
using testkit::SkeletonSpec;

// The chunk's value is passed as the name offset, the argument that other tests give as a plain
// number.
core::Result<ActorSkeleton> read(const testkit::ChunkData& chunk) { return read_actor_skeleton(chunk.data, chunk.value); }

std::vector<JointSpec> joints(std::initializer_list<const char*> names) {
  std::vector<JointSpec> out;
  for (const char* n : names) out.push_back({n});
  return out;
}

TEST(ReadActorSkeleton, ReadsAWrittenHierarchy) {
  SkeletonSpec spec{"GENERICMALE_BODY_HI", joints({"root", "pelvis", "spine", "thigh_l", "thigh_r", "prop"}), 0x1234, 9};
  // One parent index per joint, -1 for none: pelvis hangs under root, the next three under pelvis,
  // and prop is a second root. Three children of one parent need sibling links as well as child
  // links.
  testkit::link_joints(spec.joints, {-1, 0, 1, 1, 1, -1});
  spec.joints[2].matrix = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  spec.joints[3].extra = 77;
  // This value must come back in joint_extras at index 4, while extra stays on its own joint.
  // Using different joints for the two would expose a mix-up.
  spec.joints[4].table_extra = 0xDEADBEEF;
  const auto skeleton = read(testkit::skeleton_chunk(spec));
  ASSERT_TRUE(skeleton) << skeleton.error().full();
  EXPECT_EQ(skeleton->name, "GENERICMALE_BODY_HI");
  EXPECT_EQ(skeleton->head_word, 0x1234);
  EXPECT_EQ(skeleton->head_byte, 9);
  ASSERT_EQ(skeleton->joints.size(), 6u);
  const std::optional<std::uint32_t> parents[] = {std::nullopt, 0u, 1u, 1u, 1u, std::nullopt};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(skeleton->joints[i].name, spec.joints[i].name);
    EXPECT_EQ(skeleton->joints[i].parent, parents[i]) << i;
  }
  EXPECT_EQ(skeleton->joints[3].extra, 77u);
  EXPECT_EQ(skeleton->joint_extras, (std::vector<std::uint32_t>{0, 0, 0, 0, 0xDEADBEEF, 0}));
  EXPECT_EQ(skeleton->joints[2].matrix, spec.joints[2].matrix);

  // The bind matrix's columns are the stored rows: the x axis, then the translation last.
  const glm::mat4 m = joint_bind_matrix(skeleton->joints[2]);
  EXPECT_EQ(m[0], glm::vec4(2, 0, 0, 0));
  EXPECT_EQ(m[3], glm::vec4(5, 6, 7, 1));
  // Column 0 plus column 3 gives (2+5, 6, 7, 1); a transposed matrix would fail here.
  EXPECT_EQ(m * glm::vec4(1, 0, 0, 1), glm::vec4(7, 6, 7, 1));
}

TEST(ReadActorSkeleton, EmptySkeletonsAndNameOffsets) {
  // The head takes four bytes and there are no joints, so the name can start right at offset 4.
  testkit::Bytes data = {1, 0, 2, 0, 'B', 'o', 'd', 'y', 0, 'x'};
  const auto skeleton = read_actor_skeleton(data, 4);
  ASSERT_TRUE(skeleton) << skeleton.error().full();
  EXPECT_TRUE(skeleton->joints.empty());
  EXPECT_EQ(skeleton->name, "Body");
  EXPECT_EQ(skeleton->head_word, 1);
  EXPECT_EQ(skeleton->head_byte, 2);
  EXPECT_EQ(read_actor_skeleton(data, 9)->name, "x");  // the name runs to the end without a NUL
  // With 10 bytes of data, offset 9 is the last usable one and 10 is already outside.
  EXPECT_EQ(read_actor_skeleton(data, 10).error().message(), "AN_hir name offset out of range");
}

TEST(ReadActorSkeleton, RefusesBrokenHierarchies) {
  struct Case {
    const char* name;
    void (*edit)(SkeletonSpec&);
    const char* message;
  };
  // The edits start from three unlinked joints. A joint may be reached only once, and that rule
  // also stops loops: in the last case a leads to b, b to c, and c to b a second time.
  const Case cases[] = {
      {"unknown child", [](SkeletonSpec& s) { s.joints[0].child = "ARM"; }, "unknown joint ARM"},
      {"empty child name", [](SkeletonSpec& s) { s.joints[1].child = ""; }, "unknown joint "},
      {"unknown sibling",
       [](SkeletonSpec& s) {
         s.joints[0].child = "b";
         s.joints[1].sibling = "leg";
       },
       "unknown joint leg"},
      {"two parents",
       [](SkeletonSpec& s) {
         s.joints[0].child = "b";
         s.joints[2].child = "b";
       },
       "joint b has two parents"},
      {"own child", [](SkeletonSpec& s) { s.joints[1].child = "b"; }, "joint b has two parents"},
      {"sibling loop",
       [](SkeletonSpec& s) {
         s.joints[0].child = "b";
         s.joints[1].sibling = "c";
         s.joints[2].sibling = "b";
       },
       "joint b has two parents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SkeletonSpec spec{"S", joints({"a", "b", "c"})};
    c.edit(spec);
    const auto skeleton = read(testkit::skeleton_chunk(spec));
    ASSERT_FALSE(skeleton);
    EXPECT_EQ(skeleton.error().message(), c.message);
  }

  // An empty child name finds a joint with an empty name.
  SkeletonSpec spec{"S", joints({"a", ""})};
  // A child name that is set but empty is still looked up, unlike one left unset. It failed above
  // because no joint had an empty name; here it finds index 1.
  spec.joints[0].child = "";
  const auto linked = read(testkit::skeleton_chunk(spec));
  ASSERT_TRUE(linked) << linked.error().full();
  EXPECT_EQ(linked->joints[1].parent, 0u);
}

TEST(ReadActorSkeleton, ChecksTheChunkSize) {
  EXPECT_EQ(read_actor_skeleton(testkit::Bytes{0, 0, 0}, 0).error().message(), "AN_hir too small");
  SkeletonSpec spec{"S", joints({"a", "b"})};
  testkit::ChunkData chunk = testkit::skeleton_chunk(spec);
  // Two joints need 4 + 216 = 220 bytes, so 219 leaves the table one byte short.
  chunk.data.resize(4 + 108 * 2 - 1);  // the second extra entry is cut
  EXPECT_EQ(read_actor_skeleton(chunk.data, 0).error().message(), "AN_hir joints overrun chunk");
}

}  // namespace
}  // namespace brenvik::assets
