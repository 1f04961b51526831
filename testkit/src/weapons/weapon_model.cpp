/*
 * Writes a glTF node tree as JSON text and wraps such text in a binary GLB container. The two
 * steps are separate, so glb_file accepts any text, valid or not.
 */
#include "brenvik/testkit/weapons/weapon_model.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "brenvik/testkit/bytes.hpp"

namespace brenvik::testkit {
namespace {

template <std::size_t N>
std::string numbers(const std::array<float, N>& values) {
  std::vector<std::string> parts;
  for (float v : values) parts.push_back(fmt::format("{}", v));
  return fmt::format("[{}]", fmt::join(parts, ","));
}

// Escapes quotes and backslashes only; control characters pass through unchanged, so names must
// not contain them.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Absent optional fields are left out rather than written as null, so a node with nothing set
// becomes {}. Indices are not checked against the number of nodes.
std::string gltf_node_json(const GltfNodeTree& tree) {
  std::vector<std::string> nodes;
  for (const GltfTestNode& n : tree.nodes) {
    std::vector<std::string> fields;
    if (n.name) fields.push_back("\"name\":" + json_string(*n.name));
    if (n.matrix) fields.push_back("\"matrix\":" + numbers(*n.matrix));
    if (n.translation) fields.push_back("\"translation\":" + numbers(*n.translation));
    if (n.rotation) fields.push_back("\"rotation\":" + numbers(*n.rotation));
    if (n.scale) fields.push_back("\"scale\":" + numbers(*n.scale));
    if (!n.children.empty()) fields.push_back(fmt::format("\"children\":[{}]", fmt::join(n.children, ",")));
    nodes.push_back(fmt::format("{{{}}}", fmt::join(fields, ",")));
  }
  std::vector<std::string> scenes;
  for (const auto& roots : tree.scenes) scenes.push_back(fmt::format("{{\"nodes\":[{}]}}", fmt::join(roots, ",")));
  std::string out = "{\"asset\":{\"version\":\"2.0\"}";
  if (tree.scene) out += fmt::format(",\"scene\":{}", *tree.scene);
  if (!scenes.empty()) out += fmt::format(",\"scenes\":[{}]", fmt::join(scenes, ","));
  if (!nodes.empty()) out += fmt::format(",\"nodes\":[{}]", fmt::join(nodes, ","));
  return out + "}";
}

std::vector<std::uint8_t> glb_file(std::string_view json) {
  // GLB chunks must be multiples of four bytes, and JSON is padded with spaces. Padding comes
  // before the sizes are written because both count it: 5 bytes of text become 8, and the total is
  // 12 + 8 + 8 = 28.
  std::string chunk(json);
  while (chunk.size() % 4 != 0) chunk += ' ';
  ByteWriter w;
  w.u32(0x46546C67);  // "glTF"
  w.u32(2);
  w.u32(static_cast<std::uint32_t>(12 + 8 + chunk.size()));
  w.u32(static_cast<std::uint32_t>(chunk.size()));
  w.u32(0x4E4F534A);  // "JSON"
  w.raw(chunk);
  return w.take();
}

}  // namespace brenvik::testkit
