/*
 * Turns glTF accessors into typed vectors. Each reader names the element type and component types
 * it accepts; open checks the accessor against them and describes its bytes as strided views, and
 * read_all decodes the dense elements and then lays the sparse ones over them. Components pass
 * through double on the way, so one decoding routine serves all the storage formats. The views
 * point into the document's buffers or a block of zeros and own nothing, and the code relies on
 * the document check having bounded them beforehand.
 */
#include "brenvik/assets/model_gltf/accessors.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>

namespace brenvik::assets {
namespace {

constexpr int kByte = TINYGLTF_COMPONENT_TYPE_BYTE, kUByte = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
constexpr int kShort = TINYGLTF_COMPONENT_TYPE_SHORT, kUShort = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
constexpr int kUInt = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, kFloat = TINYGLTF_COMPONENT_TYPE_FLOAT;

std::string_view component_name(int type) {
  switch (type) {
    case kByte: return "signed byte";
    case kUByte: return "unsigned byte";
    case kShort: return "signed short";
    case kUShort: return "unsigned short";
    case kUInt: return "unsigned int";
    case kFloat: return "float";
    default: return "unknown";
  }
}

// The raw components of an accessor (validated: its bytes lie inside its buffer view).
struct View {
  const std::uint8_t* base = nullptr;
  // Stride is the distance in bytes between the starts of neighbouring elements; 0 makes every
  // index read the same bytes.
  std::size_t stride = 0, count = 0;
  int component = 0, components = 0;
  bool normalized = false;

  // Component j of element i, converted to double; normalised integers as glTF 2.0 defines them.
  double get(std::size_t i, int j) const {
    const std::uint8_t* p = base + i * stride + j * tinygltf::GetComponentSizeInBytes(component);
    // Copied bytewise because nothing here guarantees that p is aligned for the type.
    auto load = [p](auto v) {
      std::memcpy(&v, p, sizeof(v));
      return v;
    };
    switch (component) {
      // The signed range has one more negative value than positive ones: -128 / 127 is about
      // -1.008, so it is clamped to -1, while 127 gives exactly 1.
      case kByte: { const double v = load(std::int8_t{}); return normalized ? std::max(v / 127.0, -1.0) : v; }
      case kUByte: { const double v = load(std::uint8_t{}); return normalized ? v / 255.0 : v; }
      case kShort: { const double v = load(std::int16_t{}); return normalized ? std::max(v / 32767.0, -1.0) : v; }
      case kUShort: { const double v = load(std::uint16_t{}); return normalized ? v / 65535.0 : v; }
      case kUInt: return load(std::uint32_t{});
      default: return load(float{});
    }
  }
};

// An accessor without a buffer view reads as zeros: a view of zero bytes with no stride. Its
// element count is bounded by the document check.
constexpr std::uint8_t kZeros[16 * 4] = {};

View element_view(const tinygltf::Model& doc, int buffer_view, std::size_t offset, std::size_t count,
                   const tinygltf::Accessor& a) {
  View v;
  v.components = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(a.type));
  v.component = a.componentType;
  v.count = count;
  v.normalized = a.normalized;
  if (buffer_view < 0) {
    // The stride stays 0, so the 64 zero bytes serve any number of elements; they are enough for
    // the largest one read here, a matrix of sixteen four-byte floats.
    v.base = kZeros;
    return v;
  }
  const auto& view = doc.bufferViews[static_cast<std::size_t>(buffer_view)];
  const auto& buffer = doc.buffers[static_cast<std::size_t>(view.buffer)];
  // A byteStride of 0 means tightly packed: a vec3 of floats then advances by 4 * 3 = 12 bytes.
  v.stride = view.byteStride ? view.byteStride
                             : static_cast<std::size_t>(tinygltf::GetComponentSizeInBytes(a.componentType) * v.components);
  // The accessor's offset counts from the start of its buffer view, so both offsets are added. The
  // pointer is valid only while the document's buffer is left in place.
  v.base = buffer.data.data() + view.byteOffset + offset;
  return v;
}

// An accessor as glTF 2.0 defines it: the elements of its buffer view (or zeros without one),
// then the sparse values written over the elements their indices name.
struct Elements {
  // Kept for the error message about a bad sparse index, which is found only while decoding.
  int index = 0;
  View dense;
  // Both are set or neither is; read_all tests only the indices before it uses the values.
  std::optional<View> sparse_indices, sparse_values;
};

// The accessor's elements, after checking its element type and component type. The document
// check has placed every view's bytes inside its buffer.
Result<std::optional<Elements>> open(const tinygltf::Model& doc, int index, int type, std::initializer_list<int> components,
                                     bool need_normalized, std::string_view use) {
  const auto& a = doc.accessors.at(static_cast<std::size_t>(index));
  // The message gives component counts, not type codes: a VEC4 where a VEC3 is wanted reads
  // "element type 4 is not 3".
  if (a.type != type)
    return core::fail("accessor {} ({}): element type {} is not {}", index, use,
                      tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(a.type)),
                      tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(type)));
  if (std::find(components.begin(), components.end(), a.componentType) == components.end())
    return core::fail("accessor {} ({}): {} components are not allowed", index, use, component_name(a.componentType));
  // Without the flag, View::get would return an integer as stored, such as 255 where the caller
  // expects 1.0.
  if (need_normalized && a.componentType != kFloat && !a.normalized)
    return core::fail("accessor {} ({}): integer components must be normalised", index, use);
  Elements e{index, element_view(doc, a.bufferView, a.byteOffset, a.count, a), {}, {}};
  if (a.sparse.isSparse) {
    const auto count = static_cast<std::size_t>(a.sparse.count);
    const auto& indices = a.sparse.indices;
    // A stand-alone description of the indices, which have a component type of their own. It is
    // left unnormalised, so get returns them as whole numbers.
    tinygltf::Accessor index_type;
    index_type.type = TINYGLTF_TYPE_SCALAR;
    index_type.componentType = indices.componentType;
    // Sparse indices and values are tightly packed, whatever their views' strides.
    View iv = element_view(doc, indices.bufferView, static_cast<std::size_t>(indices.byteOffset), count, index_type);
    iv.stride = static_cast<std::size_t>(tinygltf::GetComponentSizeInBytes(indices.componentType));
    // The replacement values share the accessor's element type, component type and normalisation,
    // so they decode just like the dense elements.
    View vv = element_view(doc, a.sparse.values.bufferView, static_cast<std::size_t>(a.sparse.values.byteOffset), count, a);
    vv.stride = static_cast<std::size_t>(tinygltf::GetComponentSizeInBytes(a.componentType) * vv.components);
    e.sparse_indices = iv;
    e.sparse_values = vv;
  }
  return std::optional<Elements>(e);
}

