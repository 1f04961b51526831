/*
 * Reads a GTA V fragment resource into plain structs by following pointers through the inflated
 * data. parse_fragment checks the version, then walks the main drawable, the bone matrices and the
 * physics children, in that order, because the children can take over the main drawable's shaders.
 * Two further entry points start the same drawable and physics readers from a given pointer. The
 * readers share one budget per call, charged as records are copied, so data that is pointed at
 * repeatedly is paid for each time. A failed read ends the walk and its error is returned.
 */
#include "brenvik/gta5/frag/fragment.hpp"

#include <cstring>

#include "brenvik/gta5/rsc/resource.hpp"

namespace brenvik::gta5 {

using core::fail;
using core::Result;

namespace {

// The fixed offsets used throughout belong to this layout, so parse_fragment refuses other
// versions before following a pointer.
constexpr std::uint32_t kFragmentVersion = 162;

// One parse: the resource and the budget of what it may copy out of it.
struct Reader {
  // Both members are references, so the resource and the budget must outlive the Reader. The
  // budget can be spent through a const Reader because only the reference is const.
  const Rsc7Resource& r;
  ReadBudget& budget;

  Result<std::uint64_t> u64(std::uint64_t p) const { return read_u64(r, p); }
  Result<std::uint32_t> u32(std::uint64_t p) const { return read_u32(r, p); }
  Result<std::uint16_t> u16(std::uint64_t p) const { return read_u16(r, p); }
  Result<std::uint8_t> u8(std::uint64_t p) const { return read_u8(r, p); }

