/*
 * Walks a parsed glTF document and returns an error at the first index, byte range or array length
 * that does not fit. Buffer views are compared with their buffers first, then accessors with those
 * views, then the objects that refer to accessors or to one another. That order matters: the
 * accessor check relies on a view's byteLength, which means something only once the view is known
 * to lie inside its buffer. The importer in model_import.cpp subscripts nodes, meshes, skins,
 * materials and textures without range checks, so it needs a document that has passed here.
 */
#include <limits>

#include "brenvik/assets/model_gltf/gltf_file.hpp"

namespace brenvik::assets {
namespace {

// For references that must be present: -1 fails like any other negative index, and an empty list
// accepts none.
template <class List>
bool in_range(const List& list, int index) {
  return index >= 0 && static_cast<std::size_t>(index) < list.size();
}
// For optional references, where -1 means absent. Other negatives such as -2 still fail; the
// importer tests absence by sign alone and would take them for absent.
template <class List>
bool absent_or_in_range(const List& list, int index) {
  return index == -1 || in_range(list, index);
}

// `count` elements of `element` bytes at `offset` of a buffer view lie inside it; `strided`
// elements follow the view's stride, others (sparse indices and values) are tightly packed.
Result<void> check_elements(const tinygltf::Model& doc, std::size_t i, int buffer_view, std::uint64_t offset,
                            std::uint64_t count, std::uint64_t element, bool strided) {
  // Sparse view indices arrive here unchecked, so this must come before the subscript; -1 fails
  // too.
  if (!in_range(doc.bufferViews, buffer_view))
    return core::fail("accessor {}: buffer view {} out of range", i, buffer_view);
  const auto& view = doc.bufferViews[static_cast<std::size_t>(buffer_view)];
  // A view's stride of 0 means tightly packed, so the step becomes the element size.
  const std::uint64_t stride = strided && view.byteStride ? view.byteStride : element;
  // Both callers pass an element size above 0, so this also keeps the division below from a zero
  // divisor.
  if (stride < element) return core::fail("accessor {}: stride {} below the element size {}", i, stride, element);
  // Worked without overflow: offset and count come from the file and may be anything.
  if (count > 0) {
    // The last element needs just its own bytes, not a full stride. With length 100, offset 4,
    // element 12 and stride 16, 84 / 16 = 5 further elements fit, so a count of 6 passes and 7
    // fails. The first two tests keep the subtractions from wrapping. An empty range is accepted
    // at any offset, since count - 1 would wrap.
    const std::uint64_t length = view.byteLength;
    const bool fits = offset <= length && element <= length - offset && (count - 1) <= (length - offset - element) / stride;
    if (!fits) return core::fail("accessor {}: its data overruns buffer view {}", i, buffer_view);
  }
  return {};
}

Result<void> check_accessor(const tinygltf::Model& doc, std::size_t i) {
  const auto& a = doc.accessors[i];
  // Unknown types give a non-positive size, which must be caught before the widening to unsigned
  // below. A float VEC3 gives 4 * 3 = 12 bytes.
  const int component = tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(a.componentType));
  const int components = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(a.type));
  if (component <= 0 || components <= 0) return core::fail("accessor {}: unknown component or element type", i);
  const std::uint64_t element = static_cast<std::uint64_t>(component) * static_cast<std::uint64_t>(components);
  if (a.bufferView == -1) {
    // Zeros that no byte of the file backs: their count is bounded.
    if (a.count > kMaxGltfElementsWithoutView)
      return core::fail("accessor {}: {} elements without a buffer view (at most {})", i, a.count,
                        kMaxGltfElementsWithoutView);
  } else {
    BRENVIK_CHECK(check_elements(doc, i, a.bufferView, a.byteOffset, a.count, element, true));
  }
  // Sparse data is checked whether or not the accessor has a buffer view of its own.
  if (!a.sparse.isSparse) return {};
  const auto& sparse = a.sparse;
  // The sign is tested first, because the cast would turn a negative count into a huge one.
  if (sparse.count < 1 || static_cast<std::uint64_t>(sparse.count) > a.count)
    return core::fail("accessor {}: {} sparse values for {} elements", i, sparse.count, a.count);
  // Signed and float component types end as 0 and are refused.
  const int index_size = sparse.indices.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE    ? 1
                         : sparse.indices.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ? 2
                         : sparse.indices.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT   ? 4
                                                                                                  : 0;
  if (index_size == 0) return core::fail("accessor {}: sparse indices of component type {}", i, sparse.indices.componentType);
  if (sparse.indices.byteOffset < 0 || sparse.values.byteOffset < 0)
    return core::fail("accessor {}: a negative sparse byte offset", i);
  const auto count = static_cast<std::uint64_t>(sparse.count);
  BRENVIK_CHECK(check_elements(doc, i, sparse.indices.bufferView, static_cast<std::uint64_t>(sparse.indices.byteOffset),
                               count, static_cast<std::uint64_t>(index_size), false));
  // A sparse value replaces a whole element, so it has the accessor's element size, not that of
  // the index.
  return check_elements(doc, i, sparse.values.bufferView, static_cast<std::uint64_t>(sparse.values.byteOffset), count,
                        element, false);
}

}  // namespace

