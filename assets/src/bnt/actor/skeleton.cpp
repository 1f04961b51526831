/*
 * Reads a skeleton chunk: a 4-byte head, the joint records, then one extra word per joint. A
 * record names its child and sibling as text, and link_hierarchy turns these names into parent
 * indices. The names are needed only for that step, so JointRecord holds them and just the joints
 * move into the result.
 */
#include "brenvik/assets/bnt/actor/skeleton.hpp"

#include <glm/gtc/type_ptr.hpp>

#include "anim/field_text.hpp"
#include "brenvik/core/bytes.hpp"

namespace brenvik::assets {

using core::load_le;

namespace {

struct JointRecord {
  ActorJoint joint;
  std::string child;
  std::string sibling;
};

// Gives each joint named as a child, or as a sibling of one, the joint that names it.
core::Result<void> link_hierarchy(std::vector<JointRecord>& records) {
  const std::size_t n = records.size();
  const auto find = [&](const std::string& name) -> std::optional<std::size_t> {
    // If two joints share a name, the first one is found.
    for (std::size_t i = 0; i < n; ++i)
      if (records[i].joint.name == name) return i;
    return std::nullopt;
  };
  for (std::size_t h = 0; h < n; ++h) {
    std::string current = records[h].child;
    std::size_t links = 0;
    // The literal text NULL ends the chain; any other name, even an empty one, must belong to a
    // joint.
    while (current != "NULL") {
      const auto l = find(current);
      if (!l) return core::fail("unknown joint {}", current);
      JointRecord& linked = records[*l];
      // This also stops looping siblings: if A's child B has sibling C, and C names B again, B
      // already has a parent and the read fails.
      if (*l == h || linked.joint.parent) return core::fail("joint {} has two parents", current);
      linked.joint.parent = static_cast<std::uint32_t>(h);
      current = linked.sibling;
      if (links >= n) return core::fail("sibling cycle");
      ++links;
    }
  }
  return {};
}

}  // namespace

core::Result<ActorSkeleton> read_actor_skeleton(std::span<const std::uint8_t> data, std::uint32_t name_offset) {
  if (data.size() < 4) return core::fail("AN_hir too small");
  const std::size_t n = data[3];
  // The 108 bytes per joint cover its record and its word in the table behind the records: 20
  // joints need 4 + 2160 = 2164 bytes.
  if (4 + 108 * n > data.size()) return core::fail("AN_hir joints overrun chunk");
  if (name_offset >= data.size()) return core::fail("AN_hir name offset out of range");

  std::vector<JointRecord> records(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto record = data.subspan(4 + actor_joint_record_size * i, actor_joint_record_size);
    JointRecord& r = records[i];
    r.joint.name = field_text(record.subspan(0, 12));
    r.child = field_text(record.subspan(12, 12));
    r.sibling = field_text(record.subspan(24, 12));
    for (std::size_t k = 0; k < 16; ++k) r.joint.matrix[k] = load_le<float>(record.data() + 36 + 4 * k);
    r.joint.extra = load_le<std::uint32_t>(record.data() + 100);
  }
  // Has to run before the joints are moved out below, because it finds them by name in the
  // records.
  BRENVIK_CHECK(link_hierarchy(records));

  ActorSkeleton skeleton;
  skeleton.joints.reserve(n);
  for (auto& r : records) skeleton.joints.push_back(std::move(r.joint));
  skeleton.joint_extras.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    skeleton.joint_extras[i] = load_le<std::uint32_t>(data.data() + 4 + actor_joint_record_size * n + 4 * i);
  skeleton.head_word = load_le<std::uint16_t>(data.data());
  skeleton.head_byte = data[2];
  skeleton.name = field_text(data.subspan(name_offset));
  return skeleton;
}

// make_mat4 fills column by column, so floats 12 to 15 become the fourth column.
glm::mat4 joint_bind_matrix(const ActorJoint& joint) { return glm::make_mat4(joint.matrix.data()); }

}  // namespace brenvik::assets
