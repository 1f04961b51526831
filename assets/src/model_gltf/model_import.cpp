/*
 * Turns a validated glTF file into joints, a matrix palette, meshes merged by material, images,
 * animation clips and rest bounds. Scene nodes become joints first, because skins, mesh nodes and
 * clips find their joints through that mapping. Skins then fill the palette, rigid mesh nodes
 * append to it, and primitives write vertices that refer to palette slots. Materials are converted
 * when a primitive first needs them. The free functions at the end place the joints of a finished
 * model and measure its bounds from the same palette.
 */
#include <cmath>
#include <limits>
#include <map>

#include "brenvik/assets/model_gltf/accessors.hpp"
#include "brenvik/assets/model_gltf/imported_model.hpp"
#include "brenvik/core/error.hpp"
#include "brenvik/core/num.hpp"

namespace brenvik::assets {
namespace {

// Names a skipped primitive's mode for the warning; triangles are missing because add_primitive
// handles them before calling this.
std::string_view mode_name(int mode) {
  switch (mode) {
    case TINYGLTF_MODE_POINTS: return "Points";
    case TINYGLTF_MODE_LINE: return "Lines";
    case TINYGLTF_MODE_LINE_LOOP: return "LineLoop";
    case TINYGLTF_MODE_LINE_STRIP: return "LineStrip";
    case TINYGLTF_MODE_TRIANGLE_STRIP: return "TriangleStrip";
    case TINYGLTF_MODE_TRIANGLE_FAN: return "TriangleFan";
    default: return "Unknown";
  }
}

// One test on the inverse length covers the bad cases. A zero vector gives infinity, NaN stays
// NaN, and components around 1e20 overflow when squared, so the length is infinite and the inverse
// 0. These return straight up.
glm::vec3 normalised_or_up(glm::vec3 v) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  const float inv = 1.0f / len;
  if (!(std::isfinite(inv) && inv > 0)) return {0, 1, 0};
  return v * inv;
}

// Good for one run, which moves the results out of the members. It keeps references into the file,
// so the file must outlive it.
class ModelImport {
 public:
  explicit ModelImport(const GltfFile& file) : file_(file), doc_(file.document) {}

  Result<std::pair<ImportedModel, NormalMaps>> run() {
    if (doc_.scenes.empty()) return core::fail("glTF without a scene");
    const auto& scene = doc_.scenes[static_cast<std::size_t>(doc_.defaultScene >= 0 ? doc_.defaultScene : 0)];
    BRENVIK_CHECK(visit_joints(scene));
    BRENVIK_CHECK(add_skins());
    // The palette's final size is known now (skin joints and one entry per rigid mesh node). Its
    // check comes after the mesh pass, whose failures come first; but when it will fail, the pass
    // only checks the primitives and builds no vertices.
    std::size_t palette = model_.palette.size();
    // Skinned nodes add nothing, as they share their skin's entries: skins of 30 and 20 joints
    // with 4 rigid mesh nodes make 54.
    for (int node : mesh_nodes_) palette += doc_.nodes[static_cast<std::size_t>(node)].skin < 0;
    checks_only_ = palette > kMaxPaletteEntries;
    for (int node : mesh_nodes_) BRENVIK_CHECK(add_mesh_node(node));
    // Skipped primitives create no mesh, so a model made of lines alone ends here. In a
    // checks-only pass mesh entries still appear, so this does not hide the palette error.
    if (model_.meshes.empty()) return core::fail("no triangles in the model");
    if (model_.palette.size() > kMaxPaletteEntries)
      return core::fail("{} joints and rigid meshes (at most {})", model_.palette.size(), kMaxPaletteEntries);
    // Clips need the node-to-joint mapping, and the bounds need the finished joints, palette and
    // vertices, so these come last.
    model_.clips = BRENVIK_TRY(import_gltf_clips(doc_, joint_of_node_, model_.warnings));
    model_.bounds = model_rest_bounds(model_);
    return std::pair{std::move(model_), std::move(normal_maps_)};
  }

