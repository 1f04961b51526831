/*
 * Serialises a model into a single byte vector, as a run of tagged chunks closed by fileEnd. Each
 * chunk body is built in an Out of its own, because the chunk head in front of it holds the
 * finished size. Inside a submodel the mesh headers form a chain, whose links are patched in once
 * the position of the next header or of the trailer is known. Numbers are copied in the byte order
 * of the host.
 */
#include "brenvik/assets/bnt/write/model_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "brenvik/core/num.hpp"

namespace brenvik::assets {
namespace {

// A growing byte buffer. The type given to put decides how many bytes are written, so the casts
// and typed constants at the calls are part of the file layout.
class Out {
 public:
  template <class T>
  void put(T v) {
    const auto at = bytes.size();
    bytes.resize(at + sizeof(T));
    std::memcpy(bytes.data() + at, &v, sizeof(T));
  }
  // Overwrites bytes that are already there and never grows the buffer, so at + sizeof(T) must lie
  // within it.
  template <class T>
  void patch(std::size_t at, T v) {
    std::memcpy(bytes.data() + at, &v, sizeof(T));
  }
  void raw(std::span<const std::uint8_t> data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
  void zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); }
  // Zero bytes up to the next multiple of 16 counted from `from`.
  void pad_from(std::size_t from) { zeros((16 - (bytes.size() - from) % 16) % 16); }

  std::vector<std::uint8_t> bytes;
};

void chunk(Out& file, std::string_view tag, std::uint32_t value, std::span<const std::uint8_t> data) {
  char name[8] = {};
  // The name is padded with zeros to 8 bytes, so "model" is followed by three of them. A tag of 8
  // characters has no terminator, and a longer one is cut.
  std::memcpy(name, tag.data(), std::min<std::size_t>(tag.size(), 8));
  file.raw(std::span(reinterpret_cast<const std::uint8_t*>(name), 8));
  file.put(static_cast<std::uint32_t>(data.size()));
  file.put(value);
  file.raw(data);
}

// The centre is the middle of the bounding box, and the radius is the distance from there to the
// farthest vertex. The sphere holds all the vertices but need not be the smallest that does.
std::array<float, 4> bounding_sphere(const BntSubmodel& submodel) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  std::array<float, 3> lo{inf, inf, inf}, hi{-inf, -inf, -inf};
  for (const auto& mesh : submodel.meshes)
    for (const auto& v : mesh.vertices)
      for (int k = 0; k < 3; ++k) {
        lo[k] = core::fmin(lo[k], static_cast<float>(v.position[k]));
        hi[k] = core::fmax(hi[k], static_cast<float>(v.position[k]));
      }
  // With no vertices the bounds keep their starting infinities, and the centre would come out as
  // NaN, so the sphere is all zeros.
  if (lo[0] > hi[0]) return {0, 0, 0, 0};
  std::array<float, 4> sphere{};
  for (int k = 0; k < 3; ++k) sphere[k] = (lo[k] + hi[k]) * 0.5f;
  float radius = 0;
  for (const auto& mesh : submodel.meshes)
    for (const auto& v : mesh.vertices) {
      float sq = 0;
      for (int k = 0; k < 3; ++k) {
        const float d = static_cast<float>(v.position[k]) - sphere[k];
        sq += d * d;
      }
      radius = core::fmax(radius, std::sqrt(sq));
    }
  sphere[3] = radius;
  return sphere;
}

// The triangles as strip vertices: each triangle's three vertices, the third closing it, and with
// explicit winding bits that give (a, b, c) back.
std::vector<BntVertex> strip_vertices(const BntMesh& mesh) {
  std::vector<BntVertex> strip;
  strip.reserve(mesh.triangles.size() * 3);
  for (const auto& t : mesh.triangles)
    for (int k = 0; k < 3; ++k) {
      // The vertex is copied, since the same mesh vertex can need different marker bits in
      // different triangles. Each index must lie within mesh.vertices.
      BntVertex v = mesh.vertices[t[k]];
      if (k < 2) {
        // The lowest bit of normal[2] tells whether a vertex closes a triangle: clear on the first
        // two, set on the third. A value of 5 becomes 4 on the first two and stays 5 on the third,
        // so the normal shifts by one step at most.
        v.normal[2] = static_cast<std::int8_t>(v.normal[2] & ~1);
      } else {
        v.normal[0] = static_cast<std::int8_t>(v.normal[0] & ~1);
        v.normal[2] = static_cast<std::int8_t>(v.normal[2] | 1);
      }
      strip.push_back(v);
    }
  return strip;
}

// Writes one packet: a 16-byte head, then positions, normals and texture coordinates as three
// separate blocks, each behind its own code and padded to 16 bytes. The vertex count must stay
// below 256, because it has only eight bits in each code.
void write_packet(Out& out, std::span<const BntVertex> vertices, std::int16_t winding, bool last) {
  const auto n = static_cast<std::uint32_t>(vertices.size());
  const std::uint32_t quadwords = bnt_packet_quadwords(n);
  out.put(std::uint32_t{0x69020000});
  out.put(static_cast<std::uint16_t>(n));
  out.put(winding);
  out.put(static_cast<std::uint16_t>(quadwords));
  out.put(std::uint16_t{0});
  // The link is zero on the last packet of a mesh, which ends the packet chain.
  out.put(last ? std::int32_t{0} : static_cast<std::int32_t>(quadwords * 16));
  // Puts the command in the top byte and the count in the byte below it, so 0x69 with 3 vertices
  // gives 0x69030000. It returns where the code starts, because the padding is counted from there
  // and not from the data.
  auto code = [&](std::uint8_t cmd) {
    const std::size_t from = out.bytes.size();
    out.put(static_cast<std::uint32_t>(cmd) << 24 | n << 16);
    return from;
  };
  std::size_t from = code(0x69);
  for (const auto& v : vertices)
    for (auto c : v.position) out.put(c);
  out.pad_from(from);
  from = code(0x6A);
  for (const auto& v : vertices)
    for (auto c : v.normal) out.put(c);
  // Three normals take 9 bytes and the code 4, so these 13 bytes get 3 of padding.
  out.pad_from(from);
  from = code(0x65);
  for (const auto& v : vertices)
    for (auto c : v.uv) out.put(c);
  out.pad_from(from);
}

