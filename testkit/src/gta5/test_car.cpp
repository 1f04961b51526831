/*
 * Builds a small synthetic car as a fragment, with optional odd triangles, and writes it to disk
 * with its textures. Shapes are first collected as triangles in Mesh objects, each relative to the
 * bone that carries it; model() then binds the meshes to that bone and to shader numbers, and
 * test_gta_car() gathers the models, bones, shaders and wheels. The enums index the bone table and
 * the shader list by position, so an entry added to one needs the same place in the other.
 */
#include "brenvik/testkit/gta5/test_car.hpp"

#include <cmath>
#include <fstream>

namespace brenvik::testkit::gta5 {
namespace {

using V3 = std::array<float, 3>;

constexpr std::uint32_t kElementMask = (1u << 0) | (1u << 3) | (1u << 6);
constexpr std::uint64_t kTypes = (6ull << 0) | (6ull << 12) | (5ull << 24);  // f32 x3, f32 x3, f32 x2
// Bytes that Mesh::vertex() writes: 12 for the position, 12 for the normal and 8 for the texture
// coordinates.
constexpr std::uint16_t kStride = 32;

// Positions in the list that shaders() returns; model() stores these values as the shader mapping.
enum Shader : std::uint16_t { kPaint, kTrim, kGlass, kLights, kPlate, kBadge, kTyre, kMetal, kInterior, kShaderCount };

struct BoneRow {
  const char* name;
  V3 at;
  std::uint16_t tag;
};
// Positions are in car space. The two non-zero tags are the ids that test_gta_car() gives to the
// wheel children.
constexpr BoneRow kBones[] = {
    {"chassis", {0, 0, 0}, 0},          {"door_dside_f", {-0.9f, 0.5f, 0.5f}, 0}, {"windscreen", {0, 0.6f, 1.3f}, 0},
    {"headlight_l", {-0.6f, 2.2f, 0.7f}, 0}, {"headlight_r", {0.6f, 2.2f, 0.7f}, 0}, {"taillight_l", {-0.6f, -2.2f, 0.7f}, 0},
    {"taillight_r", {0.6f, -2.2f, 0.7f}, 0}, {"wheel_lf", {-0.8f, 1.3f, 0.33f}, 27922}, {"wheel_rf", {0.8f, 1.3f, 0.33f}, 0},
    {"wheel_lr", {-0.8f, -1.3f, 0.33f}, 27902}, {"wheel_rr", {0.8f, -1.3f, 0.33f}, 0}, {"seat_dside_f", {-0.4f, 0.2f, 0.5f}, 0},
    {"exhaust", {-0.5f, -2.2f, 0.25f}, 0},
};
// Row numbers in kBones. kSeat is set to 11 because rows 8 to 10, the other wheels, have no name
// here.
enum BoneIndex : std::uint32_t { kChassis, kDoor, kWindscreen, kHeadL, kHeadR, kTailL, kTailR, kWheelLf, kSeat = 11, kExhaust };

V3 add(V3 a, V3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 scale(V3 a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }

// Triangles of one shader, in the space of the bone that carries them.
class Mesh {
 public:
  explicit Mesh(V3 origin = {0, 0, 0}) : origin_(origin) {}
  void triangle(V3 a, V3 b, V3 c, V3 normal, std::array<float, 6> uv = {0, 0, 1, 0, 1, 1}) {
    for (int k = 0; k < 3; ++k) {
      const V3 p = k == 0 ? a : k == 1 ? b : c;
      vertex(p, normal, uv[2 * k], uv[2 * k + 1]);
      // No vertex is shared, so the index is that of the vertex just added. Sixteen bits cover
      // 65536 vertices per mesh; the body's paint takes 30 * n * n of them, which fits up to a
      // body_grid of 46.
      indices_.push_back(static_cast<std::uint16_t>(count_ - 1));
    }
  }
  // a b c d counter-clockwise seen from the side the normal points to.
  // `uv` gives the texture coordinates of a and c; b and d take the mixed corners.
  void quad(V3 a, V3 b, V3 c, V3 d, V3 normal, std::array<float, 4> uv = {0, 0, 1, 1}) {
    const auto [u0, v0, u1, v1] = uv;
    triangle(a, b, c, normal, {u0, v0, u1, v0, u1, v1});
    triangle(a, c, d, normal, {u0, v0, u1, v1, u0, v1});
  }
  // A grid of n x n quads over the parallelogram corner + i u + j v.
  void grid(V3 corner, V3 u, V3 v, int n, V3 normal) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        // The float parameters keep a / n from being an integer division: with n = 4, i = 1 gives
        // a quarter of u.
        const auto at = [&](float a, float b) { return add(corner, add(scale(u, a / n), scale(v, b / n))); };
        // Coordinates that run over the whole face, so that neighbouring quads share their corners.
        quad(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1), normal,
             {float(i) / n, float(j) / n, float(i + 1) / n, float(j + 1) / n});
      }
  }
  GeometrySpec geometry() const {
    GeometrySpec g;
    g.vertices = writer_.bytes();
    g.vertex_count = count_;
    g.buffer_stride = kStride;
    g.declaration_stride = kStride;
    g.element_mask = kElementMask;
    g.types = kTypes;
    g.indices = indices_;
    return g;
  }
  bool empty() const { return count_ == 0; }

