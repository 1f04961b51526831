// The scenes and nodes of a glTF 2.0 document, from its JSON (a .gltf file or the JSON chunk of
// a .glb file). Buffers, images and every other URI are left unread.
#include <algorithm>

#include <nlohmann/json.hpp>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "brenvik/core/bytes.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mods/weapons/model_nodes.hpp"

namespace brenvik::mods {
namespace {

using nlohmann::json;

constexpr std::uint32_t glb_magic = 0x46546C67;  // "glTF"
constexpr std::uint32_t glb_json_chunk = 0x4E4F534A;  // "JSON"

// Walks the 12-byte file header and the 8-byte header of the first chunk in file order, since each
// r.u32() moves the reader on by four bytes. The result is a view, not a copy, so bytes must
// outlive it.
core::Result<std::string_view> glb_json(std::string_view bytes) {
  core::ByteReader r(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "glb file");
  const std::uint32_t magic = BRENVIK_TRY(r.u32());
  const std::uint32_t version = BRENVIK_TRY(r.u32());
  const std::uint32_t length = BRENVIK_TRY(r.u32());
  if (magic != glb_magic) return core::fail("not a glb file");
  if (version != 2) return core::fail("glb version {} is not supported", version);
  if (length > bytes.size()) return core::fail("glb length {} is past the end of the file ({} bytes)", length, bytes.size());
  const std::uint32_t chunk_length = BRENVIK_TRY(r.u32());
  const std::uint32_t chunk_type = BRENVIK_TRY(r.u32());
  if (chunk_type != glb_json_chunk) return core::fail("the first glb chunk is not JSON");
  const auto chunk = BRENVIK_TRY(r.bytes(chunk_length));
  return std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size());
}

// nlohmann keeps a parsed non-negative integer as unsigned, so 3 passes while -1, 3.0 and "3" are
// refused.
core::Result<std::size_t> index_of(const json& value, std::string_view what) {
  if (!value.is_number_unsigned()) return core::fail("{} is not an index", what);
  return value.get<std::size_t>();
}

// A missing key and an empty array both give an empty list. One bad element fails the whole list;
// what names its owner in the message, as in "node 3 is not an index".
core::Result<std::vector<std::size_t>> indices(const json& object, const char* key, std::string_view what) {
  std::vector<std::size_t> out;
  const auto it = object.find(key);
  if (it == object.end()) return out;
  if (!it->is_array()) return core::fail("{} {} is not a list", what, key);
  for (const json& v : *it) out.push_back(BRENVIK_TRY(index_of(v, what)));
  return out;
}

// Keeps absent and malformed apart: a missing key gives nullopt, so read_node leaves that part
// out, while a wrong count or a non-number is an error. Integers pass too, so [1, 0, 0] is a good
// translation.
template <std::size_t N>
core::Result<std::optional<std::array<float, N>>> numbers(const json& node, const char* key, std::size_t at) {
  const auto it = node.find(key);
  if (it == node.end()) return std::nullopt;
  if (!it->is_array() || it->size() != N) return core::fail("node {}: {} is not {} numbers", at, key, N);
  std::array<float, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    if (!(*it)[i].is_number()) return core::fail("node {}: {} is not {} numbers", at, key, N);
    out[i] = (*it)[i].get<float>();
  }
  return out;
}

// Percent-decoding of a URI reference; a bad escape stays as it is.
std::string percent_decoded(std::string_view uri) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    // Both digits must lie inside the string. "%2e" gives 2 * 16 + 14 = 46, which is '.', and the
    // step of 2 plus the loop's own ++i passes the whole escape. Decoding is done once, so "%252e"
    // ends as "%2e".
    if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) >= 0 && hex(uri[i + 2]) >= 0) {
      out += static_cast<char>(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
      i += 2;
    } else {
      out += uri[i];
    }
  }
  return out;
}

