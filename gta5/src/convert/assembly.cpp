// The car placed in the model frame (x across, y up from the tyres' lowest point, z forward),
// one mesh per part, and the materials its triangles need, each made when first met.
#include <cmath>

#include "convert/stages.hpp"
#include "unicode_case.hpp"

namespace brenvik::gta5 {
namespace {

using Colour = std::array<float, 4>;

// One request to make_material. With a null shader the material gets no diffuse or bump texture
// and its name ends in "_none". The part name picks the colour of an untextured light, and rear
// that of a plate.
struct MaterialWant {
  MaterialClass cls;
  unsigned slot;
  const ShaderMaterial* shader;  // null: the plain "default" shader
  std::string_view part;
  bool rear;
};

// A missing name gives empty text, which no hash's digits can equal, so "no texture" has its own
// place in the material key. Names that differ only in case share one hash.
std::string hash_text(const std::optional<std::string>& name) {
  return name ? std::to_string(jenkins_hash(unicode_lowercase(*name))) : std::string();
}

// Reads a single digit after the 13-character prefix: "vehicle_paint7" gives 7, a bare
// "vehicle_paint" gives 0. The size test comes first so that shader[13] exists.
unsigned paint_slot(std::string_view shader) {
  if (shader.size() > 13 && shader.starts_with("vehicle_paint") && shader[13] >= '0' && shader[13] <= '9')
    return static_cast<unsigned>(shader[13] - '0');
  return 0;
}

bool opaque_class(MaterialClass cls) {
  return cls == MaterialClass::Paint || cls == MaterialClass::Mesh || cls == MaterialClass::Tyre ||
         cls == MaterialClass::Interior || cls == MaterialClass::Chrome;
}

CarMaterial make_material(CarConverter& c, const MaterialWant& want) {
  static const std::optional<std::string> kNone;
  const auto& diffuse = want.shader ? want.shader->diffuse : kNone;
  const auto& bump = want.shader ? want.shader->bump : kNone;
  // Paint in slots 7 and 8 takes a fixed dark colour instead of the chosen paint. build_lod_nodes
  // recognises it later by the "Trim" label in its name.
  const bool trim = want.cls == MaterialClass::Paint && (want.slot == 7 || want.slot == 8);
  const std::string label = trim ? "Trim" : std::string(material_class_name(want.cls));

  CarMaterial m;
  const auto image = texture_image(c, diffuse, false, opaque_class(want.cls));
  const bool textured = image.has_value();
  const Colour white{1, 1, 1, 1};
  const Colour dark{0.12f, 0.12f, 0.13f, 1};
  m.metallic = 0;
  m.roughness = 0.8f;
  switch (want.cls) {
    case MaterialClass::Paint:
      m.base_color = trim ? Colour{0.08f, 0.08f, 0.09f, 1} : Colour{c.options->paint[0], c.options->paint[1], c.options->paint[2], 1};
      m.roughness = 0.25f;
      break;
    case MaterialClass::Glass:
      m.base_color = textured ? white : Colour{0.08f, 0.10f, 0.11f, 0.45f};
      m.roughness = 0.1f;
      break;
    case MaterialClass::Light:
      m.base_color = textured ? white : want.part.starts_with("lamp_r") ? Colour{0.55f, 0.04f, 0.03f, 1} : Colour{0.90f, 0.90f, 0.85f, 1};
      m.roughness = 0.2f;
      break;
    case MaterialClass::Tyre: m.base_color = textured ? white : Colour{0.07f, 0.07f, 0.07f, 1}; break;
    case MaterialClass::Badge: m.base_color = white; break;
    case MaterialClass::Plate: m.base_color = want.rear ? Colour{0.95f, 0.80f, 0.10f, 1} : Colour{0.92f, 0.92f, 0.90f, 1}; break;
    case MaterialClass::Chrome:
      m.base_color = {0.75f, 0.76f, 0.78f, 1};
      m.metallic = 1;
      m.roughness = 0.15f;
      break;
    case MaterialClass::Mesh:
    case MaterialClass::Interior:
    case MaterialClass::Hidden: m.base_color = textured ? white : dark; break;
  }
  const bool takes_image = want.cls != MaterialClass::Paint && want.cls != MaterialClass::Plate && want.cls != MaterialClass::Chrome;
  if (takes_image) m.base_color_texture = image;
  m.normal_texture = texture_image(c, bump, true, false);
  m.name = label + "_" + (diffuse ? *diffuse : std::string("none"));
  // A light blends only when textured: the flat light colours above have alpha 1, which leaves
  // nothing to blend.
  if (want.cls == MaterialClass::Glass) m.alpha_mode = AlphaBlend{};
  else if (want.cls == MaterialClass::Badge) m.alpha_mode = AlphaMask{0.5f};
  else if (want.cls == MaterialClass::Light && textured) m.alpha_mode = AlphaBlend{};
  else m.alpha_mode = AlphaOpaque{};
  m.double_sided = want.cls == MaterialClass::Glass || want.cls == MaterialClass::Light || want.cls == MaterialClass::Badge;
  return m;
}

}  // namespace

Assembly assemble_parts(CarConverter& c, const PartMap& parts, const CarExtent& extent) {
  const bool mirror = c.options->mirror;
  Assembly a;
  // Moves the middle of the car's length to the requested centre. With min_y -2.0, max_y 2.4 and a
  // centre of 0, shift is -0.2, so front becomes 2.2, rear -2.2 and middle 0. Without
  // length_centre nothing moves lengthwise.
  a.shift = c.options->length_centre ? *c.options->length_centre - (extent.min_y + extent.max_y) * 0.5f : 0.0f;
  a.base = {0.0f, -extent.ground, a.shift};
  a.front = extent.max_y + a.shift;
  a.rear = extent.min_y + a.shift;
  a.middle = (a.front + a.rear) * 0.5f;

  static const ShaderMaterial kDefault{"default", std::nullopt, std::nullopt};
  for (const auto& [name, triangles] : parts) {
    PartMesh mesh;
    for (const PartTriangle& t : triangles) {
      const ShaderMaterial& shader = t.has_material == 1 ? c.shader_materials.at(t.material) : kDefault;
      const MaterialClass cls = classify_shader(shader.shader, shader.diffuse);
      const unsigned slot = paint_slot(shader.shader);
      const std::string light = cls == MaterialClass::Light ? name.substr(0, 6) : std::string();
      // The first corner alone decides for the whole triangle. Its y is still the source's length
      // axis, so it needs the shift before it can be compared with middle.
      const bool rear = cls == MaterialClass::Plate && t.corners[0].position[1] + a.shift < a.middle;
      // The key must cover whatever make_material bases its result on, or the first triangle met
      // would decide for later, different ones. The six characters of a light's part name are
      // enough for its "lamp_r" test; other classes leave them empty and so share materials across
      // parts.
      const std::string key = fmt::format("{}|{}|{}|{}|{}|{}", material_class_name(cls), slot, hash_text(shader.diffuse),
                                          hash_text(shader.bump), light, rear);
      auto found = c.material_keys.find(key);
      if (found == c.material_keys.end()) {
        CarMaterial material = make_material(c, {cls, slot, t.has_material == 1 ? &shader : nullptr, name, rear});
        c.materials.push_back(std::move(material));
        found = c.material_keys.emplace(key, c.materials.size() - 1).first;
      }
      for (const PartVertex& v : t.corners) {
        // Swapping y and z is a reflection by itself; negating x as well makes it a proper
        // rotation. With mirror set x keeps its sign, so the car comes out reflected, and
        // build_lod_nodes then turns the images on badges and plates back.
        const float x = mirror ? v.position[0] : -v.position[0];
        const Vec3 position{0.0f + x, v.position[2] - extent.ground, v.position[1] + a.shift};
        const float nx = mirror ? v.normal[0] : -v.normal[0];
        const float inv = 1.0f / std::sqrt(nx * nx + v.normal[2] * v.normal[2] + v.normal[1] * v.normal[1]);
        const Vec3 normal{nx * inv, v.normal[2] * inv, v.normal[1] * inv};
        mesh_add_vertex(mesh, position, normal, v.uv[0], v.uv[1], found->second);
      }
    }
    // Must be read before the mesh is moved into the list below. The total is what build_lod_nodes
    // scales each level's budget by.
    a.triangles += mesh.indices.size() / 3;
    a.parts.emplace_back(name, std::move(mesh));
  }
  return a;
}

}  // namespace brenvik::gta5