 private:
  void vertex(V3 p, V3 n, float u, float v) {
    // Moves the point into bone space; normals need no change, as only a shift is involved. For
    // the door, x = -0.91 with the bone at -0.9 is stored as -0.01. The write order must match
    // kTypes.
    writer_.f32(p[0] - origin_[0]).f32(p[1] - origin_[1]).f32(p[2] - origin_[2]);
    writer_.f32(n[0]).f32(n[1]).f32(n[2]).f32(u).f32(v);
    ++count_;
  }
  V3 origin_;
  ByteWriter writer_;
  std::uint32_t count_ = 0;
  std::vector<std::uint16_t> indices_;
};

ModelSpec model(std::uint32_t bone, std::vector<std::pair<std::uint16_t, const Mesh*>> parts) {
  ModelSpec m;
  // The bone index goes in the top byte: bone 1 gives 0x01000000.
  m.binding = bone << 24;
  for (const auto& [shader, mesh] : parts) {
    // Entry i of shader_mapping belongs to geometry i, so the two lists must grow together.
    m.geometries.push_back(mesh->geometry());
    m.shader_mapping.push_back(shader);
  }
  return m;
}

V3 bone_at(std::uint32_t bone) { return kBones[bone].at; }

// The body shell: paint on top and the sides, trim underneath.
void body(Mesh& paint, Mesh& trim, const TestGtaCarSpec& s) {
  const float w = s.half_width, l = s.half_length, z0 = 0.25f, z1 = 1.0f;
  const int n = s.body_grid;
  paint.grid({-w, -l, z1}, {2 * w, 0, 0}, {0, 2 * l, 0}, n, {0, 0, 1});
  paint.grid({w, -l, z0}, {0, 2 * l, 0}, {0, 0, z1 - z0}, n, {1, 0, 0});
  paint.grid({-w, l, z0}, {0, -2 * l, 0}, {0, 0, z1 - z0}, n, {-1, 0, 0});
  paint.grid({-w, l, z0}, {2 * w, 0, 0}, {0, 0, z1 - z0}, n, {0, 1, 0});
  paint.grid({w, -l, z0}, {-2 * w, 0, 0}, {0, 0, z1 - z0}, n, {0, -1, 0});
  trim.grid({-w, l, z0}, {2 * w, 0, 0}, {0, -2 * l, 0}, n, {0, 0, -1});
}

// The windscreen frame: centre, across, up the glass (leaning back) and out of the glass.
constexpr V3 kGlassCentre = {0, 0.6f, 1.3f};
// Together with kUp and kOut these are unit vectors at right angles to each other, so the
// arguments of on_glass() are true distances along and off the glass.
constexpr V3 kAcross = {1, 0, 0};
constexpr V3 kUp = {0, -0.8f, 0.6f};
constexpr V3 kOut = {0, 0.6f, 0.8f};
V3 on_glass(float a, float b, float h) { return add(kGlassCentre, add(scale(kAcross, a), add(scale(kUp, b), scale(kOut, h)))); }