// A URI the model may name: data, or a relative path that stays inside the model's folder.
bool uri_stays_inside(std::string_view uri) {
  if (uri.starts_with("data:")) return true;
  // The checks below run on the decoded text, so "%2e%2e/x" is judged as "../x".
  const std::string path = percent_decoded(uri);
  if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
  // A scheme ("http:", "file:") or a drive ("C:") before the first separator.
  const std::size_t colon = path.find(':');
  // With no separator find_first_of gives npos, which is above any colon position, so "a:b" is
  // refused while "a/b:c" passes.
  if (colon != std::string::npos && colon < path.find_first_of("/\\")) return false;
  // depth counts the folders entered below the model's folder and must not fall under 0 at any
  // step, not just at the end. "a/../b" goes 1, 0, 1 and passes; "a/../../b" goes 1, 0, -1 and
  // fails.
  int depth = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    // min turns npos into the path's size for the last segment; start then becomes size + 1 and
    // the loop ends.
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view segment = std::string_view(path).substr(start, end - start);
    if (segment == "..") {
      if (--depth < 0) return false;
    } else if (!segment.empty() && segment != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

// The model is read by itself, but a document that names files outside its folder is refused
// all the same, as the full model import refuses it.
core::Result<void> check_uris(const json& doc, const char* list, std::string_view what) {
  const auto it = doc.find(list);
  if (it == doc.end() || !it->is_array()) return {};
  for (std::size_t i = 0; i < it->size(); ++i) {
    const json& entry = (*it)[i];
    if (!entry.is_object() || !entry.contains("uri")) continue;
    if (!entry["uri"].is_string()) return core::fail("{} {}: the URI is not a string", what, i);
    const std::string uri = entry["uri"].get<std::string>();
    if (!uri_stays_inside(uri))
      return core::fail("{} {}: the URI {} leaves the model's folder", what, i, core::quote(core::decode_utf8_lossy(uri)));
  }
  return {};
}

core::Result<ModelTreeNode> read_node(const json& node, std::size_t at) {
  if (!node.is_object()) return core::fail("node {} is not an object", at);
  ModelTreeNode out;
  if (const auto name = node.find("name"); name != node.end()) {
    if (!name->is_string()) return core::fail("node {}: name is not a string", at);
    out.name = name->get<std::string>();
  }
  out.children = BRENVIK_TRY(indices(node, "children", fmt::format("node {}", at)));
  // A matrix settles the transform by itself: translation, rotation and scale are then neither
  // read nor checked.
  if (const auto matrix = BRENVIK_TRY(numbers<16>(node, "matrix", at))) {
    out.local = glm::make_mat4(matrix->data());  // column-major, as glTF stores it
    return out;
  }
  // Each step multiplies on the right, giving translation * rotation * scale, so a point is scaled
  // first and moved last. With translation (1, 0, 0) and scale 2, a point at x = 1 goes to 2, then
  // to 3. An absent part leaves the matrix as it was.
  glm::mat4 local(1.0f);
  if (const auto t = BRENVIK_TRY(numbers<3>(node, "translation", at))) local = glm::translate(local, {(*t)[0], (*t)[1], (*t)[2]});
  // glm::quat takes w first, hence index 3 ahead of 0, 1 and 2; [0, 0, 0, 1] is no rotation.
  if (const auto q = BRENVIK_TRY(numbers<4>(node, "rotation", at)))
    local = local * glm::mat4_cast(glm::quat((*q)[3], (*q)[0], (*q)[1], (*q)[2]));  // stored x, y, z, w
  if (const auto s = BRENVIK_TRY(numbers<3>(node, "scale", at))) local = glm::scale(local, {(*s)[0], (*s)[1], (*s)[2]});
  out.local = local;
  return out;
}

}  // namespace

core::Result<ModelTree> parse_model_tree(std::string_view bytes) {
  std::string_view text = bytes;
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0) text = BRENVIK_TRY(glb_json(bytes));
  // With false as the last argument a parse error gives a discarded value instead of an exception,
  // so is_discarded must be asked before doc is used.
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return core::fail("not a glTF document: the JSON does not parse");
  if (!doc.is_object()) return core::fail("not a glTF document: not a JSON object");
  const auto asset = doc.find("asset");
  if (asset == doc.end() || !asset->is_object() || !asset->contains("version") || !(*asset)["version"].is_string())
    return core::fail("not a glTF document: no asset version");
  const std::string version = (*asset)["version"].get<std::string>();
  // "2.0" and "2.1" pass; "2" and "20.0" do not, because the dot is part of the prefix.
  if (!version.starts_with("2.")) return core::fail("glTF version {} is not supported", version);

  BRENVIK_CHECK(check_uris(doc, "buffers", "buffer"));
  BRENVIK_CHECK(check_uris(doc, "images", "image"));

  ModelTree tree;
  if (const auto nodes = doc.find("nodes"); nodes != doc.end()) {
    if (!nodes->is_array()) return core::fail("nodes is not a list");
    // Nodes are stored in document order, one for each entry, because children and scenes refer to
    // them by position. One bad node fails the document; skipping it would shift the later
    // indices.
    for (std::size_t i = 0; i < nodes->size(); ++i) tree.nodes.push_back(BRENVIK_TRY(read_node((*nodes)[i], i)));
  }
  if (const auto scenes = doc.find("scenes"); scenes != doc.end()) {
    if (!scenes->is_array()) return core::fail("scenes is not a list");
    for (std::size_t i = 0; i < scenes->size(); ++i) {
      if (!(*scenes)[i].is_object()) return core::fail("scene {} is not an object", i);
      // A scene is kept as just its list of root node indices. One without a nodes key still gets
      // an empty entry, so scene numbers stay aligned with default_scene.
      tree.scenes.push_back(BRENVIK_TRY(indices((*scenes)[i], "nodes", fmt::format("scene {}", i))));
    }
  }
  if (const auto scene = doc.find("scene"); scene != doc.end()) tree.default_scene = BRENVIK_TRY(index_of(*scene, "scene"));
  return tree;
}

}  // namespace brenvik::mods
