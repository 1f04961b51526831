/*
 * Builds a car model from boxes and flat rings, with generated paint and trim textures, and
 * encodes it as a BNT file. make_test_car() first registers each shape once as a numbered
 * submodel, then places it through instances that refer to that number, and last adds tags and
 * textures. Sizes from the spec are rounded to 16-bit integers on the way into vertices, while
 * instance positions stay floating point. x runs across the car, y up and z towards the front.
 */
#include "brenvik/testkit/models/car_model.hpp"

#include <cmath>
#include <stdexcept>

#include "brenvik/assets/gim/encode.hpp"

namespace brenvik::testkit {
namespace {

using assets::BntInstance;
using assets::BntMesh;
using assets::BntSubmodel;
using assets::BntVertex;

constexpr std::int16_t kExplicitWinding = static_cast<std::int16_t>(0x8001);

// Rounds to the nearest whole number without a range check, so v must lie within -32768 to 32767.
std::int16_t i16(double v) { return static_cast<std::int16_t>(std::lround(v)); }
std::int8_t unit(double v) { return static_cast<std::int8_t>(std::lround(v * 127)); }

BntVertex vertex(double x, double y, double z, double nx, double ny, double nz, double u, double v) {
  const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
  // A zero normal is left at zero instead of being divided by its length.
  if (len > 0) nx /= len, ny /= len, nz /= len;
  // 1.0 in texture space is 4096, so u and v must stay below 8. A box corner's normal (1, 1, 1)
  // becomes 73 in each component.
  return BntVertex{{i16(u * 4096), i16(v * 4096)}, {i16(x), i16(y), i16(z)}, {unit(nx), unit(ny), unit(nz)}};
}

BntMesh mesh_of(std::uint16_t texture, std::vector<BntVertex> vertices, std::vector<std::array<std::uint32_t, 3>> tris) {
  BntMesh mesh;
  mesh.vertices = std::move(vertices);
  mesh.triangles = std::move(tris);
  mesh.header_a = texture;
  mesh.winding = kExplicitWinding;
  mesh.header_b = 0x0004;
  return mesh;
}

// A box centred on the origin with half sides hx, hy, hz: eight corners, twelve triangles.
BntMesh box(double hx, double hy, double hz, std::uint16_t texture) {
  std::vector<BntVertex> v;
  for (int i = 0; i < 8; ++i) {
    // Bits 0, 1 and 2 of i pick the side in x, y and z. Each corner serves three faces, so its
    // normal points out along the diagonal.
    const double sx = i & 1 ? 1 : -1, sy = i & 2 ? 1 : -1, sz = i & 4 ? 1 : -1;
    v.push_back(vertex(sx * hx, sy * hy, sz * hz, sx, sy, sz, (sx + 1) / 2, (sy + 1) / 2));
  }
  // Wound counter-clockwise as seen from outside the box.
  const std::vector<std::array<std::uint32_t, 3>> tris = {
      {0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
      {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5},
  };
  return mesh_of(texture, std::move(v), tris);
}

// A flat ring of `segments` quads between radii r0 < r1 in the plane spanned by the unit vectors
// e1 and e2, and its normal n.
BntMesh ring(double r0, double r1, int segments, const std::array<double, 3>& e1, const std::array<double, 3>& e2,
             const std::array<double, 3>& n, std::uint16_t texture) {
  std::vector<BntVertex> v;
  std::vector<std::array<std::uint32_t, 3>> tris;
  for (int i = 0; i < segments; ++i) {
    const double t = 2 * M_PI * i / segments, c = std::cos(t), s = std::sin(t);
    // Vertex 2i lies on r0 and 2i + 1 on r1. r is a copy of one of them, so the equality test
    // below is exact.
    for (double r : {r0, r1})
      v.push_back(vertex(r * (c * e1[0] + s * e2[0]), r * (c * e1[1] + s * e2[1]), r * (c * e1[2] + s * e2[2]),
                         n[0], n[1], n[2], double(i) / segments, r == r0 ? 0 : 1));
  }
  for (int i = 0; i < segments; ++i) {
    // The modulo closes the ring: of 12 segments, the last joins vertices 22 and 23 to 0 and 1.
    const auto a = static_cast<std::uint32_t>(2 * i), b = static_cast<std::uint32_t>(2 * ((i + 1) % segments));
    tris.push_back({a, a + 1, b});
    tris.push_back({a + 1, b + 1, b});
  }
  return mesh_of(texture, std::move(v), std::move(tris));
}

// A wheel ring in the y-z plane (its axle along x).
BntMesh wheel(double r0, double r1) { return ring(r0, r1, 12, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, kCarTrimTexture); }

BntInstance placed(std::uint32_t submodel, double x, double y, double z, std::uint16_t tail = 0) {
  BntInstance instance;
  // An identity matrix with the translation in elements 12 to 14.
  instance.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, static_cast<float>(x), static_cast<float>(y),
                     static_cast<float>(z), 1};
  instance.scale = {1, 1, 1};
  instance.vector_a = {0, 0, 0};
  instance.submodel = submodel;
  instance.tail = tail;
  return instance;
}

BntSubmodel part(std::uint32_t number, std::uint8_t kind, std::vector<BntMesh> meshes) {
  BntSubmodel submodel;
  submodel.number = number;
  submodel.kind = kind;
  submodel.flags = number % 4;
  submodel.trailer = {kind, 0x10, 0x20, 0x30, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0xFF};
  submodel.meshes = std::move(meshes);
  return submodel;
}

// 64 x 64 indices: the top half fixed greys (0 to 127), the bottom half paint shades (128 to 255).
// Palette 3g + k is paint g's k-th palette.
std::vector<std::uint8_t> paint_texture(std::uint32_t paint_count) {
  std::vector<std::uint8_t> indices(64 * 64);
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 64; ++x)
      indices[y * 64 + x] = static_cast<std::uint8_t>(y < 32 ? (x + y * 2) % 128 : 128 + (x * 2 + y) % 128);
  static constexpr std::array<std::array<int, 3>, 7> colours = {{
      {200, 20, 20}, {20, 160, 30}, {30, 40, 200}, {230, 230, 230}, {20, 20, 20}, {220, 200, 30}, {120, 60, 160},
  }};
  std::vector<std::vector<assets::RgbaColour>> palettes;
  for (std::uint32_t g = 0; g < paint_count; ++g) {
    // There are seven colours, so paint 7 looks like paint 0 again.
    const auto& c = colours[g % colours.size()];
    for (int k = 0; k < 3; ++k) {
      std::vector<assets::RgbaColour> palette(256);
      for (int i = 0; i < 128; ++i) palette[i] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 255};
      for (int i = 0; i < 128; ++i) {
        // Shades run from 0.5 to about 0.996, less 0.1 for each further palette, so the products
        // stay within a byte. In the first palette a red of 200 with i = 64 gives 200 * 0.75 =
        // 150.
        const double shade = 0.5 + i / 256.0 - 0.1 * k;
        palette[128 + i] = {std::uint8_t(c[0] * shade), std::uint8_t(c[1] * shade), std::uint8_t(c[2] * shade), 255};
      }
      palettes.push_back(std::move(palette));
    }
  }
  auto gim = assets::encode_gim_t8(64, 64, indices, palettes);
  if (!gim) throw std::invalid_argument(gim.error().full());
  return std::move(*gim);
}

