/*
 * Builds a fragment resource from nested specs. Each write function here reserves a block in a
 * ResourceBuilder, fills its fields at fixed offsets, writes any blocks it refers to and returns
 * its own address, which the caller stores as a 64-bit pointer. fragment_file starts at the root
 * block and goes down through drawables, models and geometries, and the builder turns the result
 * into a file at the end. Absent parts leave their pointer field unwritten, while lists with
 * absent elements keep the slot and the full count, so indices stay the same.
 */
#include "brenvik/testkit/gta5/fragment_builder.hpp"

namespace brenvik::testkit::gta5 {

namespace {

std::uint64_t write_shader(ResourceBuilder& b, const ShaderSpec& s) {
  const std::uint64_t at = b.system(0x20);
  b.put<std::uint32_t>(at + 0x08, s.name_hash);
  b.put<std::uint8_t>(at + 0x10, static_cast<std::uint8_t>(s.params.size()));
  if (s.params.empty()) return at;
  // Headers, then each parameter's data blocks, then the name hashes.
  std::size_t data_blocks = 0;
  // A parameter's type is also its number of 16-byte data blocks. Types 0 and 2 give 32 bytes of
  // headers, 32 of data and hashes from 64, so 72 in all.
  for (const auto& p : s.params) data_blocks += p.type;
  const std::size_t count = s.params.size();
  const std::uint64_t params = b.system(16 * count + 16 * data_blocks + 4 * count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& p = s.params[i];
    b.put<std::uint8_t>(params + 16 * i, p.type);
    // Type 0 adds no data block; its header points to a texture block instead, if a name is given.
    if (p.type == 0 && p.texture_name) {
      const std::uint64_t texture = b.system(0x30);
      b.put<std::uint64_t>(texture + 0x28, b.text(*p.texture_name));
      b.put<std::uint64_t>(params + 16 * i + 8, texture);
    }
    b.put<std::uint32_t>(params + 16 * count + 16 * data_blocks + 4 * i, p.name_hash);
  }
  b.put<std::uint64_t>(at, params);
  return at;
}

std::uint64_t write_geometry(ResourceBuilder& b, const GeometrySpec& g) {
  const std::uint64_t at = b.system(0x80);
  const std::uint64_t vertex_buffer = b.system(0x40);
  // The buffer's stride and the declaration's stride come from separate fields, so a spec can make
  // them disagree.
  b.put<std::uint16_t>(vertex_buffer + 0x08, g.buffer_stride);
  b.put<std::uint32_t>(vertex_buffer + 0x18, g.vertex_count);
  // Vertex and index data go to the graphics segment; the headers that point to them stay in the
  // system one.
  const std::uint64_t data = b.bytes(Segment::graphics, g.vertices);
  b.put<std::uint64_t>(vertex_buffer + (g.data_in_second_pointer ? 0x20 : 0x10), data);
  if (!g.null_declaration) {
    const std::uint64_t declaration = b.system(0x10);
    b.put<std::uint32_t>(declaration, g.element_mask);
    b.put<std::uint16_t>(declaration + 0x04, g.declaration_stride);
    b.put<std::uint64_t>(declaration + 0x08, g.types);
    b.put<std::uint64_t>(vertex_buffer + 0x30, declaration);
  }
  b.put<std::uint64_t>(at + 0x18, vertex_buffer);
  if (!g.null_index_buffer) {
    const std::uint64_t index_buffer = b.system(0x20);
    // The count is stored even for an empty list, whose pointer is left unwritten.
    b.put<std::uint32_t>(index_buffer + 0x08, static_cast<std::uint32_t>(g.indices.size()));
    if (!g.indices.empty()) {
      const std::uint64_t indices = b.graphics(2 * g.indices.size());
      for (std::size_t i = 0; i < g.indices.size(); ++i) b.put<std::uint16_t>(indices + 2 * i, g.indices[i]);
      b.put<std::uint64_t>(index_buffer + 0x10, indices);
    }
    b.put<std::uint64_t>(at + 0x38, index_buffer);
  }
  if (!g.bone_ids.empty()) {
    const std::uint64_t ids = b.system(2 * g.bone_ids.size());
    for (std::size_t i = 0; i < g.bone_ids.size(); ++i) b.put<std::uint16_t>(ids + 2 * i, g.bone_ids[i]);
    b.put<std::uint64_t>(at + 0x68, ids);
    b.put<std::uint16_t>(at + 0x72, static_cast<std::uint16_t>(g.bone_ids.size()));
  }
  return at;
}

std::uint64_t write_model(ResourceBuilder& b, const ModelSpec& m) {
  const std::uint64_t at = b.system(0x30);
  b.put<std::uint16_t>(at + 0x10, static_cast<std::uint16_t>(m.geometries.size()));
  b.put<std::uint32_t>(at + 0x28, m.binding);
  if (!m.geometries.empty()) {
    const std::uint64_t array = b.system(8 * m.geometries.size());
    for (std::size_t i = 0; i < m.geometries.size(); ++i)
      if (m.geometries[i]) b.put<std::uint64_t>(array + 8 * i, write_geometry(b, *m.geometries[i]));
    b.put<std::uint64_t>(at + 0x08, array);
  }
  if (!m.shader_mapping.empty()) {
    const std::uint64_t mapping = b.system(2 * m.shader_mapping.size());
    for (std::size_t i = 0; i < m.shader_mapping.size(); ++i) b.put<std::uint16_t>(mapping + 2 * i, m.shader_mapping[i]);
    b.put<std::uint64_t>(at + 0x20, mapping);
  }
  return at;
}

std::uint64_t write_model_list(ResourceBuilder& b, const ModelListSpec& list) {
  const std::uint64_t at = b.system(0x10);
  const auto count = static_cast<std::uint16_t>(list.models.size());
  // The spec may override the count at 8, while the one at 0x0A follows the list, so the two can
  // be made to differ.
  b.put<std::uint16_t>(at + 0x08, list.count_at_8.value_or(count));
  b.put<std::uint16_t>(at + 0x0A, count);
  if (!list.models.empty()) {
    const std::uint64_t array = b.system(8 * list.models.size());
    for (std::size_t i = 0; i < list.models.size(); ++i)
      if (list.models[i]) b.put<std::uint64_t>(array + 8 * i, write_model(b, *list.models[i]));
    b.put<std::uint64_t>(at, array);
  }
  return at;
}

std::uint64_t write_skeleton(ResourceBuilder& b, const std::vector<BoneSpec>& bones) {
  const std::uint64_t at = b.system(0x60);
  b.put<std::uint16_t>(at + 0x5E, static_cast<std::uint16_t>(bones.size()));
  // An empty skeleton still has its block, with a count of 0 and no bone array.
  if (bones.empty()) return at;
  const std::uint64_t array = b.system(80 * bones.size());
  for (std::size_t i = 0; i < bones.size(); ++i) {
    const auto& bone = bones[i];
    // Bones are 80 bytes each, so bone 2 starts at 160. Rotation takes four floats from 0,
    // translation three from 0x10 and scale three from 0x20.
    const std::uint64_t p = array + 80 * i;
    for (int k = 0; k < 4; ++k) b.put<float>(p + 4 * k, bone.rotation[k]);
    for (int k = 0; k < 3; ++k) b.put<float>(p + 0x10 + 4 * k, bone.translation[k]);
    for (int k = 0; k < 3; ++k) b.put<float>(p + 0x20 + 4 * k, bone.scale[k]);
    b.put<std::int16_t>(p + 0x32, bone.parent);
    if (!bone.name.empty()) b.put<std::uint64_t>(p + 0x38, b.text(bone.name));
    b.put<std::uint16_t>(p + 0x44, bone.tag);
  }
  b.put<std::uint64_t>(at + 0x20, array);
  return at;
}

}  // namespace

std::uint64_t write_drawable(ResourceBuilder& b, const DrawableSpec& spec) {
  const std::uint64_t at = b.system(0x70);
  // Shaders and textures share this group block, so either one alone creates it. An empty shader
  // list gives a group for which no array or count is written.
  if (spec.shaders || spec.textures) {
    const std::uint64_t group = b.system(0x20);
    if (spec.textures) b.put<std::uint64_t>(group + 0x08, write_texture_dictionary(b, *spec.textures));
    if (spec.shaders && !spec.shaders->empty()) {
      const auto& shaders = *spec.shaders;
      const std::uint64_t array = b.system(8 * shaders.size());
      for (std::size_t i = 0; i < shaders.size(); ++i)
        if (shaders[i]) b.put<std::uint64_t>(array + 8 * i, write_shader(b, *shaders[i]));
      b.put<std::uint64_t>(group + 0x10, array);
      b.put<std::uint16_t>(group + 0x18, static_cast<std::uint16_t>(shaders.size()));
    }
    b.put<std::uint64_t>(at + 0x10, group);
  }
  if (spec.bones) b.put<std::uint64_t>(at + 0x18, write_skeleton(b, *spec.bones));
  if (spec.lod_high) b.put<std::uint64_t>(at + 0x50, write_model_list(b, *spec.lod_high));
  if (spec.lod_med) b.put<std::uint64_t>(at + 0x58, write_model_list(b, *spec.lod_med));
  if (spec.lod_low) b.put<std::uint64_t>(at + 0x60, write_model_list(b, *spec.lod_low));
  return at;
}

Bytes fragment_file(const FragmentSpec& spec, std::uint32_t version) {
  ResourceBuilder b;
  const std::uint64_t root = b.system(0x100);
  if (spec.drawable) b.put<std::uint64_t>(root + 0x30, write_drawable(b, *spec.drawable));
  if (spec.matrices) {
    // A 32-byte header is followed by 12 floats per matrix: element 3 of matrix 1 is at 32 + 48 +
    // 12 = 92.
    const std::uint64_t set = b.system(0x20 + 48 * spec.matrices->size());
    // The count is one byte, so it holds up to 255 matrices.
    b.put<std::uint8_t>(set + 0x10, static_cast<std::uint8_t>(spec.matrices->size()));
    for (std::size_t i = 0; i < spec.matrices->size(); ++i)
      for (int k = 0; k < 12; ++k) b.put<float>(set + 0x20 + 48 * i + 4 * k, (*spec.matrices)[i][k]);
    b.put<std::uint64_t>(root + 0xA8, set);
  }
  if (spec.physics) {
    const auto& physics = *spec.physics;
    const std::uint64_t group = b.system(0x20);
    // The root points to a group and the group to this level, which holds the child count and the
    // pointers to the children and their offsets.
    const std::uint64_t level = b.system(0x120);
    for (int k = 0; k < 3; ++k) b.put<float>(level + 0x30 + 4 * k, physics.root_offset[k]);
    b.put<std::uint8_t>(level + 0x11D, static_cast<std::uint8_t>(physics.children.size()));
    if (!physics.children.empty()) {
      const std::uint64_t array = b.system(8 * physics.children.size());
      for (std::size_t i = 0; i < physics.children.size(); ++i) {
        if (!physics.children[i]) continue;
        const auto& child = *physics.children[i];
        const std::uint64_t c = b.system(0xB0);
        b.put<std::uint16_t>(c + 0x12, child.bone_tag);
        // A child's drawable is written by the same function as the fragment's main one, so the
        // same parts may occur here too.
        if (child.drawable) b.put<std::uint64_t>(c + 0xA0, write_drawable(b, *child.drawable));
        b.put<std::uint64_t>(array + 8 * i, c);
      }
      b.put<std::uint64_t>(level + 0xD0, array);
    }
    if (physics.child_offsets) {
      const auto& offsets = *physics.child_offsets;
      // Each offset fills the first three floats of the last 16 bytes of a 64-byte entry: offset 1
      // is at 32 + 64 + 48 = 144. The number of offsets is taken from its own list and not from
      // the children.
      const std::uint64_t transforms = b.system(0x20 + 64 * offsets.size());
      b.put<std::uint32_t>(transforms + 0x10, static_cast<std::uint32_t>(offsets.size()));
      for (std::size_t i = 0; i < offsets.size(); ++i)
        for (int k = 0; k < 3; ++k) b.put<float>(transforms + 0x20 + 64 * i + 0x30 + 4 * k, offsets[i][k]);
      b.put<std::uint64_t>(level + 0x100, transforms);
    }
    b.put<std::uint64_t>(group + 0x10, level);
    b.put<std::uint64_t>(root + 0xF0, group);
  }
  return b.build(version);
}

}  // namespace brenvik::testkit::gta5
