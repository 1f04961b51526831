// The GLB writer. The document is a tree of JSON values whose objects keep their members sorted
// by key, written compactly; the buffer holds each block 4-aligned.
#include "brenvik/gta5/glb/glb_writer.hpp"

#include <cstring>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "brenvik/assets/model_gltf/glb_container.hpp"

namespace brenvik::gta5 {
namespace {

using Json = nlohmann::json;

constexpr std::uint32_t kArrayBuffer = 34962;
constexpr std::uint32_t kElementArrayBuffer = 34963;

void pad_to_4(core::Bytes& bytes, std::uint8_t fill) {
  while (bytes.size() % 4 != 0) bytes.push_back(fill);
}

// Appends the block 4-aligned and records its view; returns the view's index.
std::uint64_t glb_push_buffer_view(Json& views, core::Bytes& buffer, std::span<const std::uint8_t> block,
                                   std::optional<std::uint32_t> target) {
  // Padding goes in before the offset is taken, so it belongs to no view. With 10 bytes in the
  // buffer, a block of 5 gets offset 12 and length 5, and the next block starts at 20.
  pad_to_4(buffer, 0);
  Json view = {{"buffer", 0}, {"byteOffset", buffer.size()}, {"byteLength", block.size()}};
  // Only vertex and index data have a target. Image views are passed none.
  if (target) view["target"] = *target;
  buffer.insert(buffer.end(), block.begin(), block.end());
  views.push_back(std::move(view));
  return views.size() - 1;
}

template <class T>
std::span<const std::uint8_t> bytes_of(const std::vector<T>& values) {
  // A view into the vector, valid only while the vector lives and is not resized. The bytes keep
  // the host's order, and since glTF buffers are little-endian, this relies on a little-endian
  // host.
  return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size() * sizeof(T)};
}

Json floats(std::span<const float> values) {
  Json out = Json::array();
  for (const float v : values) out.push_back(static_cast<double>(v));
  return out;
}

// Builds the JSON of one material. image_of turns a position in the model's texture list into an
// index in the written file, so it must be complete before this is called.
Json material_object(const CarMaterial& m, const std::vector<std::uint64_t>& image_of) {
  Json pbr = {{"baseColorFactor", floats(m.base_color)},
              {"metallicFactor", static_cast<double>(m.metallic)},
              {"roughnessFactor", static_cast<double>(m.roughness)}};
  if (m.base_color_texture) pbr["baseColorTexture"] = {{"index", image_of[*m.base_color_texture]}};
  Json out = {{"name", m.name}, {"pbrMetallicRoughness", std::move(pbr)}};
  if (const auto* mask = std::get_if<AlphaMask>(&m.alpha_mode)) {
    out["alphaMode"] = "MASK";
    out["alphaCutoff"] = static_cast<double>(mask->cutoff);
  } else if (std::holds_alternative<AlphaBlend>(m.alpha_mode)) {
    // An opaque material gets no alphaMode, because glTF takes OPAQUE as the default.
    out["alphaMode"] = "BLEND";
  }
  if (m.double_sided) out["doubleSided"] = true;
  if (m.normal_texture) out["normalTexture"] = {{"index", image_of[*m.normal_texture]}};
  return out;
}

}  // namespace

