/*
 * Builds small glTF models in code: box and ring meshes, and whole scenes for a character, a prop,
 * a vehicle and a bicycle. The shape helpers fill plain vertex and index vectors, which add_mesh
 * turns into accessors of a GltfWriter. The writer's calls return list indices, and these link
 * nodes, meshes, materials and textures, so a thing is normally added before whatever refers to
 * it. The character also uses indices fixed in advance, which makes its order of calls matter.
 */
#include "brenvik/testkit/models/gltf_shapes.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace brenvik::testkit {
namespace {

// Adds one single-primitive mesh and returns its index. Extra attributes are kept beside the three
// written here, which win if a name clashes. A negative material leaves the key out, so glTF's
// default material applies.
int add_mesh(GltfWriter& w, std::string name, const std::vector<float>& positions, const std::vector<float>& normals,
             const std::vector<std::uint32_t>& indices, int material, Json extra_attributes = Json::object()) {
  std::vector<float> uvs;
  // Texture coordinates come from the vertex index alone: vertices 0 to 3 get (0,0), (1,0), (0,1)
  // and (1,1), and vertex 4 starts over.
  for (std::size_t i = 0; i < positions.size() / 3; ++i) {
    uvs.push_back(static_cast<float>(i % 2));
    uvs.push_back(static_cast<float>(i / 2 % 2));
  }
  Json attributes = extra_attributes;
  attributes["POSITION"] = w.floats(positions, "VEC3");
  attributes["NORMAL"] = w.floats(normals, "VEC3");
  attributes["TEXCOORD_0"] = w.floats(uvs, "VEC2");
  Json primitive{{"attributes", attributes}, {"indices", w.indices(indices)}};
  if (material >= 0) primitive["material"] = material;
  return w.mesh(Json{{"name", name}, {"primitives", Json::array({primitive})}});
}

// Appends the eight corners to p and n but replaces idx, so the indices only fit when p and n
// start empty. The box is centred on the origin in x and z and on y0 in height.
void box_data(std::array<float, 3> h, std::vector<float>& p, std::vector<float>& n, std::vector<std::uint32_t>& idx,
              float y0 = 0) {
  for (int i = 0; i < 8; ++i) {
    // The bits of the corner number choose the signs: bit 0 for x, bit 1 for y, bit 2 for z.
    // Corner 5 is thus (+x, -y, +z). The index list below and the joint weights of the character
    // rely on this numbering.
    const float s[3] = {i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f};
    for (int k = 0; k < 3; ++k) p.push_back(s[k] * h[k] + (k == 1 ? y0 : 0));
    // Three faces share each corner, so its normal points along the diagonal; dividing (±1, ±1,
    // ±1) by the square root of 3 gives it unit length.
    const float len = std::sqrt(3.0f);
    for (int k = 0; k < 3; ++k) n.push_back(s[k] / len);
  }
  // Two triangles a face, in the order -z, +z, -y, +y, -x, +x, wound counter-clockwise seen from
  // outside as glTF expects for front faces. Swapping two indices of a triangle would turn it
  // inward.
  idx = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
}

std::vector<std::uint8_t> checker(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> a,
                                  std::array<std::uint8_t, 4> b) {
  std::vector<std::uint8_t> px;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // Pixels with an odd x + y take a, so the top left pixel is b.
      const auto& c = (x + y) % 2 ? a : b;
      px.insert(px.end(), c.begin(), c.end());
    }
  return px;
}
std::vector<std::uint8_t> checker(std::uint32_t side, std::array<std::uint8_t, 4> a, std::array<std::uint8_t, 4> b) {
  return checker(side, side, a, b);
}

Json translation(float x, float y, float z) { return Json::array({x, y, z}); }

}  // namespace

int gltf_box_mesh(GltfWriter& w, std::string name, std::array<float, 3> half, int material) {
  std::vector<float> p, n;
  std::vector<std::uint32_t> idx;
  box_data(half, p, n, idx);
  return add_mesh(w, std::move(name), p, n, idx, material);
}

int gltf_zeros_mesh(GltfWriter& w, std::string name, std::uint32_t vertices) {
  // An accessor without a bufferView reads as zeros in glTF, so any vertex count costs no buffer
  // bytes. The bounds are written by hand because this path bypasses floats(), and POSITION must
  // have them.
  const int positions = w.add("accessors", Json{{"componentType", 5126}, {"count", vertices}, {"type", "VEC3"},
                                                {"min", {0, 0, 0}}, {"max", {0, 0, 0}}});
  Json primitive{{"attributes", {{"POSITION", positions}}}};
  return w.mesh(Json{{"name", std::move(name)}, {"primitives", Json::array({primitive})}});
}