std::vector<std::uint8_t> submodel_data(const BntSubmodel& submodel) {
  Out out;
  for (float f : bounding_sphere(submodel)) out.put(f);
  std::size_t previous_header = 0;
  bool first = true;
  for (const auto& mesh : submodel.meshes) {
    const std::size_t header = out.bytes.size();
    // Links count from the end of the 16-byte sphere, hence the - 16: a header at 160 is stored as
    // 144 in the one before it.
    if (!first) out.patch(previous_header + 12, static_cast<std::int32_t>(header - 16));
    first = false;
    previous_header = header;
    out.put(mesh.header_a);
    out.put(mesh.winding);
    out.put(std::uint32_t{0});
    out.put(mesh.header_b);
    out.put(std::uint16_t{0});
    out.put(std::int32_t{0});  // the link, filled in by the next mesh or the trailer
    const auto strip = strip_vertices(mesh);
    // A mesh without triangles gets its header and no packets.
    for (std::size_t at = 0; at < strip.size(); at += kStripVerticesPerPacket) {
      const std::size_t count = std::min(kStripVerticesPerPacket, strip.size() - at);
      write_packet(out, std::span(strip).subspan(at, count), mesh.winding, at + count == strip.size());
    }
  }
  const std::size_t trailer = out.bytes.size();
  // The link of the last mesh is the trailer's position, negated, so its sign ends the chain: a
  // trailer at 304 is stored as -288. A submodel without meshes has no header to patch.
  if (!first) out.patch(previous_header + 12, static_cast<std::int32_t>(16 - static_cast<std::int64_t>(trailer)));
  out.put(submodel.kind);
  // kind has just been written in place of the trailer's first element, so the copy begins at the
  // second. The trailer must have at least one element.
  out.raw(std::span(submodel.trailer).subspan(1));
  // A member is not moved implicitly on return, so without the move the whole buffer would be
  // copied.
  return std::move(out.bytes);
}

std::vector<std::uint8_t> instance_data(const std::vector<BntInstance>& set) {
  Out out;
  for (std::size_t i = 0; i < set.size(); ++i) {
    const auto& instance = set[i];
    for (float f : instance.vector_a) out.put(f);
    out.put(std::uint32_t{0});
    for (float f : instance.scale) out.put(f);
    out.put(std::uint32_t{0});
    for (float f : instance.matrix) out.put(f);
    out.put(instance.submodel);
    out.put(std::uint32_t{0});
    out.put(instance.tail);
    out.zeros(10);
    // Each instance carries its own index except the last, which carries -1 to end the set: three
    // instances give 0, 1, -1.
    out.put(i + 1 == set.size() ? std::int32_t{-1} : static_cast<std::int32_t>(i));
    out.zeros(8);
  }
  return std::move(out.bytes);
}

std::vector<std::uint8_t> tags_data(const std::vector<BntTag>& tags) {
  Out out;
  // read_bnt_tags skips this word and takes the count from the one after it.
  out.put(std::uint32_t{0xCCCCCCCC});
  out.put(static_cast<std::uint32_t>(tags.size()));
  for (const auto& tag : tags) {
    // Names fill exactly four bytes: shorter ones are padded with spaces and longer ones cut.
    for (std::size_t i = 0; i < 4; ++i) out.put(static_cast<std::uint8_t>(i < tag.name.size() ? tag.name[i] : ' '));
    out.put(tag.x);
    out.put(tag.y);
    out.put(tag.z);
    out.put(std::uint16_t{0});
  }
  return std::move(out.bytes);
}

}  // namespace

std::vector<std::uint8_t> write_bnt_model(const BntModel& model, std::span<const BntTextureChunk> textures) {
  Out file;
  // The chunk value packs the number above two flag bits, so number 5 with flags 2 gives 5 * 4 + 2
  // = 22.
  for (const auto& submodel : model.submodels)
    chunk(file, "model", submodel.number << 2 | (submodel.flags & 3), submodel_data(submodel));
  // The chunk value is the index of the set, so leaving out an empty set does not renumber the
  // ones after it.
  for (std::size_t i = 0; i < model.instance_sets.size(); ++i)
    if (!model.instance_sets[i].empty())
      chunk(file, "instanc", static_cast<std::uint32_t>(i), instance_data(model.instance_sets[i]));
  if (!model.tags.empty()) chunk(file, "tags", 0, tags_data(model.tags));
  if (model.collision) chunk(file, "collis", model.collision->value, model.collision->data);
  for (const auto& texture : textures) chunk(file, "gim64", texture.value, texture.gim);
  for (const auto& blob : model.so_ctr) chunk(file, "so_ctr", blob.value, blob.data);
  for (const auto& blob : model.nrmpng) chunk(file, "nrmpng", blob.value, blob.data);
  chunk(file, "fileEnd", 0, {});
  return std::move(file.bytes);
}

}  // namespace brenvik::assets