// The readers differ only in make, which builds element i of a view as a T. It is called on the
// dense view and the sparse values alike, so both get the same conversion.
template <class T, class Make>
AccessorData<T> read_all(Result<std::optional<Elements>> opened, Make make) {
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return std::optional<std::vector<T>>{};
  const Elements& e = **opened;
  std::vector<T> out;
  out.reserve(e.dense.count);
  for (std::size_t i = 0; i < e.dense.count; ++i) out.push_back(make(e.dense, i));
  if (e.sparse_indices) {
    // Entry s of the indices names the element that value s replaces: indices 1 and 3 over four
    // elements put values 0 and 1 into out[1] and out[3]. If an index is repeated, the later value
    // stays.
    for (std::size_t s = 0; s < e.sparse_indices->count; ++s) {
      const double at = e.sparse_indices->get(s, 0);
      // An index equal to the count is already too large: with four elements 3 passes and 4 fails.
      // The negated comparison also refuses a NaN.
      if (!(at < static_cast<double>(out.size())))
        return core::fail("accessor {}: sparse index {} beyond its {} elements", e.index, at, out.size());
      out[static_cast<std::size_t>(at)] = make(*e.sparse_values, s);
    }
  }
  return std::optional<std::vector<T>>(std::move(out));
}

}  // namespace

Result<void> check_attribute_counts(const tinygltf::Model& doc, const tinygltf::Primitive& p) {
  const auto position = p.attributes.find("POSITION");
  // Without POSITION there is no count to compare with, so the primitive passes.
  if (position == p.attributes.end()) return {};
  const std::size_t count = doc.accessors.at(static_cast<std::size_t>(position->second)).count;
  for (const auto& [name, accessor] : p.attributes) {
    const std::size_t elements = doc.accessors.at(static_cast<std::size_t>(accessor)).count;
    if (elements != count)
      return core::fail("{} has a count of {} and POSITION of {}: every attribute must have POSITION's count", name,
                        elements, count);
  }
  return {};
}

