/*
 * Converts a glTF scene into the game's vehicle model. The scene's nodes are walked from the roots
 * with their world matrices; a node becomes a tag or a part, chosen by its name. Parts are
 * collected as loose triangle corners in world space, with materials merged into numbered ids on
 * the way. Only when the walk is over and the four tyres are known to be there are the parts
 * sorted and quantised into submodels, each with one instance. Problems such as an unknown part
 * name only add a warning, while broken data ends the import.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <tuple>

#include "brenvik/assets/model_gltf/accessors.hpp"
#include "brenvik/assets/model_gltf/imported_model.hpp"
#include "brenvik/assets/model_gltf/png.hpp"
#include "brenvik/assets/model_gltf/transform.hpp"
#include "brenvik/assets/vehicle_gltf/imported_vehicle.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::assets {
namespace {

// A finished vertex: the position is in world space, in hundredths of a metre, and the normal is
// of unit length or zero.
struct Corner {
  glm::vec2 uv;
  glm::vec3 position;
  glm::vec3 normal;
};

// Each three corners in a row form a triangle. In build_submodels material, flags and alpha become
// header_a, winding and header_b of the mesh.
struct PrimitiveEntry {
  std::vector<Corner> corners;
  std::uint16_t material = 0;
  std::uint16_t flags = 0;
  std::uint16_t alpha = 0;
};

struct PartEntry {
  int level = 0;
  std::uint8_t part = 0;
  std::vector<PrimitiveEntry> primitives;
};

// Materials are told apart by their images, colour factor (bit for bit) and paint flag.
using MaterialKey = std::tuple<int, int, std::array<std::uint32_t, 4>, bool>;

// Matches the start of the name in any letter case, so "Paint_door" counts.
bool is_paint(std::string_view name) { return name.size() >= 5 && core::ascii_lowercase(name.substr(0, 5)) == "paint"; }

// A zero vector makes the inverse length infinite, an infinite one makes it 0, and NaN stays NaN;
// the test turns all three into the zero vector.
glm::vec3 normalised_or_zero(glm::vec3 v) {
  const float inv = 1.0f / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (!(std::isfinite(inv) && inv > 0)) return {0, 0, 0};
  return v * inv;
}

// Rounds and clamps to plus or minus limit, which must fit into I. NaN becomes 0 first, because
// converting it to an integer is undefined.
template <class I>
I quantise(float v, float limit) {
  if (v != v) return 0;
  return static_cast<I>(core::fclamp(std::round(v), -limit, limit));
}

// Good for one run(), which moves the result out. It keeps references into the GltfFile, so the
// file must outlive it.
class VehicleImport {
 public:
  explicit VehicleImport(const GltfFile& file) : file_(file), doc_(file.document) {}

  Result<ImportedVehicle> run() {
    if (doc_.scenes.empty()) return core::fail("glTF without a scene");
    // A negative defaultScene means none was named; the first scene is then used.
    const auto& scene = doc_.scenes[static_cast<std::size_t>(doc_.defaultScene >= 0 ? doc_.defaultScene : 0)];
    std::vector<bool> seen(doc_.nodes.size(), false);
    // An explicit stack in place of recursion, so a deep node chain cannot exhaust the call stack.
    // Each entry carries its parent's world matrix.
    std::vector<std::pair<int, glm::mat4>> stack;
    for (int root : scene.nodes) stack.emplace_back(root, glm::mat4(1.0f));
    while (!stack.empty()) {
      // This has to be a copy: the entry is popped at once, and pushing children may move the
      // stack's storage.
      const auto [index, parent] = stack.back();
      stack.pop_back();
      // The walk visits a tree: a node reached again (shared or in a cycle) is refused.
      if (seen[static_cast<std::size_t>(index)]) return core::fail("node {} appears twice in the scene", index);
      seen[static_cast<std::size_t>(index)] = true;
      const auto& node = doc_.nodes[static_cast<std::size_t>(index)];
      const glm::mat4 world = parent * node_local_matrix(node);
      for (int child : node.children) stack.emplace_back(child, world);
      BRENVIK_CHECK(handle_node(node, world));
    }
    // The stable sort keeps walk order between entries of the same level and part. Submodel
    // numbers follow from this order.
    std::stable_sort(parts_.begin(), parts_.end(),
                     [](const PartEntry& a, const PartEntry& b) { return std::tie(a.level, a.part) < std::tie(b.level, b.part); });
    static constexpr std::string_view tyres[] = {"tyre_fl", "tyre_fr", "tyre_rl", "tyre_rr"};
    for (std::uint8_t t = 0; t < 4; ++t) {
      // Only level 0 counts, so a tyre that exists just as lod1_ does not satisfy this. The order
      // of tyres must match part numbers 21 to 24.
      const bool found = std::any_of(parts_.begin(), parts_.end(),
                                     [&](const PartEntry& e) { return e.level == 0 && e.part == 21 + t; });
      if (!found)
        return core::fail("no {} node: every vehicle needs the four tyres tyre_fl, tyre_fr, tyre_rl, tyre_rr (or wheel_*)",
                          tyres[t]);
    }
    build_submodels();
    return std::move(vehicle_);
  }

 private:
  // The tag test comes first, so a mesh on a tag node is not drawn. For other nodes the name is
  // lowercased and cut at its first dot, then a level prefix is taken off: "LOD1_Boot.001" gives
  // level 1 and "boot". Other prefixes are not recognised, so "lod3_boot" is drawn as body in
  // level 0, with a warning.
  Result<void> handle_node(const tinygltf::Node& node, const glm::mat4& world) {
    const std::string& name = node.name;
    if (name.size() >= 4 && name.starts_with("tag_")) return add_tag(name, world);
    if (node.mesh < 0) return {};
    std::string base = core::ascii_lowercase(name.substr(0, name.find('.')));
    int level = 0;
    if (base.size() >= 5 && (base.starts_with("lod1_") || base.starts_with("lod2_"))) {
      level = base[3] - '0';
      base = base.substr(5);
    }
    auto part = vehicle_part_number(base);
    if (!part) {
      vehicle_.warnings.push_back(fmt::format("node {}: unknown part name, drawn as body", name));
      part = 0;
    }
    PartEntry entry{level, *part, {}};
    const auto& mesh = doc_.meshes[static_cast<std::size_t>(node.mesh)];
    for (std::size_t p = 0; p < mesh.primitives.size(); ++p) {
      const auto& primitive = mesh.primitives[p];
      if (primitive.mode != TINYGLTF_MODE_TRIANGLES) {
        vehicle_.warnings.push_back(fmt::format("node {} primitive {}: not a triangle list, skipped", name, p));
        continue;
      }
      entry.primitives.push_back(BRENVIK_TRY(read_primitive(name, p, primitive, world)));
    }
    // A node whose primitives were all skipped leaves no part, so it cannot stand in for a missing
    // tyre.
    if (!entry.primitives.empty()) parts_.push_back(std::move(entry));
    return {};
  }

  Result<void> add_tag(const std::string& name, const glm::mat4& world) {
    // A suffix after a dot is dropped, so "tag_abcd.001" still has the four-character name "abcd".
    const std::string text = name.substr(4, name.find('.', 4) == std::string::npos ? std::string::npos : name.find('.', 4) - 4);
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (text.size() != 4 || !ascii) return core::fail("tag node {}: the name after tag_ must be 4 characters", name);
    BntTag tag;
    tag.name = core::ascii_uppercase(text);
    // Column 3 of the world matrix is the translation; the node's rotation and scale are not kept.
    // At a hundred units per metre an int16 reaches about 327 m.
    tag.x = core::round_saturate<std::int16_t>(world[3][0] * 100.0f);
    tag.y = core::round_saturate<std::int16_t>(world[3][1] * 100.0f);
    tag.z = core::round_saturate<std::int16_t>(world[3][2] * 100.0f);
    vehicle_.model.tags.push_back(std::move(tag));
    return {};
  }

  // Reads one triangle list and expands it into corners placed by the world matrix. Missing
  // texture coordinates become zero, missing normals become the flat face normal, and missing
  // indices count straight through the vertices.
  Result<PrimitiveEntry> read_primitive(const std::string& name, std::size_t index, const tinygltf::Primitive& p,
                                        const glm::mat4& world) {
    // Indices are checked only against the number of positions, yet they also address normals and
    // texture coordinates, so the attributes have to agree in length.
    BRENVIK_CHECK(core::context(check_attribute_counts(doc_, p), fmt::format("node {} primitive {}", name, index)));
    const auto positions = BRENVIK_TRY(attribute<glm::vec3>(p, "POSITION", [&](int a) { return read_vec3_accessor(doc_, a, "positions"); }));
    if (!positions) return core::fail("primitive without positions");
    const std::size_t n = positions->size();
    // The import's vertex budget counts a mesh once per node that draws it.
    if (n > kMaxImportVertices - positions_read_)
      return core::fail("node {}: the vehicle's meshes hold more than {} vertices", name, kMaxImportVertices);
    positions_read_ += n;
    const auto normals = BRENVIK_TRY(attribute<glm::vec3>(p, "NORMAL", [&](int a) { return read_vec3_accessor(doc_, a, "normals"); }));
    auto uvs = BRENVIK_TRY(attribute<glm::vec2>(p, "TEXCOORD_0", [&](int a) { return read_texcoord_accessor(doc_, a); }));
    if (!uvs) uvs = std::vector<glm::vec2>(n, glm::vec2(0));
    std::vector<std::uint32_t> indices;
    std::optional<std::vector<std::uint32_t>> stored;
    if (p.indices >= 0) stored = BRENVIK_TRY(read_index_accessor(doc_, p.indices));
    if (stored) indices = std::move(*stored);
    else
      for (std::size_t i = 0; i < n; ++i) indices.push_back(static_cast<std::uint32_t>(i));
    for (auto i : indices)
      if (i >= n) return core::fail("node {}: index out of range", name);
    // Every index becomes a vertex of its own (a corner), held to the same budget.
    if (indices.size() > kMaxImportVertices - corners_built_)
      return core::fail("node {}: the vehicle's meshes hold more than {} vertices", name, kMaxImportVertices);
    corners_built_ += indices.size();

    PrimitiveEntry entry;
    const tinygltf::Material default_material;
    // Binds a reference in both cases, which is why default_material has to live as long as the
    // function body.
    const auto& material = p.material >= 0 ? doc_.materials[static_cast<std::size_t>(p.material)] : default_material;
    entry.material = BRENVIK_TRY(material_id(material));
    const auto& pbr = material.pbrMetallicRoughness;
    const double roughness = pbr.roughnessFactor, metallic = pbr.metallicFactor;
    if (roughness < 0.5 || metallic > 0.5) {
      // Roughness 0.3 gives 0.7 * 7 = 4.9, rounded to level 5, and flags 0x141E. The exporter
      // tests the low two bits: 0x1E has one of them set and comes out shiny, 0x1C has none.
      const double level = core::fclamp(std::round((1 - roughness) * 7), 0.0, 7.0);
      entry.flags = static_cast<std::uint16_t>(static_cast<int>(level) << 10 | 0x1E);
    } else {
      entry.flags = 0x1C;
    }
    // The exporter reads this same bit as double-sided, and it turns the alpha values 3, 5 and 1
    // back into BLEND, MASK and OPAQUE.
    if (material.doubleSided) entry.flags |= 0x40;
    entry.alpha = material.alphaMode == "BLEND" ? 3 : material.alphaMode == "MASK" ? 5 : 1;

    const bool mirrored = glm::determinant(world) < 0;
    // The inverse transpose keeps normals perpendicular to the surface under uneven scaling. If
    // the matrix cannot be inverted, normalised_or_zero catches the result.
    const glm::mat3 normal_matrix = glm::transpose(glm::inverse(glm::mat3(world)));
    // One or two indices left over at the end are dropped.
    for (std::size_t t = 0; t + 3 <= indices.size(); t += 3) {
      std::uint32_t tri[3] = {indices[t], indices[t + 1], indices[t + 2]};
      // A mirroring matrix turns the winding round; the swap restores it, and must come before the
      // face normal is taken.
      if (mirrored) std::swap(tri[1], tri[2]);
      glm::vec3 corner[3];
      for (int k = 0; k < 3; ++k) corner[k] = glm::vec3(world * glm::vec4((*positions)[tri[k]], 1)) * 100.0f;
      const glm::vec3 face = normalised_or_zero(glm::cross(corner[1] - corner[0], corner[2] - corner[0]));
      for (int k = 0; k < 3; ++k) {
        const glm::vec3 normal = normals ? normalised_or_zero(normal_matrix * (*normals)[tri[k]]) : face;
        entry.corners.push_back({(*uvs)[tri[k]], corner[k], normal});
      }
    }
    return entry;
  }

  // Returns the id for a material, creating its images only the first time its key is seen.
  // Roughness, alpha mode and double-sidedness are not in the key, because they are stored with
  // each primitive, so materials that differ only there share an id.
  Result<std::uint16_t> material_id(const tinygltf::Material& material) {
    const auto& pbr = material.pbrMetallicRoughness;
    auto source = [&](int texture) { return texture >= 0 ? doc_.textures[static_cast<std::size_t>(texture)].source : -1; };
    std::array<float, 4> factor{};
    std::array<std::uint32_t, 4> bits{};
    for (int k = 0; k < 4; ++k) {
      factor[k] = static_cast<float>(pbr.baseColorFactor[k]);
      // Comparing bit patterns gives the map a strict order even for NaN; the price is that 0.0
      // and -0.0 count as different.
      bits[k] = std::bit_cast<std::uint32_t>(factor[k]);
    }
    const bool paint = is_paint(material.name);
    const int base_source = source(pbr.baseColorTexture.index);
    // No texture (-2) is a key of its own, apart from a texture without a source image (-1).
    const int normal_source = material.normalTexture.index >= 0 ? source(material.normalTexture.index) : -2;
    const MaterialKey key{pbr.baseColorTexture.index >= 0 ? base_source : -2, normal_source, bits, paint};
    if (const auto it = materials_.find(key); it != materials_.end()) return it->second;

    // Ids run on without gaps from kFirstVehicleMaterialId, because the map grows by one entry for
    // each new id.
    const auto id = static_cast<std::uint16_t>(kFirstVehicleMaterialId + materials_.size());
    auto image_of = [&](const std::array<float, 4>& f) -> Result<RgbaImage> {
      if (pbr.baseColorTexture.index < 0) return solid_colour_image(f);
      if (base_source < 0 || static_cast<std::size_t>(base_source) >= file_.images.size()) return core::fail("missing image");
      return decoded_image_to_rgba(file_.images[static_cast<std::size_t>(base_source)], f);
    };
    RgbaImage base = BRENVIK_TRY(image_of(factor));
    // Paint materials get a second image built with a white factor, which leaves out the
    // material's own colour and keeps its alpha.
    if (paint) vehicle_.paint_images.emplace_back(id, BRENVIK_TRY(image_of({1, 1, 1, factor[3]})));
    if (auto normal = BRENVIK_TRY(material_normal_map(doc_, material, file_.images, vehicle_.warnings))) {
      if (normal->pixels.size() < std::size_t{normal->width} * normal->height * 4) return core::fail("image size");
      vehicle_.model.nrmpng.push_back({id, BRENVIK_TRY(encode_png_rgba(*normal))});
    }
    vehicle_.base_images.emplace_back(id, std::move(base));
    materials_.emplace(key, id);
    return id;
  }

  // Turns each part into one submodel and one instance, both numbered k + 1. Positions are already
  // in world space, so the instance has an identity matrix and its scale only undoes the
  // quantisation.
  void build_submodels() {
    auto& model = vehicle_.model;
    int levels = 0;
    // The tyre check guarantees parts in level 0, so there is at least one set.
    for (const auto& e : parts_) levels = std::max(levels, e.level + 1);
    model.instance_sets.resize(static_cast<std::size_t>(levels));
    for (std::size_t k = 0; k < parts_.size(); ++k) {
      const auto& entry = parts_[k];
      glm::vec3 largest(0);
      for (const auto& p : entry.primitives)
        for (const auto& c : p.corners)
          for (int a = 0; a < 3; ++a) largest[a] = core::fmax(largest[a], std::fabs(c.position[a]));
      glm::vec3 step;
      // Each axis gets its own step so that its largest value uses the full int16 range. With a
      // largest x of 250 the step is 250 / 32767, about 0.00763: 250 is stored as 32767, and the
      // scale brings it back. The lower bound prevents a division by zero for a part that is flat
      // on an axis.
      for (int a = 0; a < 3; ++a) step[a] = core::fmax(largest[a] / 32767.0f, 0.0001f);
      BntSubmodel sub;
      sub.kind = entry.part;
      sub.number = static_cast<std::uint32_t>(k + 1);
      sub.flags = 2;
      for (const auto& p : entry.primitives) {
        BntMesh mesh;
        mesh.header_a = p.material;
        mesh.winding = static_cast<std::int16_t>(p.flags);
        mesh.header_b = p.alpha;
        for (const auto& c : p.corners) {
          BntVertex v;
          for (int a = 0; a < 3; ++a) v.position[a] = quantise<std::int16_t>(c.position[a] / step[a], 32767);
          // The clamp limits texture coordinates to just under 8 repeats either way, since 8 *
          // 4096 is 32768.
          for (int a = 0; a < 2; ++a) v.uv[a] = quantise<std::int16_t>(c.uv[a] * 4096, 32767);
          for (int a = 0; a < 3; ++a) v.normal[a] = quantise<std::int8_t>(c.normal[a] * 127, 127);
          mesh.vertices.push_back(v);
        }
        // Corners arrive in threes, so the triangles simply count through the vertices and cover
        // all of them.
        for (std::uint32_t i = 0; i + 3 <= mesh.vertices.size(); i += 3) mesh.triangles.push_back({i, i + 1, i + 2});
        sub.meshes.push_back(std::move(mesh));
      }
      model.submodels.push_back(std::move(sub));
      BntInstance instance;
      instance.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
      instance.vector_a = {1, 1, 1};
      instance.scale = {step.x, step.y, step.z};
      instance.submodel = static_cast<std::uint32_t>(k + 1);
      instance.tail = 0xFFFF;
      model.instance_sets[static_cast<std::size_t>(entry.level)].push_back(instance);
    }
    // A level without parts repeats the one before it. Going upwards matters, as a copied set may
    // itself be copied next; set 0 is filled thanks to the tyre check. Only instances are copied,
    // so both levels refer to the same submodels.
    for (std::size_t s = 1; s < model.instance_sets.size(); ++s)
      if (model.instance_sets[s].empty()) model.instance_sets[s] = model.instance_sets[s - 1];
  }

  const GltfFile& file_;
  const tinygltf::Model& doc_;
  ImportedVehicle vehicle_;
  std::vector<PartEntry> parts_;
  std::map<MaterialKey, std::uint16_t> materials_;
  std::size_t positions_read_ = 0, corners_built_ = 0;  // of all primitives so far
};

}  // namespace

Result<ImportedVehicle> import_gltf_vehicle(const GltfFile& file) { return VehicleImport(file).run(); }

Result<ImportedVehicle> load_gltf_vehicle(const std::filesystem::path& path) {
  const GltfFile file = BRENVIK_TRY(read_gltf_file(path));
  return import_gltf_vehicle(file);
}

}  // namespace brenvik::assets