void glass_box(Mesh& m, float a0, float a1, float b0, float b1, float h0, float h1) {
  V3 c[8];
  // Bit 0 of the corner number picks a, bit 1 picks b and bit 2 picks h, so corner 5 is (a1, b0,
  // h1).
  for (int i = 0; i < 8; ++i) c[i] = on_glass(i & 1 ? a1 : a0, i & 2 ? b1 : b0, i & 4 ? h1 : h0);
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) {
    // The normal is the cross product of two edges, so it agrees with the corner order. Each pair
    // of limits must differ: a face without area has a normal of length 0 to divide by.
    const V3 e1 = add(c[f[1]], scale(c[f[0]], -1)), e2 = add(c[f[2]], scale(c[f[0]], -1));
    V3 n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    m.quad(c[f[0]], c[f[1]], c[f[2]], c[f[3]], scale(n, 1 / len));
  }
}

void box(Mesh& m, V3 lo, V3 hi) {
  // Numbered like the corners in glass_box(): p(6) is low x, high y, high z. With lo below hi on
  // every axis, the quads face outwards.
  const auto p = [&](int i) { return V3{i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]}; };
  m.quad(p(0), p(2), p(3), p(1), {0, 0, -1});
  m.quad(p(4), p(5), p(7), p(6), {0, 0, 1});
  m.quad(p(0), p(1), p(5), p(4), {0, -1, 0});
  m.quad(p(2), p(6), p(7), p(3), {0, 1, 0});
  m.quad(p(0), p(4), p(6), p(2), {-1, 0, 0});
  m.quad(p(1), p(3), p(7), p(5), {1, 0, 0});
}

// A quad in the plane y = const, facing +y or -y.
void end_quad(Mesh& m, float y, float x0, float x1, float z0, float z1, bool front) {
  // Seen from +y, the x axis runs to the left, so the front case starts at x1 to stay
  // counter-clockwise.
  if (front) m.quad({x1, y, z0}, {x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {0, 1, 0});
  else m.quad({x0, y, z0}, {x1, y, z0}, {x1, y, z1}, {x0, y, z1}, {0, -1, 0});
}

// A wheel about the x axis at the origin: the tread ring (tyre) and the outer disc (rim, -x side).
DrawableSpec wheel_drawable() {
  Mesh tyre, rim;
  const int n = 12;
  const float r = 0.33f, half = 0.12f;
  for (int i = 0; i < n; ++i) {
    // am is the middle of the segment; using its direction for all four corners gives each tread
    // quad one flat normal.
    const float a0 = 6.2831853f * i / n, a1 = 6.2831853f * (i + 1) / n, am = (a0 + a1) / 2;
    const V3 p00{-half, r * std::cos(a0), r * std::sin(a0)}, p01{half, r * std::cos(a0), r * std::sin(a0)};
    const V3 p10{-half, r * std::cos(a1), r * std::sin(a1)}, p11{half, r * std::cos(a1), r * std::sin(a1)};
    tyre.quad(p00, p01, p11, p10, {0, std::cos(am), std::sin(am)});
    rim.triangle({-half, 0, 0}, {-half, 0.7f * r * std::cos(a1), 0.7f * r * std::sin(a1)},
                 {-half, 0.7f * r * std::cos(a0), 0.7f * r * std::sin(a0)}, {-1, 0, 0});
  }
  DrawableSpec d;
  // The drawable lists no shaders of its own and uses the car's shader numbers.
  d.lod_high = ModelListSpec{{model(0, {{kTyre, &tyre}, {kMetal, &rim}})}, std::nullopt};
  return d;
}

ShaderParamSpec texture_param(std::string_view param, std::string name) { return {0, gta_hash(param), std::move(name)}; }

std::vector<std::optional<ShaderSpec>> shaders() {
  const auto shader = [](std::string_view name, std::optional<std::string> diffuse, std::optional<std::string> bump = {}) {
    ShaderSpec s{gta_hash(name), {}};
    if (diffuse) s.params.push_back(texture_param("diffusesampler", *diffuse));
    s.params.push_back({1, gta_hash("specularcolor"), std::nullopt});
    if (bump) s.params.push_back(texture_param("BumpSampler", *bump));  // stored under the hash of its own case
    return std::optional<ShaderSpec>(s);
  };
  // Same order as the Shader enum. "Glass_D" differs in case from the dictionary's "glass_d", and
  // "wheel_chrome" and "seat_d" are not in test_gta_car_textures(), so a reader meets both
  // situations.
  return {shader("vehicle_paint1", std::nullopt), shader("vehicle_paint7", std::nullopt),
          shader("vehicle_vehglass", "Glass_D"),  shader("vehicle_lightsemissive", "lights_d"),
          shader("vehicle_licenseplate", "plate_d"), shader("vehicle_badges", "badge_d"),
          shader("vehicle_tire", "tyre_d", "tyre_n"), shader("vehicle_mesh", "wheel_chrome"),
          shader("vehicle_interior", "seat_d")};
}

TextureSpec texture(std::string name, std::uint32_t format, Bytes block, std::size_t block_bytes) {
  TextureSpec t;
  t.name = std::move(name);
  t.width = t.height = 8;
  t.format = format;
  t.mip_count = 1;
  // An 8 x 8 image is four 4 x 4 blocks, here all the same. The stride is bytes per pixel row: 4
  // for 8-byte blocks, 8 for 16-byte ones.
  for (int i = 0; i < 4; ++i) t.data.insert(t.data.end(), block.begin(), block.end());
  t.stride = static_cast<std::uint16_t>(4 * block_bytes / 8);
  return t;
}

}  // namespace