AccessorData<glm::vec3> read_vec3_accessor(const tinygltf::Model& doc, int accessor, std::string_view use) {
  return read_all<glm::vec3>(open(doc, accessor, TINYGLTF_TYPE_VEC3, {kFloat}, false, use), [](const View& v, std::size_t i) {
    return glm::vec3(v.get(i, 0), v.get(i, 1), v.get(i, 2));
  });
}

// Integer coordinates come back scaled to 0..1, so an unsigned short of 65535 reads as 1.0.
AccessorData<glm::vec2> read_texcoord_accessor(const tinygltf::Model& doc, int accessor) {
  return read_all<glm::vec2>(open(doc, accessor, TINYGLTF_TYPE_VEC2, {kFloat, kUByte, kUShort}, true, "texture coordinates"),
                             [](const View& v, std::size_t i) { return glm::vec2(v.get(i, 0), v.get(i, 1)); });
}

AccessorData<std::array<std::uint16_t, 4>> read_joints_accessor(const tinygltf::Model& doc, int accessor) {
  return read_all<std::array<std::uint16_t, 4>>(
      open(doc, accessor, TINYGLTF_TYPE_VEC4, {kUByte, kUShort}, false, "joints"), [](const View& v, std::size_t i) {
        std::array<std::uint16_t, 4> j{};
        // Only unsigned bytes and shorts are accepted, so the value fits 16 bits.
        for (int k = 0; k < 4; ++k) j[k] = static_cast<std::uint16_t>(v.get(i, k));
        return j;
      });
}

// Weights are returned as decoded; nothing here rescales the four to add up to 1.
AccessorData<glm::vec4> read_weights_accessor(const tinygltf::Model& doc, int accessor) {
  return read_all<glm::vec4>(open(doc, accessor, TINYGLTF_TYPE_VEC4, {kFloat, kUByte, kUShort}, true, "weights"),
                             [](const View& v, std::size_t i) {
                               return glm::vec4(v.get(i, 0), v.get(i, 1), v.get(i, 2), v.get(i, 3));
                             });
}

// A double holds every 32-bit unsigned integer exactly, so large indices survive the detour
// through get.
AccessorData<std::uint32_t> read_index_accessor(const tinygltf::Model& doc, int accessor) {
  return read_all<std::uint32_t>(open(doc, accessor, TINYGLTF_TYPE_SCALAR, {kUByte, kUShort, kUInt}, false, "indices"),
                                 [](const View& v, std::size_t i) { return static_cast<std::uint32_t>(v.get(i, 0)); });
}

AccessorData<glm::mat4> read_matrix_accessor(const tinygltf::Model& doc, int accessor) {
  return read_all<glm::mat4>(open(doc, accessor, TINYGLTF_TYPE_MAT4, {kFloat}, false, "inverse bind matrices"),
                             [](const View& v, std::size_t i) {
                               glm::mat4 m;
                               // glTF stores matrices column by column and glm indexes the column
                               // first, so component 12 lands in m[3][0], the x translation.
                               for (int c = 0; c < 4; ++c)
                                 for (int r = 0; r < 4; ++r) m[c][r] = static_cast<float>(v.get(i, c * 4 + r));
                               return m;
                             });
}

// Checks only the format; import_gltf_clips checks that the times ascend.
AccessorData<float> read_scalar_accessor(const tinygltf::Model& doc, int accessor) {
  return read_all<float>(open(doc, accessor, TINYGLTF_TYPE_SCALAR, {kFloat}, false, "key times"),
                         [](const View& v, std::size_t i) { return static_cast<float>(v.get(i, 0)); });
}

// The four components keep their stored order, x, y, z, w, and are not brought to unit length.
AccessorData<glm::vec4> read_rotation_accessor(const tinygltf::Model& doc, int accessor) {
  return read_all<glm::vec4>(
      open(doc, accessor, TINYGLTF_TYPE_VEC4, {kFloat, kByte, kUByte, kShort, kUShort}, true, "rotations"),
      [](const View& v, std::size_t i) { return glm::vec4(v.get(i, 0), v.get(i, 1), v.get(i, 2), v.get(i, 3)); });
}

}  // namespace brenvik::assets