// Works in dependency order: images are chosen first, materials then refer to them, and primitives
// refer to the merged materials. The JSON is written last, when the size of the buffer is final.
core::Result<core::Bytes> write_glb(const CarModel& model) {
  // The indexing of textures and materials further down has no checks of its own and relies on
  // this one.
  if (!car_model_is_consistent(model)) return core::fail("the car model refers past its own lists");

  // Images: the used textures, equal PNG bytes sharing the first image.
  std::vector<bool> used(model.textures.size(), false);
  for (const CarMaterial& m : model.materials) {
    if (m.base_color_texture) used[*m.base_color_texture] = true;
    if (m.normal_texture) used[*m.normal_texture] = true;
  }
  std::vector<std::uint64_t> image_of(model.textures.size(), 0);
  std::vector<std::size_t> images;  // texture positions of the images
  for (std::size_t t = 0; t < model.textures.size(); ++t) {
    if (!used[t]) continue;
    const auto same = std::find_if(images.begin(), images.end(),
                                   [&](std::size_t i) { return model.textures[i].png == model.textures[t].png; });
    // When nothing matches, this is the position the image is about to get. For textures A, B, C
    // and D, where B is unused and C has the same bytes as A, images becomes {0, 3} and image_of
    // {0, 0, 0, 1}. The 0 of an unused texture is not looked up.
    image_of[t] = static_cast<std::uint64_t>(same - images.begin());
    if (same == images.end()) images.push_back(t);
  }

  Json materials = Json::array();
  std::vector<std::uint64_t> material_of;
  for (const CarMaterial& m : model.materials) {
    Json object = material_object(m, image_of);
    // Compared after the image indices are filled in, so materials that differ only in which copy
    // of a PNG they use become one. The name is part of the object, so materials with different
    // names stay apart.
    const auto same = std::find(materials.begin(), materials.end(), object);
    material_of.push_back(static_cast<std::uint64_t>(same - materials.begin()));
    if (same == materials.end()) materials.push_back(std::move(object));
  }

  Json nodes = Json::array(), meshes = Json::array(), accessors = Json::array(), views = Json::array();
  core::Bytes buffer;
  for (const CarNode& node : model.nodes) {
    Json object = {{"name", node.name}};
    if (node.translation) object["translation"] = floats(*node.translation);
    Json primitives = Json::array();
    static const std::vector<MeshPrimitive> no_primitives;
    for (const MeshPrimitive& p : node.primitives ? *node.primitives : no_primitives) {
      // A primitive without indices would need an accessor with a count of 0, which glTF does not
      // allow.
      if (p.indices.empty()) continue;
      Vec3 low{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
      Vec3 high{-low[0], -low[1], -low[2]};
      for (const Vec3& v : p.positions)
        for (int k = 0; k < 3; ++k) {
          if (v[k] < low[k]) low[k] = v[k];
          if (v[k] > high[k]) high[k] = v[k];
        }
      // Records an accessor and returns its index. The view passed in is made while the arguments
      // are evaluated, so it exists before the accessor that names it.
      const auto accessor = [&](std::uint64_t view, std::uint32_t type, std::size_t count, const char* shape) {
        accessors.push_back({{"bufferView", view}, {"componentType", type}, {"count", count}, {"type", shape}});
        return accessors.size() - 1;
      };
      const std::size_t position = accessor(glb_push_buffer_view(views, buffer, bytes_of(p.positions), kArrayBuffer),
                                            5126, p.positions.size(), "VEC3");
      // glTF requires bounds on position accessors, but not on normals or texture coordinates.
      accessors[position]["min"] = floats(low);
      accessors[position]["max"] = floats(high);
      const std::size_t normal = accessor(glb_push_buffer_view(views, buffer, bytes_of(p.normals), kArrayBuffer), 5126,
                                          p.normals.size(), "VEC3");
      const std::size_t uv =
          accessor(glb_push_buffer_view(views, buffer, bytes_of(p.uvs), kArrayBuffer), 5126, p.uvs.size(), "VEC2");
      const std::size_t indices = accessor(glb_push_buffer_view(views, buffer, bytes_of(p.indices), kElementArrayBuffer),
                                           5125, p.indices.size(), "SCALAR");
      primitives.push_back({{"attributes", {{"NORMAL", normal}, {"POSITION", position}, {"TEXCOORD_0", uv}}},
                            {"indices", indices},
                            {"material", material_of[p.material]}});
    }
    // A node left without primitives is still written, with its name and translation but no mesh,
    // because glTF allows no mesh without primitives.
    if (!primitives.empty()) {
      meshes.push_back({{"name", node.name}, {"primitives", std::move(primitives)}});
      object["mesh"] = meshes.size() - 1;
    }
    nodes.push_back(std::move(object));
  }

  Json image_objects = Json::array(), textures = Json::array();
  for (const std::size_t t : images) {
    const std::uint64_t view = glb_push_buffer_view(views, buffer, model.textures[t].png, std::nullopt);
    image_objects.push_back({{"bufferView", view}, {"mimeType", "image/png"}, {"name", model.textures[t].name}});
    // The size is read before the push, so texture i refers to image i. That is why materials can
    // use an image index as their texture index.
    textures.push_back({{"sampler", 0}, {"source", textures.size()}});
  }
  // Must come before byteLength is written, so that the declared length includes the final
  // padding.
  pad_to_4(buffer, 0);

  // glTF allows no empty arrays and no buffer of no bytes: an empty list is left out.
  Json scene_nodes = Json::array();
  // All nodes are roots of the one scene, with no parent and child links.
  for (std::size_t i = 0; i < nodes.size(); ++i) scene_nodes.push_back(i);
  Json root = {{"asset", {{"generator", "brenvik-gta5"}, {"version", "2.0"}}}};
  const auto list = [&](const char* name, Json entries) {
    if (!entries.empty()) root[name] = std::move(entries);
  };
  list("accessors", std::move(accessors));
  list("bufferViews", std::move(views));
  // The buffer has no uri, which in a GLB means its bytes are in the file's binary chunk.
  if (!buffer.empty()) root["buffers"] = Json::array({{{"byteLength", buffer.size()}}});
  list("materials", std::move(materials));
  list("meshes", std::move(meshes));
  if (!nodes.empty()) {
    root["nodes"] = std::move(nodes);
    root["scene"] = 0;
    root["scenes"] = Json::array({{{"nodes", std::move(scene_nodes)}}});
  }
  // The single sampler is written only with textures, since they alone refer to it.
  if (!images.empty()) {
    root["images"] = std::move(image_objects);
    root["textures"] = std::move(textures);
    root["samplers"] = Json::array({{{"magFilter", 9729}, {"minFilter", 9987}, {"wrapS", 10497}, {"wrapT", 10497}}});
  }

  std::string text;
  text.reserve(128);
  // dump throws when a string, such as a node or material name, is not valid UTF-8. This turns the
  // exception into an ordinary failure.
  try {
    text = root.dump();
  } catch (const Json::exception& e) {
    return core::fail("glTF JSON: {}", e.what());
  }
  return assets::glb_container(std::move(text), buffer);
}

}  // namespace brenvik::gta5