// The one-at-a-time hash, with sums that wrap at 32 bits. Case is not folded, so "BumpSampler" and
// "bumpsampler" count as different texts, and empty text gives 0.
std::uint32_t gta_hash(std::string_view text) {
  std::uint32_t h = 0;
  for (const char ch : text) {
    // Goes through an unsigned byte so that characters from 0x80 up are not sign-extended.
    h += static_cast<std::uint8_t>(ch);
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

DictionarySpec test_gta_car_textures() {
  constexpr std::uint32_t kDxt1 = 0x31545844, kAti2 = 0x32495441, kBc7 = 0x20374342;
  DictionarySpec d;
  // BC1: a dark grey tyre, grey glass, a white plate, a badge of white and transparent texels.
  d.textures.push_back(texture("tyre_d", kDxt1, {0x04, 0x21, 0x04, 0x21, 0, 0, 0, 0}, 8));
  d.textures.push_back(texture("glass_d", kDxt1, {0x10, 0x84, 0x10, 0x84, 0, 0, 0, 0}, 8));
  d.textures.push_back(texture("plate_d", kDxt1, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 8));
  d.textures.push_back(texture("badge_d", kDxt1, {0x00, 0x00, 0xFF, 0xFF, 0x5F, 0x5F, 0x5F, 0x5F}, 8));
  // BC5: a flat normal map (red and green 128).
  d.textures.push_back(texture("tyre_n", kAti2, {128, 128, 0, 0, 0, 0, 0, 0, 128, 128, 0, 0, 0, 0, 0, 0}, 16));
  // BC7 mode 6 with every field 0: black and transparent.
  d.textures.push_back(texture("lights_d", kBc7, {0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16));
  for (const auto& t : d.textures) d.hashes.push_back(gta_hash(t->name));
  return d;
}

FragmentSpec test_gta_car(const TestGtaCarSpec& s) {
  Mesh paint, trim, metal, plate, badge;
  body(paint, trim, s);
  // Wiper blades (0.55 m long, 2 cm thick) lying on the lower windscreen, and the exhaust pipe.
  glass_box(metal, -0.6f, -0.05f, -0.41f, -0.39f, 0.01f, 0.03f);
  glass_box(metal, 0.05f, 0.6f, -0.41f, -0.39f, 0.01f, 0.03f);
  box(metal, add(bone_at(kExhaust), {-0.04f, -0.1f, -0.04f}), add(bone_at(kExhaust), {0.04f, 0.0f, 0.04f}));
  if (s.stray_triangles) {
    // A square of 60 x 60 at z = -60, which stretches the bounds of the chassis geometry far below
    // the car.
    metal.triangle({-30, -30, -60}, {30, -30, -60}, {30, 30, -60}, {0, 0, 1});
    metal.triangle({-30, -30, -60}, {30, 30, -60}, {-30, 30, -60}, {0, 0, 1});
  }
  end_quad(plate, -s.half_length - 0.01f, -0.25f, 0.25f, 0.35f, 0.47f, false);
  end_quad(plate, s.half_length + 0.01f, -0.25f, 0.25f, 0.35f, 0.47f, true);
  end_quad(badge, s.half_length + 0.01f, 0.2f, 0.3f, 0.6f, 0.7f, true);

  Mesh door(bone_at(kDoor));
  door.quad({-0.91f, 0.0f, 0.3f}, {-0.91f, 1.0f, 0.3f}, {-0.91f, 1.0f, 0.9f}, {-0.91f, 0.0f, 0.9f}, {-1, 0, 0});
  Mesh glass(bone_at(kWindscreen));
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) {
      // 8 columns of 0.175 and 4 rows of 0.25, centred on the windscreen bone.
      const auto at = [&](int a, int b) { return on_glass(-0.7f + 1.4f * a / 8, -0.5f + 1.0f * b / 4, 0); };
      glass.quad(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1), kOut);
    }
  std::vector<Mesh> lights;
  for (std::uint32_t bone : {kHeadL, kHeadR, kTailL, kTailR}) {
    Mesh m(bone_at(bone));
    const V3 c = bone_at(bone);
    // Headlight bones have y = 2.2 and taillights -2.2, so the sign tells which way the lamp
    // faces.
    const bool front = c[1] > 0;
    end_quad(m, c[1] + (front ? 0.01f : -0.01f), c[0] - 0.15f, c[0] + 0.15f, c[2] - 0.08f, c[2] + 0.08f, front);
    lights.push_back(std::move(m));
  }
  Mesh seat(bone_at(kSeat));
  box(seat, add(bone_at(kSeat), {-0.25f, -0.25f, 0}), add(bone_at(kSeat), {0.25f, 0.25f, 0.4f}));

  DrawableSpec d;
  d.shaders = shaders();
  d.bones = std::vector<BoneSpec>{};
  for (const BoneRow& row : kBones) d.bones->push_back({row.name, {0, 0, 0, 1}, row.at, {1, 1, 1}, -1, row.tag});
  ModelListSpec high;
  high.models.push_back(model(kChassis, {{kPaint, &paint}, {kTrim, &trim}, {kMetal, &metal}, {kPlate, &plate}, {kBadge, &badge}}));
  // Each non-zero count adds a geometry with three vertices and `count` copies of one index
  // triple: 0 0 0 has no area, 0 1 2 repeats the same triangle. A count of 1000 gives 3000
  // indices. They go to front(), the chassis model, which must therefore be pushed first.
  for (const auto& [count, pattern] : {std::pair{s.degenerate_triangles, std::array<std::uint16_t, 3>{0, 0, 0}},
                                       std::pair{s.repeated_triangles, std::array<std::uint16_t, 3>{0, 1, 2}}}) {
    if (count == 0) continue;
    Mesh one;
    one.triangle({-0.2f, 0, 0.5f}, {0.2f, 0, 0.5f}, {0, 0.2f, 0.5f}, {0, 0, 1});
    GeometrySpec g = one.geometry();
    g.indices.clear();
    for (std::uint32_t t = 0; t < count; ++t) g.indices.insert(g.indices.end(), pattern.begin(), pattern.end());
    high.models.front()->geometries.push_back(std::move(g));
    high.models.front()->shader_mapping.push_back(kMetal);
  }
  high.models.push_back(model(kDoor, {{kPaint, &door}}));
  high.models.push_back(model(kWindscreen, {{kGlass, &glass}}));
  // lights is complete by now, so pointers into it are stable, and its order matches kHeadL to
  // kTailR.
  for (std::uint32_t i = 0; i < 4; ++i) high.models.push_back(model(kHeadL + i, {{kLights, &lights[i]}}));
  high.models.push_back(model(kSeat, {{kInterior, &seat}}));
  d.lod_high = std::move(high);
  if (s.own_textures) d.textures = test_gta_car_textures();

  FragmentSpec f;
  f.drawable = std::move(d);
  if (s.wheels) {
    PhysicsSpec physics;
    // The ids equal the bone tags of wheel_lf and wheel_lr; the right-hand wheels get no child.
    physics.children.push_back(ChildSpec{27922, wheel_drawable()});
    physics.children.push_back(ChildSpec{27902, wheel_drawable()});
    physics.child_offsets = std::vector<std::array<float, 3>>{{0, 0, 0}, {0, 0, 0}};
    f.physics = std::move(physics);
  }
  return f;
}

void write_test_gta_car(const std::filesystem::path& folder, std::string_view model, const TestGtaCarSpec& spec) {
  std::filesystem::create_directories(folder);
  const auto write = [&](const std::string& name, const Bytes& bytes) {
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  write(std::string(model) + ".yft", fragment_file(test_gta_car(spec)));
  // A separate dictionary is written only when the drawable does not embed its textures.
  if (!spec.own_textures) write(std::string(model) + ".ytd", texture_dictionary_file(test_gta_car_textures()));
}

}  // namespace brenvik::testkit::gta5