 private:
  // Walks the scene depth first with its own stack, so a deep hierarchy does not use up the call
  // stack. Children are pushed in reverse to be popped in file order: roots A (children B, C) and
  // D become joints 0, 1, 2 and 3.
  Result<void> visit_joints(const tinygltf::Scene& scene) {
    joint_of_node_.assign(doc_.nodes.size(), std::nullopt);
    std::vector<std::pair<int, std::optional<std::size_t>>> stack;
    for (auto it = scene.nodes.rbegin(); it != scene.nodes.rend(); ++it) stack.emplace_back(*it, std::nullopt);
    while (!stack.empty()) {
      const auto [node_index, parent] = stack.back();
      stack.pop_back();
      auto& seen = joint_of_node_[static_cast<std::size_t>(node_index)];
      // Catches a node with two parents and also a cycle, which would otherwise keep the loop
      // running for ever.
      if (seen) return core::fail("node {} appears twice in the scene", node_index);
      const std::size_t joint = model_.joints.size();
      seen = joint;
      const auto& node = doc_.nodes[static_cast<std::size_t>(node_index)];
      const JointTransform t = node_transform(node);
      model_.joints.push_back({parent, normalised(t.rotation), node.name, t.translation, t.scale});
      if (node.mesh >= 0) mesh_nodes_.push_back(node_index);
      for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) stack.emplace_back(*it, joint);
    }
    // A parent is numbered before its children, so plain index order already places parents first.
    for (std::size_t j = 0; j < model_.joints.size(); ++j) model_.order.push_back(j);
    return {};
  }

  // Needs visit_joints to have run. A joint shared by two skins gets an entry for each, since
  // their inverse bind matrices may differ.
  Result<void> add_skins() {
    skin_slots_.resize(doc_.skins.size());
    for (std::size_t k = 0; k < doc_.skins.size(); ++k) {
      const auto& skin = doc_.skins[k];
      std::vector<glm::mat4> inverse;
      if (skin.inverseBindMatrices >= 0)
        if (auto m = BRENVIK_TRY(read_matrix_accessor(doc_, skin.inverseBindMatrices))) inverse = std::move(*m);
      for (std::size_t i = 0; i < skin.joints.size(); ++i) {
        const auto joint = joint_of_node_[static_cast<std::size_t>(skin.joints[i])];
        if (!joint) return core::fail("skin {}: joint {} is not in the scene", k, skin.joints[i]);
        // Joints beyond the matrices given, or with none given, get the identity.
        model_.palette.push_back({*joint, i < inverse.size() ? inverse[i] : glm::mat4(1.0f)});
        skin_slots_[k].push_back(static_cast<std::uint32_t>(model_.palette.size() - 1));
      }
    }
    return {};
  }

  // A rigid mesh gets a palette entry for its own node and follows that joint. A skinned mesh uses
  // its skin's slots, and its node's transform is not applied. A mesh used by several nodes is
  // converted once for each.
  Result<void> add_mesh_node(int node_index) {
    const auto& node = doc_.nodes[static_cast<std::size_t>(node_index)];
    const std::vector<std::uint32_t>* slots = nullptr;
    std::uint32_t rigid_slot = 0;
    if (node.skin >= 0) {
      slots = &skin_slots_[static_cast<std::size_t>(node.skin)];
    } else {
      // The dereference holds because mesh_nodes_ lists visited nodes, which have a joint.
      model_.palette.push_back({*joint_of_node_[static_cast<std::size_t>(node_index)], glm::mat4(1.0f)});
      rigid_slot = static_cast<std::uint32_t>(model_.palette.size() - 1);
    }
    const auto& mesh = doc_.meshes[static_cast<std::size_t>(node.mesh)];
    for (std::size_t p = 0; p < mesh.primitives.size(); ++p)
      BRENVIK_CHECK(add_primitive(mesh, p, mesh.primitives[p], slots, rigid_slot));
    return {};
  }