// POSITION has three real vertices while NORMAL and TEXCOORD_0 claim `elements` entries, so the
// counts disagree unless `elements` is 3. The claimed entries have no bufferView and take no space
// in the buffer.
int gltf_overlong_attributes_mesh(GltfWriter& w, std::string name, std::uint32_t elements) {
  auto zeros = [&](const char* type) { return w.add("accessors", Json{{"componentType", 5126}, {"count", elements}, {"type", type}}); };
  Json attributes{{"POSITION", w.floats(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3")},
                  {"NORMAL", zeros("VEC3")},
                  {"TEXCOORD_0", zeros("VEC2")}};
  Json primitive{{"attributes", attributes}};
  return w.mesh(Json{{"name", std::move(name)}, {"primitives", Json::array({primitive})}});
}

// A flat ring in the y-z plane at x 0, between radii r0 and r1, with normals along +x.
int gltf_ring_mesh(GltfWriter& w, std::string name, float r0, float r1, int material) {
  std::vector<float> p, n;
  std::vector<std::uint32_t> idx;
  constexpr int segments = 16;
  for (int i = 0; i < segments; ++i) {
    const float t = 2 * static_cast<float>(M_PI) * i / segments;
    // Each step adds a vertex at r0 and then one at r1, so step i owns vertices 2i and 2i + 1.
    for (float r : {r0, r1}) {
      p.insert(p.end(), {0.0f, r * std::cos(t), r * std::sin(t)});
      n.insert(n.end(), {1.0f, 0.0f, 0.0f});
    }
  }
  for (std::uint32_t i = 0; i < segments; ++i) {
    // The modulo closes the ring: the last segment, i = 15, joins vertices 30 and 31 to 0 and 1.
    // With r0 below r1 the triangles face +x, like the normals.
    const std::uint32_t a = 2 * i, b = 2 * ((i + 1) % segments);
    idx.insert(idx.end(), {a, a + 1, b, a + 1, b + 1, b});
  }
  return add_mesh(w, std::move(name), p, n, idx, material);
}

// Children are named before they exist, so the nodes must be added in this order: hips 0, spine 1,
// head 2, body 3, hat 4. A node inserted in between would shift the child links, the skin's joints
// and the animation targets.
GltfWriter gltf_test_character(const GltfCharacterOptions& o) {
  GltfWriter w;
  const int hips = w.node({{"name", "hips"}, {"translation", translation(0, 1, 0)}, {"children", {1}}});
  w.node({{"name", "spine"}, {"translation", translation(0, 0.5f, 0)}, {"children", {2}}});
  w.node({{"name", "head"}, {"translation", translation(0, 0.4f, 0)}, {"children", {4}}});
  // The skinned body: a box from y 0.8 to 2.0, the lower corners on hips, the upper on spine and head.
  std::vector<float> p, n;
  std::vector<std::uint32_t> idx;
  box_data({0.3f, 0.6f, 0.2f}, p, n, idx, 1.4f);
  std::vector<std::uint32_t> joints;
  std::vector<float> weights;
  for (int i = 0; i < 8; ++i) {
    // Bit 1 of the corner number is the sign of y. Lower corners follow joint 0 fully, upper ones
    // take 0.75 of joint 1 and 0.25 of joint 2, so the weights of a vertex sum to 1.
    const bool upper = i & 2;
    joints.insert(joints.end(), {upper ? 1u : 0u, upper ? 2u : 1u, 0u, 0u});
    weights.insert(weights.end(), {upper ? 0.75f : 1.0f, upper ? 0.25f : 0.0f, 0.0f, 0.0f});
  }
  // Stays -1 without a texture, and add_mesh then writes no material for the body.
  int skin_material = -1;
  if (o.textured) {
    const auto px = checker(4, {200, 150, 120, 255}, {180, 130, 100, 255});
    const int texture = w.texture(w.png_image(4, 4, px));
    skin_material = w.material({{"name", "skin"}, {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", texture}}}}}});
  }
  // 5123 is glTF's unsigned short, one of the two component types it allows for JOINTS_0.
  Json extra{{"JOINTS_0", w.integers(joints, "VEC4", 5123)}, {"WEIGHTS_0", w.floats(weights, "VEC4")}};
  const int body_mesh = add_mesh(w, "body", p, n, idx, skin_material, extra);
  // Skin 0 is added further down; it must remain the first entry of the skins list.
  const int body = w.node({{"name", "body"}, {"mesh", body_mesh}, {"skin", 0}});
  const int felt = w.material({{"name", "felt"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.2, 0.3, 0.4, 1.0}}}},
                               {"alphaMode", "BLEND"}});
  w.node({{"name", "hat"}, {"mesh", gltf_box_mesh(w, "hat", {0.15f, 0.05f, 0.15f}, felt)}, {"translation", translation(0, 0.2f, 0)}});
  // Inverse bind matrices: the joints' rest positions at y 1, 1.5 and 1.9, inverted.
  std::vector<float> inverse;
  // glTF matrices are column-major, so the translation is in elements 12 to 14 and -y is at 13.
  for (float y : {1.0f, 1.5f, 1.9f}) inverse.insert(inverse.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -y, 0, 1});
  w.add("skins", Json{{"joints", {0, 1, 2}}, {"inverseBindMatrices", w.floats(inverse, "MAT4")}});
  if (o.clip) {
    // One time per key: t3 drives the three rotations, t2 the two moves.
    const std::vector<float> t3 = {0, 0.5f, 1}, t2 = {0, 1};
    const float h = std::sqrt(0.5f);
    // Quaternions in x, y, z, w order: no turn, then 90 degrees about y, where sine and cosine of
    // the half angle are both h, then 180 degrees.
    const std::vector<float> rotations = {0, 0, 0, 1, 0, h, 0, h, 0, 1, 0, 0};
    // An animated translation replaces the node's own, so both keys repeat the hips' height of 1.
    // With STEP the hips stay at z 0 until time 1 and then jump to 0.5.
    const std::vector<float> moves = {0, 1, 0, 0, 1, 0.5f};
    const int rt = w.floats(t3, "SCALAR"), rv = w.floats(rotations, "VEC4");
    const int mt = w.floats(t2, "SCALAR"), mv = w.floats(moves, "VEC3");
    w.add("animations", Json{{"name", "walk"},
                             {"samplers", {{{"input", rt}, {"output", rv}, {"interpolation", "LINEAR"}},
                                           {{"input", mt}, {"output", mv}, {"interpolation", "STEP"}}}},
                             {"channels", {{{"sampler", 0}, {"target", {{"node", 1}, {"path", "rotation"}}}},
                                           {{"sampler", 1}, {"target", {{"node", 0}, {"path", "translation"}}}}}}});
  }
  // The body is a root of its own, outside the joint tree; spine, head and hat are reached through
  // the hips.
  w.scene({hips, body});
  return w;
}

GltfWriter gltf_test_prop() {
  GltfWriter w;
  // Raised by its half height, so the crate's underside is at y 0.
  const int crate = w.node({{"name", "crate"}, {"mesh", gltf_box_mesh(w, "crate", {0.5f, 0.5f, 0.5f})},
                            {"translation", translation(0, 0.5f, 0)}});
  w.scene({crate});
  return w;
}

// Each node becomes a scene root, so the translations are positions in the model's space. The
// options change names, add nodes or swap materials.
GltfWriter gltf_test_vehicle(const GltfVehicleOptions& o) {
  GltfWriter w;
  const auto px = checker(o.paint_width, o.paint_height, {220, 30, 30, 255}, {200, 20, 20, 255});
  const int paint_texture = w.texture(w.png_image(o.paint_width, o.paint_height, px));
  // The option changes only the material's name; texture and factors stay the same.
  const int paint = w.material({{"name", o.paint_material ? "PaintBody" : "BodyColour"},
                                {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", paint_texture}}},
                                                          {"baseColorFactor", {0.5, 1.0, 1.0, 1.0}},
                                                          {"metallicFactor", 0.0}, {"roughnessFactor", 0.2}}}});
  const int rubber = w.material({{"name", "rubber"},
                                 {"pbrMetallicRoughness", {{"baseColorFactor", {0.1, 0.1, 0.1, 1.0}},
                                                           {"metallicFactor", 0.1}, {"roughnessFactor", 0.8}}}});
  // Without a normal map the extra part falls back to rubber, so its material index is valid
  // either way.
  int chrome = rubber;
  if (o.normal_map) {
    const auto nx = checker(4, {128, 128, 255, 255}, {120, 130, 250, 255});
    const int normal = w.texture(w.png_image(4, 4, nx));
    chrome = w.material({{"name", "chrome"}, {"doubleSided", true}, {"alphaMode", "MASK"},
                         {"normalTexture", {{"index", normal}, {"scale", 0.5}}},
                         {"pbrMetallicRoughness", {{"metallicFactor", 1.0}, {"roughnessFactor", 0.1}}}});
  }
  std::vector<int> roots;
  roots.push_back(w.node({{"name", "Body.001"}, {"mesh", gltf_box_mesh(w, "body", {0.9f, 0.5f, 2.1f}, paint)},
                          {"translation", translation(0, 0.8f, 0)}}));
  const char* tyres[] = {"tyre_fl", "tyre_fr", "tyre_rl", "tyre_rr"};
  const float tx[] = {-0.8f, 0.8f, -0.8f, 0.8f}, tz[] = {1.3f, 1.3f, -1.3f, -1.3f};
  const int tyre_mesh = gltf_ring_mesh(w, "tyre", 0.2f, 0.33f, rubber);
  // Without the tyres option a single wheel is placed, at the first position. The wheels share one
  // mesh, and their centre height equals its outer radius of 0.33, so they touch y 0.
  for (int i = 0; i < (o.tyres ? 4 : 1); ++i)
    roots.push_back(w.node({{"name", o.tyres ? tyres[i] : "wheel_fl"}, {"mesh", tyre_mesh},
                            {"translation", translation(tx[i], 0.33f, tz[i])}}));
  roots.push_back(w.node({{"name", "tag_hedl"}, {"translation", translation(1.234f, 0.5f, -2.0f)}}));
  roots.push_back(w.node({{"name", "part_22"}, {"mesh", gltf_box_mesh(w, "extra", {0.1f, 0.1f, 0.1f}, chrome)},
                          {"translation", translation(0, 1.4f, 0.5f)}}));
  Json door{{"name", "door_fl"}, {"mesh", gltf_box_mesh(w, "door", {0.05f, 0.4f, 0.5f}, paint)},
            {"translation", translation(-0.9f, 0.8f, 0.4f)}};
  // A negative scale on one axis mirrors the mesh and reverses its winding, a case that a reader
  // of node transforms has to handle.
  if (o.mirrored_door) door["scale"] = Json::array({-1.0, 1.0, 1.0});
  roots.push_back(w.node(door));
  if (o.lod) {
    // These two nodes have no translation and so are centred on the origin, not on the parts they
    // resemble.
    roots.push_back(w.node({{"name", "lod1_body"}, {"mesh", gltf_box_mesh(w, "body1", {0.9f, 0.5f, 2.1f}, paint)}}));
    roots.push_back(w.node({{"name", "LOD2_Door_FL"}, {"mesh", gltf_box_mesh(w, "door2", {0.05f, 0.4f, 0.5f}, paint)}}));
  }
  w.scene(roots);
  return w;
}