Result<void> validate_gltf_document(const tinygltf::Model& doc) {
  for (std::size_t i = 0; i < doc.bufferViews.size(); ++i) {
    const auto& view = doc.bufferViews[i];
    if (!in_range(doc.buffers, view.buffer)) return core::fail("buffer view {}: buffer {} out of range", i, view.buffer);
    // Measured on the bytes actually held, not on a declared length.
    const auto size = doc.buffers[static_cast<std::size_t>(view.buffer)].data.size();
    // Comparing with what is left after the offset avoids a sum that could overflow: of 100 bytes,
    // offset 90 leaves 10, so a length of 20 fails.
    if (view.byteOffset > size || view.byteLength > size - view.byteOffset)
      return core::fail("buffer view {}: bytes {}+{} overrun buffer {}", i, view.byteOffset, view.byteLength, view.buffer);
  }
  for (std::size_t i = 0; i < doc.accessors.size(); ++i) BRENVIK_CHECK(check_accessor(doc, i));
  // Without a default scene the importer takes scene 0, and it refuses a document that has no
  // scenes.
  if (!absent_or_in_range(doc.scenes, doc.defaultScene)) return core::fail("default scene {} out of range", doc.defaultScene);
  for (std::size_t s = 0; s < doc.scenes.size(); ++s)
    for (int n : doc.scenes[s].nodes)
      if (!in_range(doc.nodes, n)) return core::fail("scene {}: node {} out of range", s, n);
  for (std::size_t n = 0; n < doc.nodes.size(); ++n) {
    const auto& node = doc.nodes[n];
    // This is a range check alone; a node reached twice, or a cycle, is found by visit_joints in
    // the importer.
    for (int c : node.children)
      if (!in_range(doc.nodes, c)) return core::fail("node {}: child {} out of range", n, c);
    if (!absent_or_in_range(doc.meshes, node.mesh)) return core::fail("node {}: mesh {} out of range", n, node.mesh);
    if (!absent_or_in_range(doc.skins, node.skin)) return core::fail("node {}: skin {} out of range", n, node.skin);
    // An empty array means the property is absent; a present one must have its exact length.
    if (!node.matrix.empty() && node.matrix.size() != 16) return core::fail("node {}: a matrix of {} numbers", n, node.matrix.size());
    if (!node.rotation.empty() && node.rotation.size() != 4) return core::fail("node {}: a rotation of {} numbers", n, node.rotation.size());
    if (!node.translation.empty() && node.translation.size() != 3) return core::fail("node {}: a translation of {} numbers", n, node.translation.size());
    if (!node.scale.empty() && node.scale.size() != 3) return core::fail("node {}: a scale of {} numbers", n, node.scale.size());
  }
  for (std::size_t s = 0; s < doc.skins.size(); ++s) {
    const auto& skin = doc.skins[s];
    for (int j : skin.joints)
      if (!in_range(doc.nodes, j)) return core::fail("skin {}: joint node {} out of range", s, j);
    // Without this accessor the importer uses identity matrices.
    if (!absent_or_in_range(doc.accessors, skin.inverseBindMatrices))
      return core::fail("skin {}: accessor {} out of range", s, skin.inverseBindMatrices);
  }
  for (std::size_t m = 0; m < doc.meshes.size(); ++m)
    for (std::size_t p = 0; p < doc.meshes[m].primitives.size(); ++p) {
      const auto& prim = doc.meshes[m].primitives[p];
      // A listed attribute must name an accessor, so -1 is refused here, unlike for the indices
      // below.
      for (const auto& [name, accessor] : prim.attributes)
        if (!in_range(doc.accessors, accessor))
          return core::fail("mesh {} primitive {}: {} accessor {} out of range", m, p, name, accessor);
      for (const auto& target : prim.targets)
        for (const auto& [name, accessor] : target)
          if (!in_range(doc.accessors, accessor))
            return core::fail("mesh {} primitive {}: morph target {} accessor {} out of range", m, p, name, accessor);
      if (!absent_or_in_range(doc.accessors, prim.indices))
        return core::fail("mesh {} primitive {}: index accessor {} out of range", m, p, prim.indices);
      if (!absent_or_in_range(doc.materials, prim.material))
        return core::fail("mesh {} primitive {}: material {} out of range", m, p, prim.material);
    }
  for (std::size_t m = 0; m < doc.materials.size(); ++m) {
    const auto& mat = doc.materials[m];
    // The importer reads these two texture slots.
    if (!absent_or_in_range(doc.textures, mat.pbrMetallicRoughness.baseColorTexture.index))
      return core::fail("material {}: texture {} out of range", m, mat.pbrMetallicRoughness.baseColorTexture.index);
    if (!absent_or_in_range(doc.textures, mat.normalTexture.index))
      return core::fail("material {}: texture {} out of range", m, mat.normalTexture.index);
    // The importer reads four factors without looking at the length.
    if (mat.pbrMetallicRoughness.baseColorFactor.size() != 4)
      return core::fail("material {}: a base colour factor of {} numbers", m, mat.pbrMetallicRoughness.baseColorFactor.size());
  }
  // The texture's image source is not checked here but where the importer uses it.
  for (std::size_t t = 0; t < doc.textures.size(); ++t)
    if (!absent_or_in_range(doc.samplers, doc.textures[t].sampler))
      return core::fail("texture {}: sampler {} out of range", t, doc.textures[t].sampler);
  for (std::size_t i = 0; i < doc.images.size(); ++i)
    if (!absent_or_in_range(doc.bufferViews, doc.images[i].bufferView))
      return core::fail("image {}: buffer view {} out of range", i, doc.images[i].bufferView);
  for (std::size_t a = 0; a < doc.animations.size(); ++a) {
    const auto& anim = doc.animations[a];
    for (std::size_t c = 0; c < anim.channels.size(); ++c) {
      const auto& ch = anim.channels[c];
      // A channel's sampler indexes the animation's own list, not the document's texture samplers.
      if (!in_range(anim.samplers, ch.sampler)) return core::fail("animation {} channel {}: sampler {} out of range", a, c, ch.sampler);
      if (!absent_or_in_range(doc.nodes, ch.target_node))
        return core::fail("animation {} channel {}: node {} out of range", a, c, ch.target_node);
    }
    for (std::size_t s = 0; s < anim.samplers.size(); ++s) {
      const auto& sampler = anim.samplers[s];
      // Both accessors are required, so -1 fails for either.
      if (!in_range(doc.accessors, sampler.input) || !in_range(doc.accessors, sampler.output))
        return core::fail("animation {} sampler {}: accessor out of range", a, s);
    }
  }
  return {};
}

}  // namespace brenvik::assets