  Result<void> add_primitive(const tinygltf::Mesh& mesh, std::size_t index, const tinygltf::Primitive& p,
                             const std::vector<std::uint32_t>* slots, std::uint32_t rigid_slot) {
    if (p.mode != TINYGLTF_MODE_TRIANGLES) {
      model_.warnings.push_back(
          fmt::format("mesh {}: a primitive of mode {} skipped (triangles only)", mesh.name, mode_name(p.mode)));
      return {};
    }
    if (!p.targets.empty()) model_.warnings.push_back(fmt::format("mesh {}: morph targets skipped", mesh.name));
    BRENVIK_CHECK(core::context(check_attribute_counts(doc_, p), fmt::format("mesh {} primitive {}", mesh.name, index)));
    // Builds a reader labelled with its use; the label is copied in, as the outer parameter is
    // gone when the reader runs.
    auto vec3 = [&](std::string_view use) { return [&, use](int a) { return read_vec3_accessor(doc_, a, use); }; };
    const auto positions = BRENVIK_TRY(attribute<glm::vec3>(p, "POSITION", vec3("positions")));
    if (!positions) return core::fail("a primitive without positions");
    const std::size_t n = positions->size();

    std::vector<std::uint32_t> indices;
    std::optional<std::vector<std::uint32_t>> stored;
    if (p.indices >= 0) stored = BRENVIK_TRY(read_index_accessor(doc_, p.indices));
    if (stored) {
      indices = std::move(*stored);
    } else {
      // Without stored indices the vertices form triangles in the order they are stored.
      for (std::size_t i = 0; i < n; ++i) indices.push_back(static_cast<std::uint32_t>(i));
    }
    if (indices.size() % 3 != 0) return core::fail("mesh {}: bad indices", mesh.name);
    // Must precede generated_normals, which subscripts the positions with these indices unchecked.
    for (auto i : indices)
      if (i >= n) return core::fail("mesh {}: bad indices", mesh.name);
    // Compares with the room left instead of adding first. The totals never pass their limits, so
    // the subtractions cannot wrap.
    if (n > kMaxImportVertices - vertex_count_ || indices.size() > kMaxImportIndices - index_count_)
      return core::fail("mesh {}: the model's meshes hold more than {} vertices or {} indices", mesh.name,
                        kMaxImportVertices, kMaxImportIndices);
    vertex_count_ += n;
    index_count_ += indices.size();

    auto normals = BRENVIK_TRY(attribute<glm::vec3>(p, "NORMAL", vec3("normals")));
    if (!normals) normals = generated_normals(*positions, indices);
    auto uvs = BRENVIK_TRY(attribute<glm::vec2>(p, "TEXCOORD_0", [&](int a) { return read_texcoord_accessor(doc_, a); }));
    if (!uvs) uvs = std::vector<glm::vec2>(n, glm::vec2(0, 0));

    // The rigid default puts full weight on one slot; the other three have weight 0 and add
    // nothing.
    std::vector<std::array<std::uint32_t, 4>> joints(n, {rigid_slot, 0, 0, 0});
    std::vector<glm::vec4> weights(n, glm::vec4(1, 0, 0, 0));
    if (slots) {
      using Joints = std::array<std::uint16_t, 4>;
      const auto j = BRENVIK_TRY(attribute<Joints>(p, "JOINTS_0", [&](int a) { return read_joints_accessor(doc_, a); }));
      if (!j) return core::fail("a skinned primitive without JOINTS_0");
      const auto w = BRENVIK_TRY(attribute<glm::vec4>(p, "WEIGHTS_0", [&](int a) { return read_weights_accessor(doc_, a); }));
      if (!w) return core::fail("a skinned primitive without WEIGHTS_0");
      for (std::size_t v = 0; v < n; ++v)
        for (int k = 0; k < 4; ++k) {
          // The stored value counts within the skin, not the palette: with slots {5, 6, 7}, 2
          // becomes 7 and 3 is refused, even at zero weight.
          const std::uint16_t value = (*j)[v][k];
          if (value >= slots->size()) return core::fail("joint {} beyond the skin's {}", value, slots->size());
          joints[v][k] = (*slots)[value];
        }
      weights = *w;
    }

    const std::size_t m = BRENVIK_TRY(material_index(p.material));
    ModelMesh* target = nullptr;
    // Primitives with the same material are joined in one mesh. The pointer is looked up anew on
    // each call, since adding a mesh can move the others.
    for (auto& mesh_entry : model_.meshes)
      if (mesh_entry.material == m) {
        target = &mesh_entry;
        break;
      }
    if (!target) target = &model_.meshes.emplace_back(ModelMesh{.vertices = {}, .indices = {}, .material = m});
    if (checks_only_) return {};
    // Indices are shifted past the vertices already in the mesh: after 100 vertices, index 2
    // becomes 102.
    const auto base = static_cast<std::uint32_t>(target->vertices.size());
    for (std::size_t v = 0; v < n; ++v) {
      const glm::vec4 w = weights[v];
      // Weights are scaled to sum to 1, so (2, 1, 1, 0) becomes (0.5, 0.25, 0.25, 0). A sum near
      // zero gives the first joint full weight.
      const float s = ((w[0] + w[1]) + w[2]) + w[3];
      target->vertices.push_back(ModelVertex{
          .joints = joints[v],
          .weights = s > 1e-6f ? w / s : glm::vec4(1, 0, 0, 0),
          .uv = (*uvs)[v],
          .position = (*positions)[v],
          .normal = normalised_or_up((*normals)[v]),
      });
    }
    for (auto i : indices) target->indices.push_back(i + base);
    return {};
  }

