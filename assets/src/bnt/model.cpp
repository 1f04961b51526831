/*
 * Builds a model from a file's chunks: the tag picks the reader, and unknown tags are skipped.
 * Instances refer to submodels by number, not by position, and are resolved later through a
 * lookup; placing a vertex then applies the instance's scale and matrix. Repeated chunks either
 * add to a list or replace the earlier value, depending on the tag.
 */
#include "brenvik/assets/bnt/model.hpp"

#include "bnt/submodel_reader.hpp"
#include "brenvik/core/bytes.hpp"

namespace brenvik::assets {
namespace {

constexpr std::size_t kInstanceRecordSize = 128;

// The record whose word at 0x74 is -1 is itself an instance, so it is stored before the test and a
// successful list is never empty.
Result<std::vector<BntInstance>> read_instances(std::span<const std::uint8_t> data) {
  std::vector<BntInstance> instances;
  for (std::size_t at = 0;; at += kInstanceRecordSize) {
    if (data.size() - at < kInstanceRecordSize) return core::fail("instance list not terminated");
    const auto* r = data.data() + at;
    BntInstance instance;
    for (int i = 0; i < 3; ++i) instance.vector_a[i] = core::load_le<float>(r + 4 * i);
    for (int i = 0; i < 3; ++i) instance.scale[i] = core::load_le<float>(r + 0x10 + 4 * i);
    for (int i = 0; i < 16; ++i) instance.matrix[i] = core::load_le<float>(r + 0x20 + 4 * i);
    instance.submodel = core::load_le<std::uint32_t>(r + 0x60);
    instance.tail = core::load_le<std::uint16_t>(r + 0x68);
    instances.push_back(instance);
    if (core::load_le<std::int32_t>(r + 0x74) == -1) return instances;
  }
}

// Chunk data only views the input, so the model takes its own copy.
std::vector<std::uint8_t> copy(std::span<const std::uint8_t> data) { return {data.begin(), data.end()}; }

}  // namespace

Result<BntTexture> read_gim64_chunk(const BntChunk& chunk) {
  // The upper 16 bits count padding in units of 16 bytes: 0x00020000 skips 32.
  const std::uint64_t padding = std::uint64_t{chunk.value >> 16} * 16;
  if (chunk.data.size() <= padding) return core::fail("gim64 padding exceeds chunk");
  auto gim = parse_gim(chunk.data.subspan(padding));
  if (!gim) return std::unexpected(std::move(gim.error().context(fmt::format("gim64 at {:#x}", chunk.offset))));
  return BntTexture{.gim = std::move(*gim), .value = chunk.value};
}

Result<BntModel> parse_bnt_model(std::span<const std::uint8_t> bytes) {
  const auto chunks = BRENVIK_TRY(read_bnt_chunks(bytes));
  BntModel model;
  // One budget for all model chunks together, so that many of them cannot each decode the whole
  // file's worth.
  std::uint64_t packet_budget = bytes.size();
  for (const auto& chunk : chunks) {
    if (chunk.tag == "model") {
      model.submodels.push_back(
          BRENVIK_TRY_CTX(read_submodel(chunk.data, chunk.value, packet_budget), fmt::format("model at {:#x}", chunk.offset)));
    } else if (chunk.tag == "instanc") {
      if (chunk.value > kMaxInstanceSet) return core::fail("instance set index {}", chunk.value);
      // Indices may come in any order; a gap stays an empty set, and a repeated index replaces the
      // earlier set.
      if (model.instance_sets.size() <= chunk.value) model.instance_sets.resize(chunk.value + 1);
      model.instance_sets[chunk.value] = BRENVIK_TRY(read_instances(chunk.data));
    } else if (chunk.tag == "tags") {
      model.tags = BRENVIK_TRY(read_bnt_tags(chunk.data));
    } else if (chunk.tag == "gim64") {
      model.textures.push_back(BRENVIK_TRY(read_gim64_chunk(chunk)));
    } else if (chunk.tag == "collis") {
      model.collision = BntBlob<std::uint32_t>{chunk.value, copy(chunk.data)};
    } else if (chunk.tag == "so_ctr") {
      model.so_ctr.push_back({chunk.value, copy(chunk.data)});
    } else if (chunk.tag == "nrmpng") {
      model.nrmpng.push_back({static_cast<std::uint16_t>(chunk.value), copy(chunk.data)});
    }
  }
  return model;
}

// The first match wins. The pointer goes into `model.submodels` and is invalid once that vector
// grows.
const BntSubmodel* find_submodel(const BntModel& model, std::uint32_t number) {
  for (const auto& submodel : model.submodels)
    if (submodel.number == number) return &submodel;
  return nullptr;
}

// Scales first, then multiplies as a row vector, with the translation in elements 12 to 14. With
// scale 2, an identity rotation and m[12] = 5, x = 1 becomes 7.
std::array<float, 3> place_vertex(const BntInstance& instance, const std::array<std::int16_t, 3>& p) {
  const auto& m = instance.matrix;
  const float x = p[0] * instance.scale[0], y = p[1] * instance.scale[1], z = p[2] * instance.scale[2];
  std::array<float, 3> out;
  for (int c = 0; c < 3; ++c) out[c] = x * m[c] + y * m[4 + c] + z * m[8 + c] + m[12 + c];
  return out;
}

}  // namespace brenvik::assets