// Parents list their children by index, so the tree is built from the leaves up and the frame, its
// only root, comes last.
GltfWriter gltf_test_bicycle(const GltfBicycleOptions& o) {
  GltfWriter w;
  auto leaf = [&](const char* name, std::array<float, 3> t) {
    return w.node({{"name", name}, {"translation", translation(t[0], t[1], t[2])}});
  };
  const int grip_l = leaf("grip_left", {-0.25f, 0.4f, 0});
  const int grip_r = leaf("grip_right", {0.25f, 0.4f, 0});
  Json front{{"name", "wheel_front"}, {"translation", translation(0, -0.55f, 0.1f)}};
  // This option affects the front wheel only; the rear one has a mesh in any case. Both hubs end
  // up at height 0.4: 0.35 + 0.6 - 0.55 in front and 0.35 + 0.05 behind.
  if (o.wheel_mesh) front["mesh"] = gltf_ring_mesh(w, "front", o.wheel_radius * 0.8f, o.wheel_radius);
  const int wheel_front = w.node(front);
  const int fork = w.node({{"name", "fork"}, {"translation", translation(0, 0.6f, 0.5f)},
                           {"children", {wheel_front, grip_l, grip_r}}});
  const int wheel_rear = w.node({{"name", "wheel_rear"}, {"translation", translation(0, 0.05f, -0.45f)},
                                 {"mesh", gltf_ring_mesh(w, "rear", o.wheel_radius * 0.8f, o.wheel_radius)}});
  const int pedal_l = leaf("pedal_left", {-0.1f, 0, 0.17f});
  const int pedal_r = leaf("pedal_right", {0.1f, 0, -0.17f});
  const int saddle = leaf("saddle.002", {0, 0.55f, -0.2f});
  std::vector<int> crank_children, frame_children = {fork, wheel_rear};
  // The cranks sit at the frame's origin, so the left pedal rests at the same place under either
  // parent; only the hierarchy differs.
  if (o.pedals_under_cranks) {
    crank_children = {pedal_l, pedal_r};
  } else {
    crank_children = {pedal_r};
    frame_children.push_back(pedal_l);
  }
  const int cranks = w.node({{"name", "cranks"}, {"translation", translation(0, 0, 0)}, {"children", crank_children}});
  frame_children.push_back(cranks);
  frame_children.push_back(saddle);
  const int frame = w.node({{"name", "frame.001"}, {"translation", translation(0, 0.35f, 0)}, {"children", frame_children},
                            {"mesh", gltf_box_mesh(w, "frame", {0.03f, 0.3f, 0.6f})}});
  w.scene({frame});
  return w;
}

}  // namespace brenvik::testkit