  // The cross product's length is twice the triangle's area, so larger faces count for more at a
  // shared vertex. Vertices in no triangle, or just in flat ones, get the up vector.
  static std::vector<glm::vec3> generated_normals(const std::vector<glm::vec3>& p, const std::vector<std::uint32_t>& idx) {
    std::vector<glm::vec3> sums(p.size(), glm::vec3(0));
    for (std::size_t t = 0; t + 2 < idx.size(); t += 3) {
      const auto a = idx[t], b = idx[t + 1], c = idx[t + 2];
      const glm::vec3 face = glm::cross(p[b] - p[a], p[c] - p[a]);
      sums[a] += face, sums[b] += face, sums[c] += face;
    }
    for (auto& s : sums) s = normalised_or_up(s);
    return sums;
  }

  // The import's material index of a glTF material (-1: the default material), converted at its
  // first use.
  Result<std::size_t> material_index(int gltf_material) {
    if (const auto it = materials_.find(gltf_material); it != materials_.end()) return it->second;
    // Sets four ones because the factor loop below reads four numbers without a length check.
    static const tinygltf::Material default_material = [] {
      tinygltf::Material m;
      m.pbrMetallicRoughness.baseColorFactor = {1, 1, 1, 1};
      return m;
    }();
    const auto& mat = gltf_material >= 0 ? doc_.materials[static_cast<std::size_t>(gltf_material)] : default_material;
    const auto& pbr = mat.pbrMetallicRoughness;
    std::array<float, 4> factor{};
    for (int k = 0; k < 4; ++k) factor[k] = static_cast<float>(pbr.baseColorFactor[k]);
    RgbaImage image;
    if (pbr.baseColorTexture.index >= 0) {
      const int source = doc_.textures[static_cast<std::size_t>(pbr.baseColorTexture.index)].source;
      if (source < 0 || static_cast<std::size_t>(source) >= file_.images.size())
        return core::fail("image {} missing", source);
      image = BRENVIK_TRY_CTX(decoded_image_to_rgba(file_.images[static_cast<std::size_t>(source)], factor),
                              fmt::format("material {}", mat.name));
      if (pbr.baseColorTexture.texCoord != 0)
        model_.warnings.push_back(fmt::format("material {}: only TEXCOORD_0 is read", mat.name));
    } else {
      image = solid_colour_image(factor);
    }
    auto normal = BRENVIK_TRY(material_normal_map(doc_, mat, file_.images, model_.warnings));
    // Failures return before this point, so the three lists grow together and k numbers the
    // material, its image and its normal map alike.
    const std::size_t k = model_.materials.size();
    normal_maps_.push_back(std::move(normal));
    model_.images.push_back(std::move(image));
    model_.materials.push_back({mat.name, k, mat.alphaMode == "MASK" || mat.alphaMode == "BLEND"});
    materials_[gltf_material] = k;
    return k;
  }