  template <std::size_t N>
  Result<std::array<float, N>> floats(std::uint64_t p) const {
    const auto values = BRENVIK_TRY(read_f32s(r, p, N));
    std::array<float, N> out;
    // Copies N floats regardless of the size of values, so it relies on a successful read_f32s
    // having returned N of them.
    std::memcpy(out.data(), values.data(), sizeof(out));
    return out;
  }
};

// Used when a shader is read and again when a parent's list is copied, so a copy is charged like a
// fresh read.
std::uint64_t shader_cost(const Shader& shader) {
  std::uint64_t cost = sizeof(Shader);
  for (const auto& param : shader.params) cost += sizeof(ShaderParam) + param.texture_name.size();
  return cost;
}

// Keeps the name hash and only those parameters that name a texture, which are the ones of type 0
// with a data pointer. The other parameters matter only for finding where the hashes start.
Result<Shader> read_shader(const Reader& in, std::uint64_t at) {
  Shader shader;
  const std::uint64_t params = BRENVIK_TRY(in.u64(at));
  shader.name_hash = BRENVIK_TRY(in.u32(at + 0x08));
  const std::uint8_t count = BRENVIK_TRY(in.u8(at + 0x10));
  if (count == 0 || params == 0) return shader;

  std::vector<std::uint8_t> types;
  std::vector<std::uint64_t> data;
  std::uint64_t data_blocks = 0;
  for (unsigned i = 0; i < count; ++i) {
    types.push_back(BRENVIK_TRY(in.u8(params + 16 * i)));
    data.push_back(BRENVIK_TRY(in.u64(params + 16 * i + 8)));
    // The type byte doubles as the number of 16-byte blocks the parameter's data takes, with 0
    // taking none. Three parameters of types 0, 1 and 4 have 48 bytes of headers and 80 of data,
    // so their hashes start 128 bytes after params.
    data_blocks += types.back();
  }
  // The name hashes follow the headers and the parameter data.
  const std::uint64_t hashes = params + 16 * std::uint64_t{count} + 16 * data_blocks;
  for (unsigned i = 0; i < count; ++i) {
    const std::uint32_t hash = BRENVIK_TRY(in.u32(hashes + 4 * i));
    // Skipping happens by index, so a kept parameter still gets the hash at its own position in
    // the full list.
    if (types[i] != 0 || data[i] == 0) continue;
    const std::uint64_t name = BRENVIK_TRY(in.u64(data[i] + 0x28));
    shader.params.push_back({hash, BRENVIK_TRY(read_c_string(in.r, name))});
  }
  BRENVIK_CHECK(in.budget.spend(shader_cost(shader)));
  return shader;
}

// Fills the drawable's textures when the group has a dictionary, and its shader list in file
// order, since geometries refer to shaders by position.
Result<void> read_shader_group(const Reader& in, std::uint64_t group, Drawable& drawable) {
  const std::uint64_t dictionary = BRENVIK_TRY(in.u64(group + 0x08));
  if (dictionary != 0) drawable.textures = BRENVIK_TRY(read_texture_entries(in.r, dictionary, in.budget));
  const std::uint16_t count = BRENVIK_TRY(in.u16(group + 0x18));
  const std::uint64_t array = BRENVIK_TRY(in.u64(group + 0x10));
  const auto shaders = BRENVIK_TRY(read_u64_array(in.r, array, count));
  BRENVIK_CHECK(in.budget.spend(8 * shaders.size()));
  for (const std::uint64_t shader : shaders) {
    // A null shader keeps its place, so that geometry shader indices stay right.
    if (shader == 0) {
      BRENVIK_CHECK(in.budget.spend(sizeof(Shader)));
      drawable.shaders.emplace_back();
    } else {
      drawable.shaders.push_back(BRENVIK_TRY(read_shader(in, shader)));
    }
  }
  return {};
}

Result<Bone> read_bone(const Reader& in, std::uint64_t at) {
  Bone bone;
  bone.rotation = BRENVIK_TRY(in.floats<4>(at));
  bone.translation = BRENVIK_TRY(in.floats<3>(at + 0x10));
  bone.scale = BRENVIK_TRY(in.floats<3>(at + 0x20));
  // Reinterpreted as signed, so a stored 0xFFFF becomes -1 instead of 65535.
  bone.parent = static_cast<std::int16_t>(BRENVIK_TRY(in.u16(at + 0x32)));
  bone.name = BRENVIK_TRY(read_c_string(in.r, BRENVIK_TRY(in.u64(at + 0x38))));
  bone.tag = BRENVIK_TRY(in.u16(at + 0x44));
  BRENVIK_CHECK(in.budget.spend(sizeof(Bone) + bone.name.size()));
  return bone;
}

Result<void> read_skeleton(const Reader& in, std::uint64_t skeleton, Drawable& drawable) {
  const std::uint64_t bones = BRENVIK_TRY(in.u64(skeleton + 0x20));
  const std::uint16_t count = BRENVIK_TRY(in.u16(skeleton + 0x5E));
  if (bones == 0) return {};
  // Bones lie one after another as 80-byte records, not behind a pointer list, so bone 2 starts
  // 160 bytes in.
  for (unsigned i = 0; i < count; ++i) drawable.bones.push_back(BRENVIK_TRY(read_bone(in, bones + 80 * i)));
  return {};
}

// Geometry i of a model; nothing when one of its buffers is absent.
Result<std::optional<Geometry>> read_geometry(const Reader& in, std::uint64_t at, std::uint16_t shader_index) {
  Geometry g;
  g.shader_index = shader_index;
  const std::uint64_t vertex_buffer = BRENVIK_TRY(in.u64(at + 0x18));
  const std::uint64_t index_buffer = BRENVIK_TRY(in.u64(at + 0x38));
  // An empty optional is a success that read_model skips, unlike an error, which stops the whole
  // parse.
  if (vertex_buffer == 0 || index_buffer == 0) return std::nullopt;
  const std::uint64_t bone_ids = BRENVIK_TRY(in.u64(at + 0x68));
  const std::uint16_t bone_count = BRENVIK_TRY(in.u16(at + 0x72));
  g.bone_ids = BRENVIK_TRY(read_u16_array(in.r, bone_ids, bone_count));

  const std::uint16_t buffer_stride = BRENVIK_TRY(in.u16(vertex_buffer + 0x08));
  g.vertex_count = BRENVIK_TRY(in.u32(vertex_buffer + 0x18));
  std::uint64_t data = BRENVIK_TRY(in.u64(vertex_buffer + 0x10));
  // The second pointer is consulted only when the first is null. The geometry is given up only
  // when both are.
  if (data == 0) data = BRENVIK_TRY(in.u64(vertex_buffer + 0x20));
  const std::uint64_t declaration = BRENVIK_TRY(in.u64(vertex_buffer + 0x30));
  if (data == 0 || declaration == 0) return std::nullopt;

  g.declaration.element_mask = BRENVIK_TRY(in.u32(declaration));
  g.declaration.stride = BRENVIK_TRY(in.u16(declaration + 0x04));
  g.declaration.types = BRENVIK_TRY(in.u64(declaration + 0x08));

  // The buffer's own stride decides how many bytes are copied, while the declaration's stride is
  // the one used for addressing, so the two are checked against each other below. The product is
  // formed in 64 bits because stride times count can exceed 32.
  const auto vertices = BRENVIK_TRY(resolve_rsc_pointer(in.r, data, std::uint64_t{buffer_stride} * g.vertex_count));
  g.vertices.assign(vertices.begin(), vertices.end());
  // Vertices are addressed with the declaration's stride: a count that those bytes cannot hold
  // would have the conversion walk billions of vertices that are not there.
  const std::uint64_t addressed = std::uint64_t{g.vertex_count} * std::max<std::uint16_t>(g.declaration.stride, 1);
  // With 100 vertices, a buffer stride of 32 and a declared stride of 36, 3200 bytes are present
  // and 3600 needed, so the geometry fails. A declared stride of 0 counts as 1, which still limits
  // the vertex count to the bytes present.
  if (addressed > g.vertices.size())
    return fail("{} vertices of {} bytes need {} bytes, {} are present", g.vertex_count, g.declaration.stride,
                addressed, g.vertices.size());

  const std::uint64_t indices = BRENVIK_TRY(in.u64(index_buffer + 0x10));
  const std::uint32_t index_count = BRENVIK_TRY(in.u32(index_buffer + 0x08));
  g.indices = BRENVIK_TRY(read_u16_array(in.r, indices, index_count));
  // Vertices are charged by the byte, and the indices and bone ids at two bytes each.
  BRENVIK_CHECK(in.budget.spend(sizeof(Geometry) + g.vertices.size() + 2 * (g.indices.size() + g.bone_ids.size())));
  return g;
}

// Reads a model's geometries and pairs each with the shader index at the same position in the
// mapping. Absent geometries are left out of the result, so the positions in model.geometries can
// differ from those in the file.
Result<Model> read_model(const Reader& in, std::uint64_t at) {
  Model model;
  const std::uint64_t geometries = BRENVIK_TRY(in.u64(at + 0x08));
  const std::uint16_t count = BRENVIK_TRY(in.u16(at + 0x10));
  const std::uint64_t mapping_pointer = BRENVIK_TRY(in.u64(at + 0x20));
  const auto mapping = BRENVIK_TRY(read_u16_array(in.r, mapping_pointer, count));
  model.binding = BRENVIK_TRY(in.u32(at + 0x28));

  const auto pointers = BRENVIK_TRY(read_u64_array(in.r, geometries, count));
  // The pointer lists are charged too: geometries that are skipped copy nothing, yet a model
  // named many times over would walk its whole list each time.
  BRENVIK_CHECK(in.budget.spend(sizeof(Model) + 2 * mapping.size() + 8 * pointers.size()));
  for (std::size_t i = 0; i < pointers.size(); ++i) {
    if (pointers[i] == 0) continue;
    // Taken by file position, before any skipping, so a null geometry does not shift the shaders
    // of those after it. A position past the mapping falls back to shader 0.
    const std::uint16_t shader_index = i < mapping.size() ? mapping[i] : 0;
    auto geometry = read_geometry(in, pointers[i], shader_index);
    if (!geometry) return std::unexpected(std::move(geometry.error().context(fmt::format("geometry {}", i))));
    // The outer value is the Result, already checked, and the inner one is the optional that is
    // empty for a skipped geometry.
    if (*geometry) model.geometries.push_back(std::move(**geometry));
  }
  return model;
}

// Reads the models of one detail level. A null list gives no models and is not an error, so a
// drawable may lack any of its levels.
Result<std::vector<Model>> read_model_list(const Reader& in, std::uint64_t list) {
  std::vector<Model> models;
  if (list == 0) return models;
  const std::uint64_t array = BRENVIK_TRY(in.u64(list));
  const std::uint16_t count = BRENVIK_TRY(in.u16(list + 0x0A));
  const auto pointers = BRENVIK_TRY(read_u64_array(in.r, array, count));
  BRENVIK_CHECK(in.budget.spend(8 * pointers.size()));
  for (const std::uint64_t model : pointers)
    if (model != 0) models.push_back(BRENVIK_TRY(read_model(in, model)));
  return models;
}

// Reads shaders, skeleton and the three detail levels, each of which may be absent. parent_shaders
// may be null.
Result<Drawable> read_drawable_in(const Reader& in, std::uint64_t at, const std::vector<Shader>* parent_shaders) {
  Drawable drawable;
  const std::uint64_t group = BRENVIK_TRY(in.u64(at + 0x10));
  if (group != 0) BRENVIK_CHECK(read_shader_group(in, group, drawable));
  const std::uint64_t skeleton = BRENVIK_TRY(in.u64(at + 0x18));
  if (skeleton != 0) BRENVIK_CHECK(read_skeleton(in, skeleton, drawable));
  drawable.lod_high = BRENVIK_TRY(read_model_list(in, BRENVIK_TRY(in.u64(at + 0x50))));
  drawable.lod_med = BRENVIK_TRY(read_model_list(in, BRENVIK_TRY(in.u64(at + 0x58))));
  drawable.lod_low = BRENVIK_TRY(read_model_list(in, BRENVIK_TRY(in.u64(at + 0x60))));
  // A parent list that is not empty replaces the drawable's own shaders, and the geometries'
  // shader indices then refer to the parent's list. An empty one leaves the own shaders in place.
  // The copy is charged before it is made, once for every drawable that takes it.
  if (parent_shaders && !parent_shaders->empty()) {
    for (const auto& shader : *parent_shaders) BRENVIK_CHECK(in.budget.spend(shader_cost(shader)));
    drawable.shaders = *parent_shaders;
  }
  return drawable;
}

Result<FragPhysics> read_physics_in(const Reader& in, std::uint64_t at, const std::vector<Shader>* parent_shaders) {
  FragPhysics physics;
  physics.root_offset = BRENVIK_TRY(in.floats<3>(at + 0x30));
  const std::uint8_t count = BRENVIK_TRY(in.u8(at + 0x11D));
  const std::uint64_t array = BRENVIK_TRY(in.u64(at + 0xD0));
  const auto children = BRENVIK_TRY(read_u64_array(in.r, array, count));
  BRENVIK_CHECK(in.budget.spend(8 * children.size()));
  for (const std::uint64_t child : children) {
    // Null entries are left out, so positions in children can differ from those in the file's
    // array.
    if (child == 0) continue;
    FragChild out;
    out.bone_tag = BRENVIK_TRY(in.u16(child + 0x12));
    const std::uint64_t drawable = BRENVIK_TRY(in.u64(child + 0xA0));
    // The optional stays empty for a child without a drawable, which is why users of children must
    // test it first.
    if (drawable != 0) out.drawable = BRENVIK_TRY(read_drawable_in(in, drawable, parent_shaders));
    BRENVIK_CHECK(in.budget.spend(sizeof(FragChild)));
    physics.children.push_back(std::move(out));
  }
  const std::uint64_t transforms = BRENVIK_TRY(in.u64(at + 0x100));
  if (transforms != 0) {
    const std::uint32_t transform_count = BRENVIK_TRY(in.u32(transforms + 0x10));
    // The counter is 64 bits wide so that 64 * i cannot wrap for a large count. Entry 2 is read at
    // transforms + 0x50 + 128, and a count that runs past the data ends in a failed read.
    for (std::uint64_t i = 0; i < transform_count; ++i) {
      physics.child_offsets.push_back(BRENVIK_TRY(in.floats<3>(transforms + 0x50 + 64 * i)));
    }
  }
  return physics;
}

}  // namespace

// Each call starts a budget of its own, so several calls on one resource do not share a limit.
Result<Drawable> read_drawable(const Rsc7Resource& resource, std::uint64_t pointer,
                               const std::vector<Shader>* parent_shaders) {
  ReadBudget budget(resource);
  return read_drawable_in(Reader{resource, budget}, pointer, parent_shaders);
}

Result<FragPhysics> read_frag_physics(const Rsc7Resource& resource, std::uint64_t pointer,
                                      const std::vector<Shader>* parent_shaders) {
  ReadBudget budget(resource);
  return read_physics_in(Reader{resource, budget}, pointer, parent_shaders);
}

Result<Fragment> parse_fragment(std::span<const std::uint8_t> file) {
  const Rsc7Resource resource = BRENVIK_TRY(inflate_rsc7(file));
  if (resource.version != kFragmentVersion)
    return fail("resource version {} (only GTA V's legacy 162 is read)", resource.version);
  ReadBudget budget(resource);
  const Reader in{resource, budget};

  Fragment fragment;
  fragment.file_bytes = file.size();
  const std::uint64_t drawable = BRENVIK_TRY(in.u64(kSystemBase + 0x30));
  // The main drawable has no parent and keeps the shaders it reads.
  if (drawable != 0) fragment.drawable = BRENVIK_TRY(read_drawable_in(in, drawable, nullptr));

  const std::uint64_t matrices = BRENVIK_TRY(in.u64(kSystemBase + 0xA8));
  if (matrices != 0) {
    const std::uint8_t count = BRENVIK_TRY(in.u8(matrices + 0x10));
    // Each matrix is 12 floats, hence the step of 48 bytes.
    for (unsigned i = 0; i < count; ++i) fragment.bone_matrices.push_back(BRENVIK_TRY(in.floats<12>(matrices + 0x20 + 48 * i)));
  }

  const std::uint64_t group = BRENVIK_TRY(in.u64(kSystemBase + 0xF0));
  if (group != 0) {
    const std::uint64_t level = BRENVIK_TRY(in.u64(group + 0x10));
    // The pointer refers to the drawable already stored in fragment, so the drawable has to be
    // read before the physics. Without a main drawable, the children keep their own shaders.
    if (level != 0)
      fragment.physics = BRENVIK_TRY(read_physics_in(in, level, fragment.drawable ? &fragment.drawable->shaders : nullptr));
  }
  return fragment;
}

Result<Fragment> read_fragment_file(const std::filesystem::path& folder, std::string_view file_name) {
  const auto path = folder / file_name;
  const auto bytes = BRENVIK_TRY(core::read_file(path));
  auto fragment = parse_fragment(bytes);
  // Adds the file name to parse errors, which otherwise would not say which file they concern.
  if (!fragment) fragment.error().context(std::string(file_name));
  return fragment;
}

}  // namespace brenvik::gta5