std::vector<std::uint8_t> trim_texture() {
  assets::RgbaImage image{.pixels = std::vector<std::uint8_t>(32 * 32 * 4), .width = 32, .height = 32};
  for (std::uint32_t i = 0; i < 32 * 32; ++i) {
    // i % 32 is the column, so the grey runs from 30 to 92 across each row; i / 32 below is the
    // row.
    const std::uint8_t grey = static_cast<std::uint8_t>(30 + (i % 32) * 2);
    image.pixels[i * 4] = image.pixels[i * 4 + 1] = image.pixels[i * 4 + 2] = grey;
    image.pixels[i * 4 + 3] = i / 32 < 4 ? 128 : 255;  // a strip of glass
  }
  return std::move(*assets::encode_gim_truecolour(image));
}

}  // namespace

TestCar make_test_car(const TestCarSpec& s) {
  // With three palettes for each paint, 21 paints make 63 palettes.
  if (s.paint_count < 1 || s.paint_count > 21) throw std::invalid_argument("paint_count must be 1 to 21");
  TestCar car;
  auto& m = car.model;
  const double hw = s.half_width, hl = s.half_length, h = s.height, wr = s.wheel_radius;
  const double tilt = s.steering_tilt_degrees * M_PI / 180;

  std::uint32_t number = 0;
  // Gives each submodel its position in the list as its number, which placed() then uses to refer
  // to it.
  auto add = [&](std::uint8_t kind, std::vector<BntMesh> meshes) {
    m.submodels.push_back(part(number, kind, std::move(meshes)));
    return number++;
  };
  const auto body = add(kCarBody, {box(hw, h * 0.3, hl, kCarPaintTexture), box(hw * 0.9, h * 0.05, hl * 0.95, kCarTrimTexture)});
  const auto cabin = add(kCarCabin, {box(hw * 0.8, h * 0.2, hl * 0.4, kCarTrimTexture)});
  const auto door_l = add(kCarDoorFl, {box(3, h * 0.25, hl * 0.25, kCarPaintTexture)});
  const auto door_r = add(kCarDoorFr, {box(3, h * 0.25, hl * 0.25, kCarPaintTexture)});
  // At a tilt of 0 the ring stands upright and its normal is -z; a positive tilt leans its top
  // towards +z.
  const auto steering = add(kCarSteering, {ring(s.steering_radius - 3, s.steering_radius, 16, {1, 0, 0},
                                                {0, std::cos(tilt), std::sin(tilt)}, {0, std::sin(tilt), -std::cos(tilt)},
                                                kCarTrimTexture)});
  std::uint32_t tyres[4], rims[4], lamps[4];
  // The kinds of tyres, rims and lamps must each be four consecutive values. Their order is the
  // one used for placing: odd i is on the +x side, and i below 2 is at the front.
  for (int i = 0; i < 4; ++i) tyres[i] = add(static_cast<std::uint8_t>(kCarTyreFl + i), {wheel(wr * 0.7, wr)});
  for (int i = 0; i < 4; ++i) rims[i] = add(static_cast<std::uint8_t>(kCarRimFl + i), {wheel(wr * 0.2, wr * 0.7)});
  for (int i = 0; i < 4; ++i) lamps[i] = add(static_cast<std::uint8_t>(kCarLampFl + i), {box(12, 6, 2, kCarTrimTexture)});

  auto& set0 = m.instance_sets.emplace_back();
  // The body box has a half height of 0.3 h, so its underside sits at the height of the wheel
  // centres, y = wr.
  set0.push_back(placed(body, 0, wr + h * 0.3, 0, 1));
  set0.push_back(placed(cabin, 0, wr + h * 0.8, -hl * 0.1));
  set0.push_back(placed(door_l, -hw, wr + h * 0.3, hl * 0.2));
  set0.push_back(placed(door_r, hw, wr + h * 0.3, hl * 0.2));
  set0.push_back(placed(steering, s.steering_x, wr + h * 0.65, hl * 0.15));
  const double wheel_x[4] = {-hw + s.wheel_width / 2.0, hw - s.wheel_width / 2.0, -hw + s.wheel_width / 2.0,
                             hw - s.wheel_width / 2.0};
  const double wheel_z[4] = {hl * 0.65, hl * 0.65, -hl * 0.65, -hl * 0.65};
  // Centres at height wr let the tyres touch y = 0.
  for (int i = 0; i < 4; ++i) set0.push_back(placed(tyres[i], wheel_x[i], wr, wheel_z[i]));
  for (int i = 0; i < 4; ++i) set0.push_back(placed(rims[i], wheel_x[i], wr, wheel_z[i]));
  for (int i = 0; i < 4; ++i)
    set0.push_back(placed(lamps[i], (i % 2 ? 1 : -1) * hw * 0.7, wr + h * 0.35, (i < 2 ? 1 : -1) * hl));
  // Holds only the body and reuses its submodel. set0 must not be used after this push, which can
  // move the sets and leave the reference dangling.
  if (s.lod_set) m.instance_sets.push_back({placed(body, 0, wr + h * 0.3, 0, 2)});

  // Same height as the steering instance above, so STW1 marks the centre of the ring.
  const auto wheel_y = i16(wr + h * 0.65);
  m.tags = {
      {"STW1", s.steering_x, wheel_y, i16(hl * 0.15)},
      {"DH01", i16(-hw), i16(wr + h * 0.4), i16(hl * 0.2)},
      {"DH02", i16(hw), i16(wr + h * 0.4), i16(hl * 0.2)},
      {"EXH1", i16(hw * 0.5), i16(wr * 0.5), i16(-hl)},
  };
  m.collision = assets::BntBlob<std::uint32_t>{7, {1, 2, 3, 4, 5, 6, 7, 8}};
  m.so_ctr = {{0x11, s.sound}};
  // The ids must be those that mesh_of() stored in header_a.
  car.textures = {{kCarPaintTexture, paint_texture(s.paint_count)}, {kCarTrimTexture, trim_texture()}};
  return car;
}

std::vector<std::uint8_t> test_car_file(const TestCarSpec& spec) {
  const TestCar car = make_test_car(spec);
  return assets::write_bnt_model(car.model, car.textures);
}

}  // namespace brenvik::testkit