  const GltfFile& file_;
  const tinygltf::Model& doc_;
  ImportedModel model_;
  NormalMaps normal_maps_;
  // By glTF node index; empty for nodes outside the chosen scene.
  std::vector<std::optional<std::size_t>> joint_of_node_;
  std::vector<int> mesh_nodes_;
  // By skin, then by the joint's place in that skin; holds palette indices.
  std::vector<std::vector<std::uint32_t>> skin_slots_;
  std::map<int, std::size_t> materials_;
  std::size_t vertex_count_ = 0, index_count_ = 0;  // of all primitives so far
  bool checks_only_ = false;                        // the palette check will fail
};

}  // namespace

Result<std::pair<ImportedModel, NormalMaps>> import_gltf_model(const GltfFile& file) { return ModelImport(file).run(); }

// A model's memory that runs out, or a library's failure, is this model's error, not the
// program's end.
Result<std::pair<ImportedModel, NormalMaps>> read_gltf_model(const std::filesystem::path& path) {
  return core::without_exceptions([&]() -> Result<std::pair<ImportedModel, NormalMaps>> {
    const GltfFile file = BRENVIK_TRY(read_gltf_file(path));
    return import_gltf_model(file);
  });
}

// Drops the normal maps, for callers that need the model alone.
Result<ImportedModel> load_gltf_model(const std::filesystem::path& path) {
  auto result = BRENVIK_TRY(read_gltf_model(path));
  return std::move(result.first);
}

// Needs one local transform per joint, or at() throws. A joint's matrix is its parent's times its
// own local one, so model.order should list parents first.
void skeleton_model_matrices(const ImportedModel& model, const std::vector<JointTransform>& locals,
                             std::vector<glm::mat4>& out) {
  out.assign(model.joints.size(), glm::mat4(1.0f));
  std::vector<bool> done(model.joints.size(), false);
  for (std::size_t j : model.order) {
    const glm::mat4 local = compose_transform(locals.at(j));
    const auto& parent = model.joints.at(j).parent;
    // A parent not yet placed contributes the identity.
    out[j] = parent ? (done.at(*parent) ? out[*parent] : glm::mat4(1.0f)) * local : local;
    done[j] = true;
  }
}

// Skins each vertex in the rest pose and takes the extremes. A model without vertices keeps the
// inverted start values, with min above max.
ModelBounds model_rest_bounds(const ImportedModel& model) {
  std::vector<JointTransform> locals;
  for (const auto& j : model.joints) locals.push_back({j.rotation, j.translation, j.scale});
  std::vector<glm::mat4> world;
  skeleton_model_matrices(model, locals, world);
  std::vector<glm::mat4> skin;
  for (const auto& e : model.palette) skin.push_back(world.at(e.joint) * e.inverse_bind);
  constexpr float big = 3.4028235e38f;
  ModelBounds b{{big, big, big}, {-big, -big, -big}};
  for (const auto& mesh : model.meshes)
    for (const auto& v : mesh.vertices) {
      glm::vec4 p(0);
      // Blends the four influences as a renderer would; the sum relies on the weights adding up to
      // 1, as add_primitive leaves them.
      for (int k = 0; k < 4; ++k) p += v.weights[k] * (skin.at(v.joints[k]) * glm::vec4(v.position, 1));
      for (int a = 0; a < 3; ++a) {
        b.min[a] = core::fmin(b.min[a], p[a]);
        b.max[a] = core::fmax(b.max[a], p[a]);
      }
    }
  return b;
}

}  // namespace brenvik::assets
