#pragma once
// Writers of the non-mesh chunks of an actor file: the joint hierarchy ("AN_hir"), animation
// curves ("AN_fcrv"), the requirement list ("XML_req") and the body-part block ("AN_blod").
// Each gives the chunk's data and its chunk value.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brenvik/testkit/bytes.hpp"

namespace brenvik::testkit {

struct ChunkData {
  Bytes data;
  std::uint32_t value = 0;  // the chunk header's value (the name offset of named chunks)
};

using Matrix = std::array<float, 16>;  // four rows of four
inline constexpr Matrix identity_matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct JointSpec {
  std::string name;
  std::string child = "NULL";    // the first child's name
  std::string sibling = "NULL";  // the next sibling's name
  Matrix matrix = identity_matrix;
  std::uint32_t extra = 0;
  std::uint32_t table_extra = 0;  // its entry in the table after the records
};

struct SkeletonSpec {
  std::string name;
  std::vector<JointSpec> joints;
  std::uint16_t head_word = 0;
  std::uint8_t head_byte = 0;
};

// Fills in the child and sibling names of `joints` from parent indices (a parent before its
// children; children in index order), as a skeleton's records name them.
void link_joints(std::vector<JointSpec>& joints, const std::vector<int>& parents);

// Joint records, the extras table, then the name (the chunk value points at it).
ChunkData skeleton_chunk(const SkeletonSpec& spec);

using CurveKeyWords = std::array<std::uint16_t, 3>;

// A curve's tracks by [component][axis]; the masks come from which tracks are present.
struct CurveSpec {
  std::array<std::array<std::optional<std::vector<CurveKeyWords>>, 3>, 3> tracks;
};

struct CurveSlotSpec {
  std::uint8_t slot = 0;
  std::size_t curve = 0;  // index into CurvesSpec::curves; slots may share a curve
};

struct CurvesSpec {
  std::string name;
  std::uint8_t channels = 0;
  std::vector<std::vector<CurveSlotSpec>> joints;  // per joint record
  std::vector<CurveSpec> curves;
};

// The 96-byte header, the joint records, each curve once, then the name.
ChunkData curves_chunk(const CurvesSpec& spec);

struct XmlReqRecordSpec {
  std::uint16_t code = 0;
  std::vector<std::string> texts;
  std::uint64_t wide = 0;
  std::uint32_t narrow = 0;
};

// Records as the reader walks them: 16-byte headers, texts padded to 4 bytes; codes 7 take
// 16 bytes and unknown codes 4.
Bytes xml_req_chunk(const std::vector<XmlReqRecordSpec>& records);

struct BlodRecordSpec {
  std::array<float, 3> vector{};
  std::int32_t joint = 0;
  std::int32_t parent = 0;
  std::int32_t aux = 0;
};

Bytes blod_chunk(const std::vector<BlodRecordSpec>& records);

}  // namespace brenvik::testkit
