/*
 * Serialises actor specs into chunk bytes: skeletons, animation curves, requirement records and
 * blod records. Skeleton and curve chunks end in their null-terminated name and hand back its
 * offset beside the bytes, while the other two return bare bytes. A spec that has only parent
 * indices goes through link_joints before skeleton_chunk, since that chunk stores child and
 * sibling names.
 */
#include "brenvik/testkit/actor/actor_chunks.hpp"

namespace brenvik::testkit {

// Turns parent indices into first-child and next-sibling names, with last_child remembering the
// joint each parent gained last. A parent has to come before its children, because the loop resets
// its links to "NULL" on reaching it. parents needs an entry for each joint, negative for a root.
void link_joints(std::vector<JointSpec>& joints, const std::vector<int>& parents) {
  std::vector<int> last_child(joints.size(), -1);
  for (std::size_t i = 0; i < joints.size(); ++i) {
    joints[i].child = joints[i].sibling = "NULL";
    const int parent = parents[i];
    if (parent < 0) continue;
    int& last = last_child[static_cast<std::size_t>(parent)];
    if (last < 0)
      joints[static_cast<std::size_t>(parent)].child = joints[i].name;
    else
      joints[static_cast<std::size_t>(last)].sibling = joints[i].name;
    last = static_cast<int>(i);
  }
}

ChunkData skeleton_chunk(const SkeletonSpec& spec) {
  ByteWriter out;
  out.u16(spec.head_word).u8(spec.head_byte).u8(static_cast<std::uint8_t>(spec.joints.size()));
  for (const auto& joint : spec.joints) {
    out.fixed_text(joint.name, 12).fixed_text(joint.child, 12).fixed_text(joint.sibling, 12);
    for (float v : joint.matrix) out.f32(v);
    out.u32(joint.extra);
  }
  for (const auto& joint : spec.joints) out.u32(joint.table_extra);
  const auto name_offset = static_cast<std::uint32_t>(out.size());
  out.raw(spec.name).u8(0);
  return {out.take(), name_offset};
}

ChunkData curves_chunk(const CurvesSpec& spec) {
  ByteWriter out;
  out.u32(0).u8(spec.channels).u8(0).u8(static_cast<std::uint8_t>(spec.joints.size())).zeros(89);
  const std::size_t records_at = out.size();
  out.zeros(256 * spec.joints.size());

  std::vector<std::uint32_t> curve_at;
  for (const auto& curve : spec.curves) {
    curve_at.push_back(static_cast<std::uint32_t>(out.size()));
    std::uint32_t components = 0;
    std::array<std::uint32_t, 3> axes{};
    for (std::size_t k = 0; k < 3; ++k)
      for (std::size_t a = 0; a < 3; ++a)
        if (curve.tracks[k][a]) {
          components |= 1u << k;
          axes[k] |= 1u << a;
        }
    out.u32(components).u32(axes[0]).u32(axes[1]).u32(axes[2]);
    for (const auto& component : curve.tracks)
      for (const auto& track : component) {
        if (!track) continue;
        out.i16(static_cast<std::int16_t>(track->size()));
        for (const auto& key : *track) out.u16(key[0]).u16(key[1]).u16(key[2]);
      }
  }
  // Curve offsets are known only once the curves are written, so the zeroed 256-byte joint records
  // are filled in afterwards. Joint 1, slot 2 lands 256 + 4 + 8 = 268 bytes past records_at; a
  // slot without a curve stays 0.
  for (std::size_t j = 0; j < spec.joints.size(); ++j)
    for (const auto& slot : spec.joints[j])
      out.patch<std::uint32_t>(records_at + 256 * j + 4 + 4 * slot.slot, curve_at.at(slot.curve));

  const auto name_offset = static_cast<std::uint32_t>(out.size());
  out.raw(spec.name).u8(0);
  return {out.take(), name_offset};
}

Bytes xml_req_chunk(const std::vector<XmlReqRecordSpec>& records) {
  ByteWriter out;
  for (const auto& record : records) {
    if (record.code > 7) {  // an unknown kind: the reader moves on 4 bytes
      out.u16(record.code).zeros(2);
      continue;
    }
    out.u16(record.code).zeros(2).u64(record.wide).u32(record.narrow);
    if (record.code == 7) continue;
    for (const auto& text : record.texts) {
      const std::size_t at = out.size();
      out.raw(text).u8(0);
      // Pads text and terminator to 4 bytes: "abcd" takes 5 and gets 3 more, "abc" takes 4 and
      // gets none.
      out.zeros((4 - (out.size() - at) % 4) % 4);
    }
  }
  return out.take();
}

Bytes blod_chunk(const std::vector<BlodRecordSpec>& records) {
  ByteWriter out;
  for (const auto& r : records)
    out.f32(r.vector[0]).f32(r.vector[1]).f32(r.vector[2]).zeros(4).i32(r.joint).i32(r.parent).i32(r.aux).zeros(4);
  return out.take();
}

}  // namespace brenvik::testkit
